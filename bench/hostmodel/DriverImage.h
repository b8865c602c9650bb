// SPDX-License-Identifier: BSD-2-Clause-Patent
// A driver image loaded into the host process the way firmware loads one:
// fresh for every boot, globals included, and unloaded when its entry point
// fails, so a notify it leaves registered points into freed code.
#pragma once

#include <string>

#include "platform/UefiSystemTable.h"

namespace HostModel {

class DriverImage {
 public:
  explicit DriverImage(std::string Path) : mPath(std::move(Path)) {}
  ~DriverImage();
  DriverImage(const DriverImage &)            = delete;
  DriverImage &operator=(const DriverImage &) = delete;

  /** Loads a fresh instance and returns its entry point. Aborts when it cannot. **/
  EFI_IMAGE_ENTRY_POINT Load();
  /** Unloads the instance; its code and globals are gone afterwards. **/
  VOID Unload();
  bool IsLoaded() const { return mHandle != nullptr; }
  /** The loaded image's address range. **/
  const VOID *Begin() const { return mBegin; }
  const VOID *End() const { return mEnd; }
  /** The address of a global of the loaded image, by its symbol name. **/
  VOID *Symbol(const char *Name) const;

 private:
  std::string mPath;
  VOID       *mHandle = nullptr;
  const VOID *mBegin  = nullptr;
  const VOID *mEnd    = nullptr;
};

}  // namespace HostModel
