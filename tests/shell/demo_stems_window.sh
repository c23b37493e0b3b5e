#!/usr/bin/env bash
# The demo exported as a new user exports it: the real program under Xvfb in a fresh home (past
# the first run, as a returning user), the export dialog opened from its key (shift+ctrl+e),
# "mix + stems" picked with the keyboard (tab to it, enter) and "export" pressed, over the loop,
# which spans the song. Every stem must sound (the demo places clips on each of its channels):
# RMS above -60 dBFS. The same export again writes every file again, byte for byte; where its
# bytes differ, the test says from which second and fails (the first export's files are read and
# removed before it, so it takes their names and the test holds one export at a time). Between the
# two exports the aurora channel is selected (from the mixer, its strip scrolled into view with the
# wheel) and its panel paints for six seconds, then the song plays live for six seconds and stops:
# what a device plays depends on the song and the time alone, never on what the window drew, and
# what live playback leaves behind must not reach the next export.
#
# The dialog is found on grabs of the window: open when the accent colour fills its chips, the
# picked source being the first chip row's lit chip (mix, stems, or mix + stems, left to right).
set -u
source "$(dirname "$0")/xvfb.sh"
if ! command -v xdotool >/dev/null; then
  [ "${CI:-}" = true ] && { echo "xdotool is missing"; exit 1; }
  echo "skipped: xdotool is missing"; exit 77
fi
bin=$1 xclose=$2 xsend=$3
xvfb_prep returning
if ! /usr/bin/python3 -c 'import numpy, PIL' 2>/dev/null; then
  [ "${CI:-}" = true ] && { echo "python3 with numpy and PIL is missing"; exit 1; }
  echo "skipped: python3 with numpy and PIL is missing"; exit 77
fi
fail=0
out=$HOME/Downloads
title=quorvane

# What the grab shows: "none" (no dialog), else the picked source.
cat > "$work/dialog.py" <<'PY'
import sys
import numpy as np
from PIL import Image
try:
    px = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
except Exception:
    print("none"); sys.exit(0)
lit = (abs(px[:, :, 0] - 255) < 40) & (abs(px[:, :, 1] - 90) < 40) & (px[:, :, 2] < 40)
# The dialog's column of labels and chips; the page behind it is dimmed below the accent.
area = lit[:, 300:900]
ys, xs = np.nonzero(area)
if len(ys) < 3000:
    print("none"); sys.exit(0)
top = ys.min()
row = xs[ys < top + 20] + 300
x = row.mean()
print("mix" if x < 440 else "stems" if x < 500 else "both")
PY

# aurora.py GRAB: how many pixels of the device column show the aurora's near curtain (its green).
cat > "$work/aurora.py" <<'PY'
import sys
import numpy as np
from PIL import Image
try:
    px = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
except Exception:
    print(0); sys.exit(0)
area = px[60:420, 20:600]
near = (abs(area[:, :, 0] - 47) < 24) & (abs(area[:, :, 1] - 168) < 24) & (abs(area[:, :, 2] - 107) < 24)
print(int(near.sum()))
PY

# moved.py GRAB GRAB: how many pixels of the transport bar's song position differ between two grabs.
cat > "$work/moved.py" <<'PY'
import sys
import numpy as np
from PIL import Image
try:
    a, b = (np.asarray(Image.open(p).convert("RGB")).astype(int)[15:55, 600:720] for p in sys.argv[1:3])
except Exception:
    print(0); sys.exit(0)
print(int((abs(a - b).sum(axis=2) > 60).sum()))
PY

# levels.py FOLDER: each wav file's name, RMS in dBFS, digest and the digests of its seconds, one a
# line; the files are removed.
cat > "$work/levels.py" <<'PY'
import hashlib, os, sys
import numpy as np
out = sys.argv[1]
def samples(d):
    if d[:4] != b"RIFF" or d[8:12] != b"WAVE":
        return None
    i, bits, body = 12, 0, None
    while i + 8 <= len(d):
        kind, n = d[i:i + 4], int.from_bytes(d[i + 4:i + 8], "little")
        if kind == b"fmt ":
            bits = int.from_bytes(d[i + 22:i + 24], "little")
        elif kind == b"data":
            body = d[i + 8:i + 8 + n]
        i += 8 + n + (n & 1)
    if bits != 24 or not body:
        return None
    b = np.frombuffer(body[:len(body) // 3 * 3], np.uint8).reshape(-1, 3).astype(np.int32)
    v = b[:, 0] | b[:, 1] << 8 | b[:, 2] << 16
    return np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
for f in sorted(os.listdir(out)):
    if not f.endswith(".wav"):
        continue
    d = open(os.path.join(out, f), "rb").read()
    x = samples(d)
    db = -999.0 if x is None or not len(x) else 20 * np.log10(np.sqrt(np.mean(x * x)) + 1e-30)
    secs = [] if x is None else [hashlib.sha256(x[i:i + 96000].tobytes()).hexdigest()[:8] for i in range(0, len(x), 96000)]
    print("%s\t%.1f\t%s\t%s" % (f, db, hashlib.sha256(d).hexdigest(), ",".join(secs)))
    os.remove(os.path.join(out, f))
PY

# The export's files: once the mix is there, all of them are (they take their names together).
cat > "$work/done.sh" <<'SH'
# done.sh FOLDER MIX PID: waits up to 20 min for MIX in FOLDER while the program PID runs.
for i in $(seq 1 6000); do [ -e "$1/$2" ] && break; kill -0 "$3" 2>/dev/null || break; sleep 0.2; done
[ -e "$1/$2" ] || echo "no $2 after the export" >&2
SH

cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" 2>"$work/err" &
pid=\$!
state() {
  rm -f "$work/g.png"
  QV_GRAB_STAY=1 QV_GRAB_MOVING=1 "$xclose" --grab "$title" 1440 900 240 90 "$work/g.png" "$work/h.png" 0 >/dev/null 2>&1
  /usr/bin/python3 "$work/dialog.py" "$work/g.png"
}
# Opens the dialog with its key, sent again while it does not show (the page takes keys once it
# is up); prints the source it shows.
open_dialog() {
  local s
  for i in \$(seq 1 10); do
    s=\$(state)
    [ "\$s" != none ] && { echo "\$s"; return; }
    kill -0 \$pid 2>/dev/null || break
    "$xsend" "$title" 1440 900 down Control_L down Shift_L key e up Shift_L up Control_L settle
  done
  echo none
}
# Closes it with escape, until it no longer shows.
close_dialog() {
  for i in \$(seq 1 10); do
    [ "\$(state)" = none ] && return
    "$xsend" "$title" 1440 900 key Escape settle
  done
}
# The dialog's last two keyboard stops are "export" and "cancel".
# Each key waits for the page to show the last one: the program takes what keys are down at each
# frame, so a key pressed twice within one slow frame counts once.
export_now() { "$xsend" "$title" 1440 900 down Shift_L key Tab settle key Tab settle up Shift_L key Return; }
# Presses "export" until the export begins: it makes the target folder first thing (the folder of
# the last export's files is removed with them). A dialog just shown on a busy machine may not
# take the keys yet; it is then opened afresh (its first stop again) and pressed once more.
start_export() {
  for try in 1 2 3 4; do
    export_now
    for i in \$(seq 1 300); do
      [ -d "$out" ] && return 0
      kill -0 \$pid 2>/dev/null || return 1
      sleep 0.2
    done
    echo "export pressed again (try \$try)" >>"$work/geom"
    close_dialog
    [ "\$(open_dialog)" = both ] || return 1
  done
  return 1
}

s=\$(open_dialog)
echo "opened: \$s" >"$work/geom"
[ "\$s" = mix ] || { echo "the dialog did not open on mix (\$s)" >>"$work/problems"; kill -9 \$pid; exit 0; }
# Its third stop is "mix + stems". The pick shows at the latest when the dialog opens again. On a
# busy machine a dialog just shown may not take keys yet, its first or all of them: then it opens
# again on "mix" or "stems", and the keys go once more to the dialog opened afresh (its first stop
# again). Each Tab waits for the focus to show on the page (see export_now).
for try in 1 2 3 4; do
  "$xsend" "$title" 1440 900 key Tab settle key Tab settle key Tab settle key Return
  close_dialog
  s=\$(open_dialog)
  echo "reopened: \$s" >>"$work/geom"
  [ "\$s" = mix ] || [ "\$s" = stems ] || break
done
[ "\$s" = both ] || { echo "the dialog did not take mix + stems (\$s)" >>"$work/problems"; kill -9 \$pid; exit 0; }
start_export || echo "the export did not begin" >>"$work/problems"
bash "$work/done.sh" "$out" quorvane-v2-demo-mix.wav \$pid 2>>"$work/problems"
/usr/bin/python3 "$work/levels.py" "$out" >"$work/first"
rmdir "$out" 2>/dev/null
close_dialog
# The aurora channel: the mixer (its tab at (773, 492) of the page), scrolled to its end with the
# wheel (xdotool points in screen pixels: the window stands at (240, 90)), the strip's name.
"$xsend" "$title" 1440 900 click 773 492 settle
xdotool mousemove 1300 500 click --repeat 20 --delay 60 5
"$xsend" "$title" 1440 900 wait 1 click 667 135 settle
# Its panel paints for six seconds.
sleep 6
rm -f "$work/g.png"
QV_GRAB_STAY=1 QV_GRAB_MOVING=1 "$xclose" --grab "$title" 1440 900 240 90 "$work/g.png" "$work/h.png" 0 >/dev/null 2>&1
green=\$(/usr/bin/python3 "$work/aurora.py" "$work/g.png")
echo "aurora pixels: \$green" >>"$work/geom"
[ "\$green" -gt 400 ] || echo "the aurora panel did not show (\$green pixels of its curtain)" >>"$work/problems"
# Six seconds of live play, then a stop. The song position on the transport bar moves meanwhile:
# the play was taken.
"$xsend" "$title" 1440 900 key space
sleep 2
QV_GRAB_STAY=1 QV_GRAB_MOVING=1 "$xclose" --grab "$title" 1440 900 240 90 "$work/p1.png" "$work/h.png" 0 >/dev/null 2>&1
sleep 3
QV_GRAB_STAY=1 QV_GRAB_MOVING=1 "$xclose" --grab "$title" 1440 900 240 90 "$work/p2.png" "$work/h.png" 0 >/dev/null 2>&1
sleep 1
moved=\$(/usr/bin/python3 "$work/moved.py" "$work/p1.png" "$work/p2.png")
echo "song position pixels changed while playing: \$moved" >>"$work/geom"
[ "\$moved" -gt 20 ] || echo "the song did not play live (its position stood still)" >>"$work/problems"
"$xsend" "$title" 1440 900 key space settle
sleep 2
# The second export, from the dialog opened again.
close_dialog
s=\$(open_dialog)
[ "\$s" = both ] || { echo "the dialog did not open again on mix + stems (\$s)" >>"$work/problems"; kill -9 \$pid; exit 0; }
start_export || echo "the second export did not begin" >>"$work/problems"
bash "$work/done.sh" "$out" quorvane-v2-demo-mix.wav \$pid 2>>"$work/problems"
/usr/bin/python3 "$work/levels.py" "$out" >"$work/second"
close_dialog
kill -0 \$pid 2>/dev/null || echo "the program ended" >>"$work/problems"
"$xclose" "$title" >/dev/null
$end_after_close
EOS
xvfb_window "$work"
cat "$work/geom"
[ $rc -eq 0 ] || { echo "exit status $rc"; fail=1; }
if [ -s "$work/problems" ]; then cat "$work/problems"; fail=1; fi

# Every file of the first export sounds; the second export wrote the same files, byte for byte.
/usr/bin/python3 - "$work/first" "$work/second" <<'PY' || fail=1
import sys
def rows(p):
    try:
        return [l.rstrip("\n").split("\t") for l in open(p) if l.strip()]
    except OSError:
        return []
first, second = rows(sys.argv[1]), rows(sys.argv[2])
names = [r[0] for r in first]
ok = "quorvane-v2-demo-mix.wav" in names and len(names) > 1
if not ok:
    print("the export wrote", names)
for name, db, _, _ in first:
    print("%-36s %7s dBFS" % (name, db))
    if float(db) <= -60:
        print("  silent:", name); ok = False
again = {r[0]: r[2:] for r in second}
for name, _, digest, secs in first:
    if name not in again:
        print("the second export wrote no", name); ok = False
    elif again[name][0] != digest:
        a, b = secs.split(","), again[name][1].split(",")
        at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        print("the second export differs: %s, from second %d on" % (name, at)); ok = False
sys.exit(0 if ok else 1)
PY
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
exit $fail
