#!/usr/bin/env bash
# Fetches the ONNX Runtime library that the stem tests load: the npm package's tarball (no
# package scripts run), checked against its SHA-256, its Linux x64 library kept as
# build/ort/libonnxruntime.so. Does nothing when that file is already in place.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build/ort"
lib="$out/libonnxruntime.so"
[ -f "$lib" ] && exit 0
want=5896383cd3449c5838a46fcf1490865ab90487773a3bb018ea6a5f12b17e2667
inner=package/bin/napi-v3/linux/x64/libonnxruntime.so.1.16.3
if ! command -v npm >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends npm
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack onnxruntime-node@1.16.3 --ignore-scripts --silent >/dev/null)
tgz="$tmp/onnxruntime-node-1.16.3.tgz"
got=$(sha256sum "$tgz" | cut -d' ' -f1)
if [ "$got" != "$want" ]; then
  echo "onnxruntime-node-1.16.3.tgz: SHA-256 $got, expected $want" >&2
  exit 1
fi
tar -xzf "$tgz" -C "$tmp" "$inner"
mkdir -p "$out"
cp "$tmp/$inner" "$lib.tmp"
mv "$lib.tmp" "$lib"
echo "onnx runtime: $lib"
