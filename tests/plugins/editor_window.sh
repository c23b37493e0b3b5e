#!/usr/bin/env bash
# ZamTube's editor (Debian's zam-plugins, a DPF editor drawn with OpenGL) in the real program under
# Xvfb, driven through the X server's test input (xdotool) as a person drives it. A first run scans
# the system's plug-in folders; the second opens a song whose first channel, "tube", has ZamTube as
# its effect, and a second channel, "keys". The device's "editor" button opens the editor: a window
# of the plug-in's host child, beside the button (not over it) and wholly on the screen, owned by
# the program's window (WM_TRANSIENT_FOR). The editor takes the keys as it opens and when it is
# clicked; once the pointer is back over the program's window, Ctrl+S there saves the song (its
# file is written again). The button, still where it was, closes the editor. Opened again, the
# editor stays open while "keys" is selected (it belongs to its device, which lives on), and the
# button closes it once "tube" is selected again.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2
zam=/usr/lib/clap/ZamTube.clap
[ -f "$zam" ] || { echo "skipped: zam-plugins are not installed ($zam)"; exit 77; }
if ! command -v xdotool >/dev/null || ! command -v xwininfo >/dev/null || ! command -v xprop >/dev/null; then
  [ "${CI:-}" = true ] && { echo "xdotool, xwininfo or xprop is missing"; exit 1; }
  echo "skipped: xdotool, xwininfo or xprop is missing"; exit 77
fi
xvfb_prep returning
fail=0

# The song, once the scan named ZamTube's identifier.
cat > "$work/song.py" <<'PY'
import json, sys, zipfile
cache, out = sys.argv[1], sys.argv[2]
try:
    files = json.load(open(cache))["files"]
except Exception:
    sys.exit(1)
ids = [p["id"] for f in files if f["path"] == "/usr/lib/clap/ZamTube.clap" and not f["fail"] for p in f["list"]]
if not ids:
    sys.exit(1)
code = "clap.e:" + ids[0]
fx = {"plugin": code, "name": "ZamTube", "state": "", "params": {}, "bypass": False}
project = {
    "app": "quorvane",
    "version": "2.1.3",
    "name": "tube song",
    "bpm": 120,
    "num": 4,
    "den": 4,
    "tracks": [{"name": "tube", "dev": "", "slots": [], "fx": [{"code": code, "name": None, "params": fx}]},
               {"name": "keys", "dev": "", "slots": [], "fx": []}],
    "place": [[], []],
}
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("project.json", json.dumps(project))
PY

# Whether two rectangles (x y w h each) share a pixel, and whether the first lies on a 1920 x 1080
# screen.
cat > "$work/geo.py" <<'PY'
import sys
x, y, w, h, bx, by, bw, bh = map(int, sys.argv[1:9])
over = x < bx + bw and bx < x + w and y < by + bh and by < y + h
on = x >= 0 and y >= 0 and x + w <= 1920 and y + h <= 1080
print("editor %d,%d %dx%d, button %d,%d %dx%d: %s, %s" % (x, y, w, h, bx, by, bw, bh,
      "over the button" if over else "beside the button", "on the screen" if on else "off the screen"))
sys.exit(0 if on and not over else 1)
PY

cat > "$work/run.sh" <<EOS
problem() { echo "\$*" >>"$work/problems"; }
"$xclose" --intern
# The first run scans.
"$bin" 2>"$work/err1" &
pid=\$!
for i in \$(seq 1 1200); do python3 "$work/song.py" "$data/plugins.json" "$work/song.quorvane" && break; sleep 0.1; done
[ -f "$work/song.quorvane" ] || { problem "the scan did not list ZamTube"; echo none >"$work/geom"; exit 0; }
"$xclose" quorvane >/dev/null
$end_after_close

"$bin" "$work/song.quorvane" 2>"$work/err2" &
pid=\$!
main=""
for i in \$(seq 1 600); do
  main=\$(xdotool search --name '^quorvane / tube song\$' 2>/dev/null | head -1)
  [ -n "\$main" ] && xwininfo -id "\$main" 2>/dev/null | grep -q "Width: 1440" && break
  main=""
  sleep 0.1
done
[ -n "\$main" ] || { problem "no window"; echo none >"$work/geom"; kill -9 \$pid; exit 0; }
xwininfo -id "\$main" >"$work/geom"
mx=\$(awk '/Absolute upper-left X/ {print \$4}' "$work/geom")
my=\$(awk '/Absolute upper-left Y/ {print \$4}' "$work/geom")
# ZamTube's host child is up once it maps the plug-in's library.
mapped() { for k in \$(pgrep -P \$pid); do grep -q ZamTube.clap /proc/\$k/maps 2>/dev/null && echo \$k; done; }
for i in \$(seq 1 600); do [ -n "\$(mapped)" ] && break; sleep 0.1; done
[ -n "\$(mapped)" ] || problem "ZamTube did not open"
sleep 2
press() { xdotool mousemove --window "\$main" \$1 \$2 click 1; sleep 0.3; }
# The device's chip in the channel's effect bar shows its panel; the panel's editor button, in
# window pixels.
press 86 751
sleep 1
bx=515 by=529 bw=38 bh=16
toggle() { press \$((bx + bw / 2)) \$((by + bh / 2)); }
editor() { xdotool search --name '^zamtube / tube\$' 2>/dev/null | head -1; }
shown() { [ -n "\$(editor)" ] && xwininfo -id "\$(editor)" 2>/dev/null | grep -q IsViewable; }
waitGone() { for i in \$(seq 1 300); do shown || return 0; sleep 0.1; done; return 1; }
# The first press may come before the device is live on a busy machine: pressed again then.
opened() {
  for try in 1 2 3; do
    toggle
    for i in \$(seq 1 100); do shown && return 0; sleep 0.1; done
  done
  return 1
}

opened || problem "the editor did not open"
ed=\$(editor)
sleep 1
xwininfo -id "\$ed" >"$work/editor"
ex=\$(awk '/Absolute upper-left X/ {print \$4}' "$work/editor")
ey=\$(awk '/Absolute upper-left Y/ {print \$4}' "$work/editor")
ew=\$(awk '/Width:/ {print \$2}' "$work/editor")
eh=\$(awk '/Height:/ {print \$2}' "$work/editor")
python3 "$work/geo.py" "\$ex" "\$ey" "\$ew" "\$eh" \$((mx + bx)) \$((my + by)) \$bw \$bh >>"$work/report" || problem "the editor is not beside its button on the screen"
xprop -id "\$ed" WM_TRANSIENT_FOR >>"$work/report" 2>&1
xprop -id "\$ed" WM_TRANSIENT_FOR 2>/dev/null | grep -qi "\$(printf '0x%x' "\$main")\\\$" || problem "the editor is not owned by the program's window"

# A click in the editor gives it the keys (as a window manager does; there is none here).
xdotool mousemove \$((ex + ew / 2)) \$((ey + eh - 12)) click 1
xdotool windowfocus --sync "\$ed"
sleep 0.5
echo "keys in the editor: \$(xdotool getwindowfocus) (the editor \$ed)" >>"$work/report"
# Back over the program's window (an empty part of the clip grid), Ctrl+S saves the song.
before=\$(stat -c %Y.%s "$work/song.quorvane")
sleep 1.1
xdotool mousemove --window "\$main" 1079 306
sleep 0.5
echo "keys back: \$(xdotool getwindowfocus) (the program's window \$main)" >>"$work/report"
xdotool key ctrl+s
for i in \$(seq 1 100); do [ "\$(stat -c %Y.%s "$work/song.quorvane")" != "\$before" ] && break; sleep 0.1; done
[ "\$(stat -c %Y.%s "$work/song.quorvane")" != "\$before" ] || problem "Ctrl+S over the program's window did not save"

# The button closes the editor.
toggle
waitGone || problem "the editor button did not close the editor"

# Another channel selected: the editor stays with its device; back on its channel, the button
# closes it.
opened || problem "the editor did not open again"
press 798 95
sleep 1
shown || problem "the editor closed when another channel was selected"
press 674 95
sleep 1
toggle
waitGone || problem "the editor button did not close the editor after a change of channel"

kill -0 \$pid 2>/dev/null || problem "the program ended"
kill -9 \$pid
wait \$pid 2>/dev/null
exit 0
EOS
xvfb_window "$work"
cat "$work/report" 2>/dev/null
[ $rc -eq 0 ] || { echo "exit status $rc"; fail=1; }
if [ -s "$work/problems" ]; then cat "$work/problems"; fail=1; fi
for e in err1 err2; do
  if grep -q "^error:" "$work/$e" 2>/dev/null; then echo "errors ($e):"; cat "$work/$e"; fail=1; fi
done
exit $fail
