#!/usr/bin/env bash
# The real program under Xvfb plays a song on test plug-ins in ~/.clap: a channel with "qv synth"
# as its instrument and "qv crash" as its effect, the effect's gain saved past 6 dB, where it
# crashes in its block. A first run scans the folder; the second opens the song and plays it
# (space): the synth gets the song's notes in its host child (its log), the crashing effect's
# host child dies (no child of the program keeps qv_crash.clap mapped), and the synth keeps
# getting notes after that, in the same child, while the program runs on; its close button then
# ends it with status 0.
set -u
source "$(dirname "$0")/xvfb.sh"
bin=$1 xclose=$2 xsend=$3 plugs=$4
xvfb_prep returning
fail=0
mkdir -p "$HOME/.clap"
for p in qv_synth qv_crash; do
  cp "$plugs/clap/$p.clap" "$HOME/.clap/" || { echo "no $p.clap"; exit 1; }
done
/usr/bin/python3 - "$work/song.quorvane" <<'EOF' || { echo "no project"; exit 1; }
import json, sys, zipfile
synth, crash = "clap.i:org.vexmora.tests.synth", "clap.e:org.vexmora.tests.crash"
notes = [{"t": i * 0.5, "d": 0.4, "n": 60 + (i % 5) * 2, "v": 0.8} for i in range(32)]
fx = {"plugin": crash, "name": "qv crash", "state": "", "params": {"gain": 1.0}, "bypass": False}
project = {
    "app": "quorvane",
    "version": "2.1.3",
    "name": "crash song",
    "bpm": 120,
    "num": 4,
    "den": 4,
    "tracks": [{"name": "keys", "dev": synth, "inst": {"plugin": synth, "name": "qv synth", "state": "", "params": {}},
                "fx": [{"code": crash, "name": None, "params": fx}],
                "slots": [{"name": "run", "q": 8, "notes": notes}]}],
    "place": [[{"bar": 0, "slot": 0}, {"bar": 4, "slot": 0}, {"bar": 8, "slot": 0}, {"bar": 12, "slot": 0}]],
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("project.json", json.dumps(project))
EOF

cat > "$work/listed.py" <<'PY'
import json, os, sys
home, cache = sys.argv[1], sys.argv[2]
try:
    files = json.load(open(cache))["files"]
except Exception:
    sys.exit(1)
want = {os.path.join(home, ".clap", p + ".clap") for p in ("qv_synth", "qv_crash")}
got = {f["path"] for f in files if not f["fail"] and f["list"]}
sys.exit(0 if want <= got else 1)
PY

cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" 2>"$work/err1" &
pid=\$!
for i in \$(seq 1 600); do python3 "$work/listed.py" "$HOME" "$data/plugins.json" && break; sleep 0.1; done
python3 "$work/listed.py" "$HOME" "$data/plugins.json" || echo "the first run did not list them" >>"$work/problems"
"$xclose" quorvane >/dev/null
$end_after_close

title="quorvane / crash song"
QV_PLUG_LOG="$work/log" "$bin" "$work/song.quorvane" 2>"$work/err2" &
pid=\$!
# The host children of the program that mapped a plug-in's library.
mapped() { for k in \$(pgrep -P \$pid); do grep -q "\$1" /proc/\$k/maps 2>/dev/null && echo \$k; done; }
for i in \$(seq 1 600); do [ -n "\$(mapped qv_synth.clap)" ] && break; sleep 0.1; done
"$xsend" "\$title" 1440 900 key space
notes() { grep -c "^qv synth.*midi [0-9]* 90" "$work/log" 2>/dev/null; }
for i in \$(seq 1 600); do [ "\$(notes)" -gt 0 ] && break; sleep 0.1; done
[ "\$(notes)" -gt 0 ] || echo "the synth got no notes" >>"$work/problems"
synthkids=\$(mapped qv_synth.clap)
[ -n "\$synthkids" ] || echo "no host child for qv synth" >>"$work/problems"
# Its gain past 6 dB reached the effect, whose child then dies in its block (it may be gone
# before it is ever seen): no child of the program keeps its library.
for i in \$(seq 1 600); do grep -q "^qv crash.*param 0 12" "$work/log" && break; sleep 0.1; done
grep -q "^qv crash.*param 0 12" "$work/log" || echo "qv crash did not get its gain" >>"$work/problems"
for i in \$(seq 1 600); do [ -z "\$(mapped qv_crash.clap)" ] && break; sleep 0.1; done
[ -z "\$(mapped qv_crash.clap)" ] || echo "qv crash's child did not die" >>"$work/problems"
# The song plays on: more notes reach the synth after the effect died.
seen=\$(notes)
for i in \$(seq 1 600); do [ "\$(notes)" -gt "\$seen" ] && break; sleep 0.1; done
[ "\$(notes)" -gt "\$seen" ] || echo "no note reached the synth after the effect died" >>"$work/problems"
kill -0 \$pid 2>/dev/null || echo "the program ended" >>"$work/problems"
still=0
for k in \$(mapped qv_synth.clap); do for j in \$synthkids; do [ \$k = \$j ] && still=1; done; done
[ \$still -eq 1 ] || echo "qv synth's child did not play on" >>"$work/problems"
echo "notes \$seen then \$(notes)" >"$work/counts"
"$xclose" "\$title" >"$work/geom"
$end_after_close
EOS
xvfb_window "$work"
[ $rc -eq 0 ] || { echo "exit status $rc"; fail=1; }
cat "$work/counts" 2>/dev/null
if [ -s "$work/problems" ]; then cat "$work/problems"; fail=1; fi
for e in err1 err2; do
  if grep -q "^error:" "$work/$e"; then echo "errors ($e):"; cat "$work/$e"; fail=1; fi
done
exit $fail
