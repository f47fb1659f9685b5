#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, as root.
# Idempotent: packages already present are not fetched again.
set -euo pipefail
need=(cmake ninja-build g++ g++-multilib g++-mingw-w64-i686 mingw-w64-tools
      wine wine32:i386 wine64 fonts-wine fonts-wqy-microhei xvfb xauth x11-apps imagemagick
      zip unzip 7zip libarchive-tools osslsigncode openssl
      zlib1g-dev zlib1g-dev:i386 libdeflate-dev libdeflate-dev:i386
      libbz2-dev liblzma-dev libzstd-dev pkgconf zstd libdeflate-tools
      libgtest-dev googletest libbenchmark-dev clang libclang-rt-14-dev llvm jq
      default-jdk-headless python3 locales)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  updated=0
fi
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "${updated:-1}" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
