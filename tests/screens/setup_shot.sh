#!/usr/bin/env bash
# The real program's first start under Xvfb: the welcome dialog over the blurred page, grabbed
# from outside the program, must show what the headless render of the same start shows at the
# points the render marks (panel, scrim, each theme card's art and label, the buttons). The PNGs
# stay in the folder given as the fourth argument.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2 setupshot=$3 out=$4
if ! command -v xvfb-run >/dev/null; then
  [ "${CI:-}" = true ] && { echo "xvfb-run is missing"; exit 1; }
  echo "skipped: xvfb-run is missing"; exit 77
fi
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fail=0
mkdir -p "$work/headless"
HOME=$work/headless XDG_DATA_HOME=$work/headless/data "$setupshot" render "$out/setup-headless.png" "$out/marks.txt" \
  || { echo "headless render failed"; exit 1; }
cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" 2>"$work/err" &
pid=\$!
"$xclose" --grab quorvane 1440 900 240 90 "$out/setup-grab-first.png" "$out/setup-grab.png" 3 >"$work/geom"
echo "grab status \$?" >>"$work/geom"
$end_after_close
EOS
xvfb_window "$work"
cat "$work/geom"
grep -q "grab status 0" "$work/geom" || { echo "no grab"; fail=1; }
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
if [ -s "$out/setup-grab.png" ]; then
  echo -n "grab of the welcome against the headless render: "
  "$setupshot" points "$out/setup-grab.png" "$out/setup-headless.png" "$out/marks.txt" || fail=1
fi
exit $fail
