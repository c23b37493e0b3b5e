# Shared by the window tests, sourced.
#
# `xvfb_prep [returning]` skips the test (status 77) without xvfb-run (fails on CI), makes the
# temporary home `work` (removed at exit unless KEEP is set; it holds the runtime folder too when
# the machine gives none) with SDL on its dummy audio and leak reports off (the display libraries
# keep allocations for the life of the process; leaks of our own code are the unit tests' business);
# `data` is the program's data folder there, and with "returning" it holds the settings of a
# returning user, so no first-run welcome or tour covers the page (the headless render skips them
# too).
xvfb_prep() {
  if ! command -v xvfb-run >/dev/null; then
    [ "${CI:-}" = true ] && { echo "xvfb-run is missing"; exit 1; }
    echo "skipped: xvfb-run is missing"; exit 77
  fi
  work=$(mktemp -d)
  trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
  export HOME=$work XDG_DATA_HOME=$work/data SDL_AUDIODRIVER=dummy
  # Without a runtime folder the sound server's client library makes one under /tmp per home.
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -m 700 "$work/run" && export XDG_RUNTIME_DIR=$work/run
  fi
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  data=$work/data/vexmora/quorvane
  if [ "${1:-}" = returning ]; then
    mkdir -p "$data"
    echo '{"setupDone":true,"tourDone":true}' >"$data/settings.json"
  fi
}

# `xvfb_window WORK [FILE]` runs WORK/run.sh in a fresh 1920 x 1080 Xvfb and sets rc to its
# status; run.sh must write WORK/FILE (geom by default). xvfb-run -a can race another X
# server starting at the same moment for a display number, so a server that did not start is
# tried once more. `end_after_close` ends run.sh: it waits up to 60 s for the program (pid) to end
# after its close button was pressed (a sanitizer build on a busy machine can take its time; a
# program that hangs is still caught), then takes its status.
xvfb_window() {
  local work=$1 file=${2:-geom} try
  for try in 1 2; do
    : >"$work/$file"
    xvfb-run -a -e "$work/xvfb.err" -s "-screen 0 1920x1080x24 -noreset" bash "$work/run.sh"
    rc=$?
    [ -s "$work/$file" ] && break
    echo "try $try: no window (status $rc): $(tail -3 "$work/xvfb.err" 2>/dev/null)"
  done
}
end_after_close='for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then kill -9 $pid; echo "still running after close" >&2; exit 4; fi
wait $pid'

# `xvfb_grab PROJECT TITLE FIRST SECOND PAUSE [SEND]` starts the program ($bin, with $xclose) on the
# project in a fresh Xvfb, runs SEND first (a command line, such as an xsend call), grabs the window
# titled TITLE once it is 1440 x 900 at (240, 90) into FIRST, and into SECOND PAUSE seconds later,
# then closes it; `fail` becomes 1 without a grab or with an "error:" line of the program.
xvfb_grab() {
  local project=$1 title=$2 first=$3 second=$4 pause=$5 send=${6:-}
  # A picture left by an earlier run must not stand in for this one's.
  rm -f "$first" "$second"
  cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" "$project" 2>"$work/err" &
pid=\$!
$send
"$xclose" --grab "$title" 1440 900 240 90 "$first" "$second" $pause >"$work/geom"
echo "grab status \$?" >>"$work/geom"
$end_after_close
EOS
  xvfb_window "$work"
  cat "$work/geom"
  grep -q "grab status 0" "$work/geom" || { echo "no grab"; fail=1; }
  if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
}
