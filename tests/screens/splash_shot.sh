#!/usr/bin/env bash
# The real program's splash as a person sees it, read from outside the program under Xvfb: the
# logo on black first, then the title with the progress bar over the animation, then the main
# window at its start size.
set -u
bin=$1 xsplash=$2 xclose=$3
if ! command -v xvfb-run >/dev/null; then
  [ "${CI:-}" = true ] && { echo "xvfb-run is missing"; exit 1; }
  echo "skipped: xvfb-run is missing"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" 2>"$work/err" &
pid=\$!
"$xsplash" >"$work/seen" || { kill \$pid; exit 3; }
for i in \$(seq 1 100); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
if kill -0 \$pid 2>/dev/null; then kill -9 \$pid; echo "still running after close" >&2; exit 4; fi
wait \$pid
EOS
for try in 1 2; do
  : >"$work/seen"
  xvfb-run -a -e "$work/xvfb.err" -s "-screen 0 1920x1080x24 -noreset" bash "$work/run.sh"
  rc=$?
  [ -s "$work/seen" ] && break
  echo "try $try: no window (status $rc): $(tail -3 "$work/xvfb.err" 2>/dev/null)"
done
seen=$(cat "$work/seen")
echo "seen: $seen"
fail=0
case "$seen" in *"logo 1"*) ;; *) echo "the logo on black never showed"; fail=1 ;; esac
case "$seen" in *"title 1"*) ;; *) echo "the title with the progress bar never showed"; fail=1 ;; esac
case "$seen" in *"then 1440x900"*) ;; *) echo "the window did not take its start size"; fail=1 ;; esac
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
exit $fail
