#!/usr/bin/env bash
# What a still window costs with one device's panel shown, for each kind given, as a musician gets
# there in the release program under Xvfb (Mesa's llvmpipe rasterises its OpenGL): the demo stopped,
# the kind found in the browser by its code and put on a new channel (an instrument) or on the
# selected channel's chain (an effect: "load on" the drums the demo selects, the browser left open).
# Then, per kind, in its own fresh Xvfb and home:
#   still   WAIT seconds (default 15) later, the whole program's processor time over SECS seconds
#           (default 20) from /proc/<pid>/stat (every thread), and two grabs GAP seconds apart
#           (default 2): same, or how many pixels changed and where
#   sounds  the kind is played (an instrument by three held letter keys of the typing keyboard, an
#           effect by the demo's first scene, launched with its key 1 (the drums' arrangement starts
#           at bar 9) and stopped with space) and grabbed twice half a second apart: the
#           device chain's column must change
#   again   played no more, TAIL seconds later (default 15) the share and the two grabs again
# Prints one line per kind; exits 1 when a still share reaches 3 % of a core, when a still pair
# differs, or when a sounding pair's panel column stands (a kind whose panel moves over silence by
# design misses the first two: leave it out or read its line).
#   bench/ui/kind_still_cpu.sh [-p program] KIND...   (default build/release/src/shell/quorvane)
#   An instrument's code is written with a leading "+": bench/ui/kind_still_cpu.sh +xt-9 +xk-88 xc-3
#   DISPLAYNUM=n starts the search for a free X display at :n (xvfb-run's own default otherwise).
#   KEEP=dir keeps the grabs there (KIND-still1.png and so on).
set -u
bin=build/release/src/shell/quorvane
if [ "${1:-}" = -p ]; then bin=$2; shift 2; fi
bin=$(realpath "$bin")
[ -x "$bin" ] || { echo "no program at $bin"; exit 2; }
[ $# -gt 0 ] || { echo "usage: $0 [-p program] KIND..."; exit 2; }
for tool in xvfb-run xdotool import compare convert; do
  command -v $tool >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" SDL_AUDIODRIVER=dummy
export BIN=$bin SECS=${SECS:-20} WAIT=${WAIT:-15} GAP=${GAP:-2} TAIL=${TAIL:-15}

cat >"$work/run.sh" <<'EOS'
"$BIN" 2>"$OUT.err" &
pid=$!
# The main window, once the splash has given way to it.
wid=
for i in $(seq 1 1800); do
  for w in $(xdotool search --name '^quorvane' 2>/dev/null); do
    [ "$(xdotool getwindowgeometry "$w" 2>/dev/null | awk '/Geometry/ {print $2}')" = 1440x900 ] && wid=$w
  done
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "$KIND no-main-window" >"$OUT"; kill -9 $pid; exit 3; }
sleep 10
focus() { xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"; }
click() { xdotool mousemove --window "$wid" "$1" "$2" click "${3:-1}"; sleep "${4:-0.8}"; }
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
share() { awk -v a="$1" -v b="$2" -v hz="$hz" -v s="$3" 'BEGIN {printf "%.1f", 100 * (b - a) / hz / s}'; }
grab() { import -window root -crop 1440x900+240+90 +repage "$OUT-$1.png"; }
# The device chain's column: the window's left one, beside the browser for an effect.
COL=590x640+0+60
[ "$HOW" = inst ] || COL=470x660+300+60
# A pair of grabs: "same", or the changed pixels, their box and how many lie in the panel column.
pair() {
  local a=$OUT-$1.png b=$OUT-$2.png n m
  n=$(compare -metric AE "$a" "$b" null: 2>&1)
  [ "$n" = 0 ] && { echo same; return; }
  convert "$a" -crop "$COL" +repage "$a.col.png"
  convert "$b" -crop "$COL" +repage "$b.col.png"
  m=$(compare -metric AE "$a.col.png" "$b.col.png" null: 2>&1)
  echo "$n/$(convert "$a" "$b" -compose difference -composite -threshold 0 -trim -format '%wx%h%X%Y' info:)/panel:$m"
}
focus
grab start
# The browser's button, its search field, the first row found and its menu: "load on" the
# selected channel, then "new channel" (instruments only).
click 338 36 1 1
click 155 133 1 0.3
xdotool type --delay 60 "$KIND"
sleep 1
click 65 165 3
# The browser stays open beside an effect: it shrinks the chain, and shut it would leave the
# chain scrolled where the new panel was in view before.
if [ "$HOW" = inst ]; then click 118 237 1 1.5; click 338 36; else click 118 209 1 1.5; fi
xdotool mousemove --window "$wid" 1435 895
# A click lost on a page not yet taking input leaves the demo's panels: said, not measured.
grab added
[ "$(pair start added)" = same ] && { echo "$KIND not-added" >"$OUT"; kill -9 $pid; exit 3; }
sleep "$WAIT"
a=$(ticks); sleep "$SECS"; b=$(ticks)
grab still1; sleep "$GAP"; grab still2
focus
if [ "$HOW" = inst ]; then
  xdotool keydown --window "$wid" a d g; sleep 0.8
  grab play1; sleep 0.5; grab play2
  sleep 1; xdotool keyup --window "$wid" a d g
else
  xdotool key --window "$wid" 1; sleep 3.5
  grab play1; sleep 0.5; grab play2
  xdotool key --window "$wid" space
fi
sleep "$TAIL"
c=$(ticks); sleep "$SECS"; d=$(ticks)
grab again1; sleep "$GAP"; grab again2
echo "$KIND $(share "$a" "$b" "$SECS") $(pair still1 still2) $(pair play1 play2) $(share "$c" "$d" "$SECS") $(pair again1 again2)" >"$OUT"
kill -9 $pid
wait $pid 2>/dev/null
EOS

fail=0
printf '%-7s %7s %-28s %-34s %7s %s\n' kind still% "still pair" "sounding pair" again% "again pair"
for kind in "$@"; do
  home=$work/$kind
  mkdir -p "$home/data/vexmora/quorvane" "$home/run"
  chmod 700 "$home/run"
  echo '{"setupDone":true,"tourDone":true}' >"$home/data/vexmora/quorvane/settings.json"
  how=fx
  # A leading "+" marks an instrument: a new channel, played from the typing keyboard.
  case $kind in +*) how=inst; kind=${kind#+} ;; esac
  HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run OUT=$work/out-$kind KIND=$kind HOW=$how \
    xvfb-run -a ${DISPLAYNUM:+-n "$DISPLAYNUM"} -s "-screen 0 1920x1080x24 -noreset" bash "$work/run.sh"
  if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP" && cp "$work/out-$kind"-{still,play,again}[12].png "$KEEP/" 2>/dev/null; fi
  read -r k still sp pp again ap <"$work/out-$kind" 2>/dev/null || { echo "$kind: no measurement"; fail=2; continue; }
  [ -n "$sp" ] || { echo "$kind: $still"; fail=2; continue; }
  printf '%-7s %7s %-28s %-34s %7s %s\n' "$k" "$still" "$sp" "$pp" "$again" "$ap"
  if ! awk -v s="$still" -v a="$again" 'BEGIN {exit !(s < 3 && a < 3)}' || [ "$sp" != same ] || [ "$ap" != same ] ||
    [ "$pp" = same ] || [ "${pp##*panel:}" = 0 ]; then
    [ $fail = 0 ] && fail=1
  fi
done
exit $fail
