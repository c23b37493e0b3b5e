#!/usr/bin/env bash
# The real program under Xvfb with test plug-ins of both formats in the user's plug-in folders
# (~/.clap and ~/.vst3): the scan it starts by itself lists each of them in its cache
# (plugins.json in the data folder, read with Python's json), the crashing one included, since a
# plug-in that crashes while playing scans like any other; the close button then ends the
# program with status 0.
set -u
source "$(dirname "$0")/xvfb.sh"
bin=$1 xclose=$2 plugs=$3
xvfb_prep returning
fail=0
mkdir -p "$HOME/.clap" "$HOME/.vst3"
for p in qv_synth qv_crash; do
  cp "$plugs/clap/$p.clap" "$HOME/.clap/" || { echo "no $p.clap"; exit 1; }
  cp -r "$plugs/vst3/$p.vst3" "$HOME/.vst3/" || { echo "no $p.vst3"; exit 1; }
done

cat > "$work/check.py" <<'PY'
import json, os, sys
home, cache = sys.argv[1], sys.argv[2]
try:
    files = json.load(open(cache))["files"]
except Exception:
    sys.exit(1)
want = {(os.path.join(home, ".clap", p + ".clap"), "clap", name) for p, name in (("qv_synth", "qv synth"), ("qv_crash", "qv crash"))}
want |= {(os.path.join(home, ".vst3", p + ".vst3"), "vst3", name) for p, name in (("qv_synth", "qv synth"), ("qv_crash", "qv crash"))}
got = {(f["path"], f["format"], e["name"]) for f in files if not f["fail"] for e in f["list"]}
kinds = {(f["path"], e["kind"]) for f in files for e in f["list"]}
if want <= got:
    print("listed: " + ", ".join(sorted(n + " " + fmt for _, fmt, n in want)))
    print("synth kinds: " + " ".join(sorted(k for p, k in kinds if "qv_synth" in p)))
    sys.exit(0)
sys.exit(1)
PY

cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" 2>"$work/err" &
pid=\$!
for i in \$(seq 1 600); do
  python3 "$work/check.py" "$HOME" "$data/plugins.json" >"$work/scan" && break
  sleep 0.1
done
"$xclose" quorvane >"$work/geom"
$end_after_close
EOS
xvfb_window "$work"
[ $rc -eq 0 ] || { echo "exit status $rc"; fail=1; }
if [ -s "$work/scan" ]; then
  cat "$work/scan"
  grep -q "synth kinds: instrument instrument" "$work/scan" || { echo "the synths are not instruments"; fail=1; }
else
  echo "the scan did not list the plug-ins:"
  cat "$data/plugins.json" 2>/dev/null | head -c 2000; echo
  fail=1
fi
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
exit $fail
