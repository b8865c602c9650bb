#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Prints what FeatureSyncDxe costs: the image's size by section beside a
# minimal boot-service driver built with the same flags; the firmware calls
# per boot beside those the rules require; the instructions the driver's own
# code executes per boot with the largest SMBIOS table (callgrind); the scan
# alone against the per-offset reference, in instructions and in time.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: run-bench.sh BUILD_DIR
Prints what the driver built in BUILD_DIR costs (make bench): the image's size
beside a minimal driver's, the firmware calls per boot beside the rules', the
instructions per boot (callgrind) and the signature scan's speed.
EOF
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { usage >&2; exit 2; }
build=$1
readobj=$(command -v llvm-readobj-14 || command -v llvm-readobj)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

sections() {
  local name="" virt=0
  while read -r key value _; do
    case "$key" in
      Name:) name=$value ;;
      VirtualSize:) virt=$((value)) ;;
      RawDataSize:) printf "    %-8s %5d bytes in memory, %5d in the file\n" "$name" "$virt" "$value" ;;
    esac
  done < <("$readobj" --sections "$1")
}
image=$(stat -c %s "$build/FeatureSyncDxe.efi")
minimal=$(stat -c %s "$build/MinimalDriver.efi")
echo "== image size"
echo "  FeatureSyncDxe.efi  $image bytes"
sections "$build/FeatureSyncDxe.efi"
echo "  MinimalDriver.efi   $minimal bytes (an entry point that returns success)"
sections "$build/MinimalDriver.efi"
awk -v a="$image" -v b="$minimal" 'BEGIN { printf "  the driver'"'"'s own code and data: %d bytes, %.2f times the minimal image\n", a - b, a / b }'

echo
echo "== firmware calls per boot against the budget (boot 1: feature on, 2: off, 3: not ready)"
"$build/bench/cost/CallBudget" | sed 's/^/  /'

echo
echo "== instructions executed by the driver per boot (callgrind; largest table, signature last)"
valgrind --tool=callgrind --callgrind-out-file="$scratch/boot.%p" "$build/bench/cost/BootCost" \
  >/dev/null 2>"$scratch/valgrind.log" || { cat "$scratch/valgrind.log"; exit 1; }
boot=0
for dump in $(ls "$scratch"/boot.*.* | sort -t. -k3 -n); do
  boot=$((boot + 1))
  callgrind_annotate --inclusive=no --threshold=100 "$dump" 2>/dev/null |
    awk -v boot="$boot" '/libFeatureSyncDxeHost\.so\]/ { gsub(",", "", $1); sum += $1 }
      END { printf "  boot %d: %d instructions in the driver'"'"'s code\n", boot, sum }'
done

echo
echo "== signature scan alone, largest table (65535 bytes, signature last)"
for scan in driver reference; do
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$scratch/$scan.%p" \
    "$build/bench/cost/ScanCost" "$scan" >"$scratch/$scan.txt" 2>/dev/null
  dump=$(ls "$scratch/$scan".*.* | head -n1)
  awk '/^totals:/ { print $2 }' "$dump" >"$scratch/$scan.ir"
done
driver=$(cat "$scratch/driver.ir") reference=$(cat "$scratch/reference.ir")
cmp -s <(sed 's/^[a-z]* //' "$scratch/driver.txt") <(sed 's/^[a-z]* //' "$scratch/reference.txt") ||
  { echo "  the two scans found different matches"; exit 1; }
echo "  driver scan     $driver instructions ($(cat "$scratch/driver.txt"))"
echo "  reference scan  $reference instructions"
awk -v d="$driver" -v r="$reference" 'BEGIN { printf "  %.2f times fewer instructions than the per-offset scan\n", r / d }'
echo
"$build/bench/cost/ScanBenchmark" --benchmark_min_time=0.2 2>/dev/null | sed 's/^/  /'
