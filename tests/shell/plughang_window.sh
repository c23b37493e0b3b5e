#!/usr/bin/env bash
# The real program under Xvfb, killed with -9 while a plug-in hangs as it starts: "qv hang start"
# (in ~/.clap) never returns from its activation. A first run scans it; a second opens a project
# with it as a channel's effect. While the plug-in hangs (the crash marker plugload.json is in the
# data folder) the window goes on: its page comes up under the project's title, takes a key
# (space plays the song) and draws the position moving between two grabs, and the marker is still
# there after that. Then it is killed: its host children end with it. The next start marks the
# plug-in "crashed while loading" in its cache (plugins.json, read with Python's json), does not
# start it again when it opens the same project (the plug-in's log has no activation), and its
# close button ends it with status 0.
set -u
source "$(dirname "$0")/xvfb.sh"
bin=$1 xclose=$2 plugs=$3 xsend=$4
xvfb_prep returning
fail=0
mkdir -p "$HOME/.clap"
cp "$plugs/clap/qv_hang_start.clap" "$HOME/.clap/" || { echo "no qv_hang_start.clap"; exit 1; }
code=clap.e:org.vexmora.tests.hang-start
/usr/bin/python3 - "$work/song.quorvane" "$code" <<'EOF' || { echo "no project"; exit 1; }
import json, sys, zipfile
code = sys.argv[2]
fx = {"plugin": code, "name": "qv hang start", "state": "", "params": {}, "bypass": False}
project = {
    "app": "quorvane",
    "version": "2.1.3",
    "name": "hang song",
    "bpm": 120,
    "num": 4,
    "den": 4,
    "tracks": [{"name": "keys", "dev": "", "slots": [], "fx": [{"code": code, "name": None, "params": fx}]}],
    "place": [[]],
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("project.json", json.dumps(project))
EOF

# The cache's entry of the plug-in's file: "listed", "crashed while loading" or what else it says.
cat > "$work/state.py" <<'PY'
import json, os, sys
home, cache = sys.argv[1], sys.argv[2]
try:
    files = json.load(open(cache))["files"]
except Exception:
    sys.exit(1)
path = os.path.join(home, ".clap", "qv_hang_start.clap")
for f in files:
    if f["path"] == path:
        print(f["fail"] or ("listed" if f["list"] else "empty"))
        sys.exit(0)
sys.exit(1)
PY

cat > "$work/run.sh" <<EOS
# The first run scans the folder.
"$xclose" --intern
"$bin" 2>"$work/err1" &
pid=\$!
for i in \$(seq 1 600); do
  [ "\$(python3 "$work/state.py" "$HOME" "$data/plugins.json" 2>/dev/null)" = listed ] && break
  sleep 0.1
done
python3 "$work/state.py" "$HOME" "$data/plugins.json" >"$work/scan1"
"$xclose" quorvane >/dev/null
$end_after_close
[ \$? -eq 0 ] || echo "first run: status \$?" >>"$work/problems"

# The second opens the project and is killed while the plug-in hangs in its start.
QV_PLUG_LOG="$work/log2" "$bin" "$work/song.quorvane" 2>"$work/err2" &
pid=\$!
for i in \$(seq 1 600); do grep -q "activate" "$work/log2" 2>/dev/null && break; sleep 0.1; done
grep -q "activate" "$work/log2" 2>/dev/null || echo "the plug-in was not started" >>"$work/problems"
[ -e "$data/plugload.json" ] || echo "no crash marker while opening" >>"$work/problems"
kids=\$(pgrep -P \$pid)
[ -n "\$kids" ] || echo "no host child while opening" >>"$work/problems"
"$xsend" "quorvane / hang song" 1440 900 key space
QV_GRAB_STAY=1 QV_GRAB_MOVING=1 "$xclose" --grab "quorvane / hang song" 1440 900 240 90 "$work/g1.png" "$work/g2.png" 1 \
  >"$work/geom2"
[ -e "$data/plugload.json" ] || echo "the open ended before the window was seen going on" >>"$work/problems"
kill -9 \$pid
wait \$pid 2>/dev/null
gone=0
for i in \$(seq 1 50); do
  left=0
  for k in \$kids; do kill -0 \$k 2>/dev/null && left=1; done
  [ \$left -eq 0 ] && { gone=1; break; }
  sleep 0.1
done
[ \$gone -eq 1 ] || echo "host children still running 5 s after the program was killed" >>"$work/problems"

# The next start skips it.
rm -f "$work/seen"
QV_PLUG_LOG="$work/log3" "$bin" "$work/song.quorvane" 2>"$work/err3" &
pid=\$!
for i in \$(seq 1 600); do
  [ "\$(python3 "$work/state.py" "$HOME" "$data/plugins.json" 2>/dev/null)" = "crashed while loading" ] && break
  sleep 0.1
done
python3 "$work/state.py" "$HOME" "$data/plugins.json" >"$work/scan3"
"$xclose" "quorvane / hang song" >"$work/geom"
grep -q "activate" "$work/log3" 2>/dev/null && echo "the next start started it again" >>"$work/problems"
$end_after_close
EOS
xvfb_window "$work"
[ $rc -eq 0 ] || { echo "last run: exit status $rc"; fail=1; }
# The page moved on between the grabs taken while the plug-in hung.
if [ ! -s "$work/g1.png" ] || [ ! -s "$work/g2.png" ]; then
  echo "no grab of the page while the plug-in hung"; fail=1
elif cmp -s "$work/g1.png" "$work/g2.png"; then
  echo "the page stood still while the plug-in hung"; fail=1
fi
echo "first run: $(cat "$work/scan1" 2>/dev/null)"
grep -qx listed "$work/scan1" || { echo "the first run did not list it"; fail=1; }
echo "next start: $(cat "$work/scan3" 2>/dev/null)"
grep -qx "crashed while loading" "$work/scan3" || { echo "the next start did not mark it"; fail=1; }
if [ -s "$work/problems" ]; then cat "$work/problems"; fail=1; fi
for e in err1 err3; do
  if grep -q "^error:" "$work/$e"; then echo "errors ($e):"; cat "$work/$e"; fail=1; fi
done
exit $fail
