// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  EFI_BOOT_SERVICES with every member in the UEFI specification's order.

  Members this driver never calls keep their slots as typed placeholders, so
  the offsets match the table that real firmware hands over.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

// Declares the boot services table as a 24-byte header followed by 44 pointer-sized slots, so that
// a call through a member reaches the function firmware stored at that offset. The function
// pointer types carry the Microsoft x64 convention, and a call made with another convention would
// pass its arguments in the wrong registers. Results of one service often feed another: a raised
// TPL's old value goes to RestoreTPL, a notify registration to the locate calls, a map key to
// ExitBootServices. The assertions after the table stop the build if a slot moves.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER layout");

// Length is two bytes, low byte first, rather than a UINT16, so a node needs no alignment and may
// start at an odd address. It counts this header too: {0x04, 0x00} is a node of 4 bytes with no
// data after it, and the next node starts Length bytes further on.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header");

// Event types.
constexpr UINT32 EVT_TIMER                         = 0x80000000;
// A modifier bit, combined with the others by OR. It marks an event that must stay usable after
// ExitBootServices, so its memory has to be runtime memory.
constexpr UINT32 EVT_RUNTIME                       = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT                   = 0x00000100;
// The notify function is queued when the event is signalled, whereas EVT_NOTIFY_WAIT queues it
// when the event is waited on or checked. One event cannot have both bits.
constexpr UINT32 EVT_NOTIFY_SIGNAL                 = 0x00000200;
// A complete type, not a flag: 0x200 is EVT_NOTIFY_SIGNAL and the low 1 selects the occasion.
// Testing it with a plain AND would also match any EVT_NOTIFY_SIGNAL event, so compare the whole
// value.
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES     = 0x00000201;
// Already contains EVT_RUNTIME (0x40000000) and EVT_NOTIFY_SIGNAL (0x200), so neither needs to be
// added.
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;

// Plain 32-bit integers stand in for the specification's enumerations: the argument size is the
// same, and a value outside the named ones can still be passed.
typedef UINT32                   EFI_ALLOCATE_TYPE;
typedef UINT32                   EFI_TIMER_DELAY;
typedef UINT32                   EFI_INTERFACE_TYPE;
typedef UINT32                   EFI_LOCATE_SEARCH_TYPE;
constexpr EFI_INTERFACE_TYPE     EFI_NATIVE_INTERFACE = 0;
constexpr EFI_LOCATE_SEARCH_TYPE AllHandles           = 0;
// With this search type SearchKey is the Registration value from RegisterProtocolNotify; with
// ByProtocol the Protocol argument selects the handles instead.
constexpr EFI_LOCATE_SEARCH_TYPE ByRegisterNotify     = 1;
constexpr EFI_LOCATE_SEARCH_TYPE ByProtocol           = 2;

// Left incomplete because only pointers to it are needed. A memory map therefore cannot be indexed
// as an array here; it has to be walked in steps of the DescriptorSize that GetMemoryMap returns.
struct EFI_MEMORY_DESCRIPTOR;
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// MemoryMapSize is the buffer's size on entry and the map's size on return. When the buffer is too
// small the call fails with EFI_BUFFER_TOO_SMALL, and since allocating a larger one can itself add
// descriptors, leave some spare room.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN                 *MemoryMapSize,
                                               EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                               UINTN *DescriptorSize, UINT32 *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl,
                                             EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                             EFI_EVENT *Event);
// TriggerTime counts units of 100 ns, so one second is 10,000,000; Stall takes microseconds, where
// one second is 1,000,000.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type,
                                          UINT64 TriggerTime);
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event,
                                               UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE        *Handle,
                                                           const EFI_GUID    *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           VOID              *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE      Handle,
                                                             const EFI_GUID *Protocol,
                                                             VOID           *OldInterface,
                                                             VOID           *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE      Handle,
                                                             const EFI_GUID *Protocol,
                                                             VOID           *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                VOID **Interface);
// The event is signalled for installations made after this call, not for an instance already
// present, so a caller must also look for an existing one. The value stored in Registration is
// what later locate calls take to find the new instances.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                         VOID **Registration);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(const EFI_GUID            *Protocol,
                                                   EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                   EFI_HANDLE                *Device);
// The table pointer itself is recorded, not a copy of the data, so the memory must outlive the
// entry. A null Table removes the entry for Guid.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID *Guid, VOID *Table);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                            CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus,
                                     UINTN ExitDataSize, CHAR16 *ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
// MapKey must come from the latest GetMemoryMap call. An allocation or free in between changes the
// map, and the stale key makes the call fail.
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(UINT64 *Count);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode,
                                                   UINTN DataSize, CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE                ControllerHandle,
                                                   EFI_HANDLE               *DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                                   BOOLEAN                   Recursive);
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                                      EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                              VOID **Interface, EFI_HANDLE AgentHandle,
                                              EFI_HANDLE ControllerHandle, UINT32 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(
    EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
    UINTN *EntryCount);
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                     UINTN *ProtocolBufferCount);
// The handle array is allocated for the caller, who releases it with FreePool.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     const EFI_GUID *Protocol, VOID *SearchKey,
                                                     UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, VOID *Registration,
                                                VOID **Interface);
// The variable arguments are pairs of GUID pointer and interface, ended by a null pointer. End the
// list with nullptr: a bare 0 is passed as a 32-bit int and may not read back as a null 64-bit
// pointer.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(const VOID *Data, UINTN DataSize, UINT32 *Crc32);
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, const VOID *Source, UINTN Length);
// Size comes before Value, the reverse of memset; swapped arguments would still compile.
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
// An event created with an EventGroup is signalled whenever any event of that group is. With a
// null EventGroup the call behaves as CreateEvent does.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction,
                                                const VOID      *NotifyContext,
                                                const EFI_GUID *EventGroup, EFI_EVENT *Event);

// Read as a little-endian integer, so the low byte 0x42 is the first character, "B", and the high
// byte 0x56 is the last, "V".
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;  // "BOOTSERV"

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_RAISE_TPL   RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;

  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES     FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL  AllocatePool;
  EFI_FREE_POOL      FreePool;

  EFI_CREATE_EVENT   CreateEvent;
  EFI_SET_TIMER      SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT   SignalEvent;
  EFI_CLOSE_EVENT    CloseEvent;
  EFI_CHECK_EVENT    CheckEvent;

  EFI_INSTALL_PROTOCOL_INTERFACE   InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL              HandleProtocol;
  // Holds the slot at offset 160; without it RegisterProtocolNotify and everything after it would
  // sit 8 bytes too low.
  VOID                            *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY     RegisterProtocolNotify;
  EFI_LOCATE_HANDLE                LocateHandle;
  EFI_LOCATE_DEVICE_PATH           LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE  InstallConfigurationTable;

  EFI_IMAGE_LOAD         LoadImage;
  EFI_IMAGE_START        StartImage;
  EFI_EXIT               Exit;
  EFI_IMAGE_UNLOAD       UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;

  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL                    Stall;
  EFI_SET_WATCHDOG_TIMER       SetWatchdogTimer;

  EFI_CONNECT_CONTROLLER    ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;

  EFI_OPEN_PROTOCOL             OpenProtocol;
  EFI_CLOSE_PROTOCOL            CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;

  EFI_PROTOCOLS_PER_HANDLE                   ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER                   LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL                        LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES   InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;

  EFI_CALCULATE_CRC32 CalculateCrc32;

  EFI_COPY_MEM        CopyMem;
  EFI_SET_MEM         SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};
// 24 bytes of header plus 44 slots of 8 bytes make 376, so an added or dropped member fails here
// even if it lies between the slots checked below.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376, "EFI_BOOT_SERVICES size");
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64, "AllocatePool slot");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80, "CreateEvent slot");
static_assert(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104, "SignalEvent slot");
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 112, "CloseEvent slot");
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168,
              "RegisterProtocolNotify slot");
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200, "LoadImage slot");
// 37 slots precede it: 24 + 37 * 8 = 320.
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320, "LocateProtocol slot");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368, "CreateEventEx slot");
