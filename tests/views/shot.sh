#!/usr/bin/env bash
# The real program under Xvfb opens a small project written by Python's zipfile; the window is
# grabbed from outside and must show the clip's stripe colour, a scene arrow and the launch timing
# label where the headless render of the same project puts them.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2 shot=$3
if ! command -v xvfb-run >/dev/null; then
  [ "${CI:-}" = true ] && { echo "xvfb-run is missing"; exit 1; }
  echo "skipped: xvfb-run is missing"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data SDL_AUDIODRIVER=dummy
# A returning user: no first-run welcome or tour over the page (the headless render skips them too).
mkdir -p "$work/data/vexmora/quorvane"
echo '{"setupDone":true,"tourDone":true}' >"$work/data/vexmora/quorvane/settings.json"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
/usr/bin/python3 "$(dirname "$0")/shot_project.py" "$work/song.quorvane" || { echo "no project"; exit 1; }
HOME=$work/headless XDG_DATA_HOME=$work/headless/data "$shot" render "$work/song.quorvane" "$work/marks" \
  || { echo "headless render failed"; exit 1; }
cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" "$work/song.quorvane" 2>"$work/err" &
pid=\$!
"$xclose" --grab quorvane 1440 900 240 90 "$work/grab.png" "$work/grab2.png" 1 >"$work/geom"
echo "grab status \$?" >>"$work/geom"
$end_after_close
EOS
xvfb_window "$work"
fail=0
grep -q "grab status 0" "$work/geom" || { echo "no grab"; cat "$work/geom"; fail=1; }
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
[ -s "$work/grab.png" ] && { "$shot" check "$work/grab.png" "$work/marks" || fail=1; }
exit $fail
