#!/usr/bin/env bash
# The whole program's processor time while its window stands still, under Xvfb with SDL's default
# renderer (Mesa's llvmpipe rasterises its OpenGL), in each state a musician leaves it in:
#   setup    a first start (fresh home), the first-run dialog open, from 10 s after launch
#   tour     the same start, the dialog closed with Escape, the tour open
#   stopped  a returning user's demo, played for 4 s and stopped, once its tails have rung out
#            (STOPTAIL seconds more, default 12: the aurora's release into its reverb is heard
#            and metered for about 10 s)
#   closed   the export dialog opened from its key and closed with Escape
#   export   the export dialog open
# Each is read over SECS seconds (default 20) from /proc/<pid>/stat (every thread of the process),
# a few seconds after the state was reached (the settle time). Prints each as a share of one core
# beside the 3 % target; exits 1 when one misses it.
#   bench/ui/still_cpu.sh [program]     (default build/release/src/shell/quorvane)
#   SECS=n sets the length of each measurement, SETTLE=n the seconds before it (default 3).
#   TASKSET=list runs the program on those processors only (taskset -c list).
set -u
bin=$(realpath "${1:-build/release/src/shell/quorvane}")
[ -x "$bin" ] || { echo "no program at $bin"; exit 2; }
for tool in xvfb-run xdotool; do
  command -v $tool >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export BIN=$bin SECS=${SECS:-20} SETTLE=${SETTLE:-3} STOPTAIL=${STOPTAIL:-12} TASKSET=${TASKSET:-} SDL_AUDIODRIVER=dummy

# `session NAME returning|fresh` runs one program start in its own home and Xvfb; its run.sh is
# walks through the states of $work/NAME.sh.
session() {
  local name=$1 kind=$2 home=$work/$1
  mkdir -p "$home/data/vexmora/quorvane" "$home/run"
  chmod 700 "$home/run"
  [ "$kind" = returning ] && echo '{"setupDone":true,"tourDone":true}' >"$home/data/vexmora/quorvane/settings.json"
  HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run OUT=$work/$name.out \
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$work/$name.sh"
}

common='
if [ -n "$TASKSET" ]; then taskset -c "$TASKSET" "$BIN" 2>"$OUT.err" & else "$BIN" 2>"$OUT.err" & fi
pid=$!
wid=
for i in $(seq 1 600); do
  for w in $(xdotool search --name "^quorvane" 2>/dev/null); do
    [ "$(xdotool getwindowgeometry "$w" 2>/dev/null | awk "/Geometry/ {print \$2}")" = 1440x900 ] && wid=$w
  done
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "none no-main-window" >>"$OUT"; kill $pid; exit 3; }
hz=$(getconf CLK_TCK)
ticks() { awk "{print \$14 + \$15}" "/proc/$pid/stat"; }
measure() {
  sleep "${2:-$SETTLE}"
  local a b; a=$(ticks); sleep "$SECS"; b=$(ticks)
  awk -v n="$1" -v a="$a" -v b="$b" -v hz="$hz" -v s="$SECS" "BEGIN {printf \"%s %.1f\n\", n, 100 * (b - a) / hz / s}" >>"$OUT"
}
key() {
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
  xdotool key --window "$wid" "$1"
}
sleep 7
'
cat >"$work/fresh.sh" <<EOS
$common
measure setup
key Escape
measure tour
kill \$pid; wait \$pid 2>/dev/null
EOS
cat >"$work/returning.sh" <<EOS
$common
key space
sleep 4
key space
measure stopped \$((SETTLE + STOPTAIL))
key ctrl+shift+e
measure export
key Escape
measure closed
kill \$pid; wait \$pid 2>/dev/null
EOS

session fresh fresh
session returning returning
miss=0
for st in setup tour stopped closed export; do
  v=$(awk -v n=$st '$1 == n {print $2}' "$work/fresh.out" "$work/returning.out" 2>/dev/null)
  [ -n "$v" ] || { echo "$st: no measurement"; miss=2; continue; }
  if awk -v p="$v" 'BEGIN {exit !(p < 3)}'; then r=met; else r="not met"; [ $miss = 0 ] && miss=1; fi
  printf '%-8s %5s %% of a core (target under 3 %%): %s\n' "$st" "$v" "$r"
done
exit $miss
