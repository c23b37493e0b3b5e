#!/usr/bin/env bash
# The real program under Xvfb opens a small project written by Python's zipfile; the window is
# grabbed from outside and must show the clip's stripe colour, a scene arrow and the launch timing
# label where the headless render of the same project puts them.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2 shot=$3
xvfb_prep returning
/usr/bin/python3 "$(dirname "$0")/shot_project.py" "$work/song.quorvane" || { echo "no project"; exit 1; }
HOME=$work/headless XDG_DATA_HOME=$work/headless/data "$shot" render "$work/song.quorvane" "$work/marks" \
  || { echo "headless render failed"; exit 1; }
fail=0
# On a busy machine the page can look still before it is all painted: grab again until the
# picture passes the check.
export QV_GRAB_CHECK="\"$shot\" check \"\$GRAB\" \"$work/marks\" >/dev/null 2>&1"
xvfb_grab "$work/song.quorvane" quorvane "$work/grab.png" "$work/grab2.png" 1
[ -s "$work/grab.png" ] && { "$shot" check "$work/grab.png" "$work/marks" || fail=1; }
exit $fail
