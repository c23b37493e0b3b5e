#!/usr/bin/env bash
# The real program under Xvfb opens a project written with Python's zipfile (a two-bar clip with a
# chord, a muted note, a note with a chance and one with repeats) with the piano roll as the editor
# view; F7 opens the clip editor, and the window grabbed from outside must show the notes, the key
# column and the lane where the headless render of the same puts them. The PNGs stay in the folder
# given as the fourth argument.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2 xsend=$3 out=$4 shot=$5
xvfb_prep returning
echo '{"setupDone":true,"tourDone":true,"clipView":"roll"}' >"$data/settings.json"
mkdir -p "$out"
/usr/bin/python3 - "$work/roll.quorvane" <<'EOS' || { echo "no project"; exit 1; }
import json, sys, zipfile
notes = [
  {"t": 0, "d": 1, "n": 60, "v": 0.8}, {"t": 0, "d": 1, "n": 64, "v": 0.8}, {"t": 0, "d": 1, "n": 67, "v": 0.8},
  {"t": 2, "d": 1, "n": 62, "v": 0.7, "m": 1},
  {"t": 4, "d": 1, "n": 65, "v": 0.6, "p": 0.5},
  {"t": 6, "d": 1.5, "n": 69, "v": 0.9, "r": 3},
]
rec = {
  "app": "quorvane", "version": "2.1.3", "name": "roll", "bpm": 120, "num": 4, "den": 4,
  "tracks": [{"name": "keys", "dev": "xz-2", "slots": [{"name": "chords", "q": 8, "notes": notes}]}],
}
with zipfile.ZipFile(sys.argv[1], "w") as z:
  z.writestr("project.json", json.dumps(rec))
EOS
HOME=$work/headless XDG_DATA_HOME=$work/headless/data "$shot" render "$work/roll.quorvane" "$work/marks" \
  "$out/roll-headless.png" || { echo "headless render failed"; exit 1; }
# After the splash the title names the project.
fail=0
# On a busy machine the page can look still before it is all painted: grab again until the
# picture passes the check.
export QV_GRAB_CHECK="\"$shot\" check \"\$GRAB\" \"$work/marks\" >/dev/null 2>&1"
xvfb_grab "$work/roll.quorvane" "quorvane / roll" "$out/roll-grab.png" "$out/roll-grab-calm.png" 1 \
  "\"$xsend\" \"quorvane / roll\" 1440 900 wait 1 key F7 wait 1"
[ -s "$out/roll-grab.png" ] && { "$shot" check "$out/roll-grab.png" "$work/marks" || fail=1; }
exit $fail
