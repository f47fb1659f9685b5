#!/usr/bin/env bash
# Builds Info-ZIP UnZip 6.0 for Win32 (unzip.exe, i686, -O2, no assembler
# parts) from Debian's own source package, with Debian's patch series applied
# in order: the peer the self-extractor is timed against under Wine.
#
#   bench/build_unzip_exe.sh [OUT]     # default OUT: build/peers/unzip.exe
#
# The result is cached: a second call with OUT present does nothing. Needs
# root for apt (a deb-src entry is added when the machine has none).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/peers/unzip.exe}
[ -x "$out" ] && exit 0
mkdir -p "$(dirname "$out")"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
for p in dpkg-dev patch gcc-mingw-w64-i686 binutils-mingw-w64-i686; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    { $SUDO apt-get update -qq; $SUDO apt-get install -y -qq --no-install-recommends "$p" >/dev/null; }
done

# Source entries for the same suites as the binary ones.
if ! grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  $SUDO tee /etc/apt/sources.list.d/vorlix-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $SUDO apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq --skip-patches unzip >/dev/null 2>&1 || apt-get source -qq unzip >/dev/null)
src=$(find "$work" -maxdepth 1 -type d -name 'unzip-*' | head -n1)
cd "$src"
# Debian's patches, in the order of their series (unless dpkg-source applied them already).
if [ ! -d .pc ] && [ -f debian/patches/series ]; then
  grep -v '^\s*#' debian/patches/series | sed '/^\s*$/d' | while read -r patch _; do
    patch -p1 -s <"debian/patches/$patch"
  done
fi
# UnZip's CR macro (carriage return) clashes with a field named CR in
# mingw's winnt.h: save and undefine it around <windows.h>.
for f in win32/win32.c win32/nt.c; do
  python3 - "$f" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path, encoding="latin-1").read()
wrapped = ('#pragma push_macro("CR")\n#undef CR\n#include <windows.h>\n#pragma pop_macro("CR")\n')
text, n = re.subn(r'^#\s*include\s*<windows\.h>[^\n]*\n', wrapped, text, count=1, flags=re.M)
if n != 1:
    sys.exit(path + ": no #include <windows.h> to wrap")
open(path, "w", encoding="latin-1").write(text)
PY
done
make -s -f win32/Makefile.gcc CC=i686-w64-mingw32-gcc RC=i686-w64-mingw32-windres AR=i686-w64-mingw32-ar \
  NOASM=1 unzip.exe >"$work/make.log" 2>&1 || { tail -30 "$work/make.log"; exit 1; }
i686-w64-mingw32-strip unzip.exe
cp unzip.exe "$out"
echo "built $out"
