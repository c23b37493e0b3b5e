#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; only what is missing.
# The lists live in scripts/deps/*.txt, one package a line, "#" starts a comment; a list of
# scripts/deps/extra/ is added when named (`deps.sh fuzz` for `make fuzz`'s clang).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here"/deps/*.txt)
for extra in "$@"; do lists+=("$here/deps/extra/$extra.txt"); done
want=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $want; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  install() { $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; }
  if ! install; then
    # An earlier install cut short leaves dpkg half-done and apt refuses everything until it is
    # finished; finish it, mend broken dependencies, refresh the lists and try again.
    $sudo dpkg --configure -a || true
    $sudo apt-get -f install -y -q || true
    $sudo apt-get update -q
    install
  fi
fi
# The ONNX Runtime library of the stem tests, from the npm registry.
bash "$here/deps/ort.sh"
