#!/usr/bin/env bash
# Two clean builds of the same sources, in folders of different names, must
# give bit-identical images: the driver (FeatureSyncDxe.efi), the variable
# policy module, the three FFS files and the three firmware images that carry
# them, each the same as BUILT's too.
# No timestamps, paths or other accidents of one build in any of them.
#   check-reproducible.sh SOURCE_DIR BUILT_DIR
set -euo pipefail
source=$1 built=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
outputs="FeatureSyncDxe.efi FeatureSyncDxe.ffs PlatformStandIn.ffs OVMF_CODE.fd OVMF_CODE.smm.fd
  FeatureSyncVariablePolicyDxe.efi FeatureSyncVariablePolicyDxe.ffs OVMF_CODE.policy.fd"
for name in first second-build; do
  cmake -S "$source" -B "$scratch/$name" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DFEATURESYNC_FIRMWARE_RUN=OFF >/dev/null
  cmake --build "$scratch/$name" --target FeatureSyncDxe FirmwareImage >/dev/null
done
status=0
for output in $outputs; do
  sums=$(sha256sum "$scratch/first/$output" "$scratch/second-build/$output" "$built/$output")
  if [ "$(awk '{print $1}' <<<"$sums" | sort -u | wc -l)" -ne 1 ]; then
    echo "$sums"
    echo "FAIL: clean builds of the same sources give different $output" >&2
    status=1
  else
    echo "reproducible: $output $(awk 'NR == 1 {print $1}' <<<"$sums")"
  fi
done
exit $status
