// SPDX-License-Identifier: BSD-2-Clause-Patent
// The variable policy engine: registration, and the check of a write.
#include "bench/hostmodel/VariablePolicyEngine.h"

#include <cstring>

#include "bench/hostmodel/FirmwareModel.h"
#include "bench/hostmodel/SignedWrite.h"

namespace HostModel {

namespace {

// Holds variable policy entries as raw byte copies and judges writes against them. The protocol's
// functions receive no engine pointer, so registration reaches the engine through
// FirmwareModel::Live(). Register takes entries until EndOfDxe sets mLocked and mEnforcing
// together; before that, Check lets writes through, and afterwards it compares them with the
// stored entries. Reset drops the entries and clears both flags, so registration opens again.
EFI_STATUS EFIAPI RegisterPolicy(const VARIABLE_POLICY_ENTRY *Entry) {
  return FirmwareModel::Live().VariablePolicies().Register(Entry);
}

EFI_STATUS EFIAPI DisablePolicies() {
  return EFI_WRITE_PROTECTED;  // OVMF leaves PcdAllowVariablePolicyEnforcementDisable FALSE
}

EFI_STATUS EFIAPI IsEnabled(BOOLEAN *State) {
  if (State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *State = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DumpPolicies(UINT8 *, UINT32 *) { NotProvided("DumpVariablePolicy"); }

EFI_STATUS EFIAPI LockPolicies() { NotProvided("LockVariablePolicy"); }

/** The entry's name: the NUL-terminated CHAR16 from OffsetToName; empty for none. **/
std::u16string EntryName(const std::vector<UINT8> &Entry) {
  // The header is copied out because a byte vector promises no alignment for it. Register has
  // already refused sizes below the header's, so the copy stays inside the entry.
  VARIABLE_POLICY_ENTRY Header{};
  std::memcpy(&Header, Entry.data(), sizeof(Header));
  std::u16string Name;
  // An OffsetToName equal to the entry's size means no name, and the loop does not run. The bound
  // also ends a name that lacks its NUL at the entry's last whole CHAR16.
  for (UINTN At = Header.OffsetToName; At + 2 <= Entry.size(); At += 2) {
    CHAR16 Char = 0;
    std::memcpy(&Char, Entry.data() + At, sizeof(Char));
    if (Char == 0) {
      break;
    }
    Name.push_back(Char);
  }
  return Name;
}

}  // namespace

VariablePolicyEngine::VariablePolicyEngine()
    : mProtocol{
          .Revision                = EDKII_VARIABLE_POLICY_PROTOCOL_REVISION,
          .DisableVariablePolicy   = DisablePolicies,
          .IsVariablePolicyEnabled = IsEnabled,
          .RegisterVariablePolicy  = RegisterPolicy,
          .DumpVariablePolicy      = DumpPolicies,
          .LockVariablePolicy      = LockPolicies,
      } {}

VOID VariablePolicyEngine::Reset() {
  mEntries.clear();
  mEnforcing = mLocked = false;
}

EFI_STATUS VariablePolicyEngine::Register(const VARIABLE_POLICY_ENTRY *Entry) {
  if (mLocked) {
    return EFI_WRITE_PROTECTED;
  }
  // The null test must come first, since the others read the entry. OffsetToName may lie from the
  // header's end up to Size inclusive, which is what keeps EntryName within bounds.
  if (Entry == nullptr || Entry->Version != VARIABLE_POLICY_ENTRY_REVISION ||
      Entry->Size < sizeof(VARIABLE_POLICY_ENTRY) || Entry->OffsetToName > Entry->Size ||
      Entry->OffsetToName < sizeof(VARIABLE_POLICY_ENTRY) || Entry->MaxSize == 0 ||
      Entry->MinSize > Entry->MaxSize) {
    return EFI_INVALID_PARAMETER;
  }
  if (Entry->LockPolicyType != VARIABLE_POLICY_TYPE_NO_LOCK) {
    NotProvided("a variable policy with a lock");
  }
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Entry);
  // Header and name are copied together, so the caller's buffer need not outlive the call.
  // Duplicates are kept, and Check then applies both.
  mEntries.emplace_back(Bytes, Bytes + Entry->Size);
  return EFI_SUCCESS;
}

EFI_STATUS VariablePolicyEngine::Check(const CHAR16 *Name, const EFI_GUID &Guid,
                                       UINT32 Attributes, UINTN DataSize,
                                       const VOID *Data) const {
  if (!mEnforcing || Name == nullptr) {
    return EFI_SUCCESS;
  }
  UINTN Size = DataSize;
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    SIGNED_WRITE Write;
    if (ReadSignedWrite(Data, DataSize, &Write) != EFI_SUCCESS) {
      return EFI_SUCCESS;  // the variable driver refuses the descriptor itself first
    }
    Size = Write.PayloadSize;  // the policy binds the new value
  }
  // Size is already the new value's here, so a signed write with an empty value counts as a
  // delete, while an empty append is still checked.
  if (Size == 0 && (Attributes & EFI_VARIABLE_APPEND_WRITE) == 0) {
    return EFI_SUCCESS;  // a delete
  }
  // An entry without a name applies to the whole namespace. Several entries may match one
  // variable, and the write must satisfy each of them.
  for (const std::vector<UINT8> &Entry : mEntries) {
    VARIABLE_POLICY_ENTRY Policy{};
    std::memcpy(&Policy, Entry.data(), sizeof(Policy));
    const std::u16string Named = EntryName(Entry);
    if (!CompareGuid(Policy.Namespace, Guid) || (!Named.empty() && Named != Name)) {
      continue;
    }
    // With MinSize 2 and MaxSize 4, sizes 2 to 4 pass, while 1 and 5 are refused. For an append,
    // Size counts the added bytes, not the joined value.
    if ((Policy.MinSize > 0 && Size < Policy.MinSize) || Size > Policy.MaxSize ||
        (Attributes & Policy.AttributesMustHave) != Policy.AttributesMustHave ||
        (Attributes & Policy.AttributesCantHave) != 0) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace HostModel
