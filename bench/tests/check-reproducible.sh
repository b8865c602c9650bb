#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# A clean build of the same sources in a folder of another name and path
# must give images bit-identical to BUILT's: the driver (FeatureSyncDxe.efi),
# the variable policy module, the three FFS files, the three firmware
# images that carry them, and the release archive (release/*.tar.gz).
# No timestamps, paths or other accidents of one build in any of them.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: check-reproducible.sh SOURCE_DIR BUILT_DIR
Builds SOURCE_DIR's images afresh in a scratch folder and fails unless each
is bit-identical to BUILT_DIR's.
EOF
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[ $# -eq 2 ] || { usage >&2; exit 2; }
source=$1 built=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
releases=("$built"/release/*.tar.gz)
if [ ${#releases[@]} -ne 1 ] || [ ! -f "${releases[0]}" ]; then
  echo "FAIL: $built/release holds ${#releases[@]} release archives, expected one" >&2
  exit 1
fi
outputs="FeatureSyncDxe.efi FeatureSyncDxe.ffs PlatformStandIn.ffs OVMF_CODE.fd OVMF_CODE.smm.fd
  FeatureSyncVariablePolicyDxe.efi FeatureSyncVariablePolicyDxe.ffs OVMF_CODE.policy.fd
  release/$(basename "${releases[0]}")"
other="$scratch/another-build-folder"
cmake -S "$source" -B "$other" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DFEATURESYNC_FIRMWARE_RUN=OFF >/dev/null
cmake --build "$other" --target FeatureSyncDxe FirmwareImage FeatureSyncRelease >/dev/null
status=0
for output in $outputs; do
  sums=$(sha256sum "$other/$output" "$built/$output")
  if [ "$(awk '{print $1}' <<<"$sums" | sort -u | wc -l)" -ne 1 ]; then
    echo "$sums"
    echo "FAIL: builds of the same sources give different $output" >&2
    status=1
  else
    echo "reproducible: $output $(awk 'NR == 1 {print $1}' <<<"$sums")"
  fi
done
exit $status
