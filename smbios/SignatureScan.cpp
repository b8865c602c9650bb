/** @file
  Finds the first signature structure in an SMBIOS structure table.
**/
#include "smbios/SignatureStructure.h"

INT32 FindSignatureStructure(const UINT8 *Table, UINT16 Length) {
  // Only offsets whose four bytes lie inside the table are compared, and a
  // match too near the start to hold its capability dword is not the
  // signature structure.
  for (UINTN Offset = CAPABILITY_DWORD_DISTANCE;
       Offset + sizeof(SIGNATURE_STRUCTURE_SIGNATURE) <= Length; Offset++) {
    if (Table[Offset] == SIGNATURE_STRUCTURE_SIGNATURE[0] &&
        Table[Offset + 1] == SIGNATURE_STRUCTURE_SIGNATURE[1] &&
        Table[Offset + 2] == SIGNATURE_STRUCTURE_SIGNATURE[2] &&
        Table[Offset + 3] == SIGNATURE_STRUCTURE_SIGNATURE[3]) {
      return static_cast<INT32>(Offset);
    }
  }
  return -1;
}
