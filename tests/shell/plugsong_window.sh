#!/usr/bin/env bash
# The real program under Xvfb plays a song on test plug-ins in ~/.clap: a channel with "qv synth"
# as its instrument and "qv crash" as its effect, the effect's gain saved past 6 dB, where it
# crashes in its block. A first run scans the folder; the second opens the song and plays it
# (space): the synth gets the song's notes in its host child (its log), the crashing effect's
# host child dies (no child of the program keeps qv_crash.clap mapped), and the synth keeps
# getting notes after that, in the same child, while the program runs on. The device's restart
# A grab shows the crash banner's text and the restart button in the accent colour where the
# page draws them, and the position display moving between two grabs. The restart button
# (clicked where the page puts it) then starts the plug-in again in a new child.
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


# Grab checks: the crash banner's first line and the restart button of the effect's panel show
# their warm accent; with two pictures, the position display differs between them.
cat > "$work/shown.py" <<'PY'
import struct, sys, zlib
def read(path):
    data = open(path, "rb").read()
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    bpp = {2: 3, 6: 4}[ctype]
    raw, stride = zlib.decompress(idat), w * bpp
    # The checks read the top left only: each row's left part depends on nothing to its right.
    h, stride_in, stride = min(h, 530), stride, min(stride, 700 * bpp)
    rows, prev = [], bytearray(stride)
    for y in range(h):
        at = y * (stride_in + 1)
        f, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], (prev[i - bpp] if i >= bpp else 0)
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return lambda x, y: tuple(rows[y][x * bpp:x * bpp + 3])
def warm(px, x0, y0, x1, y1):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if px(x, y)[0] > 100 and px(x, y)[1] * 2 < px(x, y)[0] and px(x, y)[2] < 40)
try:
    g = read(sys.argv[1])
except Exception:
    sys.exit(1)
banner, restart = warm(g, 20, 505, 140, 522), warm(g, 535, 475, 585, 495)
ok = banner > 20 and restart > 20
if len(sys.argv) > 2:
    f = read(sys.argv[2])
    # The position display; a notice in the top bar moves it to the left.
    moved = any(f(x, y) != g(x, y) for y in range(22, 48) for x in range(500, 700))
    print("banner %d restart %d position %s" % (banner, restart, "moves" if moved else "still"))
    ok = ok and moved
sys.exit(0 if ok else 1)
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
# The banner and the restart button while the position runs on; the window stays open.
QV_GRAB_STAY=1 QV_GRAB_MOVING=1 QV_GRAB_CHECK='python3 "$work/shown.py" "\$GRAB"' "$xclose" --grab "\$title" 1440 900 240 90 \
  "$work/g1.png" "$work/g2.png" 3 >"$work/geom"
echo "grab status \$?" >>"$work/geom"
# Restart on the device: the plug-in is started again, in a new child.
starts() { grep -c "^qv crash.*activate" "$work/log" 2>/dev/null; }
"$xsend" "\$title" 1440 900 click 560 485
for i in \$(seq 1 600); do [ "\$(starts)" -ge 2 ] && break; sleep 0.1; done
[ "\$(starts)" -ge 2 ] || echo "the restart did not start qv crash again" >>"$work/problems"
# The restart leaves the song changed, so its close would ask about saving: it is ended here.
kill -0 \$pid 2>/dev/null || echo "the program ended" >>"$work/problems"
kill -9 \$pid
wait \$pid 2>/dev/null
exit 0
EOS
xvfb_window "$work"
[ $rc -eq 0 ] || { echo "exit status $rc"; fail=1; }
cat "$work/counts" 2>/dev/null
grep -q "grab status 0" "$work/geom" || { echo "no grab"; fail=1; }
python3 "$work/shown.py" "$work/g1.png" "$work/g2.png" || { echo "the grab does not show the crashed effect as it should"; fail=1; }
if [ -s "$work/problems" ]; then cat "$work/problems"; fail=1; fi
for e in err1 err2; do
  if grep -q "^error:" "$work/$e"; then echo "errors ($e):"; cat "$work/$e"; fail=1; fi
done
exit $fail
