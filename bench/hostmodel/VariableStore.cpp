// SPDX-License-Identifier: BSD-2-Clause-Patent
// GetVariable and SetVariable over an in-memory store.
#include "bench/hostmodel/VariableStore.h"

#include <cstring>

namespace HostModel {

namespace {

/** The bytes a record of a variable takes in EDK II's authenticated store. **/
UINTN RecordBytes(const std::u16string &Name, UINTN DataSize) {
  constexpr UINTN HEADER = 60;
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4. A five-character name
  // with one data byte gives 60 + 12 + 1 = 73, stored as 76. The + 1 counts the name's terminating
  // NUL.
  return (HEADER + (Name.size() + 1) * sizeof(CHAR16) + DataSize + 3) & ~static_cast<UINTN>(3);
}

}  // namespace

// Orders by name and then by the GUID's bytes in memory. That byte order means nothing by itself;
// the maps just need it consistent, with equal keys comparing false both ways.
bool VariableStore::KEY::operator<(const KEY &Other) const {
  if (Name != Other.Name) {
    return Name < Other.Name;
  }
  return std::memcmp(&Guid, &Other.Guid, sizeof(EFI_GUID)) < 0;
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                              UINTN *DataSize, VOID *Data, bool AtRuntime) const {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Name[0] == 0) {
    return EFI_NOT_FOUND;
  }
  const auto Found = mVariables.find(KEY{Name, *Guid});
  // At runtime a variable without runtime access gets the same answer as a missing one, so the
  // caller cannot tell them apart.
  if (Found == mVariables.end() ||
      (AtRuntime && (Found->second.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0)) {
    return EFI_NOT_FOUND;
  }
  const STORED_VARIABLE &Variable = Found->second;
  // Attributes are stored before the size check, so a caller probing with size 0, as RuntimeRead
  // does, learns them along with the needed size.
  if (Attributes != nullptr) {
    *Attributes = Variable.Attributes;
  }
  if (*DataSize < Variable.Data.size()) {
    *DataSize = Variable.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so that null Data with size 0 works as a size query. For an empty
  // stored value, size 0 is already enough, and null Data ends here instead.
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, Variable.Data.data(), Variable.Data.size());
  *DataSize = Variable.Data.size();
  return EFI_SUCCESS;
}

// Validates the arguments and attributes, then finishes plain writes here and hands time-based
// ones to SetSigned. The order of the checks decides which status a write with several faults
// gets, so moving one changes what callers see.
EFI_STATUS VariableStore::Set(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                              UINTN DataSize, const VOID *Data, bool AtRuntime) {
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize != 0 && Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT32 Access = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  constexpr UINT32 Signed =
      EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  constexpr UINT32 Known = EFI_VARIABLE_NON_VOLATILE | Access | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                           Signed | EFI_VARIABLE_APPEND_WRITE;
  if ((Attributes & ~Known) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & Access) == EFI_VARIABLE_RUNTIME_ACCESS) {
    // Runtime access needs boot-service access.
    return (Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0 ? EFI_UNSUPPORTED
                                                                         : EFI_INVALID_PARAMETER;
  }
  // Non-volatile alone names no access and is refused, whereas attributes of 0 pass, because they
  // ask for a delete.
  if ((Attributes & ~EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) == EFI_VARIABLE_NON_VOLATILE) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & Signed) != 0 && !mFirmware.AuthenticatedVariables) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & Signed) == 0 && (Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    return EFI_UNSUPPORTED;  // not modelled: fail rather than pretend
  }
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
    // The counter-based kind is refused, and none exists to delete.
    return EFI_UNSUPPORTED;
  }
  // For a plain write this keeps its defaults, so its fields describe the caller's data only when
  // TimeBased is true.
  SIGNED_WRITE Write;
  const bool   TimeBased = (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
  if (TimeBased && ReadSignedWrite(Data, DataSize, &Write) != EFI_SUCCESS) {
    return EFI_SECURITY_VIOLATION;
  }
  const KEY  Key{Name, *Guid};
  const auto Found = mVariables.find(Key);
  // At runtime only variables with runtime access exist for the caller, and
  // only such variables may be written.
  if (AtRuntime && Attributes != 0 && (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (AtRuntime && Found != mVariables.end() &&
      (Found->second.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
    return EFI_WRITE_PROTECTED;
  }
  // An append names the variable's attributes with APPEND_WRITE besides.
  const bool   Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // Attributes of 0 skip the comparison, since a delete need not name them. Past this point, a
  // nonzero Stored equals the attributes of the variable found.
  if (Found != mVariables.end() && Stored != 0 && Found->second.Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  if (mFirmware.AuthenticatedVariables) {
    // The stored attributes decide, not mSigned, because Put can store an authenticated variable
    // that has no signer on record.
    const bool FoundSigned = Found != mVariables.end() && (Found->second.Attributes & Signed) != 0;
    // A user present may delete an authenticated variable with a bare
    // descriptor: its attributes and no new value, signed or not.
    if (FoundSigned && Attributes == Found->second.Attributes && Write.PayloadSize == 0 &&
        mFirmware.PhysicalPresence) {
      mVariables.erase(Found);
      // The signer's record goes with the variable; otherwise its old time stamp and owner would
      // outlive the value they belong to.
      mSigned.erase(Key);
      mWriteCount++;
      return EFI_SUCCESS;
    }
    if (TimeBased) {
      return SetSigned(Key, Attributes, Write, AtRuntime);
    }
    if (FoundSigned) {
      // A write reaching this has Stored equal to 0: other attributes either failed the comparison
      // above or carried the time-based bit and went to SetSigned. A delete with attributes 0 is
      // such a write.
      return EFI_WRITE_PROTECTED;  // only a signed write may change it
    }
  }
  // Missing access bits delete whatever the data: attributes 0 with four bytes is a delete too. An
  // empty append is not one if it names access.
  const bool Delete = (DataSize == 0 && !Append) || (Stored & Access) == 0;
  if (Found == mVariables.end()) {
    if (Delete) {
      return EFI_NOT_FOUND;
    }
  }
  if (Delete) {
    mVariables.erase(Found);
    mWriteCount++;
    return EFI_SUCCESS;
  }
  const auto        *Bytes = static_cast<const UINT8 *>(Data);
  std::vector<UINT8> NewData(Bytes, Bytes + DataSize);
  // The old bytes go in front: 01 02 with 03 appended becomes 01 02 03. An append to a missing
  // variable simply creates it.
  if (Append && Found != mVariables.end()) {
    NewData.insert(NewData.begin(), Found->second.Data.begin(), Found->second.Data.end());
  }
  // Comparing data is enough, since the attributes were matched above. An empty append to an
  // existing variable also ends here. Coming before Fits, an identical rewrite succeeds even in a
  // full store.
  if (Found != mVariables.end() && Found->second.Data == NewData) {
    mSkippedRewriteCount++;
    return EFI_SUCCESS;
  }
  // Tested before the map is touched, so a refused write leaves the old value in place.
  if (!Fits(Key, Stored, NewData.size(), AtRuntime)) {
    return EFI_OUT_OF_RESOURCES;
  }
  mVariables[Key] = STORED_VARIABLE{Stored, std::move(NewData)};
  mWriteCount++;
  return EFI_SUCCESS;
}

// Runs signature, owner and room checks before changing either map, so a failure leaves value,
// time stamp and owner as they were. Unlike a plain write, one with identical data is stored and
// counted, because its time stamp must still advance.
EFI_STATUS VariableStore::SetSigned(const KEY &Key, UINT32 Attributes, const SIGNED_WRITE &Write,
                                    bool AtRuntime) {
  const auto   Found  = mVariables.find(Key);
  const auto   Owned  = mSigned.find(Key);
  const bool   Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const bool   Exists = Found != mVariables.end();
  const UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // A variable's time only moves forward, except through an append.
  const EFI_TIME *Previous =
      Exists && !Append && Owned != mSigned.end() ? &Owned->second.TimeStamp : nullptr;
  std::vector<UINT8> Signer;
  // Attributes goes in with the append bit still set, because the signature covers the attributes
  // as written. A null Previous leaves out the time comparison.
  const EFI_STATUS   Status =
      VerifySignedWrite(Key.Name.c_str(), Key.Guid, Attributes, Write, Previous, &Signer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A variable provisioned by Put has no owner, so signed changes to it are refused here. Beyond
  // this check, Exists guarantees that Owned is valid, which the code below relies on.
  if (Exists && (Owned == mSigned.end() || Owned->second.Owner != Signer)) {
    return EFI_SECURITY_VIOLATION;  // only its owner may change it
  }
  if (Write.PayloadSize == 0 && !Append) {
    if (!Exists) {
      return EFI_NOT_FOUND;
    }
    mVariables.erase(Found);
    mSigned.erase(Owned);
    mWriteCount++;
    return EFI_SUCCESS;
  }
  std::vector<UINT8> NewData(Write.Payload, Write.Payload + Write.PayloadSize);
  EFI_TIME           Time = Write.TimeStamp;
  if (Append && Exists) {
    NewData.insert(NewData.begin(), Found->second.Data.begin(), Found->second.Data.end());
    // An append may carry an older time but must not turn the stored one back. With 10:05 stored,
    // an append stamped 10:03 keeps 10:05, and one stamped 10:09 moves it to 10:09.
    if (!LaterTime(Time, Owned->second.TimeStamp)) {
      Time = Owned->second.TimeStamp;
    }
  }
  if (!Fits(Key, Stored, NewData.size(), AtRuntime)) {
    return EFI_OUT_OF_RESOURCES;
  }
  mVariables[Key] = STORED_VARIABLE{Stored, std::move(NewData)};
  mSigned[Key]    = SIGNED{Time, Exists ? Owned->second.Owner : Signer};
  mWriteCount++;
  return EFI_SUCCESS;
}

// STORE_CAPACITY comes to 262144 - 72 - 28 = 262044 bytes. With 261900 in use, a new record of 144
// bytes still fits and one of 148 does not.
bool VariableStore::Fits(const KEY &Key, UINT32 Attributes, UINTN DataSize, bool AtRuntime) const {
  // At runtime the new copy goes beside every record there, the old copy
  // of the variable included: only a reclaim, at boot time, frees that.
  return !AtRuntime || (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0 ||
         StoredBytes() + RecordBytes(Key.Name, DataSize) <= STORE_CAPACITY;
}

// Recounted from the map on each call, so no running total has to be kept in step with the writes.
// Volatile variables take no room.
UINTN VariableStore::StoredBytes() const {
  UINTN Bytes = 0;
  for (const auto &[Key, Variable] : mVariables) {
    if ((Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
      Bytes += RecordBytes(Key.Name, Variable.Data.size());
    }
  }
  return Bytes;
}

// Returns a copy and ignores runtime access, so it also shows what a runtime Get would hide.
std::optional<STORED_VARIABLE> VariableStore::Find(const std::u16string &Name,
                                                   const EFI_GUID       &Guid) const {
  const auto Found = mVariables.find(KEY{Name, Guid});
  if (Found == mVariables.end()) {
    return std::nullopt;
  }
  return Found->second;
}

// Bypasses the checks of Set, the capacity limit and both counters, so provisioning does not show
// up as a write.
VOID VariableStore::Put(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
                        std::vector<UINT8> Data) {
  mSigned.erase(KEY{Name, Guid});  // provisioned, so no signer owns it
  mVariables[KEY{Name, Guid}] = STORED_VARIABLE{Attributes, std::move(Data)};
}

VOID VariableStore::Erase(const std::u16string &Name, const EFI_GUID &Guid) {
  mVariables.erase(KEY{Name, Guid});
  mSigned.erase(KEY{Name, Guid});
}

// Returns copies of the names, so a caller such as FreeStore can delete variables while going
// through the list.
std::vector<std::u16string> VariableStore::Names(const EFI_GUID &Guid) const {
  std::vector<std::u16string> Found;
  for (const auto &[Key, Variable] : mVariables) {
    if (CompareGuid(Key.Guid, Guid)) {
      Found.push_back(Key.Name);
    }
  }
  return Found;
}

VOID VariableStore::DropVolatile() {
  for (auto It = mVariables.begin(); It != mVariables.end();) {
    if ((It->second.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      // Must precede the next line, which destroys the node holding this key. The map's erase then
      // returns the following element, so the loop does not advance again.
      mSigned.erase(It->first);
      It = mVariables.erase(It);
    } else {
      ++It;
    }
  }
}

}  // namespace HostModel
