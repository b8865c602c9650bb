#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Line and branch coverage of the driver's own code (core/, recording/,
# smbios/) with clang's source-based coverage, from the counters a build
# with FEATURESYNC_COVERAGE wrote into BUILD_DIR/profiles while its tests
# ran (the Makefile's sanitizer run). Prints coverage per file and in total;
# with --total, only the one-line total. Fails without counters, or when
# lines or branches are covered below COVERAGE_REQUIRED percent (default 100).
set -euo pipefail
usage() {
  cat <<'EOF'
usage: coverage.sh [--total] BUILD_DIR
Line and branch coverage of the driver's code from the counters BUILD_DIR's
tests wrote (a FEATURESYNC_COVERAGE build), per file and in total; --total
prints the total alone. Fails below COVERAGE_REQUIRED percent (100).
EOF
}
total_only=0
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  --total) total_only=1; shift ;;
esac
case ${1:-} in
  -*) usage >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { usage >&2; exit 2; }
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
required=${COVERAGE_REQUIRED:-100}
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
cov=$(command -v llvm-cov-14 || command -v llvm-cov)

profiles="$build/profiles"
if ! compgen -G "$profiles/*.profraw" >/dev/null; then
  echo "no coverage counters in $profiles: run the tests of a FEATURESYNC_COVERAGE build first" >&2
  exit 1
fi
"$profdata" merge -sparse "$profiles"/*.profraw -o "$build/driver.profdata"

report=$("$cov" report "$build/libFeatureSyncDxeHost.so" -instr-profile="$build/driver.profdata" \
  "$root/core" "$root/recording" "$root/smbios")
# Columns: file, regions (3), functions (3), lines, missed, cover, branches, missed, cover.
table=$(awk -v root="$root/" '
  NF == 13 && ($1 ~ /\.(cpp|h)$/ || $1 == "TOTAL") {
    name = $1; sub(root, "", name)
    printf "%-30s lines %7s (%s missed)   branches %7s (%s missed)\n", name, $10, $9, $13, $12
  }' <<<"$report")
if [ "$total_only" -eq 0 ]; then
  grep -v '^TOTAL' <<<"$table"
fi
read -r lines branches < <(awk '$1 == "TOTAL" { print $10, $13 }' <<<"$report")
echo "coverage: lines $lines, branches $branches over core/, recording/, smbios/"
if awk -v l="${lines%\%}" -v b="${branches%\%}" -v r="$required" 'BEGIN { exit !(l < r || b < r) }'; then
  echo "coverage below $required%: see '$cov show $build/libFeatureSyncDxeHost.so -instr-profile=$build/driver.profdata -show-branches=count'" >&2
  exit 1
fi
