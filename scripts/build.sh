#!/usr/bin/env bash
# Builds everything and puts what ships in dist/: the stub (sfxstub.exe) and
# the builder (mksfx), which finds the stub next to itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset cross-i686 >/dev/null
cmake --build build/cross-i686 -j2
cmake --preset host-dist >/dev/null
cmake --build build/host-dist -j2 --target mksfx
mkdir -p dist
cp build/cross-i686/sfxstub.exe dist/sfxstub.exe
cp build/host-dist/tools/mksfx/mksfx dist/mksfx
echo "dist/sfxstub.exe: $(stat -c %s dist/sfxstub.exe) bytes"
