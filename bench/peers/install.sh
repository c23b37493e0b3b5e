#!/bin/sh
# Installs the peer engine for wa_peers_bench into DIR (default: build/peers of the source tree).
# Benchmark-only: nothing in the build or the program uses it. Needs node and npm (Debian:
# apt-get install nodejs npm).
set -e
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-$here/../../build/peers}
mkdir -p "$dir"
cp "$here/package.json" "$dir/package.json"
cd "$dir"
npm install --no-audit --no-fund --loglevel=error
echo "peer engine installed in $(pwd)"
