// The straightforward signature scan: every offset compared in turn. The
// driver's scan must find the same first match on every table; benchmarks
// measure it against this.
#pragma once

#include <cstring>

#include "platform/UefiBaseTypes.h"

/** Returns the first offset >= 32 with "wZel" wholly inside the table, or -1. **/
inline INT32 ReferenceScan(const UINT8 *Table, UINT16 Length) {
  for (UINTN Offset = 32; Offset + 4 <= Length; Offset++) {
    if (std::memcmp(Table + Offset, "wZel", 4) == 0) {
      return static_cast<INT32>(Offset);
    }
  }
  return -1;
}
