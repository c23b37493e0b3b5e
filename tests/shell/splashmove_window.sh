#!/usr/bin/env bash
# When the splash ends the window becomes the page's: larger, and centred for its new size. The
# two must come at once: a window moved first and grown after shows the splash for a moment where
# the page will stand (or, grown first, the page's size with the splash's picture where the splash
# stood). An observer under Xvfb with no window manager logs every place and size the X server
# gives the window, from the splash on; no logged size may be the splash's away from its place,
# nor the page's away from the page's.
set -u
source "$(dirname "$0")/xvfb.sh"
bin=$1 xclose=$2
xvfb_prep returning
fail=0

cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" 2>"$work/err" &
pid=\$!
"$xclose" --configs quorvane "$work/geom"
echo "watch status \$?" >>"$work/geom"
$end_after_close
EOS
xvfb_window "$work"
cat "$work/geom"
grep -q "watch status 0" "$work/geom" || { echo "the window did not become the page's"; fail=1; }
# The first line is the splash as it appeared, the last the page as it stands.
mapfile -t lines < <(grep -v status "$work/geom")
if [ "${#lines[@]}" -ge 2 ]; then
  read -r sx sy sw sh <<<"${lines[0]}"
  read -r px py pw ph <<<"${lines[-1]}"
  for l in "${lines[@]}"; do
    read -r x y w h <<<"$l"
    if [ "$w $h" = "$sw $sh" ] && [ "$x $y" != "$sx $sy" ]; then echo "the splash shown at $x $y"; fail=1; fi
    if [ "$w $h" = "$pw $ph" ] && [ "$x $y" != "$px $py" ]; then echo "the page's size shown at $x $y"; fail=1; fi
    if [ "$w $h" != "$sw $sh" ] && [ "$w $h" != "$pw $ph" ]; then echo "a size in between: $w x $h at $x $y"; fail=1; fi
  done
fi
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
[ "$rc" = 0 ] || { echo "the program ended with status $rc"; fail=1; }
exit $fail
