#!/usr/bin/env bash
# The whole program's processor time under Xvfb (Mesa's llvmpipe rasterises its OpenGL): the demo
# page standing still, then the demo playing, each over 20 s, read from /proc/<pid>/stat (every
# thread of the process). Prints both as a share of one core; exits 1 when playing takes more
# than 25 % of a core.
#   bench/ui/playing_cpu.sh [program]     (default build/release/src/shell/quorvane)
#   SECS=n sets the length of each measurement.
#   TASKSET=list holds the program (and its Xvfb) to those processors (taskset -c list); LOAD=n
#   runs n busy loops of its own on the same processors meanwhile, ended with the measurement.
#   DISPLAYNUM=n starts the search for a free X display at :n (xvfb-run's own default otherwise).
#   CHANNEL=n selects the demo's channel n (0 the first) before both measurements, so its device
#   panel shows: a click on the first channel's head in the grid, then n presses of the right
#   arrow. Without it the demo's own selection stays.
set -u
bin=$(realpath "${1:-build/release/src/shell/quorvane}")
[ -x "$bin" ] || { echo "no program at $bin"; exit 2; }
for tool in xvfb-run xdotool; do
  command -v $tool >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A returning user (no welcome, no tour), SDL's dummy output pulling the sound in real time.
data=$work/data/vexmora/quorvane
mkdir -p "$data" "$work/run"
chmod 700 "$work/run"
echo '{"setupDone":true,"tourDone":true}' >"$data/settings.json"
export HOME=$work XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export BIN=$bin SECS=${SECS:-20} OUT=$work/out CHANNEL=${CHANNEL:-}

cat >"$work/run.sh" <<'EOS'
"$BIN" 2>"$OUT.err" &
pid=$!
# The main window, once the splash has given way to it.
wid=
for i in $(seq 1 600); do
  for w in $(xdotool search --name '^quorvane$' 2>/dev/null); do
    [ "$(xdotool getwindowgeometry "$w" 2>/dev/null | awk '/Geometry/ {print $2}')" = 1440x900 ] && wid=$w
  done
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "no main window" >"$OUT"; kill $pid; exit 3; }
if [ -n "$CHANNEL" ]; then
  sleep 3
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
  # The first channel's head in the grid of the 1440 x 900 window.
  xdotool mousemove --window "$wid" 732 95 click 1
  sleep 0.5
  for i in $(seq 1 "$CHANNEL"); do
    xdotool key --window "$wid" Right
    sleep 0.2
  done
fi
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
share() { awk -v a="$1" -v b="$2" -v hz="$hz" -v s="$SECS" 'BEGIN {printf "%.1f", 100 * (b - a) / hz / s}'; }
sleep 10  # start-up work and the page's first frames settle
a=$(ticks); sleep "$SECS"; b=$(ticks)
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
xdotool key --window "$wid" space
sleep 3
c=$(ticks); sleep "$SECS"; d=$(ticks)
echo "$(share "$a" "$b") $(share "$c" "$d")" >"$OUT"
xdotool key --window "$wid" space
kill $pid
wait $pid 2>/dev/null
EOS

hold=()
[ -n "${TASKSET:-}" ] && hold=(taskset -c "$TASKSET")
spin=()
for i in $(seq 1 "${LOAD:-0}"); do
  timeout $((SECS * 2 + 90)) "${hold[@]}" sh -c 'while :; do :; done' &
  spin+=($!)
done
"${hold[@]}" xvfb-run -a ${DISPLAYNUM:+-n "$DISPLAYNUM"} -s "-screen 0 1920x1080x24 -noreset" bash "$work/run.sh"
for p in "${spin[@]}"; do kill "$p" 2>/dev/null; done
wait 2>/dev/null
read -r still playing <"$OUT" || { echo "no measurement"; exit 2; }
case $still in *[!0-9.]*|'') echo "$still $playing"; exit 2 ;; esac
echo "still page: $still % of a core; demo playing: $playing % of a core (target 25 %)"
awk -v p="$playing" 'BEGIN {exit !(p <= 25)}' && { echo "met"; exit 0; }
echo "not met"
exit 1
