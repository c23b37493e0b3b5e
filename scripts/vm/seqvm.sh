#!/usr/bin/env bash
# Runs a program inside a small virtual machine that has a real ALSA sequencer: Debian's kernel
# with snd-seq, snd-seq-dummy and snd-virmidi loaded, booted under qemu's software emulation.
#
#   seqvm.sh CACHE PROGRAM [ARG...]
#
# CACHE keeps the downloaded kernel between runs (it is fetched with `apt-get download` the first
# time). The machine's root is a RAM disk made of busybox, PROGRAM (as /vm/bin/NAME) with the
# shared libraries `ldd` names, alsa-lib's configuration and aconnect; it has no network and no
# disk. Inside, PROGRAM runs from / with QV_SEQ_VM=1 in its environment, its output on the console,
# and the machine powers off when it ends; this script exits with PROGRAM's status. Helpers the
# program may call inside: `rmmod`, `insmod` (busybox), `/modules/NAME.ko`, `date -s`, `aconnect -l`.
#
# Exit 77 (a skip) only when qemu itself cannot start; anything else missing is a failure.
set -euo pipefail
cache=$1
shift
prog=$1
shift
[ -x "$prog" ] || { echo "seqvm: no program $prog"; exit 1; }
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

for tool in qemu-system-x86_64 busybox cpio depmod dpkg-deb aconnect; do
  command -v "$tool" >/dev/null || { echo "seqvm: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done
bb=$(command -v busybox)
{ ldd "$bb" 2>&1 || true; } | grep -q 'not a dynamic' || {
  echo "seqvm: $bb is not static (install busybox-static)"
  exit 1
}

# The kernel: the version linux-image-amd64 stands for, unpacked once, with its module list made.
kdir=$cache/kernel
if ! ls "$kdir"/boot/vmlinuz-* >/dev/null 2>&1; then
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
  [ -n "$pkg" ] || { echo "seqvm: apt knows no linux-image-amd64"; exit 1; }
  rm -rf "$cache/dl" "$kdir.part"
  mkdir -p "$cache/dl"
  (cd "$cache/dl" && apt-get download "$pkg" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  deb=$(ls "$cache"/dl/*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { echo "seqvm: could not download $pkg"; exit 1; }
  dpkg-deb -x "$deb" "$kdir.part"
  kver=$(ls "$kdir.part/lib/modules" | head -1)
  depmod -b "$kdir.part" "$kver"
  mv "$kdir.part" "$kdir"
  rm -rf "$cache/dl"
fi
vmlinuz=$(ls "$kdir"/boot/vmlinuz-* | head -1)
kver=$(ls "$kdir/lib/modules" | head -1)
mods=$kdir/lib/modules/$kver

root=$(mktemp -d "$cache/root.XXXXXX")
img=$root.cpio
trap 'rm -rf "$root" "$img"' EXIT

mkdir -p "$root"/{bin,sbin,dev,proc,sys,tmp,etc,modules,usr/share}
cp "$bb" "$root/bin/busybox"
for app in $("$bb" --list); do
  [ -e "$root/bin/$app" ] || ln -s busybox "$root/bin/$app"
done

# A program at `at` and every library it loads. Libraries keep their paths, but the machine mounts
# its own file systems over /tmp, /proc, /sys and /dev (a build tree under /tmp would be hidden
# there): a library from one of those goes to /vm/lib, on the loader's path inside.
hidden() { case $1 in /tmp/* | /proc/* | /sys/* | /dev/*) return 0 ;; esac; return 1; }
put() {
  local f=$1 at=$2 lib to
  mkdir -p "$root$(dirname "$at")"
  cp -L "$f" "$root$at"
  ldd "$f" 2>/dev/null | grep -o '/[^ ]*' | while read -r lib; do
    to=$lib
    hidden "$lib" && to=/vm/lib/$(basename "$lib")
    [ -e "$root$to" ] && continue
    mkdir -p "$root$(dirname "$to")"
    cp -L "$lib" "$root$to"
  done
}
prog=$(readlink -f "$prog")
# The program itself lies outside every mount as well.
vmprog=/vm/bin/$(basename "$prog")
put "$prog" "$vmprog"
put "$(command -v aconnect)" "$(command -v aconnect)"
cp -r /usr/share/alsa "$root/usr/share/alsa"

# Modules in load order: each one's dependencies (modules.dep lists them nearest first) before it.
order=()
add_mod() {
  local name=$1 line path deps d
  line=$(grep -E "/$name\.ko(\.[a-z]+)?:" "$mods/modules.dep" | head -1)
  [ -n "$line" ] || { echo "seqvm: kernel $kver has no module $name"; exit 1; }
  path=${line%%:*}
  deps=${line#*:}
  local rev=()
  for d in $deps; do rev=("$d" "${rev[@]}"); done
  for d in "${rev[@]}" "$path"; do
    case " ${order[*]} " in *" $d "*) ;; *) order+=("$d") ;; esac
  done
}
for m in snd-seq-dummy snd-virmidi; do add_mod "$m"; done
loads=""
for p in "${order[@]}"; do
  base=$(basename "$p")
  case $base in
    *.xz) xz -dc "$mods/$p" >"$root/modules/${base%.xz}" ;;
    *.zst) zstd -qdc "$mods/$p" >"$root/modules/${base%.zst}" ;;
    *) cp "$mods/$p" "$root/modules/$base" ;;
  esac
  loads="$loads ${base%.ko*}"
done

# The command line, quoted for the init script.
cmd=$(printf '%q ' "$vmprog" "$@")
cat >"$root/init" <<EOF
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for m in$loads; do
  case \$m in
    snd-virmidi) insmod /modules/\$m.ko midi_devs=2 ;;
    *) insmod /modules/\$m.ko ;;
  esac || echo "seqvm: insmod \$m failed"
done
i=0
while [ ! -e /dev/snd/seq ] && [ \$i -lt 50 ]; do sleep 0.1; i=\$((i+1)); done
echo "seqvm: sequencer up"
cd /
export QV_SEQ_VM=1 HOME=/tmp PATH=/bin:/sbin:/usr/bin LD_LIBRARY_PATH=/vm/lib ASAN_OPTIONS=detect_leaks=0:malloc_context_size=0:quarantine_size_mb=0:detect_stack_use_after_return=0
$cmd
echo "seqvm-status=\$?"
poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet >"$img")

log=$root.log
trap 'rm -rf "$root" "$img" "$log"' EXIT
# Under software emulation on a crowded host the guest kernel now and then locks up for good while
# it boots (a processor spinning in its start-up, reported as a soft lockup every half minute),
# before anything of ours runs. A machine that has not brought its sequencer up within BOOT
# seconds is stopped and booted again, up to three times; the program itself runs only once.
boot=${QV_VM_BOOT_WAIT:-200}
set +e
for try in 1 2 3; do
  : >"$log"
  timeout 600 qemu-system-x86_64 -accel tcg -m 2048 -smp 4 -nographic -no-reboot -net none \
    -kernel "$vmlinuz" -initrd "$img" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" >"$log" 2>&1 </dev/null &
  qpid=$!
  tail -n +1 -f --pid=$qpid "$log" | sed -u 's/\r//g' &
  tpid=$!
  up=0
  for ((waited = 0; waited < boot; waited++)); do
    grep -q 'seqvm: sequencer up' "$log" && { up=1; break; }
    kill -0 $qpid 2>/dev/null || break
    sleep 1
  done
  if [ $up = 0 ] && kill -0 $qpid 2>/dev/null && [ $try -lt 3 ]; then
    kill $qpid 2>/dev/null
    wait $qpid 2>/dev/null
    wait $tpid 2>/dev/null
    echo "seqvm: the machine did not come up within $boot s (boot $try); starting it again"
    continue
  fi
  wait $qpid
  qrc=$?
  wait $tpid 2>/dev/null
  break
done
set -e
st=$(tr -d '\r' <"$log" | sed -n 's/^seqvm-status=\([0-9]*\).*/\1/p' | tail -1)
if [ -z "$st" ]; then
  if ! grep -q 'seqvm: sequencer up' "$log" && [ "$qrc" -ne 0 ] && [ "$qrc" -ne 124 ] &&
    ! grep -q 'Linux version\|Run /init' "$log"; then
    echo "skipped: qemu could not start (status $qrc)"
    exit 77
  fi
  echo "seqvm: the program did not finish inside the machine (qemu status $qrc)"
  exit 1
fi
exit "$st"
