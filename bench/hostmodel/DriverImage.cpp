// SPDX-License-Identifier: BSD-2-Clause-Patent
// dlopen/dlclose of the host build of the driver.
#include "bench/hostmodel/DriverImage.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>

namespace HostModel {

namespace {

struct RANGE_QUERY {
  const char *Path;
  uintptr_t   Begin;
  uintptr_t   End;
};

int FindRange(struct dl_phdr_info *Info, size_t, void *Data) {
  auto *Query = static_cast<RANGE_QUERY *>(Data);
  if (Info->dlpi_name == nullptr ||
      std::string(Info->dlpi_name).find(Query->Path) == std::string::npos) {
    return 0;
  }
  for (int Index = 0; Index < Info->dlpi_phnum; Index++) {
    const auto &Header = Info->dlpi_phdr[Index];
    if (Header.p_type != PT_LOAD) {
      continue;
    }
    const uintptr_t Begin = Info->dlpi_addr + Header.p_vaddr;
    const uintptr_t End   = Begin + Header.p_memsz;
    Query->Begin          = Query->Begin == 0 || Begin < Query->Begin ? Begin : Query->Begin;
    Query->End            = End > Query->End ? End : Query->End;
  }
  return 1;
}

[[noreturn]] void Fail(const char *What, const std::string &Path) {
  const char *Error = dlerror();
  std::fprintf(stderr, "host model: %s %s: %s\n", What, Path.c_str(),
               Error != nullptr ? Error : "");
  std::abort();
}

}  // namespace

DriverImage::~DriverImage() {
  if (IsLoaded()) {
    Unload();
  }
}

EFI_IMAGE_ENTRY_POINT DriverImage::Load() {
  if (IsLoaded()) {
    Fail("the driver image is already loaded:", mPath);
  }
  mHandle = dlopen(mPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (mHandle == nullptr) {
    Fail("cannot load", mPath);
  }
  RANGE_QUERY Query{mPath.c_str(), 0, 0};
  dl_iterate_phdr(FindRange, &Query);
  mBegin     = reinterpret_cast<const VOID *>(Query.Begin);
  mEnd       = reinterpret_cast<const VOID *>(Query.End);
  auto Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(mHandle, "DriverEntry"));
  if (Entry == nullptr) {
    Fail("no DriverEntry in", mPath);
  }
  return Entry;
}

VOID DriverImage::Unload() {
  dlclose(mHandle);
  mHandle = nullptr;
  // A fresh instance on the next boot needs the old one truly gone.
  if (dlopen(mPath.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) {
    Fail("the driver image stayed mapped after unload:", mPath);
  }
}

VOID *DriverImage::Symbol(const char *Name) const {
  return IsLoaded() ? dlsym(mHandle, Name) : nullptr;
}

}  // namespace HostModel
