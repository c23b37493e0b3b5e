#!/usr/bin/env bash
# The clip's follow dialog used as a person uses it, in the real program under Xvfb (no window
# manager) with real pointer input through xdotool: the demo's "sub a" selected in the grid, the
# clip view shown, "follow" pressed; in the dialog "bars + beats" (one bar), "next" for action a,
# "stop" for action b, the chance down a step and up again (a runs every time), "done". Then
# "sub a" is launched: it plays (its launch arrow turns into the accent's square), and after its
# bar the channel has followed it to "sub b" below.
#
# The window stands at (240, 90); the places below are its pixels plus that. The dialog is 560
# wide in the middle of the 1440 x 900 window: 412 high while the clip follows its length (as it
# opens), 448 once "bars + beats" shows the bars and beats rows.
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

# playing.py GRAB: which of the sub channel's first two clips shows the accent's square of a
# playing clip where its launch arrow is (window pixels around (973, 145) and (973, 189)):
# "a", "b", "both" or "none".
cat > "$work/playing.py" <<'PY'
import sys
import numpy as np
from PIL import Image
try:
    px = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
except Exception:
    print("none"); sys.exit(0)
def lit(x, y):
    a = px[y - 8:y + 8, x - 8:x + 8]
    acc = (abs(a[:, :, 0] - 255) < 40) & (abs(a[:, :, 1] - 90) < 40) & (a[:, :, 2] < 60)
    return int(acc.sum()) >= 20
a, b = lit(973, 145), lit(973, 189)
print("both" if a and b else "a" if a else "b" if b else "none")
PY

cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" 2>"$work/err" &
pid=\$!
# The window's title as it is now: an edit of the follow action marks the project changed, and the
# title then ends in " *".
named() { xdotool getwindowname "\$(xdotool search --name '^$title' | head -1)" 2>/dev/null || echo "$title"; }
# A still page after each press: a dialog that rebuilds takes its new rows before the next one.
n=0
still() {
  n=\$((n + 1))
  QV_GRAB_STAY=1 "$xclose" --grab "\$(named)" 1440 900 240 90 "$work/s\$n.png" "$work/h.png" 0 >/dev/null 2>&1
}
press() { xdotool mousemove "\$1" "\$2" click 1; still; }
still
press 1230 250   # "sub a", beside its launch arrow: selected
press 957 581    # the lower pane's "clip" tab
press 1130 622   # the clip toolbar's "follow"
press 874 416    # time: "bars + beats" (one bar, no beats)
press 1091 506   # action a: "next"
press 900 574    # action b: "stop"
press 838 642    # chance: "-" (a 95%)
press 1075 642   # chance: "+" (a 100%)
press 1186 735   # "done"
xdotool mousemove 1211 235 click 1   # "sub a"'s launch arrow
# It plays at the next bar line (the transport starts with it) and follows a bar later: 1.7 s at
# the demo's 140 bpm. Both are waited for by the clock, generously: it only ends a broken run.
seen=""
SECONDS=0
while [ \$SECONDS -lt 120 ]; do
  rm -f "$work/p.png"
  QV_GRAB_STAY=1 QV_GRAB_MOVING=1 "$xclose" --grab "\$(named)" 1440 900 240 90 "$work/p.png" "$work/h.png" 0 >/dev/null 2>&1
  s=\$(/usr/bin/python3 "$work/playing.py" "$work/p.png")
  case "\$seen" in *"\$s"*) ;; *) seen="\$seen \$s" ;; esac
  [ "\$s" = b ] && break
  kill -0 \$pid 2>/dev/null || break
  sleep 0.25
done
echo "playing, in turn:\$seen" >"$work/geom"
# The project has changed, so a close would ask whether to save it: the program is ended here.
kill -0 \$pid 2>/dev/null || echo "the program ended" >>"$work/problems"
kill -9 \$pid
wait \$pid 2>/dev/null
exit 0
EOS
xvfb_window "$work"
cat "$work/geom"
[ $rc -eq 0 ] || { echo "exit status $rc"; fail=1; }
if [ -s "$work/problems" ]; then cat "$work/problems"; fail=1; fi
seen=$(sed -n 's/^playing, in turn://p' "$work/geom")
# The wait ends on "b": it came last, and "a" before it.
if [[ " $seen " != *" a "* || "$seen" != *" b" ]]; then
  echo "sub a did not play and then hand over to sub b (seen:$seen)"
  fail=1
fi
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
exit $fail
