#!/usr/bin/env bash
# The browser in the real program under Xvfb, used by hand through the X test extension: a
# temporary home whose settings name a generated sample folder, a project of one audio channel
# (selected); F8 shows the browser, a click in its search field, "kick" typed, Down and Enter load
# the sample: the autosaved copy holds the new clip, and the window grabbed from outside shows the
# query, the selected row and the clip where the headless render of the same steps shows them. The
# PNGs stay in the folder given as the fifth argument.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2 xsend=$3 shot=$4 out=$5
xvfb_prep returning
if ! command -v xdotool >/dev/null; then
  [ "${CI:-}" = true ] && { echo "xdotool is missing"; exit 1; }
  echo "skipped: xdotool is missing"; exit 77
fi
mkdir -p "$out"
rm -f "$out"/browse-grab*.png
fail=0

mkdir -p "$work/kits/drums"
/usr/bin/python3 - "$work/kits/drums" "$work/brw.quorvane" <<'EOS' || { echo "no project"; exit 1; }
import json, math, struct, sys, wave, zipfile
for name, f in (("kick.wav", 55.0), ("snare.wav", 190.0)):
  with wave.open(sys.argv[1] + "/" + name, "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<h", int(20000 * math.sin(2 * math.pi * f * i / 44100) * math.exp(-i / 6000)))
                           for i in range(22050)))
rec = {"app": "quorvane", "version": "2.1.3", "name": "brw", "bpm": 120, "num": 4, "den": 4,
       "tracks": [{"name": "loops", "dev": "audio", "slots": []}]}
with zipfile.ZipFile(sys.argv[2], "w") as z:
  z.writestr("project.json", json.dumps(rec))
EOS
# The instruments and effects sections are hidden, so the search's first row is the file (a drum
# patch is named "kick" too).
settings="{\"setupDone\":true,\"tourDone\":true,\"sampleDirs\":[\"$work/kits\"],\"browseHide\":[\"instruments\",\"effects\"]}"
echo "$settings" >"$data/settings.json"
HOME=$work/headless XDG_DATA_HOME=$work/headless/data "$shot" render "$work/brw.quorvane" "$settings" \
  "$work/marks" "$out/browse-headless.png" || { echo "headless render failed"; exit 1; }
read -r cx cy <"$work/marks.click"

cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" "$work/brw.quorvane" 2>"$work/err" &
pid=\$!
# Past the splash the window has its page size.
"$xsend" "quorvane / brw" 1440 900 wait 1
win=\$(xdotool search --name '^quorvane / brw\$' | tail -1)
[ -n "\$win" ] || { echo "no window" >"$work/geom"; kill -9 \$pid; exit 3; }
xdotool windowfocus --sync "\$win" 2>/dev/null
# Each step waits for a frame or two of a busy program: events that arrive in one poll are taken
# before the page is laid out again.
xdotool key F8
sleep 2
xdotool mousemove --window "\$win" $cx $cy click 1
sleep 1
xdotool type --delay 60 kick
# The sample folder is indexed on the program's own thread before the search shows the file; until
# it does, Down finds no row and Enter loads nothing, so a person tries again a moment later. The
# copy the autosave writes every five seconds holds the loaded clip.
for try in \$(seq 1 10); do
  sleep 1
  xdotool key Down
  sleep 0.5
  xdotool key Return
  for i in \$(seq 1 40); do
    ls "$data"/recover/*.quorvane >/dev/null 2>&1 && break 2
    sleep 0.2
  done
done
sleep 1
"$xclose" --grab "quorvane / brw *" 1440 900 240 90 "$out/browse-grab.png" "$out/browse-grab-calm.png" 1 >"$work/geom"
echo "grab status \$?" >>"$work/geom"
kill -TERM \$pid 2>/dev/null
for i in \$(seq 1 300); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
kill -9 \$pid 2>/dev/null
exit 0
EOS
xvfb_window "$work"
cat "$work/geom"
grep -q "grab status 0" "$work/geom" || { echo "no grab"; fail=1; }
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
copy=$(ls "$data"/recover/*.quorvane 2>/dev/null | head -1)
if [ -z "$copy" ]; then
  echo "no autosaved copy: nothing changed"; fail=1
else
  /usr/bin/python3 - "$copy" <<'EOS' || fail=1
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
p = json.loads(z.read("project.json"))
slots = [s for s in p["tracks"][0].get("slots", []) if s]
names = [json.dumps(s) for s in slots]
assert any("kick" in n for n in names), "the channel holds no clip of kick.wav: %s" % names
print("the loops channel holds", len(slots), "clip(s), one of kick.wav")
EOS
fi
if [ -s "$out/browse-grab.png" ]; then
  "$shot" check "$out/browse-grab.png" "$work/marks" || fail=1
fi
exit $fail
