// GetVariable and SetVariable over an in-memory store.
#include "hostmodel/VariableStore.h"

#include <cstring>

namespace HostModel {

bool VariableStore::KEY::operator<(const KEY &Other) const {
  // The name decides before the GUID, so Names returns its matches sorted by name. The GUID's byte
  // order has no meaning of its own; the map just needs some fixed order.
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
  // At runtime a variable without runtime access looks exactly like an absent one.
  if (Found == mVariables.end() ||
      (AtRuntime && (Found->second.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0)) {
    return EFI_NOT_FOUND;
  }
  const VARIABLE &Variable = Found->second;
  if (Attributes != nullptr) {
    *Attributes = Variable.Attributes;
  }
  // The size is tested before the buffer, so a caller may ask with size 0 and a null Data: for a
  // 3-byte variable it gets the attributes, size 3 and EFI_BUFFER_TOO_SMALL. RuntimeRead depends
  // on this order.
  if (*DataSize < Variable.Data.size()) {
    *DataSize = Variable.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, Variable.Data.data(), Variable.Data.size());
  *DataSize = Variable.Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                              UINTN DataSize, const VOID *Data, bool AtRuntime) {
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize != 0 && Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Access = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & (EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                     EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0) {
    return EFI_UNSUPPORTED;  // not modelled: fail rather than pretend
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
  const bool   Delete = (DataSize == 0 && !Append) || (Stored & Access) == 0;
  if (Found == mVariables.end()) {
    if (Delete) {
      return EFI_NOT_FOUND;
    }
  } else if (Stored != 0 && Found->second.Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  if (Delete) {
    mVariables.erase(Found);
    mWriteCount++;
    return EFI_SUCCESS;
  }
  const auto        *Bytes = static_cast<const UINT8 *>(Data);
  std::vector<UINT8> NewData(Bytes, Bytes + DataSize);
  if (Append && Found != mVariables.end()) {
    NewData.insert(NewData.begin(), Found->second.Data.begin(), Found->second.Data.end());
  }
  if (Found != mVariables.end() && Found->second.Data == NewData) {
    mSkippedRewriteCount++;
    return EFI_SUCCESS;
  }
  mVariables[Key] = VARIABLE{Stored, std::move(NewData)};
  mWriteCount++;
  return EFI_SUCCESS;
}

// Returns a copy, whatever the variable's access attributes: PlantVariables edits one and hands it
// back to Set.
std::optional<VARIABLE> VariableStore::Find(const std::u16string &Name,
                                            const EFI_GUID       &Guid) const {
  const auto Found = mVariables.find(KEY{Name, Guid});
  if (Found == mVariables.end()) {
    return std::nullopt;
  }
  return Found->second;
}

VOID VariableStore::Put(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
                        std::vector<UINT8> Data) {
  mVariables[KEY{Name, Guid}] = VARIABLE{Attributes, std::move(Data)};
}

VOID VariableStore::Erase(const std::u16string &Name, const EFI_GUID &Guid) {
  mVariables.erase(KEY{Name, Guid});
}

VOID VariableStore::DropVolatile() {
  for (auto It = mVariables.begin(); It != mVariables.end();) {
    if ((It->second.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      It = mVariables.erase(It);
    } else {
      ++It;
    }
  }
}

}  // namespace HostModel
