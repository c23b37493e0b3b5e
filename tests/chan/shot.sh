#!/usr/bin/env bash
# The real program under Xvfb with a project of an audio channel (a riser clip and a rack of three
# effects) and a folded group of two channels; the window is grabbed into the folder given as the
# third argument once it has settled after the splash, and must show the group's band and folded
# header, the audio channel's device and its three effects where the headless render of the same
# project puts them.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2 out=$3 shot=$4
xvfb_prep returning
if ! /usr/bin/python3 -c 'import zipfile' 2>/dev/null; then
  echo "skipped: no python3"; exit 77
fi
mkdir -p "$out"
/usr/bin/python3 - "$work/shot.quorvane" <<'EOS'
import json, sys, zipfile
rec = {
  "app": "quorvane", "version": "2.1.3", "bpm": 120,
  "tracks": [
    {"name": "vox", "dev": "audio", "id": 1,
     "fx": [{"code": "xc-1"}, {"code": "xq-1"}, {"code": "xe-1"}],
     "slots": [{"name": "riser", "q": 8}]},
    {"name": "kick", "dev": "", "id": 2},
    {"name": "snare", "dev": "", "id": 3},
    {"name": "keys", "dev": "", "id": 4},
  ],
  "groups": [{"name": "drums", "fold": True, "db": -3, "color": "#E0A030"}],
  "trackGroups": [None, 0, 0, None],
}
with zipfile.ZipFile(sys.argv[1], "w") as z:
  z.writestr("project.json", json.dumps(rec))
EOS
HOME=$work/headless XDG_DATA_HOME=$work/headless/data "$shot" render "$work/shot.quorvane" "$work/marks" \
  "$out/channels-headless.png" || { echo "headless render failed"; exit 1; }
fail=0
# On a busy machine the page can look still before it is all painted: grab again until the
# picture passes the check.
export QV_GRAB_CHECK="\"$shot\" check \"\$GRAB\" \"$work/marks\" >/dev/null 2>&1"
xvfb_grab "$work/shot.quorvane" quorvane "$out/channels.png" "$out/channels-calm.png" 2
[ -s "$out/channels.png" ] || { echo "no picture"; fail=1; }
[ -s "$out/channels.png" ] && { "$shot" check "$out/channels.png" "$work/marks" || fail=1; }
exit $fail
