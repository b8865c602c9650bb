#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs one fuzz target for a bounded time over its seed corpus, keeping new
# inputs in a scratch folder (the committed seeds stay as they are), and
# prints how many inputs it executed.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: run-fuzz.sh TARGET SEEDS SECONDS [SUMMARY_FILE]
Runs the fuzz target TARGET for SECONDS over the seed folder SEEDS, new inputs
kept in a scratch folder; prints how many inputs it ran (appended to
SUMMARY_FILE too), or the failure and its reproducer.
EOF
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[ $# -eq 3 ] || [ $# -eq 4 ] || { usage >&2; exit 2; }
target=$1 seeds=$2 seconds=$3 summary=${4:-/dev/null}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
log="$scratch/fuzz.log"
if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
     -artifact_prefix="$scratch/" "$scratch" "$seeds" >"$log" 2>&1; then
  cat "$log"
  for crash in "$scratch"/crash-* "$scratch"/timeout-* "$scratch"/oom-*; do
    [ -e "$crash" ] && { echo "reproducer: $crash"; od -An -tx1 "$crash" | head -n 8; }
  done
  exit 1
fi
executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
echo "$(basename "$target"): $executions inputs in ${seconds} s, no invariant broken" | tee -a "$summary"
