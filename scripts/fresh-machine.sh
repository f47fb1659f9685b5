#!/usr/bin/env bash
# Runs both README commands on a fresh minimal Debian 12, as CI does: a root
# made by `debootstrap --variant=minbase bookworm` with git and
# ca-certificates added, the repository cloned into it, then
# `bash scripts/demo.sh` and `bash scripts/test.sh` inside it through chroot,
# with /proc, /sys and /dev bound from this machine. As root.
#
#   bash scripts/fresh-machine.sh [ROOT]
#
# ROOT defaults to /var/tmp/vorlix-fresh; it must not exist yet. The clone
# takes the branch checked out here (FRESH_REF overrides it) from this
# repository (FRESH_REPO overrides it). FRESH_MIRROR names the Debian mirror.
# The root is deleted afterwards unless FRESH_KEEP=1; the mounts are always
# undone. Everything the commands print goes to ROOT.log beside the root.
# The exit status is 0 only when both commands passed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
root="${1:-/var/tmp/vorlix-fresh}"
repo="${FRESH_REPO:-$here}"
ref="${FRESH_REF:-$(git -C "$here" rev-parse --abbrev-ref HEAD)}"
mirror="${FRESH_MIRROR:-http://deb.debian.org/debian}"
log="$root.log"

[ "$(id -u)" -eq 0 ] || { echo "fresh-machine.sh: run as root (debootstrap, mount, chroot)" >&2; exit 1; }
[ ! -e "$root" ] || { echo "fresh-machine.sh: $root exists; give a new folder" >&2; exit 1; }
command -v debootstrap >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
}

mounted=()
cleanup() {
  local i p m
  # Whatever still runs inside the root (a Wine server a test left behind)
  # would hold its files: those processes, each by its id.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
  # Mounts a test made inside the root (a small tmpfs), deepest first, then
  # the bound /proc, /sys and /dev.
  for m in $(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/mounts | sort -r); do
    case " ${mounted[*]} " in *" $m "*) ;; *) umount -l "$m" 2>/dev/null || true ;; esac
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" || true
  done
  if [ "${FRESH_KEEP:-0}" != 1 ] && [ -d "$root" ]; then
    # Only once nothing is bound below it any more.
    if ! grep -q " $root/" /proc/mounts; then rm -rf --one-file-system "$root"; fi
  fi
}
trap cleanup EXIT

step() { echo "== $(date -u +%H:%M:%S) $*" | tee -a "$log"; }

: >"$log"
step "debootstrap --variant=minbase bookworm $root"
debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror" >>"$log" 2>&1
# The sources a Debian 12 installation has: the release, its updates and the
# security archive.
security="${mirror%/debian}/debian-security"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"

for fs in proc sys dev; do
  mount --rbind "/$fs" "$root/$fs"
  mount --make-rslave "$root/$fs"
  mounted+=("$root/$fs")
done

step "git clone --branch $ref $repo"
git clone -q --no-hardlinks --branch "$ref" "$repo" "$root/root/vorlix" >>"$log" 2>&1
git -C "$root/root/vorlix" log -1 --format='%h %s' | tee -a "$log"

# A login's environment, nothing inherited from this shell.
inside() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/vorlix && $1"
}

status=0
step "bash scripts/demo.sh"
if inside "bash scripts/demo.sh" >>"$log" 2>&1; then step "demo.sh passed"; else status=1; step "demo.sh FAILED"; fi
step "bash scripts/test.sh"
if inside "bash scripts/test.sh" >>"$log" 2>&1; then step "test.sh passed"; else status=1; step "test.sh FAILED"; fi
grep -E "tests passed|tests failed|^[[:space:]]+[0-9]+ - " "$log" | tee /dev/stderr >/dev/null || true
step "done, status $status (log: $log)"
exit $status
