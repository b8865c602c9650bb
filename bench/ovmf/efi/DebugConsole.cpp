// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The debug console port and the report lines written to it.
**/
#include "bench/ovmf/efi/DebugConsole.h"

#include "bench/ovmf/efi/PortIo.h"
#include "bench/tables/BenchFacts.h"
#include "bench/tables/ReportLines.h"

VOID DebugPrint(const CHAR8 *Text) {
  for (; *Text != 0; Text++) {
    IoWrite8(DEBUG_CONSOLE_PORT, static_cast<UINT8>(*Text));
  }
}

VOID DebugPrintDecimal(INT64 Value) {
  CHAR8  Digits[24];
  UINTN  Count     = 0;
  UINT64 Magnitude = Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
  do {
    Digits[Count++] = static_cast<CHAR8>('0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Value < 0) {
    Digits[Count++] = '-';
  }
  CHAR8 Text[24];
  for (UINTN Index = 0; Index < Count; Index++) {
    Text[Index] = Digits[Count - 1 - Index];
  }
  Text[Count] = 0;
  DebugPrint(Text);
}

VOID DebugPrintHex(UINT64 Value) {
  CHAR8 Text[19] = {'0', 'x'};
  for (UINTN Index = 0; Index < 16; Index++) {
    Text[2 + Index] = "0123456789abcdef"[(Value >> (60 - 4 * Index)) & 0xF];
  }
  Text[18] = 0;
  DebugPrint(Text);
}

static VOID ReportLinePrefix(UINT32 Boot, const CHAR8 *Key) {
  DebugPrint(REPORT_LINE_PREFIX);
  DebugPrint(" ");
  DebugPrintDecimal(Boot);
  DebugPrint(" ");
  DebugPrint(Key);
  DebugPrint(" ");
}

VOID ReportLine(UINT32 Boot, const CHAR8 *Key, INT64 Value) {
  ReportLinePrefix(Boot, Key);
  DebugPrintDecimal(Value);
  DebugPrint("\n");
}

VOID ReportHexLine(UINT32 Boot, const CHAR8 *Key, UINT64 Value) {
  ReportLinePrefix(Boot, Key);
  DebugPrintHex(Value);
  DebugPrint("\n");
}

/** Prints Value as Digits upper-case hex digits. **/
static VOID DebugPrintHexDigits(UINT64 Value, UINTN Digits) {
  CHAR8 Text[17];
  for (UINTN Index = 0; Index < Digits; Index++) {
    const UINT8 Nibble = static_cast<UINT8>(Value >> (4 * (Digits - 1 - Index)) & 0xF);
    Text[Index]        = static_cast<CHAR8>(Nibble < 10 ? '0' + Nibble : 'A' + Nibble - 10);
  }
  Text[Digits] = 0;
  DebugPrint(Text);
}

VOID ReportGuidLine(UINT32 Boot, const CHAR8 *Key, const EFI_GUID &Guid) {
  ReportLinePrefix(Boot, Key);
  DebugPrintHexDigits(Guid.Data1, 8);
  DebugPrint("-");
  DebugPrintHexDigits(Guid.Data2, 4);
  DebugPrint("-");
  DebugPrintHexDigits(Guid.Data3, 4);
  DebugPrint("-");
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      DebugPrint("-");
    }
    DebugPrintHexDigits(Guid.Data4[Index], 2);
  }
  DebugPrint("\n");
}

VOID ReportTextLine(UINT32 Boot, const CHAR8 *Key, const CHAR8 *Text) {
  ReportLinePrefix(Boot, Key);
  DebugPrint(Text[0] != 0 ? Text : "-");
  DebugPrint("\n");
}
