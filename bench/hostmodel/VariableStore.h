// SPDX-License-Identifier: BSD-2-Clause-Patent
// UEFI variables with the semantics of current firmware's variable driver:
// EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL with the needed size (attributes still
// returned), deletion on size 0, appends, EFI_INVALID_PARAMETER for a
// rewrite with other attributes, rewrites of identical data skipped, and at
// runtime (the operating system's calls) only variables with runtime access
// reachable and writable. Time-based authenticated variables as firmware
// built with them has them (bench/hostmodel/SignedWrite.h): created by a signed
// write whose signer owns the variable, changed or deleted only by that
// signer with a later time stamp, and, since the platform reports a user
// physically present (OVMF always does), deleted by a descriptor with no
// new value whatever its signature; any other write to one is refused.
// Firmware built without them refuses the attribute. Non-volatile variables
// outlive a reboot; volatile ones do not. The non-volatile store holds
// STORE_CAPACITY bytes of records (a 60-byte header, the name, the data,
// aligned to 4, as EDK II's authenticated store lays them out, OVMF's 4 MB
// image's 256 KB); a runtime write that does not fit beside the records
// there is refused with EFI_OUT_OF_RESOURCES, as the variable driver, which
// cannot reclaim at runtime, refuses it. A boot-time write is not limited:
// the variable driver reclaims the obsolete copies of the platform's own
// writes first, which this model does not make (in OVMF the driver's
// writes after the operating system filled the store still passed).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/hostmodel/SignedWrite.h"
#include "platform/UefiAuthenticatedVariables.h"
#include "platform/UefiRuntimeServices.h"

namespace HostModel {

// A stored variable's attributes and bytes.
struct STORED_VARIABLE {
  UINT32             Attributes = 0;
  std::vector<UINT8> Data;
  bool               operator==(const STORED_VARIABLE &) const = default;
};

// What the firmware's variable driver was built with.
struct VARIABLE_FIRMWARE {
  bool AuthenticatedVariables = true;  // Debian's OVMF image has them; the strict image not
  bool PhysicalPresence       = true;  // the platform's answer to "is a user present?"
};

// The non-volatile store's room for variable records.
constexpr UINTN STORE_CAPACITY = 0x40000 - 0x48 - 0x1C;  // less the volume's and the store's headers

class VariableStore {
 public:
  explicit VariableStore(VARIABLE_FIRMWARE Firmware = {}) : mFirmware(Firmware) {}

  /** Makes the store answer as a variable driver built as Firmware says; its variables stay. **/
  VOID UseFirmware(VARIABLE_FIRMWARE Firmware) { mFirmware = Firmware; }

  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                 VOID *Data, bool AtRuntime = false) const;
  EFI_STATUS Set(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                 const VOID *Data, bool AtRuntime = false);

  /** The stored variable, if any. **/
  std::optional<STORED_VARIABLE> Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  /** Stores or replaces a variable directly, as the platform would provision it. **/
  VOID Put(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
           std::vector<UINT8> Data);
  VOID Erase(const std::u16string &Name, const EFI_GUID &Guid);
  /** The names of the stored variables under Guid. **/
  std::vector<std::u16string> Names(const EFI_GUID &Guid) const;

  /** The bytes the non-volatile variables' records take. **/
  UINTN StoredBytes() const;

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

  // An authenticated variable's last time stamp and who owns it.
  struct SIGNED {
    EFI_TIME           TimeStamp;
    std::vector<UINT8> Owner;
  };

  /** A write with the time-based authenticated attribute, past the common checks. **/
  EFI_STATUS SetSigned(const KEY &Key, UINT32 Attributes, const SIGNED_WRITE &Write,
                       bool AtRuntime);
  /** Whether a runtime write of a record of Key with DataSize bytes fits; a boot-time one always does. **/
  bool Fits(const KEY &Key, UINT32 Attributes, UINTN DataSize, bool AtRuntime) const;

  VARIABLE_FIRMWARE       mFirmware;
  std::map<KEY, STORED_VARIABLE> mVariables;
  std::map<KEY, SIGNED>   mSigned;
  UINTN                   mWriteCount          = 0;
  UINTN                   mSkippedRewriteCount = 0;
};

}  // namespace HostModel
