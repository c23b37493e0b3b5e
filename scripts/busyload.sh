#!/usr/bin/env bash
# A CPU-bound load on every processor, to check that tests and benchmarks hold on a busy machine.
#
#   scripts/busyload.sh start [N]   starts N spinning processes (default: one per processor) and
#                                   writes their process ids to the pid file
#   scripts/busyload.sh stop        stops exactly the processes in the pid file
#   scripts/busyload.sh run CMD...  starts the load, runs CMD, stops the load, exits with CMD's status
#
# The pid file is $QV_BUSY_PIDS, else /tmp/qv-busyload-$USER.pids. Each spinner is a plain
# shell loop at normal priority; it stops by itself after $QV_BUSY_SECONDS (default 3600), so
# a load whose stop was forgotten does not outlive the hour.
set -euo pipefail

pids=${QV_BUSY_PIDS:-/tmp/qv-busyload-${USER:-$(id -un)}.pids}
limit=${QV_BUSY_SECONDS:-3600}

start() {
  local n=${1:-$(nproc)}
  if [ -s "$pids" ]; then
    echo "busyload: a load is running already (see $pids); stop it first" >&2
    exit 1
  fi
  : >"$pids"
  for _ in $(seq "$n"); do
    # The spinner checks the clock only now and then; between checks it does nothing but count.
    bash -c 'end=$(( $(date +%s) + '"$limit"' )); while [ "$(date +%s)" -lt "$end" ]; do
               for ((i = 0; i < 200000; i++)); do :; done; done' >/dev/null 2>&1 &
    echo $! >>"$pids"
  done
  echo "busyload: $n spinners started (pids in $pids)"
}

stop() {
  [ -f "$pids" ] || { echo "busyload: no load running"; return 0; }
  local n=0
  while read -r p; do
    [ -n "$p" ] || continue
    # Only a process that is still one of ours: a pid may have been reused since.
    if [ -r "/proc/$p/cmdline" ] && tr '\0' ' ' <"/proc/$p/cmdline" | grep -q 'end=\$'; then
      kill "$p" 2>/dev/null && n=$((n + 1))
    fi
  done <"$pids"
  rm -f "$pids"
  echo "busyload: $n spinners stopped"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) stop ;;
  run)
    shift
    [ $# -gt 0 ] || { echo "usage: $0 run CMD..." >&2; exit 2; }
    start
    trap stop EXIT
    set +e
    "$@"
    rc=$?
    set -e
    exit $rc
    ;;
  *) echo "usage: $0 start [N] | stop | run CMD..." >&2; exit 2 ;;
esac
