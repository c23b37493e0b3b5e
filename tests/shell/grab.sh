#!/usr/bin/env bash
# The real program past its splash under Xvfb (default renderer): the main window
# must come up at 1440 x 900, centred at (240, 90) on a 1920 x 1080 screen, and show what the
# headless render of the same page shows; a grab 10 s later, when the window paints from its
# caches, must show the same. The close button then ends it with status 0. The PNGs stay in the
# folder given as the third argument.
set -u
source "$(dirname "$0")/xvfb.sh"
bin=$1 xclose=$2 out=$3 pageshot=$4
xvfb_prep returning
mkdir -p "$out"
rm -f "$out"/page-grab*.png  # no picture of an earlier run stands in for this one
fail=0

HOME=$work/headless XDG_DATA_HOME=$work/headless/data "$pageshot" render "$out/page-headless.png" \
  || { echo "headless render failed"; exit 1; }

cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" 2>"$work/err" &
pid=\$!
# The window takes the page's size before the page's first frame: a grab of the grown splash is
# taken again until it shows the page (a page that never matches still fails below).
QV_GRAB_CHECK='"$pageshot" compare "\$GRAB" "$out/page-headless.png" >/dev/null 2>&1' \
  "$xclose" --grab quorvane 1440 900 240 90 "$out/page-grab.png" "$out/page-grab-calm.png" 10 >"$work/geom"
echo "grab status \$?" >>"$work/geom"
$end_after_close
EOS
xvfb_window "$work"
cat "$work/geom"
[ $rc -eq 0 ] || { echo "exit status $rc"; fail=1; }
grep -q "grab status 0" "$work/geom" || { echo "no grab"; fail=1; }
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
if [ -s "$out/page-grab.png" ]; then
  echo -n "grab against the headless render: "
  "$pageshot" compare "$out/page-grab.png" "$out/page-headless.png" || fail=1
  echo -n "calm grab against the first grab: "
  "$pageshot" compare "$out/page-grab-calm.png" "$out/page-grab.png" || fail=1
fi
exit $fail
