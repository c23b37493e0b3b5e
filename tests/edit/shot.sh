#!/usr/bin/env bash
# The real program under Xvfb opens a small project with the setting "clipView" at "steps", then
# at "tracker"; clicks on the clip's slot and the "clip" tab open the clip page, the window is
# grabbed from outside and must show the view's marks in the colours the headless render of the
# same project puts there. The window is titled after the project, which names none here.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xclose=$2 shot=$3 xclick=$4
xvfb_prep
/usr/bin/python3 - "$work/song.quorvane" <<'EOS' || { echo "no project"; exit 1; }
import json, sys, zipfile
notes = [{"t": i * 0.5, "d": 0.5 if i % 3 else 1.0, "n": 60 + (i % 5) * 2, "v": 0.8} for i in range(16)]
project = {
    "app": "quorvane", "version": "2.1.3", "bpm": 120, "num": 4, "den": 4,
    "tracks": [{"name": "keys", "dev": "", "slots": [{"name": "hook", "q": 8, "color": "#E5484D", "notes": notes}]}],
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("project.json", json.dumps(project))
EOS
fail=0
for view in steps tracker; do
  home=$work/$view
  # A returning user with the view set: no first-run welcome or tour over the page.
  mkdir -p "$home/data/vexmora/quorvane"
  echo "{\"setupDone\":true,\"tourDone\":true,\"clipView\":\"$view\"}" >"$home/data/vexmora/quorvane/settings.json"
  HOME=$home/headless XDG_DATA_HOME=$home/headless/data "$shot" render "$work/song.quorvane" $view "$home/marks" \
    || { echo "$view: headless render failed"; fail=1; continue; }
  cat > "$home/run.sh" <<EOS
export HOME=$home XDG_DATA_HOME=$home/data
"$xclose" --intern
"$bin" "$work/song.quorvane" 2>"$home/err" &
pid=\$!
"$xclick" "quorvane / project 01" 1440 900 $(cat "$home/marks.clicks") >"$home/clicks" 2>&1
QV_GRAB_CHECK='"$shot" check "\$GRAB" "$home/marks" >/dev/null 2>&1' \
  "$xclose" --grab "quorvane / project 01" 1440 900 240 90 "$home/grab.png" "$home/grab2.png" 1 >"$home/geom"
echo "grab status \$?" >>"$home/geom"
$end_after_close
EOS
  xvfb_window "$home"
  rm -f "$(dirname "$shot")/window-grabs/$view.png"
  grep -q "grab status 0" "$home/geom" || { echo "$view: no grab"; cat "$home/geom" "$home/clicks"; fail=1; continue; }
  if grep -q "^error:" "$home/err"; then echo "$view errors:"; cat "$home/err"; fail=1; fi
  echo "$view:"
  # The pictures stay beside the tool, to be looked at when a check fails.
  keep=$(dirname "$shot")/window-grabs
  mkdir -p "$keep" && cp "$home/grab.png" "$keep/$view.png" 2>/dev/null
  "$shot" check "$home/grab.png" "$home/marks" || fail=1
done
exit $fail
