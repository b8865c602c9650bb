// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Finds FeatureSyncDxe's image, wraps the services it calls, and attributes
  each call to it by return address.
**/
#include "bench/ovmf/standin/DriverWatch.h"

#include "bench/ovmf/efi/DebugConsole.h"
#include "bench/ovmf/efi/DevicePath.h"
#include "bench/ovmf/efi/FileGuids.h"
#include "bench/ovmf/efi/PowerCut.h"
#include "bench/tables/ReportLines.h"
#include "platform/FeatureSyncRecords.h"
#include "platform/UefiEventGroups.h"

static EFI_BOOT_SERVICES    *mBs;
static EFI_RUNTIME_SERVICES *mRt;
static DRIVER_WATCH         *mWatch;
static EFI_EVENT             mLoadedImageEvent;
static EFI_EVENT             mExitBootServicesEvent;
static VOID                 *mLoadedImageRegistration;
static BOOLEAN               mWrapped;

// The firmware's own entries, called by every wrapper, once ExchangeServices
// has swapped them with the wrappers these slots hold at first.
static EFI_ALLOCATE_POOL            mAllocatePool;
static EFI_CREATE_EVENT             mCreateEvent;
static EFI_CREATE_EVENT_EX          mCreateEventEx;
static EFI_REGISTER_PROTOCOL_NOTIFY mRegisterProtocolNotify;
static EFI_SIGNAL_EVENT             mSignalEvent;
static EFI_CLOSE_EVENT              mCloseEvent;
static EFI_LOCATE_PROTOCOL          mLocateProtocol;
static EFI_GET_VARIABLE             mGetVariable;
static EFI_SET_VARIABLE             mSetVariable;

BOOLEAN IsDriverAddress(const VOID *Address) {
  const auto Value = reinterpret_cast<UINT64>(Address);
  // Once another image lies where the driver lay, calls from there are not its own.
  return mWatch != nullptr && mWatch->Found && !mWatch->RangeReused && Value >= mWatch->ImageBase &&
         Value - mWatch->ImageBase < mWatch->ImageSize;
}

/**
  Prints a trace line under Key when the run asks for the trace.
  The firmware's own variable writes also come from notifies at raised TPL,
  inside another traced call: each line is printed whole.
**/
static VOID TraceLine(const CHAR8 *Key, const CHAR8 *Text) {
  if (mWatch != nullptr && mWatch->Trace) {
    const EFI_TPL Tpl = mBs->RaiseTPL(TPL_HIGH_LEVEL);
    ReportTextLine(mWatch->Boot, Key, Text);
    mBs->RestoreTPL(Tpl);
  }
}

BOOLEAN BeginWatchedCall(DRIVER_CALL Which, const VOID *ReturnAddress, EFI_STATUS *Status,
                         BOOLEAN Join) {
  if (!IsDriverAddress(ReturnAddress)) {
    return false;
  }
  const CHAR8 Letter[2] = {DriverCallLetter(Which), 0};
  TraceLine(ReportKey::call, Letter);
  if (mWatch->Calls < DRIVER_WATCH_KEPT_CALLS) {
    mWatch->CallLetters[mWatch->Calls] = Letter[0];
  }
  mWatch->Calls++;
  mWatch->KindCalls[static_cast<UINTN>(Which)]++;
  if (mWatch->Unloaded) {
    mWatch->CallsAfterUnload++;
  }
  BOOLEAN       CutAfter = false;  // EndWatchedCall cuts once Items has ended
  const BOOLEAN Faulted  = BootRunCall(&mWatch->Items, Which, &CutAfter);
  // The plan's failing boot fails the join of ready-to-boot whatever else
  // fails in it, and reports it as the failed call unless one came first.
  const BOOLEAN FailJoin = Join && mWatch->FailReadyToBootJoin;
  if (!Faulted && !FailJoin) {
    return false;
  }
  if (mWatch->Injected == 0) {
    mWatch->Injected       = mWatch->Calls;
    mWatch->InjectedLetter = Letter[0];
    mWatch->InjectedJoin   = Join;
  }
  for (UINTN Index = 0; Index + 1 < sizeof(mWatch->FailedLetters); Index++) {
    if (mWatch->FailedLetters[Index] == 0) {
      mWatch->FailedLetters[Index] = Letter[0];
      break;
    }
  }
  *Status = InjectedFailure(Which);
  return true;
}

/** Status as the trace's word: 0x and its hex digits, the leading zeros dropped. **/
static VOID StatusWord(EFI_STATUS Status, CHAR8 (&Word)[20]) {
  UINTN Digits = 1;
  while (Digits < 16 && (Status >> (4 * Digits)) != 0) {
    Digits++;
  }
  Word[0] = '0', Word[1] = 'x';
  for (UINTN Index = 0; Index < Digits; Index++) {
    Word[2 + Index] = "0123456789abcdef"[(Status >> (4 * (Digits - 1 - Index))) & 0xF];
  }
  Word[2 + Digits] = 0;
}

VOID EndWatchedCall(DRIVER_CALL, const VOID *ReturnAddress, EFI_STATUS Status) {
  if (!IsDriverAddress(ReturnAddress)) {
    return;
  }
  CHAR8 Word[20];
  StatusWord(Status, Word);
  TraceLine(ReportKey::returned, Word);
  // The driver's calls do not nest: the cut's call is the one ending now.
  if (mWatch->Items.Ended) {
    CutPower();
  }
}

/** Runs one wrapped service: the driver's faulted call fails, any other call goes through. **/
template <DRIVER_CALL Which, typename SERVICE, typename... ARGS>
static EFI_STATUS Watched(const VOID *Caller, SERVICE Service, ARGS... Args) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!BeginWatchedCall(Which, Caller, &Status)) {
    Status = Service(Args...);
  }
  EndWatchedCall(Which, Caller, Status);
  return Status;
}

static EFI_STATUS EFIAPI WatchedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Watched<DRIVER_CALL::AllocatePool>(__builtin_return_address(0), mAllocatePool, Type, Size,
                                            Buffer);
}

static EFI_STATUS EFIAPI WatchedCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                            VOID *Context, EFI_EVENT *Event) {
  return Watched<DRIVER_CALL::CreateEvent>(__builtin_return_address(0), mCreateEvent, Type, Tpl,
                                           Notify, Context, Event);
}

static EFI_STATUS EFIAPI WatchedCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                              const VOID *Context, const EFI_GUID *Group,
                                              EFI_EVENT *Event) {
  const VOID   *Caller = __builtin_return_address(0);
  const BOOLEAN Join   = Group != nullptr && CompareGuid(*Group, gEfiEventReadyToBootGuid);
  EFI_STATUS    Status = EFI_SUCCESS;
  if (!BeginWatchedCall(DRIVER_CALL::CreateEventEx, Caller, &Status, Join)) {
    Status = mCreateEventEx(Type, Tpl, Notify, Context, Group, Event);
  }
  EndWatchedCall(DRIVER_CALL::CreateEventEx, Caller, Status);
  return Status;
}

static EFI_STATUS EFIAPI WatchedRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                       VOID **Registration) {
  return Watched<DRIVER_CALL::RegisterProtocolNotify>(
      __builtin_return_address(0), mRegisterProtocolNotify, Protocol, Event, Registration);
}

static EFI_STATUS EFIAPI WatchedSignalEvent(EFI_EVENT Event) {
  return Watched<DRIVER_CALL::SignalEvent>(__builtin_return_address(0), mSignalEvent, Event);
}

static EFI_STATUS EFIAPI WatchedCloseEvent(EFI_EVENT Event) {
  return Watched<DRIVER_CALL::CloseEvent>(__builtin_return_address(0), mCloseEvent, Event);
}

static EFI_STATUS EFIAPI WatchedLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                               VOID **Interface) {
  return Watched<DRIVER_CALL::LocateProtocol>(__builtin_return_address(0), mLocateProtocol,
                                              Protocol, Registration, Interface);
}

static EFI_STATUS EFIAPI WatchedGetVariable(const CHAR16 *Name, const EFI_GUID *Guid,
                                            UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  return Watched<DRIVER_CALL::GetVariable>(__builtin_return_address(0), mGetVariable, Name, Guid,
                                           Attributes, DataSize, Data);
}

/** True when Name and Guid are those of the variable Known of KnownGuid. **/
template <UINTN LENGTH>
static BOOLEAN IsVariable(const CHAR16 *Name, const EFI_GUID *Guid, const CHAR16 (&Known)[LENGTH],
                          const EFI_GUID &KnownGuid) {
  if (Name == nullptr || Guid == nullptr || !CompareGuid(*Guid, KnownGuid)) {
    return false;
  }
  for (UINTN Index = 0; Index < LENGTH; Index++) {
    if (Name[Index] != Known[Index]) {
      return false;
    }
  }
  return true;
}

static BOOLEAN IsSetup(const CHAR16 *Name, const EFI_GUID *Guid) {
  return IsVariable(Name, Guid, SETUP_VARIABLE_NAME, gSetupVariableGuid);
}

static BOOLEAN IsStateVariable(const CHAR16 *Name, const EFI_GUID *Guid) {
  return IsVariable(Name, Guid, FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid);
}

/** The variable's name as a trace word: ASCII letters and digits, anything else as '_'. **/
static VOID NameWord(const CHAR16 *Name, CHAR8 (&Word)[40]) {
  UINTN Length = 0;
  for (; Name != nullptr && Name[Length] != 0 && Length + 1 < sizeof(Word); Length++) {
    const CHAR16  Char  = Name[Length];
    const BOOLEAN Plain = (Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'Z') ||
                          (Char >= u'a' && Char <= u'z');
    Word[Length] = Plain ? static_cast<CHAR8>(Char) : '_';
  }
  Word[Length] = 0;
}

static EFI_STATUS EFIAPI WatchedSetVariable(const CHAR16 *Name, const EFI_GUID *Guid,
                                            UINT32 Attributes, UINTN DataSize, const VOID *Data) {
  const VOID *Caller = __builtin_return_address(0);
  if (!IsDriverAddress(Caller)) {
    // The firmware's own writes (the boot manager's, the report's): traced,
    // so that a cut inside one is known as such.
    CHAR8 Word[40];
    NameWord(Name, Word);
    TraceLine(ReportKey::fwvar, Word);
    const EFI_STATUS Status = mSetVariable(Name, Guid, Attributes, DataSize, Data);
    TraceLine(ReportKey::fwvar_done, Word);
    return Status;
  }
  if (IsSetup(Name, Guid)) {
    mWatch->SetupWrites++;
  }
  if (mWatch->DuringStateWrite != nullptr && IsStateVariable(Name, Guid)) {
    // Once, before the firmware's own service runs: inside the call.
    const auto During        = mWatch->DuringStateWrite;
    mWatch->DuringStateWrite = nullptr;
    During();
  }
  return Watched<DRIVER_CALL::SetVariable>(Caller, mSetVariable, Name, Guid, Attributes, DataSize,
                                           Data);
}

static VOID Reseal(EFI_TABLE_HEADER *Header) {
  UINT32 Crc    = 0;
  Header->CRC32 = 0;
  (void)mBs->CalculateCrc32(Header, Header->HeaderSize, &Crc);
  Header->CRC32 = Crc;
}

template <typename ENTRY>
static VOID Exchange(ENTRY *TableEntry, ENTRY *Held) {
  const ENTRY Entry = *TableEntry;
  *TableEntry       = *Held;
  *Held             = Entry;
}

/**
  Swaps each wrapped table entry with the one held here, and reseals both
  tables: the wrappers go in and the firmware's entries are kept, or the
  other way round.
**/
static VOID ExchangeServices() {
  // No notify may find the tables half swapped.
  const EFI_TPL Tpl = mBs->RaiseTPL(TPL_HIGH_LEVEL);
  Exchange(&mBs->AllocatePool, &mAllocatePool);
  Exchange(&mBs->CreateEvent, &mCreateEvent);
  Exchange(&mBs->CreateEventEx, &mCreateEventEx);
  Exchange(&mBs->RegisterProtocolNotify, &mRegisterProtocolNotify);
  Exchange(&mBs->SignalEvent, &mSignalEvent);
  Exchange(&mBs->CloseEvent, &mCloseEvent);
  Exchange(&mBs->LocateProtocol, &mLocateProtocol);
  Exchange(&mRt->GetVariable, &mGetVariable);
  Exchange(&mRt->SetVariable, &mSetVariable);
  mWrapped = !mWrapped;
  Reseal(&mBs->Hdr);
  Reseal(&mRt->Hdr);
  mBs->RestoreTPL(Tpl);
}

/** True when Path holds a firmware-file node naming File. **/
static BOOLEAN NamesFile(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_GUID &File) {
  EFI_GUID Name;
  return FindGuidNode(Path, MEDIA_PIWG_FW_FILE_DP, &Name) && CompareGuid(Name, File);
}

/** Notes the driver's image when the DXE core loads it from its firmware volume. **/
static VOID EFIAPI OnImageLoaded(EFI_EVENT, VOID *) {
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN      Size   = sizeof(Handle);
    if (EFI_ERROR(mBs->LocateHandle(ByRegisterNotify, nullptr, mLoadedImageRegistration, &Size,
                                    &Handle))) {
      return;
    }
    VOID *Interface = nullptr;
    if (EFI_ERROR(mBs->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Interface))) {
      continue;
    }
    const auto  *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
    const UINT64 Base  = reinterpret_cast<UINT64>(Image->ImageBase);
    if (mWatch->Found) {
      // The DXE core frees a driver whose entry point failed; the next image
      // may be loaded into its pages.
      if (Base < mWatch->ImageBase + mWatch->ImageSize &&
          mWatch->ImageBase < Base + Image->ImageSize) {
        mWatch->Unloaded    = true;
        mWatch->RangeReused = true;
      }
      continue;
    }
    if (Image->FilePath == nullptr || !NamesFile(Image->FilePath, gFeatureSyncDxeFileGuid)) {
      continue;
    }
    mWatch->ImageBase = reinterpret_cast<UINT64>(Image->ImageBase);
    mWatch->ImageSize = Image->ImageSize;
    (void)FindGuidNode(Image->FilePath, MEDIA_PIWG_FW_FILE_DP, &mWatch->FileName);
    if (!EFI_ERROR(
            mBs->HandleProtocol(Image->DeviceHandle, &gEfiDevicePathProtocolGuid, &Interface))) {
      (void)FindGuidNode(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface),
                         MEDIA_PIWG_FW_VOL_DP, &mWatch->FvName);
    }
    mWatch->Found = true;
  }
}

static VOID EFIAPI OnExitBootServices(EFI_EVENT Event, VOID *Context);

EFI_STATUS StartDriverWatch(EFI_SYSTEM_TABLE *SystemTable, DRIVER_WATCH *Watch) {
  mBs    = SystemTable->BootServices;
  mRt    = SystemTable->RuntimeServices;
  mWatch = Watch;
  // TPL_NOTIFY: the image is known before the DXE core starts it, whatever
  // TPL the dispatcher runs at.
  EFI_STATUS Status =
      mBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnImageLoaded, nullptr, &mLoadedImageEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = mBs->RegisterProtocolNotify(&gEfiLoadedImageProtocolGuid, mLoadedImageEvent,
                                       &mLoadedImageRegistration);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Whatever boots instead of the report, the operating system must not
  // find runtime services pointing into this boot-services image.
  Status = mBs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, OnExitBootServices, nullptr,
                            &mExitBootServicesEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  mAllocatePool           = WatchedAllocatePool;
  mCreateEvent            = WatchedCreateEvent;
  mCreateEventEx          = WatchedCreateEventEx;
  mRegisterProtocolNotify = WatchedRegisterProtocolNotify;
  mSignalEvent            = WatchedSignalEvent;
  mCloseEvent             = WatchedCloseEvent;
  mLocateProtocol         = WatchedLocateProtocol;
  mGetVariable            = WatchedGetVariable;
  mSetVariable            = WatchedSetVariable;
  ExchangeServices();
  return EFI_SUCCESS;
}

/** Puts the firmware's own entries back into the tables, resealed. **/
static VOID RestoreServices() {
  if (mWrapped) {
    ExchangeServices();
  }
}

/** At ExitBootServices: the originals back, and nothing freed (no pool services there). **/
static VOID EFIAPI OnExitBootServices(EFI_EVENT, VOID *) {
  RestoreServices();
}

VOID EFIAPI StopDriverWatch() {
  if (!mWrapped) {
    return;
  }
  RestoreServices();
  (void)mBs->CloseEvent(mLoadedImageEvent);
  (void)mBs->CloseEvent(mExitBootServicesEvent);
}

VOID EFIAPI CheckDriverResidency() {
  if (!mWatch->Found) {
    return;
  }
  UINTN       Count   = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(mBs->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count,
                                        &Handles))) {
    return;
  }
  BOOLEAN Present = false;
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(mBs->HandleProtocol(Handles[Index], &gEfiLoadedImageProtocolGuid, &Interface))) {
      continue;
    }
    const auto *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
    Present |= reinterpret_cast<UINT64>(Image->ImageBase) == mWatch->ImageBase &&
               Image->FilePath != nullptr && NamesFile(Image->FilePath, gFeatureSyncDxeFileGuid);
  }
  (void)mBs->FreePool(Handles);
  mWatch->Unloaded = mWatch->Unloaded || !Present;
}
