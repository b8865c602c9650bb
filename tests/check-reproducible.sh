#!/usr/bin/env bash
# Two clean builds of the same sources, in folders of different names, must
# give a bit-identical FeatureSyncDxe.efi, and the same one as BUILT: no
# timestamps or paths in the image.
#   check-reproducible.sh SOURCE_DIR BUILT_IMAGE
set -euo pipefail
source=$1 built=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for name in first second-build; do
  cmake -S "$source" -B "$scratch/$name" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DFEATURESYNC_FIRMWARE_RUN=OFF >/dev/null
  cmake --build "$scratch/$name" --target FeatureSyncDxe >/dev/null
done
sums=$(sha256sum "$scratch/first/FeatureSyncDxe.efi" "$scratch/second-build/FeatureSyncDxe.efi" "$built" |
       awk '{print $1}' | sort -u)
if [ "$(wc -l <<<"$sums")" -ne 1 ]; then
  sha256sum "$scratch/first/FeatureSyncDxe.efi" "$scratch/second-build/FeatureSyncDxe.efi" "$built"
  echo "FAIL: clean builds of the same sources differ" >&2
  exit 1
fi
echo "reproducible: $sums"
