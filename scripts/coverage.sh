#!/usr/bin/env bash
# Line and branch coverage of the driver's own code (core/, recording/,
# smbios/) over the host tests, with clang's source-based coverage. Builds
# the host tests in their own folder with the driver's shared object
# instrumented, runs them, and prints coverage per file and in total; with
# --total, only the one-line total. Fails when the tests fail, or when lines
# or branches are covered below COVERAGE_REQUIRED percent (default 100).
#   coverage.sh [--total] BUILD_DIR [CMAKE_ARGS...]
set -euo pipefail
total_only=0
if [ "${1:-}" = "--total" ]; then total_only=1; shift; fi
build=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
required=${COVERAGE_REQUIRED:-100}
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
cov=$(command -v llvm-cov-14 || command -v llvm-cov)

mkdir -p "$build"
cmake -S "$root" -B "$build" "$@" -DFEATURESYNC_COVERAGE=ON -DFEATURESYNC_SANITIZE=OFF \
  -DFEATURESYNC_FUZZ=OFF -DFEATURESYNC_FIRMWARE_RUN=OFF >"$build/coverage-configure.log" 2>&1 ||
  { cat "$build/coverage-configure.log"; exit 1; }
cmake --build "$build" --target FeatureSyncTests >"$build/coverage-build.log" 2>&1 ||
  { cat "$build/coverage-build.log"; exit 1; }

# The model loads and unloads the driver every boot, and each unload writes
# the counters: %m merges every instance of the image into one file, %p keeps
# the processes (death tests fork) apart.
profiles="$build/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
LLVM_PROFILE_FILE="$profiles/driver-%p-%m.profraw" "$build/tests/FeatureSyncTests" \
  >"$build/coverage-tests.log" 2>&1 || { cat "$build/coverage-tests.log"; exit 1; }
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
