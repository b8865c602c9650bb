// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  FeatureSyncVariablePolicyDxe: the platform's policy for FeatureSyncDxe's
  state variable, registered through EDK II's variable policy protocol.
  From end of DXE on, when EDK II's variable driver starts enforcing its
  policies, it takes a write of the state variable only as the driver's own
  record: attributes exactly NV|BS, one byte. Deletes stay open, so the
  driver can still remove a variable planted before the policy was there.
**/
#include "platform/FeatureSyncRecords.h"
#include "platform/UefiSystemTable.h"
#include "platform/VariablePolicy.h"

namespace {

constexpr UINTN STATE_NAME_CHARACTERS = sizeof(FEATURE_STATE_VARIABLE_NAME) / sizeof(CHAR16);

// The entry as the engine reads it: no lock policy, so the name follows the header.
struct STATE_VARIABLE_POLICY {
  VARIABLE_POLICY_ENTRY Header;
  CHAR16                Name[STATE_NAME_CHARACTERS];
};
static_assert(offsetof(STATE_VARIABLE_POLICY, Name) == sizeof(VARIABLE_POLICY_ENTRY),
              "the name right after the header");
static_assert(sizeof(STATE_VARIABLE_POLICY) == 44 + 2 * 24, "the name ends the entry");

// Every attribute but the record's own. RT: the OS could create the name at
// runtime. 0x10, 0x20, 0x80 (authenticated writes): the driver's plain
// delete could not remove it. APPEND_WRITE: the engine checks an append's
// own bytes against the size, so an append could grow the record. HR and
// the bits not yet defined: the variable driver refuses them for this name
// today; refused here too, should a firmware take them.
constexpr UINT32 STATE_ATTRIBUTES_CANT_HAVE = ~FEATURE_STATE_VARIABLE_ATTRIBUTES;

constexpr STATE_VARIABLE_POLICY StateVariablePolicy() {
  STATE_VARIABLE_POLICY Policy{};
  Policy.Header.Version            = VARIABLE_POLICY_ENTRY_REVISION;
  Policy.Header.Size               = sizeof(STATE_VARIABLE_POLICY);
  Policy.Header.OffsetToName       = offsetof(STATE_VARIABLE_POLICY, Name);
  Policy.Header.Namespace          = gFeatureStateVariableGuid;
  Policy.Header.MinSize            = FEATURE_STATE_VARIABLE_SIZE;  // the record's one byte
  Policy.Header.MaxSize            = FEATURE_STATE_VARIABLE_SIZE;
  Policy.Header.AttributesMustHave = FEATURE_STATE_VARIABLE_ATTRIBUTES;
  Policy.Header.AttributesCantHave = STATE_ATTRIBUTES_CANT_HAVE;
  // The driver writes the record on every boot on which the feature is made ready.
  Policy.Header.LockPolicyType = VARIABLE_POLICY_TYPE_NO_LOCK;
  for (UINTN Index = 0; Index < STATE_NAME_CHARACTERS; Index++) {
    Policy.Name[Index] = FEATURE_STATE_VARIABLE_NAME[Index];
  }
  return Policy;
}

// Constant-initialized: the image has no constructors to run. The engine copies it.
constexpr STATE_VARIABLE_POLICY mStateVariablePolicy = StateVariablePolicy();

}  // namespace

/**
  The image entry point: registers the state variable's policy. Returns the
  status of locating the protocol or of the registration (EFI_WRITE_PROTECTED
  once the platform has locked the policy interface), EFI_UNSUPPORTED for a
  protocol older than the layout declared here.
**/
extern "C" EFI_STATUS EFIAPI VariablePolicyEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  VOID      *Interface = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->LocateProtocol(&gEdkiiVariablePolicyProtocolGuid,
                                                                nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Policy = static_cast<const EDKII_VARIABLE_POLICY_PROTOCOL *>(Interface);
  if (Policy->Revision < EDKII_VARIABLE_POLICY_PROTOCOL_REVISION) {
    return EFI_UNSUPPORTED;
  }
  return Policy->RegisterVariablePolicy(&mStateVariablePolicy.Header);
}
