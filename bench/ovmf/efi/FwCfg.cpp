// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  fw_cfg over its legacy I/O ports: selector 0x510, data 0x511.
**/
#include "bench/ovmf/efi/FwCfg.h"

#include "bench/ovmf/efi/PortIo.h"

constexpr UINT16 FW_CFG_SELECTOR = 0x510;
constexpr UINT16 FW_CFG_DATA     = 0x511;
constexpr UINT16 FW_CFG_FILE_DIR = 0x19;

static UINT32 ReadBigEndian(UINTN Bytes) {
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Bytes; Index++) {
    Value = Value << 8 | IoRead8(FW_CFG_DATA);
  }
  return Value;
}

INT32 ReadFwCfgFile(const CHAR8 *Name, CHAR8 *Buffer, UINT32 Size) {
  IoWrite16(FW_CFG_SELECTOR, FW_CFG_FILE_DIR);
  const UINT32 Count = ReadBigEndian(4);
  for (UINT32 Entry = 0; Entry < Count; Entry++) {
    const UINT32 FileSize = ReadBigEndian(4);
    const UINT16 Select   = static_cast<UINT16>(ReadBigEndian(2));
    (void)ReadBigEndian(2);
    CHAR8 FileName[56];
    for (UINTN Index = 0; Index < sizeof(FileName); Index++) {
      FileName[Index] = static_cast<CHAR8>(IoRead8(FW_CFG_DATA));
    }
    UINTN Index = 0;
    while (Index < sizeof(FileName) && Name[Index] != 0 && FileName[Index] == Name[Index]) {
      Index++;
    }
    if (Index == sizeof(FileName) || Name[Index] != 0 || FileName[Index] != 0) {
      continue;
    }
    IoWrite16(FW_CFG_SELECTOR, Select);
    UINT32 Copied = 0;
    while (Copied < FileSize && Copied + 1 < Size) {
      Buffer[Copied++] = static_cast<CHAR8>(IoRead8(FW_CFG_DATA));
    }
    Buffer[Copied] = 0;
    return static_cast<INT32>(Copied);
  }
  return -1;
}

UINT32 ReadRunPlan(RUN_PLAN *Plan) {
  // One more than the longest plan: a longer text is not taken for a shorter one.
  static CHAR8 Text[RUN_PLAN_TEXT_MAX + 2];
  if (ReadFwCfgFile(FW_CFG_PLAN, Text, sizeof(Text)) < 0) {
    for (UINTN Index = 0; Index < sizeof(DEFAULT_RUN_PLAN); Index++) {
      Text[Index] = DEFAULT_RUN_PLAN[Index];
    }
  }
  if (!ParseRunPlan(Text, Plan)) {
    Plan->Length = 0;
  }
  return Plan->Length;
}
