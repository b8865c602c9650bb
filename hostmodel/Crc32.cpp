// Bitwise CRC-32 (reflected, polynomial 0xEDB88320): tables are tiny and rare.
#include "hostmodel/Crc32.h"

namespace HostModel {

UINT32 Crc32(const VOID *Data, UINTN Size) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  UINT32      Crc   = 0xFFFFFFFF;
  for (UINTN Index = 0; Index < Size; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320 & (0U - (Crc & 1)));
    }
  }
  return ~Crc;
}

}  // namespace HostModel
