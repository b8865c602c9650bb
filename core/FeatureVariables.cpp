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
  // Written at the length read, so a short record is never padded out.
  return gRT->SetVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, Record->Attributes,
                          Record->Size, Record->Data);
}

EFI_STATUS ReadFeatureState(UINT8 *State) {
  UINTN Size = sizeof(*State);
  return gRT->GetVariable(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid, nullptr, &Size,
                          State);
}

EFI_STATUS WriteFeatureState(UINT8 State) {
  return gRT->SetVariable(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid,
                          FEATURE_STATE_VARIABLE_ATTRIBUTES, sizeof(State), &State);
}
