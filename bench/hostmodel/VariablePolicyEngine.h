// SPDX-License-Identifier: BSD-2-Clause-Patent
// EDK II's variable policy engine as the variable driver of an EDK II
// firmware provides it: EDKII_VARIABLE_POLICY_PROTOCOL, through which
// platform modules register policy entries until the interface is locked at
// end of DXE; from then on every write of a variable with a policy but a
// delete (size 0 without APPEND_WRITE) must keep the entry's sizes (of the
// new value, after any authentication descriptor) and attributes, or the
// driver refuses it with EFI_INVALID_PARAMETER. Entries live in RAM: they
// bind the operating system's runtime after the boot, and the next boot's
// start forgets them (Reset). Names are matched whole (no wildcards), and only the
// no-lock type is modelled; another is refused at registration, loudly.
#pragma once

#include <vector>

#include "platform/UefiBaseTypes.h"
#include "platform/VariablePolicy.h"

namespace HostModel {

class VariablePolicyEngine {
 public:
  VariablePolicyEngine();

  /** The protocol the platform installs for its modules. **/
  EDKII_VARIABLE_POLICY_PROTOCOL *Protocol() { return &mProtocol; }

  /** End of DXE: the variable driver starts enforcing and locks the interface. **/
  VOID EndOfDxe() { mEnforcing = mLocked = true; }
  /** Forgets every entry and enforces none, as the machine's reset does. **/
  VOID Reset();

  /**
    Whether the engine lets a write through: EFI_SUCCESS, or
    EFI_INVALID_PARAMETER for one that breaks an entry's sizes or attributes.
  **/
  EFI_STATUS Check(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes, UINTN DataSize,
                   const VOID *Data) const;

  EFI_STATUS Register(const VARIABLE_POLICY_ENTRY *Entry);

 private:
  EDKII_VARIABLE_POLICY_PROTOCOL  mProtocol;
  std::vector<std::vector<UINT8>> mEntries;
  bool                            mEnforcing = false, mLocked = false;
};

}  // namespace HostModel
