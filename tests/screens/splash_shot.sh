#!/usr/bin/env bash
# The real program's splash as a person sees it, read from outside the program under Xvfb: the
# logo on black first, then the title with the progress bar over the animation, then the main
# window at its start size.
set -u
source "$(dirname "$0")/../shell/xvfb.sh"
bin=$1 xsplash=$2 xclose=$3
xvfb_prep
cat > "$work/run.sh" <<EOS
"$xclose" --intern
"$bin" 2>"$work/err" &
pid=\$!
"$xsplash" >"$work/seen" || { kill \$pid; exit 3; }
$end_after_close
EOS
xvfb_window "$work" seen
seen=$(cat "$work/seen")
echo "seen: $seen"
fail=0
case "$seen" in *"logo 1"*) ;; *) echo "the logo on black never showed"; fail=1 ;; esac
case "$seen" in *"title 1"*) ;; *) echo "the title with the progress bar never showed"; fail=1 ;; esac
case "$seen" in *"then 1440x900"*) ;; *) echo "the window did not take its start size"; fail=1 ;; esac
if grep -q "^error:" "$work/err"; then echo "errors:"; cat "$work/err"; fail=1; fi
exit $fail
