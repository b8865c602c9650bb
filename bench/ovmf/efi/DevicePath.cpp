// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Device-path walking and the file-path node.
**/
#include "bench/ovmf/efi/DevicePath.h"

static UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINTN>(Node->Length[0]) | static_cast<UINTN>(Node->Length[1]) << 8;
}

UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto *Node = Path;
  while (!(Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    if (NodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;  // a malformed path: no size rather than a walk off its end
    }
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
        reinterpret_cast<const UINT8 *>(Node) + NodeLength(Node));
  }
  return static_cast<UINTN>(reinterpret_cast<const UINT8 *>(Node) -
                            reinterpret_cast<const UINT8 *>(Path)) +
         sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

EFI_DEVICE_PATH_PROTOCOL *SiblingFilePath(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle,
                                          const CHAR16 *FileName) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface))) {
    return nullptr;
  }
  EFI_HANDLE Device = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
  if (EFI_ERROR(BootServices->HandleProtocol(Device, &gEfiDevicePathProtocolGuid, &Interface))) {
    return nullptr;
  }
  const auto *DevicePath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface);
  const UINTN PathSize   = DevicePathSize(DevicePath);
  if (PathSize == 0) {
    return nullptr;
  }
  const UINTN DeviceSize = PathSize - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINTN       NameSize   = sizeof(CHAR16);
  for (const CHAR16 *Char = FileName; *Char != 0; Char++) {
    NameSize += sizeof(CHAR16);
  }
  const UINTN FileNodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + NameSize;
  VOID       *Block        = nullptr;
  if (EFI_ERROR(BootServices->AllocatePool(
          EfiBootServicesData, DeviceSize + FileNodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL),
          &Block))) {
    return nullptr;
  }
  auto *Bytes = static_cast<UINT8 *>(Block);
  BootServices->CopyMem(Bytes, DevicePath, DeviceSize);
  auto *FileNode      = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes + DeviceSize);
  FileNode->Type      = MEDIA_DEVICE_PATH;
  FileNode->SubType   = MEDIA_FILEPATH_DP;
  FileNode->Length[0] = static_cast<UINT8>(FileNodeSize);
  FileNode->Length[1] = static_cast<UINT8>(FileNodeSize >> 8);
  BootServices->CopyMem(Bytes + DeviceSize + sizeof(EFI_DEVICE_PATH_PROTOCOL), FileName, NameSize);
  auto *End      = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes + DeviceSize + FileNodeSize);
  End->Type      = END_DEVICE_PATH_TYPE;
  End->SubType   = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End->Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End->Length[1] = 0;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes);
}

BOOLEAN FindGuidNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 SubType, EFI_GUID *Guid) {
  for (const auto *Node = Path; Node->Type != END_DEVICE_PATH_TYPE;
       Node             = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
           reinterpret_cast<const UINT8 *>(Node) + NodeLength(Node))) {
    if (NodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return false;  // a malformed path: stop rather than loop
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == SubType &&
        NodeLength(Node) == sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID)) {
      const auto *Payload =
          reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
      auto *Out = reinterpret_cast<UINT8 *>(Guid);
      for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
        Out[Index] = Payload[Index];
      }
      return true;
    }
  }
  return false;
}
