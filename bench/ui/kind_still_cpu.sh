#!/usr/bin/env bash
# What a still window costs with one device's panel shown, for every kind (or each kind given), as a
# musician gets there in the release program under Xvfb (Mesa's llvmpipe rasterises its OpenGL): the
# demo stopped, the kind found in the browser by its code and put on a new channel (an instrument) or
# on the selected channel's chain (an effect: "load on" the drums the demo selects, the browser left
# open). Then, per kind, in its own fresh Xvfb and home:
#   still   WAIT seconds (default 8) later, the whole program's processor time over SECS seconds
#           (default 12) from /proc/<pid>/stat (every thread), and two grabs GAP seconds apart
#           (default 2): same, or how many pixels changed and where
#   sounds  the kind is played (an instrument by three held letter keys of the typing keyboard,
#           struck again just before the second grab, an effect by the demo's first scene,
#           launched with its key 1 (the drums' arrangement starts at bar 9) and stopped with
#           space) and grabbed twice half a second apart: the device chain's column must change
#           (an instrument's between those two, or else between the grab before its notes and the
#           first: a picture that stands while notes hold shows them from their onset)
#   again   played no more, TAIL seconds later (default 20: the demo's reverb rings and is metered
#           for about 17 s after a stop), a tap of the Shift key, which changes nothing on the page,
#           and WAIT seconds later the share and the two grabs again
# The page sleeps (paints nothing at all) 30 s after the last input or sound, so each phase ends
# before that with the defaults, counted from the last click or the Shift tap: a figure or a grab
# taken later reads a sleeping window, which stands and costs nothing whatever its panel does.
#
# The target is 5 % of a core for a kind whose panel moves by itself over silence (its own test
# signal, an idle animation, a free-running clock: `movers` below), 3 % for every other kind. A mover's
# still grabs may differ; every other kind's must be the same.
# Prints one line per kind (its share beside its target, the grabs, met or not met) and the movers;
# exits 1 when a share reaches its target, when a still pair of a kind that does not move differs, or
# when a sounding pair's panel column stands.
#   bench/ui/kind_still_cpu.sh [-p program] [KIND...]   (default build/release/src/shell/quorvane,
#                                                        every kind)
#   An instrument's code is written with a leading "+": bench/ui/kind_still_cpu.sh +xt-9 +xk-88 xc-3
#   DISPLAYNUM=n starts the search for a free X display at :n (xvfb-run's own default otherwise).
#   JOBS=n measures n kinds at once, each in its own Xvfb (default 1; shares read on a loaded machine
#   come out higher).
#   KEEP=dir keeps the grabs there (KIND-still1.png and so on).
set -u
bin=build/release/src/shell/quorvane
if [ "${1:-}" = -p ]; then bin=$2; shift 2; fi
bin=$(realpath "$bin")
[ -x "$bin" ] || { echo "no program at $bin"; exit 2; }
for tool in xvfb-run xdotool import compare convert; do
  command -v $tool >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

# Every kind, in the order of the kinds table; instruments marked "+".
all="+du-2 +di-8 +xs-12 +ro-6 +xh-16 +xl-3 +xb-24 +xo-3 +xz-2 +xy-3 +xi-6 +xj-8 +xt-9 +xe-4 +xk-88 +xn-2
  +ru-1 +xm-128 +vo-24 xe-1 xv-1 xf-1 xt-4 xc-1 xa-1 xq-1 xk-1 xg-1 xc-60 xn-1 xw-1 xd-1 xc-3 xr-1 xs-1
  xj-2 xh-1 xm-2 xm-3 xf-6 xv-4 xg-2 xb-12 xb-3 xs-6 xp-24 xw-2 xc-4 xt-8 xl-6 xa-4 xt-53 xk-7 xv-40"
# The kinds whose panel moves by itself with the song stopped and nothing sounding, as their panels
# are described:
#   xl-3   wave-terrain synth: the land turns
#   xb-24  granular synth: the flock flies
#   xo-3   three-curtain synth: the curtains drift on the animation clock, the stars twinkle
#   xh-16  FM synth: the helix spins
#   xy-3   modular synth: its LFOs and random sources run in the view while no voice sounds
#   xi-6   modal mallets: the island's sea rolls, its chickens wander
#   xj-8   lo-fi FM keys: the film grain flickers, the glyphs turn, the zigzags crawl, the waves wobble
#   xe-4   string machine: the ensemble wheel turns, the idle bow travels
#   xk-88  modelled piano: the unison strings drift against each other
#   xn-2   chip synth: the frame counter steps the tick strip, the lane markers and the noise pictures
#   xg-1   fattener: the satellites turn
#   xc-3   chorus: the wheels turn, the delay markers swing
#   xc-60  tape: the reels turn, the tape wobbles
#   xn-1   dust: the record spins
#   xj-2   vapor tape: the haze drifts (its reels and tape run only while the song plays)
#   xm-2   lumen: the picture flows, zooms and turns on its own clock
#   xm-3   pet room: the pets live on
#   xb-12  crush: a test tone whose pitch glides, through the panel's own core, over a silent input
#   xw-2   wide: a test sound (tones, noise, clicks) through its own core while the channel is silent
#   xc-4   chord: the idle demo plays its phrase into the wheel and the roll
#   xl-6   LFO modulator: the wave runs free while the song stands
movers="xl-3 xb-24 xo-3 xh-16 xy-3 xi-6 xj-8 xe-4 xk-88 xn-2 xg-1 xc-3 xc-60 xn-1 xj-2 xm-2 xm-3 xb-12 xw-2 xc-4 xl-6"
[ $# -gt 0 ] || set -- $all

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" SDL_AUDIODRIVER=dummy
export BIN=$bin SECS=${SECS:-12} WAIT=${WAIT:-8} GAP=${GAP:-2} TAIL=${TAIL:-20}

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
  # Held, then struck again just before the second grab: a slicer's one-shot slices have ended
  # by the first grab, and its playheads and pad flashes show only the fresh strike; a held chord
  # of a kind whose picture stands while the notes hold shows them from the grab before.
  xdotool keydown --window "$wid" a d g; sleep 0.8
  grab play1; sleep 0.3
  xdotool keyup --window "$wid" a d g; sleep 0.1; xdotool keydown --window "$wid" a d g
  grab play2
  sleep 1; xdotool keyup --window "$wid" a d g
else
  xdotool key --window "$wid" 1; sleep 3.5
  grab play1; sleep 0.5; grab play2
  xdotool key --window "$wid" space
fi
sleep "$TAIL"
xdotool key --window "$wid" shift
sleep "$WAIT"
c=$(ticks); sleep "$SECS"; d=$(ticks)
grab again1; sleep "$GAP"; grab again2
# The sounding pair; an instrument whose two sounding grabs are alike in its column is judged by
# the grab before its notes and the first one (the notes' onset: keys lit, a lamp on).
snd=$(pair play1 play2)
if [ "$HOW" = inst ] && { [ "$snd" = same ] || [ "${snd##*panel:}" = 0 ]; }; then
  on=$(pair still2 play1)
  [ "$on" != same ] && snd=onset:$on
fi
echo "$KIND $(share "$a" "$b" "$SECS") $(pair still1 still2) $snd $(share "$c" "$d" "$SECS") $(pair again1 again2)" >"$OUT"
kill -9 $pid
wait $pid 2>/dev/null
EOS

# One kind in its own home and Xvfb; its line lands in $work/out-KIND.
measure() {
  local kind=$1 slot=$2 home how=fx
  # A leading "+" marks an instrument: a new channel, played from the typing keyboard.
  case $kind in +*) how=inst; kind=${kind#+} ;; esac
  home=$work/$kind
  mkdir -p "$home/data/vexmora/quorvane" "$home/run"
  chmod 700 "$home/run"
  echo '{"setupDone":true,"tourDone":true}' >"$home/data/vexmora/quorvane/settings.json"
  local at=${DISPLAYNUM:-99}
  HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run OUT=$work/out-$kind KIND=$kind HOW=$how \
    xvfb-run -a -n $((at + slot * 4)) -s "-screen 0 1920x1080x24 -noreset" bash "$work/run.sh" >/dev/null 2>&1
  if [ -n "${KEEP:-}" ]; then
    mkdir -p "$KEEP"
    for f in "$work/out-$kind"-{still,play,again}[12].png; do [ -e "$f" ] && cp "$f" "$KEEP/${f##*/out-}"; done
  fi
}

par=${JOBS:-1}
n=0
for kind in "$@"; do
  # Each slot keeps its own displays; a start waits for a free slot.
  while [ "$(jobs -rp | wc -l)" -ge "$par" ]; do wait -n; done
  measure "$kind" $((n % par)) &
  n=$((n + 1))
  [ "$par" -gt 1 ] && sleep 2
done
wait

fail=0
printf '%-7s %7s %6s %-28s %-34s %7s %-28s %s\n' kind still% target "still pair" "sounding pair" again% "again pair" ""
for kind in "$@"; do
  kind=${kind#+}
  read -r k still sp pp again ap <"$work/out-$kind" 2>/dev/null || { echo "$kind: no measurement"; fail=2; continue; }
  [ -n "$sp" ] || { echo "$kind: $still"; fail=2; continue; }
  target=3 moves=
  case " $movers " in *" $kind "*) target=5 moves=1 ;; esac
  verdict=met
  if ! awk -v s="$still" -v a="$again" -v t="$target" 'BEGIN {exit !(s < t && a < t)}' ||
    { [ -z "$moves" ] && { [ "$sp" != same ] || [ "$ap" != same ]; }; } ||
    [ "$pp" = same ] || [ "${pp##*panel:}" = 0 ]; then
    verdict="not met"
    [ $fail = 0 ] && fail=1
  fi
  printf '%-7s %7s %6s %-28s %-34s %7s %-28s %s\n' "$k" "$still" "<$target" "$sp" "$pp" "$again" "$ap" "$verdict"
done
echo "moving by themselves (target 5 %): $movers"
exit $fail
