// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Loading and starting the EFI stub kernel with its load options.
**/
#include "bench/ovmf/report/LinuxBoot.h"

#include "bench/ovmf/efi/DevicePath.h"

static UINTN TextLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

EFI_STATUS StartLinux(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                      const CHAR16 *ExtraOptions) {
  EFI_BOOT_SERVICES        *Bs   = SystemTable->BootServices;
  EFI_DEVICE_PATH_PROTOCOL *Path = SiblingFilePath(Bs, ImageHandle, u"\\vmlinuz");
  if (Path == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The kernel reads its command line from its loaded image, as UCS-2 with
  // the terminating zero counted in the size.
  const CHAR16 *Base        = LINUX_BASE_OPTIONS;
  const UINTN   BaseLength  = sizeof(LINUX_BASE_OPTIONS) / sizeof(CHAR16) - 1;
  const UINTN   ExtraLength = ExtraOptions != nullptr ? TextLength(ExtraOptions) : 0;
  const UINTN   Length      = BaseLength + (ExtraLength != 0 ? 1 + ExtraLength : 0);
  VOID         *Block       = nullptr;
  EFI_STATUS    Status = Bs->AllocatePool(EfiLoaderData, (Length + 1) * sizeof(CHAR16), &Block);
  if (EFI_ERROR(Status)) {
    (void)Bs->FreePool(Path);
    return Status;
  }
  auto *Options = static_cast<CHAR16 *>(Block);
  Bs->CopyMem(Options, Base, BaseLength * sizeof(CHAR16));
  if (ExtraLength != 0) {
    Options[BaseLength] = u' ';
    Bs->CopyMem(Options + BaseLength + 1, ExtraOptions, ExtraLength * sizeof(CHAR16));
  }
  Options[Length] = 0;

  EFI_HANDLE Kernel = nullptr;
  Status            = Bs->LoadImage(false, ImageHandle, Path, nullptr, 0, &Kernel);
  (void)Bs->FreePool(Path);
  VOID *Loaded = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = Bs->HandleProtocol(Kernel, &gEfiLoadedImageProtocolGuid, &Loaded);
    if (EFI_ERROR(Status)) {
      (void)Bs->UnloadImage(Kernel);
    }
  }
  if (EFI_ERROR(Status)) {
    (void)Bs->FreePool(Options);
    return Status;
  }
  auto *Image            = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Loaded);
  Image->LoadOptions     = Options;
  Image->LoadOptionsSize = static_cast<UINT32>((Length + 1) * sizeof(CHAR16));
  return Bs->StartImage(Kernel, nullptr, nullptr);
}
