#!/usr/bin/env bash
# Saving a new project through the platform's real save dialog: the program under Xvfb on the
# demo, ctrl+s opens zenity's save dialog, a name is typed and enter pressed, and the project is
# written there as a ".quorvane" archive holding its project.json.
set -u
source "$(dirname "$0")/xvfb.sh"
bin=$1
xvfb_prep returning
for t in zenity xdotool; do
  if ! command -v $t >/dev/null; then
    [ "${CI:-}" = true ] && { echo "$t is missing"; exit 1; }
    echo "skipped: $t is missing"; exit 77
  fi
done
fail=0
mkdir -p "$work/songs"
# No extension typed: the program adds the project's.
want="$work/songs/first song.quorvane"

cat > "$work/run.sh" <<EOS
cd "$work/songs"
"$bin" 2>"$work/err" &
pid=\$!
# The page takes key presses once the splash has gone; ctrl+s is sent until the dialog shows.
# On a busy machine a dialog can close on keys it took half of (nothing saved): it is opened
# again, up to three times.
for round in 1 2 3; do
  dlg=
  for i in \$(seq 1 90); do
    win=\$(xdotool search --name '^quorvane\$' 2>/dev/null | tail -1)
    if [ -n "\$win" ]; then
      xdotool windowactivate --sync "\$win" 2>/dev/null || xdotool windowfocus "\$win" 2>/dev/null
      xdotool key --window "\$win" ctrl+s 2>/dev/null
    fi
    sleep 2
    dlg=\$(xdotool search --class zenity 2>/dev/null | tail -1)
    [ -n "\$dlg" ] && break
  done
  [ -n "\$dlg" ] || { echo "no dialog (round \$round)" >"$work/geom"; kill \$pid; exit 3; }
  # The name field holds the suggested name: replace it with a whole path. The dialog can show
  # before it takes keys, so the name is typed again while the dialog stays open and nothing
  # was saved.
  for try in \$(seq 1 8); do
    sleep 1
    xdotool windowactivate --sync "\$dlg" 2>/dev/null || xdotool windowfocus "\$dlg" 2>/dev/null
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$work/songs/first song"
    xdotool key Return
    for i in \$(seq 1 75); do
      [ -s "$want" ] && break
      xdotool search --class zenity >/dev/null 2>&1 || break
      sleep 0.2
    done
    [ -s "$want" ] && break
    xdotool search --class zenity >/dev/null 2>&1 || break
  done
  # The dialog has closed: the save is written meanwhile, or it was cancelled.
  for i in \$(seq 1 100); do [ -s "$want" ] && break; sleep 0.2; done
  [ -s "$want" ] && break
  echo "round \$round: the dialog closed and nothing was saved" >>"$work/rounds"
done
for i in \$(seq 1 300); do [ -s "$want" ] && break; sleep 0.2; done
ls -l "$work/songs" >"$work/geom"
kill -TERM \$pid 2>/dev/null
for i in \$(seq 1 300); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
kill -9 \$pid 2>/dev/null
exit 0
EOS
xvfb_window "$work"
cat "$work/geom"
[ -f "$work/rounds" ] && cat "$work/rounds"
if [ ! -s "$want" ]; then
  echo "nothing saved at $want; projects written:"; find "$work" -name '*.quorvane*' 2>/dev/null; fail=1
else
  python3 - "$want" <<'PY' || fail=1
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
p = json.loads(z.read("project.json"))
assert isinstance(p, dict) and len(p.get("tracks", [])) > 0, "project.json holds no channels"
print("saved", sys.argv[1], "with", len(z.namelist()), "entries")
PY
fi
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
exit $fail
