// SPDX-License-Identifier: BSD-2-Clause-Patent
// The legacy BIOS region E0000h-FFFFFh, mapped at its real address so that a
// 32-bit SMBIOS table address is used exactly as in firmware. Locked, it is
// read-only: a write outside an UnLock/Lock bracket faults. Its Legacy
// Region2 protocol records each call in the model's trace.
#pragma once

#include "platform/LegacyRegion2.h"

namespace HostModel {

class LegacyRegion {
 public:
  /** Maps the region (zeroed, locked). Aborts when the address range is taken. **/
  LegacyRegion();
  ~LegacyRegion();
  LegacyRegion(const LegacyRegion &)            = delete;
  LegacyRegion &operator=(const LegacyRegion &) = delete;

  UINT8 *At(UINT32 Address) const;
  bool   Locked() const { return mLocked; }
  /** Makes the region writable or read-only, as the chipset would. **/
  VOID SetLocked(bool Locked);
  /** Zeroes the region and locks it, as a reset does. **/
  VOID                         Reset();
  EFI_LEGACY_REGION2_PROTOCOL *Protocol() { return &mProtocol; }

 private:
  EFI_LEGACY_REGION2_PROTOCOL mProtocol;
  bool                        mLocked = true;
};

}  // namespace HostModel
