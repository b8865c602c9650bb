#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Checks the properties UEFI firmware relies on when it loads a driver image:
# PE32+ for x86-64, EFI boot-service-driver subsystem, entry at its symbol,
# relocatable with a base relocation for every absolute address in the code,
# 4 KiB section alignment, NX-compatible, and no section both writable and
# executable; and the image no larger than its budget. ENTRY is the entry
# point's symbol (DriverEntry when not given).
set -euo pipefail
usage() {
  cat <<'EOF'
usage: check-image.sh LLVM_READOBJ IMAGE MAP OBJECT_DIR MAX_BYTES [ENTRY]
Checks the PE32+ driver IMAGE as UEFI firmware loads it, against its link
MAP and the objects in OBJECT_DIR, and that it is no larger than MAX_BYTES;
ENTRY is its entry point's symbol (DriverEntry).
EOF
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[ $# -eq 5 ] || [ $# -eq 6 ] || { usage >&2; exit 2; }
readobj=$1 image=$2 map=$3 objects=$4 budget=$5 entry_symbol=${6:-DriverEntry}
fail() { echo "FAIL: $*" >&2; exit 1; }

headers=$("$readobj" --file-headers "$image")
grep -q 'Machine: IMAGE_FILE_MACHINE_AMD64' <<<"$headers" || fail "not an x86-64 image"
grep -q 'Magic: 0x20B' <<<"$headers" || fail "not PE32+"
grep -q 'Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (0xB)' <<<"$headers" \
  || fail "subsystem is not EFI boot service driver"
grep -q 'SectionAlignment: 4096' <<<"$headers" || fail "section alignment is not 4 KiB"
grep -q 'IMAGE_DLL_CHARACTERISTICS_NX_COMPAT' <<<"$headers" || fail "NX compatibility not set"
grep -q 'IMAGE_FILE_RELOCS_STRIPPED' <<<"$headers" && fail "relocations are stripped"

entry=$(awk '/AddressOfEntryPoint:/ {print tolower($2)}' <<<"$headers")
base=$(awk '/ImageBase:/ {print tolower($2)}' <<<"$headers")
symbol=$(awk -v name="$entry_symbol" '$2 == name {print tolower($3)}' "$map" | head -n1)
[ -n "$symbol" ] || fail "$entry_symbol is not in the link map"
[ $((16#$symbol - base)) -eq $((entry)) ] || fail "entry point $entry is not $entry_symbol ($symbol)"

# No section may be both writable and executable.
"$readobj" --sections "$image" | awk '
  /Name:/ { name = $2 }
  /IMAGE_SCN_MEM_EXECUTE/ { exec[name] = 1 }
  /IMAGE_SCN_MEM_WRITE/ { write[name] = 1 }
  END { for (n in exec) if (n in write) { print n; bad = 1 } exit bad }' \
  || fail "a section is both writable and executable"

# Every 64-bit absolute address the objects hold needs a base relocation.
absolute=0
while IFS= read -r -d '' object; do
  n=$("$readobj" --relocations "$object" | grep -c 'IMAGE_REL_AMD64_ADDR64' || true)
  absolute=$((absolute + n))
done < <(find "$objects" -name '*.obj' -print0)
based=$("$readobj" --coff-basereloc "$image" | grep -c 'Type: DIR64' || true)
[ "$absolute" -eq "$based" ] || fail "$absolute absolute addresses but $based base relocations"

size=$(stat -c %s "$image")
[ "$size" -le "$budget" ] || fail "the image is $size bytes, over its budget of $budget"

echo "image properties ok: $image ($size bytes, $absolute base relocations)"
