#!/usr/bin/env bash
# The real program under Xvfb opens a small project; from outside, as a person would, a press on
# the clip, one on the "clip" tab and alt q open the quantize dialog over the piano roll.
# The window grabbed from outside must show what the headless render of the same shows. The PNGs
# stay in the folder given as the sixth argument; with KEEP set the work folder stays too.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2 xsend=$3 toolshot=$4 pageshot=$5 out=$6
# A returning user: no first-run welcome or tour over the page (the headless render skips them too).
xvfb_prep returning
mkdir -p "$out"
rm -f "$out"/tools-grab*.png  # no picture of an earlier run stands in for this one
/usr/bin/python3 "$(dirname "$0")/shot_project.py" "$work/song.quorvane" || { echo "no project"; exit 1; }
HOME=$work/headless XDG_DATA_HOME=$work/headless/data "$toolshot" render "$work/song.quorvane" "$out/tools-headless.png" "$work/clicks" \
  || { echo "headless render failed"; exit 1; }
# The window shows the project's name in its title.
cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" "$work/song.quorvane" 2>"$work/err" &
pid=\$!
"$xsend" "quorvane / project 01" 1440 900 $(cat "$work/clicks") down Alt_L key q up Alt_L wait 1
QV_GRAB_CHECK='"$pageshot" compare "\$GRAB" "$out/tools-headless.png" >/dev/null 2>&1' \
  "$xclose" --grab "quorvane / project 01" 1440 900 240 90 "$out/tools-grab.png" "$out/tools-grab-calm.png" 2 >"$work/geom"
echo "grab status \$?" >>"$work/geom"
$end_after_close
EOS
xvfb_window "$work"
cat "$work/geom"
fail=0
# The dialog's preview is no change to save: the close ends the program without a question.
[ "$rc" = 4 ] && { echo "the program did not end after its close"; fail=1; }
grep -q "grab status 0" "$work/geom" || { echo "no grab"; fail=1; }
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
if [ -s "$out/tools-grab.png" ]; then
  echo -n "grab against the headless render: "
  "$pageshot" compare "$out/tools-grab.png" "$out/tools-headless.png" || fail=1
fi
exit $fail
