// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  A test-only boot application that makes one planted fault, to prove the
  strict firmware's guards are live: booted as the ESP's removable-media
  application, it reads the fw_cfg file FW_CFG_GUARD and then

    pool  writes one byte past the end of an EfiBootServicesData pool
          allocation, which Heap Guard's tail guard page must stop;
    null  reads through a null pointer, which null-pointer detection's
          not-present page 0 must stop.

  It prints "GuardProbe <mode> start" before the fault and
  "GuardProbe <mode> survived" after it, then shuts the machine down. On the
  strict image the fault ends in the firmware's exception handler and the
  second line never comes; on a RELEASE image both lines come.
**/
#include "bench/ovmf/efi/DebugConsole.h"
#include "bench/ovmf/efi/FwCfg.h"
#include "bench/tables/Spelling.h"
#include "platform/UefiSystemTable.h"

// A multiple of 8: a guarded pool block is the request rounded up to 8
// bytes behind its header, placed to end where the tail guard page begins,
// so only then is the first byte past the buffer the guard page's first
// byte. (Any other size leaves the overrun in the rounding's slack, where
// nothing can catch it.)
constexpr UINTN PROBE_POOL_SIZE = 24;

static VOID ProbeLine(const CHAR8 *Mode, const CHAR8 *What) {
  DebugPrint("GuardProbe ");
  DebugPrint(Mode);
  DebugPrint(" ");
  DebugPrint(What);
  DebugPrint("\n");
}

/** Writes the byte just past a boot-services-data pool allocation. **/
static EFI_STATUS ProbePoolOverrun(EFI_BOOT_SERVICES *Bs) {
  VOID      *Buffer = nullptr;
  EFI_STATUS Status = Bs->AllocatePool(EfiBootServicesData, PROBE_POOL_SIZE, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DebugPrint("GuardProbe pool buffer ");
  DebugPrintHex(reinterpret_cast<UINT64>(Buffer));
  DebugPrint("\n");
  ProbeLine("pool", "start");
  // volatile: the store is the probe; nothing may fold it away.
  static_cast<volatile UINT8 *>(Buffer)[PROBE_POOL_SIZE] = 0x5A;
  ProbeLine("pool", "survived");
  // Not freed: where no guard stopped the write, it hit the pool's tail
  // record, and FreePool would trip over that instead.
  return EFI_SUCCESS;
}

/** Reads the byte at address 0. **/
static EFI_STATUS ProbeNullRead() {
  // The address comes through a volatile so the compiler cannot see a null
  // dereference and replace it with a trap of its own.
  volatile UINTN Address = 0;
  ProbeLine("null", "start");
  const UINT8 Value = *reinterpret_cast<volatile UINT8 *>(Address);
  ProbeLine("null", "survived");
  DebugPrint("GuardProbe null read ");
  DebugPrintHex(Value);
  DebugPrint("\n");
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI GuardProbeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  CHAR8      Mode[16];
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (ReadFwCfgFile(FW_CFG_GUARD, Mode, sizeof(Mode)) < 0) {
    Mode[0] = 0;
  }
  if (SameText(Mode, "pool")) {
    Status = ProbePoolOverrun(SystemTable->BootServices);
  } else if (SameText(Mode, "null")) {
    Status = ProbeNullRead();
  } else {
    DebugPrint("GuardProbe: fw_cfg ");
    DebugPrint(FW_CFG_GUARD);
    DebugPrint(" must be pool or null\n");
  }
  DebugPrint("GuardProbe status ");
  DebugPrintHex(Status);
  DebugPrint("\n");
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, Status, 0, nullptr);
  return Status;
}
