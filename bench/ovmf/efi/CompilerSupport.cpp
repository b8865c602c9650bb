// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The memory routines the compiler may emit calls to in freestanding code.
**/
#include "platform/UefiBaseTypes.h"

extern "C" VOID *memset(VOID *Buffer, int Value, UINTN Size) {
  auto *Bytes = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Size; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value);
  }
  return Buffer;
}

extern "C" VOID *memcpy(VOID *Destination, const VOID *Source, UINTN Size) {
  auto       *To   = static_cast<volatile UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  for (UINTN Index = 0; Index < Size; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}
