#!/usr/bin/env bash
# The clip grid scrolls sideways under a real wheel, in the real program under Xvfb with no window
# manager, as a person turns it: the pointer rests over a cell of the grid from the splash on (the
# window moves and grows under it when the splash ends, and the X server reports no motion for a
# pointer that rests meanwhile), then a tilt wheel's button 7 (right), shift held with the wheel
# turned towards the user (button 5, right again) and button 6 (left), each sent through xdotool
# as the server's own input. The grid's header row shows the channels' names and moves with a
# sideways scroll only: each turn must change it, and the last brings back what the one before
# showed.
set -u
source "$(dirname "$0")/xvfb.sh"
if ! command -v xdotool >/dev/null; then
  [ "${CI:-}" = true ] && { echo "xdotool is missing"; exit 1; }
  echo "skipped: xdotool is missing"; exit 77
fi
bin=$1 xclose=$2
xvfb_prep returning
if ! /usr/bin/python3 -c 'import numpy, PIL' 2>/dev/null; then
  [ "${CI:-}" = true ] && { echo "python3 with numpy and PIL is missing"; exit 1; }
  echo "skipped: python3 with numpy and PIL is missing"; exit 77
fi
fail=0
title=quorvane

# header.py A B: how many pixels of the grid's header row (window pixels 680..1410 by 85..125)
# differ between two grabs.
cat > "$work/header.py" <<'PY'
import sys
import numpy as np
from PIL import Image
try:
    a, b = (np.asarray(Image.open(p).convert("RGB")).astype(int)[85:125, 680:1410] for p in sys.argv[1:3])
except Exception:
    print(-1); sys.exit(0)
print(int((abs(a - b).sum(axis=2) > 60).sum()))
PY

# The window stands at (240, 90) once the splash has ended: screen (1200, 350) is its pixel
# (960, 260), a cell of the grid's third row. Each grab waits for a still page, so the scroll's
# glide to the column has ended.
cat > "$work/run.sh" <<EOS
"$xclose" --intern
xdotool mousemove 1200 350
"$bin" 2>"$work/err" &
pid=\$!
grab() {
  rm -f "$work/\$1.png"
  QV_GRAB_STAY=1 "$xclose" --grab "$title" 1440 900 240 90 "$work/\$1.png" "$work/h.png" 0 >/dev/null 2>&1
}
grab start
xdotool click 7
grab right
xdotool keydown shift
sleep 0.3
xdotool click 5
sleep 0.3
xdotool keyup shift
grab shift
xdotool click 6
grab left
for g in start right shift left; do [ -s "$work/\$g.png" ] || echo "no grab \$g" >>"$work/problems"; done
echo "pointer \$(xdotool getmouselocation)" >"$work/geom"
kill -0 \$pid 2>/dev/null || echo "the program ended" >>"$work/problems"
"$xclose" "$title" >/dev/null
$end_after_close
EOS
xvfb_window "$work"
cat "$work/geom"
[ $rc -eq 0 ] || { echo "exit status $rc"; fail=1; }
if [ -s "$work/problems" ]; then cat "$work/problems"; fail=1; fi
right=$(/usr/bin/python3 "$work/header.py" "$work/start.png" "$work/right.png")
shift=$(/usr/bin/python3 "$work/header.py" "$work/right.png" "$work/shift.png")
left=$(/usr/bin/python3 "$work/header.py" "$work/shift.png" "$work/left.png")
back=$(/usr/bin/python3 "$work/header.py" "$work/right.png" "$work/left.png")
echo "header pixels changed: button 7 $right, shift and the wheel $shift, button 6 $left (against after button 7: $back)"
[ "$right" -gt 500 ] || { echo "button 7 did not scroll the grid to the right"; fail=1; }
[ "$shift" -gt 500 ] || { echo "shift and the wheel did not scroll the grid sideways"; fail=1; }
[ "$left" -gt 500 ] || { echo "button 6 did not scroll the grid to the left"; fail=1; }
[ "$back" -ge 0 ] && [ "$back" -lt 50 ] || { echo "button 6 did not take the grid back a column"; fail=1; }
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
exit $fail
