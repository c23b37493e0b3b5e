#!/usr/bin/env bash
# The real program under Xvfb, grabbed from outside the program: on a first start the welcome
# dialog over the blurred page, and for a returning user the settings dialog's appearance page
# (opened with F10 and a press on its page), must show what the headless render of the same
# shows at the points the render marks (panel, scrim, theme cards' art and labels, buttons, the
# contrast slider), and the guided tour moved on to the clip grid (its numbered badges, the clear
# grid pane, the shade and the callout). The PNGs stay in the folder given as the fifth argument.
# The sixth names the one start to make (setup, appearance or tour): each is a boot of the
# sanitised program beside a headless render, so each is a test of its own.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2 setupshot=$3 xsend=$4 out=$5 which=$6
xvfb_prep
mkdir -p "$out"
fail=0
# shot NAME SEED MODE: one start with SEED as the stored settings; MODE is the headless render.
shot() {
  local name=$1 seed=$2 mode=$3

  local w=$work/$name
  rm -f "$out/$name"-grab*.png  # no picture of an earlier run stands in for this one
  mkdir -p "$w/headless" "$w/data/vexmora/quorvane"
  [ -n "$seed" ] && echo "$seed" >"$w/data/vexmora/quorvane/settings.json"
  local extra="" title=quorvane arg=""
  [ "$mode" = appearance ] && extra="$w/send"
  if [ "$mode" = tour ]; then
    /usr/bin/python3 "$(dirname "$0")/../edit/shot_project.py" "$w/song.quorvane" || { echo "$name: no project"; fail=1; return; }
    extra="$w/song.quorvane $w/send" title="quorvane / project 01" arg="$w/song.quorvane"
  fi
  HOME=$w/headless XDG_DATA_HOME=$w/headless/data "$setupshot" $mode "$out/$name-headless.png" "$w/marks" $extra \
    || { echo "$name: headless render failed"; fail=1; return; }
  local send=""
  [ "$mode" = appearance ] && send="\"$xsend\" quorvane 1440 900 key F10 $(cat "$w/send") settle"
  [ "$mode" = tour ] && send="\"$xsend\" \"$title\" 1440 900 $(cat "$w/send") settle"
  cat > "$work/run.sh" <<EOS
export HOME=$w XDG_DATA_HOME=$w/data
"$xclose" --intern
"$bin" $arg 2>"$w/err" &
pid=\$!
$send
QV_GRAB_CHECK='"$setupshot" points "\$GRAB" "$out/$name-headless.png" "$w/marks" >/dev/null 2>&1' \
  "$xclose" --grab "$title" 1440 900 240 90 "$out/$name-grab-first.png" "$out/$name-grab.png" 3 >"$work/geom"
echo "grab status \$?" >>"$work/geom"
$end_after_close
EOS
  xvfb_window "$work"
  cat "$work/geom"
  grep -q "grab status 0" "$work/geom" || { echo "$name: no grab"; fail=1; }
  if grep -q "^error:" "$w/err"; then echo "$name errors:"; cat "$w/err"; fail=1; fi
  if [ -s "$out/$name-grab.png" ]; then
    echo -n "$name: grab against the headless render: "
    "$setupshot" points "$out/$name-grab.png" "$out/$name-headless.png" "$w/marks" || fail=1
  fi
}
case $which in
  setup) shot setup "" render ;;
  appearance) shot appearance '{"setupDone":true,"tourDone":true}' appearance ;;
  # The tour a first start gives after the welcome, moved on by Enter to the clip grid.
  tour) shot tour '{"setupDone":true}' tour ;;
  *) echo "no start named $which"; exit 2 ;;
esac
exit $fail
