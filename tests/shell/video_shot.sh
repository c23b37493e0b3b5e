#!/usr/bin/env bash
# The real program under Xvfb opens a project with a video (a testsrc film made by ffmpeg): the
# window is grabbed from outside once the frame and the thumbnails had time to come, and must show
# the floating video window's title, picture and clock and the arranger lane's block and thumbnail where
# the headless render of the same project puts them. The PNGs stay in the folder given as the
# fourth argument.
set -u
source "$(dirname "$0")/xvfb.sh"
bin=$1 xclose=$2 shot=$3 out=$4
xvfb_prep returning
mkdir -p "$out"
rm -f "$out"/video-*.png
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing"; exit 1; }
ffmpeg -y -v error -f lavfi -i testsrc2=size=320x180:rate=25:duration=8 -c:v libx264 -pix_fmt yuv420p -g 25 \
  "$work/film.mp4" || { echo "no film"; exit 1; }
/usr/bin/python3 - "$work/song.quorvane" "$work/film.mp4" <<'EOF' || { echo "no project"; exit 1; }
import json, sys, zipfile
project = {
    "app": "quorvane",
    "version": "2.1.3",
    "bpm": 120,
    "num": 4,
    "den": 4,
    "tracks": [{"name": "keys", "dev": "", "slots": []}],
    "place": [[]],
    "video": {"path": sys.argv[2], "bar": 0, "off": 0, "show": True, "dock": False, "size": 1},
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("project.json", json.dumps(project))
EOF
HOME=$work/headless XDG_DATA_HOME=$work/headless/data "$shot" render "$work/song.quorvane" "$work/marks" \
  "$out/video-headless.png" || { echo "headless render failed"; exit 1; }
fail=0
# On a busy machine the page can look still before it is all painted: grab again until the
# picture passes the check.
export QV_GRAB_CHECK="\"$shot\" check \"\$GRAB\" \"$work/marks\" >/dev/null 2>&1"
xvfb_grab "$work/song.quorvane" quorvane "$out/video-grab.png" "$out/video-grab-calm.png" 4
if [ -s "$out/video-grab-calm.png" ]; then
  "$shot" check "$out/video-grab-calm.png" "$work/marks" || fail=1
else
  echo "no grab after the pause"
  fail=1
fi
exit $fail
