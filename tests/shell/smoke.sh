#!/usr/bin/env bash
# The real program in a real window under Xvfb: it must open undecorated at 900 x 600 titled
# "quorvane", run its start steps, and end with status 0 when its close button is pressed during
# the splash, printing no "error:" line. The child roles must serve without opening a window.
set -u
source "$(dirname "$0")/xvfb.sh"
bin=$1 xclose=$2
xvfb_prep
fail=0

cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" 2>"$work/err" &
pid=\$!
"$xclose" quorvane 1 >"$work/geom" || { kill \$pid; exit 3; }
$end_after_close
EOS
xvfb_window "$work"
echo "window: $(cat "$work/geom" 2>/dev/null)"
[ $rc -eq 0 ] || { echo "exit status $rc"; fail=1; }
grep -q "size 900x600 undecorated 1" "$work/geom" || { echo "wrong window: $(cat "$work/geom")"; fail=1; }
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi

# Child roles: no display at all, so a window would fail.
# A host child whose environment names no exchange (one line, not three) ends with 2.
for var in QUORVANE_PLUGSCAN QUORVANE_PLUGHOST; do
  out=$(env -u DISPLAY "$var=x" "$bin" 2>"$work/err.$var")
  rc=$?
  want=0
  [ "$var" = QUORVANE_PLUGHOST ] && want=2
  [ $rc -eq $want ] || { echo "$var: exit status $rc"; fail=1; }
  if grep -q "^error:" "$work/err.$var"; then echo "$var errors:"; cat "$work/err.$var"; fail=1; fi
done
# No display at all: the program says so and ends with status 1 instead of running unseen.
timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY "$bin" >/dev/null 2>"$work/err.nodisplay"
rc=$?
[ $rc -eq 1 ] || { echo "without a display: exit status $rc"; fail=1; }
grep -q "no display" "$work/err.nodisplay" || { echo "without a display it said:"; cat "$work/err.nodisplay"; fail=1; }
case "$(env -u DISPLAY QUORVANE_PLUGSCAN=x "$bin" 2>/dev/null)" in
  *DADIRARIZEZU*) ;;
  *) echo "scanner gave no answer"; fail=1 ;;
esac
exit $fail
