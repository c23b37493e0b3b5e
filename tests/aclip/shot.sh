#!/usr/bin/env bash
# The real program under Xvfb opens a project written here by Python's zipfile: an audio channel
# whose clip holds a tone, three warp markers and both fades. Clicks by XTest on the clip's slot
# and on the "clip" tab open the audio clip editor; the window is grabbed from outside and must
# show the editor's marks in the colours the headless render of the same project puts there.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2 shot=$3 xclick=$4
xvfb_prep
/usr/bin/python3 - "$work/song.quorvane" <<'EOS' || { echo "no project"; exit 1; }
import io, json, math, struct, sys, wave, zipfile
R = 48000
frames = bytearray()
for i in range(4 * R):
    t = i / R
    v = 0.6 * math.sin(2 * math.pi * 220 * t) * (0.5 + 0.5 * math.cos(2 * math.pi * 2 * t) ** 2)
    frames += struct.pack('<h', int(v * 32767))
b = io.BytesIO()
with wave.open(b, 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(R); w.writeframes(bytes(frames))
edit = {"in": 0, "out": None, "fi": 0.5, "fo": 0.5, "semi": 0, "fit": False, "rev": False,
        "warp": [[0, 0], [2, 4], [4, 8]]}
project = {
    "app": "quorvane", "version": "2.1.3", "bpm": 120, "num": 4, "den": 4,
    "tracks": [{"name": "tone", "dev": "audio",
                "slots": [{"name": "loop", "q": 8, "color": "#E5484D", "file": "audio/loop.wav", "a": edit}]}],
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("project.json", json.dumps(project))
    z.writestr("audio/loop.wav", b.getvalue())
EOS
home=$work/clip
# A returning user: no first-run welcome or tour over the page.
mkdir -p "$home/data/vexmora/quorvane"
echo '{"setupDone":true,"tourDone":true}' >"$home/data/vexmora/quorvane/settings.json"
HOME=$home/headless XDG_DATA_HOME=$home/headless/data "$shot" render "$work/song.quorvane" "$home/marks" \
  || { echo "headless render failed"; exit 1; }
cat > "$home/run.sh" <<EOS
export HOME=$home XDG_DATA_HOME=$home/data
"$xclose" --intern
"$bin" "$work/song.quorvane" 2>"$home/err" &
pid=\$!
"$xclick" "quorvane / project 01" 1440 900 $(cat "$home/marks.clicks") >"$home/clicks" 2>&1
QV_GRAB_CHECK='"$shot" check "\$GRAB" "$home/marks" >/dev/null 2>&1' \
  "$xclose" --grab "quorvane / project 01" 1440 900 240 90 "$home/grab.png" "$home/grab2.png" 1 >"$home/geom"
echo "grab status \$?" >>"$home/geom"
$end_after_close
EOS
xvfb_window "$home"
fail=0
grep -q "grab status 0" "$home/geom" || { echo "no grab"; cat "$home/geom" "$home/clicks"; exit 1; }
if grep -q "^error:" "$home/err"; then echo "errors:"; cat "$home/err"; fail=1; fi
# The picture stays beside the tool, to be looked at when a check fails.
keep=$(dirname "$shot")/window-grabs
mkdir -p "$keep" && cp "$home/grab.png" "$keep/clip.png" 2>/dev/null
"$shot" check "$home/grab.png" "$home/marks" || fail=1
exit $fail
