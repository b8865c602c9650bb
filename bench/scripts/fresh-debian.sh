#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The README's two commands on a minimal Debian 12, as a new user runs them:
# a debootstrap minbase root with only make and git added, a fresh clone of
# this repository's HEAD, then `make test` and `make run` as root, with an
# environment that carries nothing of this machine's (no PATH entries, no
# Python version manager). Whatever the project needs, it must install
# itself. Takes minutes and the network to Debian's archive; not part of
# `make test`.
#
# Writes FOLDER/result.txt (the last run's outcome and times) and the two
# commands' logs beside it; exits non-zero when either command fails.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: fresh-debian.sh [FOLDER]
As root: make test and make run in a fresh clone on a minimal Debian 12
(debootstrap minbase with make and git), as a new user runs them; the result
and the logs go in FOLDER (build/fresh-debian). Needs Debian's archive.
EOF
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
top=$(cd "$(dirname "$0")/../.." && pwd)
folder=$(realpath -m "${1:-$top/build/fresh-debian}")
root=$folder/root
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-debian: run as root (debootstrap and chroot need it)" >&2
  exit 1
fi
"$top/cmake/ensure-packages.sh" debootstrap git

# The machine's own Debian mirror, else Debian's default one.
mirror=$(cat /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list 2>/dev/null |
  sed -n 's/^URIs: *\(http[^ ]*\/debian\)$/\1/p; s/^deb \(http[^ ]*\/debian\) .*/\1/p' | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mount_into() {  # mount_into SOURCE TARGET [OPTIONS...]
  mkdir -p "$2"
  mount "${@:3}" "$1" "$2"
  mounted+=("$2")
}

# A run that was killed may have left its mounts: never delete through them.
if grep -q " $root/" /proc/mounts; then
  umount -R -l "$root"/{proc,sys,dev} 2>/dev/null || true
fi
if grep -q " $root/" /proc/mounts; then
  echo "fresh-debian: something is still mounted below $root; unmount it first" >&2
  exit 1
fi
rm -rf --one-file-system "$root"
mkdir -p "$folder"
echo "fresh-debian: debootstrap --variant=minbase $suite from $mirror"
start=$(date +%s)
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$folder/debootstrap.log" 2>&1 ||
  { tail -n 20 "$folder/debootstrap.log"; exit 1; }
# A user's Debian 12 has the release, its updates and security: the same
# sources as this machine, which make test's EDK II fetch derives its
# source entries from.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  rm -f "$root/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount_into proc "$root/proc" -t proc
mount_into sysfs "$root/sys" -t sysfs
mount_into /dev "$root/dev" --rbind

in_root() {  # in_root COMMAND: as root in the new system, with a login's bare environment
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "$1"
}
in_root "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends make git" \
  >"$folder/setup.log" 2>&1 || { tail -n 20 "$folder/setup.log"; exit 1; }
ready=$(date +%s)
git clone -q "$top" "$root/root/FeatureSyncDxe"
commit=$(git -C "$root/root/FeatureSyncDxe" rev-parse --short HEAD)

status=0
timed() {  # timed NAME COMMAND: runs the project's command, its log and seconds kept
  local began=$(date +%s) code=0
  echo "fresh-debian: $2 (log: $folder/$1.log)"
  in_root "cd /root/FeatureSyncDxe && $2" >"$folder/$1.log" 2>&1 || code=$?
  local seconds=$(($(date +%s) - began))
  if [ $code -eq 0 ]; then
    echo "$2: passed in $((seconds / 60)) min $((seconds % 60)) s" | tee -a "$folder/result.txt"
  else
    tail -n 30 "$folder/$1.log"
    echo "$2: FAILED (status $code) after $((seconds / 60)) min $((seconds % 60)) s" | tee -a "$folder/result.txt"
    status=1
  fi
}
{
  echo "fresh-debian: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit, $(nproc) cores"
  echo "minimal root with make and git: $((ready - start)) s"
} >"$folder/result.txt"
timed make-test "make test"
timed make-run "make run"
cat "$folder/result.txt"
exit $status
