// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Reading and writing the Setup record and the one-byte state variable.
**/
#include "core/FeatureSyncDxe.h"

EFI_STATUS ReadSetupRecord(SETUP_RECORD *Record, UINTN RequiredOffset) {
  Record->Size       = SETUP_RECORD_SIZE;
  Record->Attributes = 0;
  EFI_STATUS Status  = gRT->GetVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid,
                                        &Record->Attributes, &Record->Size, Record->Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A record that does not reach the option cannot be edited in place.
  if (Record->Size <= RequiredOffset) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteSetupRecord(const SETUP_RECORD *Record) {
  // With an authenticated-write or append attribute the firmware would take
  // the record's own bytes for a signed descriptor (a record the operating
  // system shaped as a signed delete would delete Setup) or append them:
  // such a record cannot be written back as it was read.
  if ((Record->Attributes & SETUP_UNWRITABLE_ATTRIBUTES) != 0) {
    return EFI_WRITE_PROTECTED;
  }
  // Written at the length read, so a short record is never padded out.
  return gRT->SetVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, Record->Attributes,
                          Record->Size, Record->Data);
}

EFI_STATUS ReadFeatureState(UINT8 *State) {
  UINTN            Size       = FEATURE_STATE_VARIABLE_SIZE;
  UINT32           Attributes = 0;
  const EFI_STATUS Status     = gRT->GetVariable(FEATURE_STATE_VARIABLE_NAME,
                                                 &gFeatureStateVariableGuid, &Attributes, &Size, State);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only this driver writes the variable with exactly these attributes; one
  // with runtime access may have been planted by the operating system.
  if (Attributes != FEATURE_STATE_VARIABLE_ATTRIBUTES) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteFeatureState(UINT8 State) {
  EFI_STATUS Status =
      gRT->SetVariable(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid,
                       FEATURE_STATE_VARIABLE_ATTRIBUTES, FEATURE_STATE_VARIABLE_SIZE, &State);
  if (Status != EFI_INVALID_PARAMETER) {
    return Status;
  }
  // The firmware refuses the write when a variable of this name exists with
  // other attributes: not this driver's record, but one written by someone
  // else (the operating system can create it while none exists). It is
  // deleted (no attributes, no data) and the state written again, once.
  // Any other failure leaves the variable alone: it may be a good record.
  Status = gRT->SetVariable(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid, 0, 0, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gRT->SetVariable(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid,
                          FEATURE_STATE_VARIABLE_ATTRIBUTES, FEATURE_STATE_VARIABLE_SIZE, &State);
}
