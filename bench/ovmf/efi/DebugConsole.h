// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Output to QEMU's debug console (at DEBUG_CONSOLE_PORT), which works before
  the consoles are connected and is what the run's host side reads.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

VOID DebugPrint(const CHAR8 *Text);
VOID DebugPrintDecimal(INT64 Value);
VOID DebugPrintHex(UINT64 Value);

/** Prints one report line (bench/tables/ReportLines.def): prefix, Boot, Key, Value in decimal. **/
VOID ReportLine(UINT32 Boot, const CHAR8 *Key, INT64 Value);
/** Prints one report line whose value is in hexadecimal. **/
VOID ReportHexLine(UINT32 Boot, const CHAR8 *Key, UINT64 Value);
/** Prints one report line whose value is a word (no spaces). **/
VOID ReportTextLine(UINT32 Boot, const CHAR8 *Key, const CHAR8 *Text);
/** Prints one report line whose value is a GUID in registry form. **/
VOID ReportGuidLine(UINT32 Boot, const CHAR8 *Key, const EFI_GUID &Guid);
