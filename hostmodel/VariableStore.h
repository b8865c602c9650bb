// UEFI variables with the semantics of current firmware's variable driver:
// EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL with the needed size (attributes still
// returned), deletion on size 0, appends, EFI_INVALID_PARAMETER for a
// rewrite with other attributes, rewrites of identical data skipped, and at
// runtime (the operating system's calls) only variables with runtime access
// reachable and writable. Non-volatile variables outlive a reboot; volatile
// ones do not.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "oracle/BootReport.h"
#include "platform/UefiRuntimeServices.h"

namespace HostModel {

// A variable's attributes and bytes, as the boot reports and their
// invariants see them.
using VARIABLE = Oracle::VARIABLE;

class VariableStore {
 public:
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                 VOID *Data, bool AtRuntime = false) const;
  EFI_STATUS Set(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                 const VOID *Data, bool AtRuntime = false);

  /** The stored variable, if any. **/
  std::optional<VARIABLE> Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  /** Stores or replaces a variable directly, as the platform would provision it. **/
  VOID Put(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
           std::vector<UINT8> Data);
  VOID Erase(const std::u16string &Name, const EFI_GUID &Guid);

  /** Writes that changed the store (stores, replacements and deletions). **/
  UINTN WriteCount() const { return mWriteCount; }
  /** Rewrites with identical data and attributes, which the firmware skips. **/
  UINTN SkippedRewriteCount() const { return mSkippedRewriteCount; }

  /** Drops volatile variables, as a reset does. **/
  VOID DropVolatile();

 private:
  struct KEY {
    std::u16string Name;
    EFI_GUID       Guid;
    bool           operator<(const KEY &Other) const;
  };

  std::map<KEY, VARIABLE> mVariables;
  UINTN                   mWriteCount          = 0;
  UINTN                   mSkippedRewriteCount = 0;
};

}  // namespace HostModel
