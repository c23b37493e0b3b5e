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
# once the program has settled in the state: on loaded processors its start alone can take half a
# minute, so no fixed wait would do. Settled is QUIETWIN seconds (default 2) in which its threads
# ran for under QUIET % of a core (default 10) and none of them ran or waited to run for nearly
# all of it (/proc/<pid>/task/*/schedstat): a starved thread that has work waits for its turn the
# whole time, an idle one sleeps between its wake-ups. Then SETTLE seconds more (default 3). A
# state that does not settle within SETTLEMAX seconds (default 180) is measured all the same, and
# said.
# Prints each as a share of one core beside the 3 % target; exits 1 when one misses it.
#   bench/ui/still_cpu.sh [program]     (default build/release/src/shell/quorvane)
#   SECS=n sets the length of each measurement.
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
export QUIETWIN=${QUIETWIN:-2} QUIET=${QUIET:-10} SETTLEMAX=${SETTLEMAX:-180}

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
for i in $(seq 1 1800); do
  for w in $(xdotool search --name "^quorvane" 2>/dev/null); do
    [ "$(xdotool getwindowgeometry "$w" 2>/dev/null | awk "/Geometry/ {print \$2}")" = 1440x900 ] && wid=$w
  done
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "none no-main-window" >>"$OUT"; kill $pid; exit 3; }
hz=$(getconf CLK_TCK)
ticks() { awk "{print \$14 + \$15}" "/proc/$pid/stat"; }
# Per thread: its id, the nanoseconds it has run and waited to run.
snap() { for f in /proc/$pid/task/*/schedstat; do t=${f%/schedstat}; echo "${t##*/} $(cat "$f" 2>/dev/null)"; done; }
settled() {
  local a b t=0
  a=$(snap)
  while [ $t -lt "$SETTLEMAX" ]; do
    sleep "$QUIETWIN"; t=$((t + QUIETWIN)); b=$(snap)
    if printf "%s\n--\n%s\n" "$a" "$b" | awk -v w="$QUIETWIN" -v q="$QUIET" "
        \$1 == \"--\" {n = 1; next}
        !n {r[\$1] = \$2; s[\$1] = \$3; next}
        (\$1 in r) {run += \$2 - r[\$1]; if ((\$2 - r[\$1] + \$3 - s[\$1]) / 1e9 / w > 0.9) busy = 1}
        END {exit !(run / 1e7 / w < q && !busy)}"; then
      echo "$1 settled in $t s" >&2
      return 0
    fi
    a=$b
  done
  echo "$1 did not settle in $SETTLEMAX s" >&2
}
# measure NAME [s]: waits s seconds (what the state needs at least), then for the program to settle.
measure() {
  sleep "${2:-0}"
  settled "$1"
  sleep "$SETTLE"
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
measure stopped \$STOPTAIL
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
