# Shared by the window tests, sourced. `xvfb_window WORK` runs WORK/run.sh in a fresh 1920 x 1080
# Xvfb and sets rc to its status; run.sh must write WORK/geom. xvfb-run -a can race another X
# server starting at the same moment for a display number, so a server that did not start is
# tried once more. `end_after_close` ends run.sh: it waits up to 10 s for the program (pid) to end
# after its close button was pressed, then takes its status.
xvfb_window() {
  local work=$1 try
  for try in 1 2; do
    : >"$work/geom"
    xvfb-run -a -e "$work/xvfb.err" -s "-screen 0 1920x1080x24 -noreset" bash "$work/run.sh"
    rc=$?
    [ -s "$work/geom" ] && break
    echo "try $try: no window (status $rc): $(tail -3 "$work/xvfb.err" 2>/dev/null)"
  done
}
end_after_close='for i in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then kill -9 $pid; echo "still running after close" >&2; exit 4; fi
wait $pid'
