// SPDX-License-Identifier: BSD-2-Clause-Patent
// The model's system table, the services it provides, and the boot cycle.
#include "bench/hostmodel/FirmwareModel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/tables/Crc32.h"
#include "platform/UefiEventGroups.h"

namespace HostModel {

VOID NotProvided(const char *Service) {
  std::fprintf(stderr, "host model: the driver called %s, which it has no business calling\n",
               Service);
  std::abort();
}

namespace {

FirmwareModel *gLiveModel = nullptr;

// A table slot for a service the driver must not call. Its type is taken
// from the slot, so no cast can hide a signature mismatch.
template <const char *Name, typename R, typename... A>
R EFIAPI Unimplemented(A...) {
  NotProvided(Name);
}

constexpr char kRaiseTPL[]                   = "RaiseTPL";
constexpr char kRestoreTPL[]                 = "RestoreTPL";
constexpr char kAllocatePages[]              = "AllocatePages";
constexpr char kFreePages[]                  = "FreePages";
constexpr char kGetMemoryMap[]               = "GetMemoryMap";
constexpr char kFreePool[]                   = "FreePool";
constexpr char kSetTimer[]                   = "SetTimer";
constexpr char kWaitForEvent[]               = "WaitForEvent";
constexpr char kCheckEvent[]                 = "CheckEvent";
constexpr char kInstallProtocolInterface[]   = "InstallProtocolInterface";
constexpr char kReinstallProtocolInterface[] = "ReinstallProtocolInterface";
constexpr char kUninstallProtocolInterface[] = "UninstallProtocolInterface";
constexpr char kHandleProtocol[]             = "HandleProtocol";
constexpr char kLocateHandle[]               = "LocateHandle";
constexpr char kLocateDevicePath[]           = "LocateDevicePath";
constexpr char kInstallConfigurationTable[]  = "InstallConfigurationTable";
constexpr char kLoadImage[]                  = "LoadImage";
constexpr char kStartImage[]                 = "StartImage";
constexpr char kExit[]                       = "Exit";
constexpr char kUnloadImage[]                = "UnloadImage";
constexpr char kExitBootServices[]           = "ExitBootServices";
constexpr char kGetNextMonotonicCount[]      = "GetNextMonotonicCount";
constexpr char kStall[]                      = "Stall";
constexpr char kSetWatchdogTimer[]           = "SetWatchdogTimer";
constexpr char kConnectController[]          = "ConnectController";
constexpr char kDisconnectController[]       = "DisconnectController";
constexpr char kOpenProtocol[]               = "OpenProtocol";
constexpr char kCloseProtocol[]              = "CloseProtocol";
constexpr char kOpenProtocolInformation[]    = "OpenProtocolInformation";
constexpr char kProtocolsPerHandle[]         = "ProtocolsPerHandle";
constexpr char kLocateHandleBuffer[]         = "LocateHandleBuffer";
constexpr char kCalculateCrc32[]             = "CalculateCrc32";
constexpr char kCopyMem[]                    = "CopyMem";
constexpr char kSetMem[]                     = "SetMem";
constexpr char kGetTime[]                    = "GetTime";
constexpr char kSetTime[]                    = "SetTime";
constexpr char kGetWakeupTime[]              = "GetWakeupTime";
constexpr char kSetWakeupTime[]              = "SetWakeupTime";
constexpr char kSetVirtualAddressMap[]       = "SetVirtualAddressMap";
constexpr char kConvertPointer[]             = "ConvertPointer";
constexpr char kGetNextVariableName[]        = "GetNextVariableName";
constexpr char kGetNextHighMonotonicCount[]  = "GetNextHighMonotonicCount";
constexpr char kResetSystem[]                = "ResetSystem";
constexpr char kUpdateCapsule[]              = "UpdateCapsule";
constexpr char kQueryCapsuleCapabilities[]   = "QueryCapsuleCapabilities";
constexpr char kQueryVariableInfo[]          = "QueryVariableInfo";

// The variadic slots cannot be deduced from a template; they get their own stubs.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesStub(EFI_HANDLE *, ...) {
  NotProvided("InstallMultipleProtocolInterfaces");
}
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesStub(EFI_HANDLE, ...) {
  NotProvided("UninstallMultipleProtocolInterfaces");
}

/** Runs Body unless a fault is injected, and records the call's status. **/
template <typename BODY>
EFI_STATUS Traced(CALL_RECORD Record, BODY Body) {
  FirmwareModel            &Model = FirmwareModel::Live();
  std::optional<EFI_STATUS> Fault;
  const UINTN               Index = Model.BeginCall(std::move(Record), &Fault);
  return Model.EndCall(Index, Fault ? *Fault : Body(Model));
}

CALL_RECORD Call(Service Which) {
  CALL_RECORD Record{};
  Record.Which = Which;
  return Record;
}

EFI_STATUS EFIAPI ModelAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  CALL_RECORD Record = Call(Service::AllocatePool);
  Record.Size        = Size;
  Record.Attributes  = PoolType;
  return Traced(Record,
                [&](FirmwareModel &Model) { return Model.AllocatePool(PoolType, Size, Buffer); });
}

EFI_STATUS EFIAPI ModelCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                   VOID *Context, EFI_EVENT *Event) {
  CALL_RECORD Record = Call(Service::CreateEvent);
  Record.EventType   = Type;
  Record.NotifyTpl   = NotifyTpl;
  Record.HasContext  = Context != nullptr;
  return Traced(Record, [&](FirmwareModel &Model) {
    return Model.Events().Create(Type, NotifyTpl, Notify, Context, nullptr, Event);
  });
}

EFI_STATUS EFIAPI ModelCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                     const VOID *Context, const EFI_GUID *Group, EFI_EVENT *Event) {
  CALL_RECORD Record = Call(Service::CreateEventEx);
  Record.EventType   = Type;
  Record.NotifyTpl   = NotifyTpl;
  Record.HasContext  = Context != nullptr;
  if (Group != nullptr) {
    Record.Guid = *Group;
  }
  return Traced(Record, [&](FirmwareModel &Model) {
    return Model.Events().Create(Type, NotifyTpl, Notify, const_cast<VOID *>(Context), Group,
                                 Event);
  });
}

EFI_STATUS EFIAPI ModelRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                              VOID **Registration) {
  CALL_RECORD Record = Call(Service::RegisterProtocolNotify);
  if (Protocol != nullptr) {
    Record.Guid = *Protocol;
  }
  return Traced(Record, [&](FirmwareModel &Model) {
    if (Protocol == nullptr || !Model.Events().IsLive(Event)) {
      return EFI_INVALID_PARAMETER;
    }
    return Model.Protocols().RegisterNotify(*Protocol, Event, Registration);
  });
}

EFI_STATUS EFIAPI ModelSignalEvent(EFI_EVENT Event) {
  return Traced(Call(Service::SignalEvent),
                [&](FirmwareModel &Model) { return Model.Events().Signal(Event); });
}

EFI_STATUS EFIAPI ModelCloseEvent(EFI_EVENT Event) {
  return Traced(Call(Service::CloseEvent), [&](FirmwareModel &Model) {
    const EFI_STATUS Status = Model.Events().Close(Event);
    if (!EFI_ERROR(Status)) {
      Model.Protocols().ForgetEvent(Event);
    }
    return Status;
  });
}

EFI_STATUS EFIAPI ModelLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                      VOID **Interface) {
  CALL_RECORD Record = Call(Service::LocateProtocol);
  if (Protocol != nullptr) {
    Record.Guid = *Protocol;
  }
  Record.HasContext = Registration != nullptr;
  return Traced(Record, [&](FirmwareModel &Model) {
    if (Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Model.Protocols().Locate(*Protocol, Registration, Interface);
  });
}

EFI_STATUS EFIAPI ModelGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  CALL_RECORD Record = Call(Service::GetVariable);
  if (Name != nullptr) {
    Record.VariableName = Name;
  }
  if (Guid != nullptr) {
    Record.Guid = *Guid;
  }
  Record.AttributesRequested = Attributes != nullptr;
  Record.Size                = DataSize != nullptr ? *DataSize : 0;
  return Traced(Record, [&](FirmwareModel &Model) {
    return Model.Variables().Get(Name, Guid, Attributes, DataSize, Data);
  });
}

EFI_STATUS EFIAPI ModelSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                   UINTN DataSize, const VOID *Data) {
  CALL_RECORD Record = Call(Service::SetVariable);
  if (Name != nullptr) {
    Record.VariableName = Name;
  }
  if (Guid != nullptr) {
    Record.Guid = *Guid;
  }
  Record.Attributes = Attributes;
  Record.Size       = DataSize;
  if (Data != nullptr) {
    Record.Data.assign(static_cast<const UINT8 *>(Data),
                       static_cast<const UINT8 *>(Data) + DataSize);
  }
  return Traced(Record, [&](FirmwareModel &Model) {
    if (Name != nullptr && Guid != nullptr) {
      const EFI_STATUS Policy =
          Model.VariablePolicies().Check(Name, *Guid, Attributes, DataSize, Data);
      if (EFI_ERROR(Policy)) {
        return Policy;
      }
    }
    return Model.Variables().Set(Name, Guid, Attributes, DataSize, Data);
  });
}

SMBIOS_TABLE_ENTRY_POINT *EFIAPI ModelGetEntryPoint() {
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint = nullptr;
  (void)Traced(Call(Service::SmbiosGetEntryPoint), [&](FirmwareModel &Model) {
    EntryPoint = Model.SmbiosEntryPoint();
    return EFI_SUCCESS;
  });
  return EntryPoint;
}

VOID EFIAPI GroupMemberNotify(EFI_EVENT, VOID *Context) {
  (*static_cast<std::function<VOID()> *>(Context))();
}

template <typename TABLE>
VOID SealHeader(TABLE *Table, UINT64 Signature) {
  Table->Hdr.Signature  = Signature;
  Table->Hdr.Revision   = (2 << 16) | 70;
  Table->Hdr.HeaderSize = sizeof(TABLE);
  Table->Hdr.CRC32      = 0;
  Table->Hdr.CRC32      = Crc32(Table, sizeof(TABLE));
}

}  // namespace

FirmwareModel::FirmwareModel(std::string DriverPath)
    : mImage(std::move(DriverPath)),
      mBootServices{
          .Hdr                                 = {},
          .RaiseTPL                            = Unimplemented<kRaiseTPL>,
          .RestoreTPL                          = Unimplemented<kRestoreTPL>,
          .AllocatePages                       = Unimplemented<kAllocatePages>,
          .FreePages                           = Unimplemented<kFreePages>,
          .GetMemoryMap                        = Unimplemented<kGetMemoryMap>,
          .AllocatePool                        = ModelAllocatePool,
          .FreePool                            = Unimplemented<kFreePool>,
          .CreateEvent                         = ModelCreateEvent,
          .SetTimer                            = Unimplemented<kSetTimer>,
          .WaitForEvent                        = Unimplemented<kWaitForEvent>,
          .SignalEvent                         = ModelSignalEvent,
          .CloseEvent                          = ModelCloseEvent,
          .CheckEvent                          = Unimplemented<kCheckEvent>,
          .InstallProtocolInterface            = Unimplemented<kInstallProtocolInterface>,
          .ReinstallProtocolInterface          = Unimplemented<kReinstallProtocolInterface>,
          .UninstallProtocolInterface          = Unimplemented<kUninstallProtocolInterface>,
          .HandleProtocol                      = Unimplemented<kHandleProtocol>,
          .Reserved                            = nullptr,
          .RegisterProtocolNotify              = ModelRegisterProtocolNotify,
          .LocateHandle                        = Unimplemented<kLocateHandle>,
          .LocateDevicePath                    = Unimplemented<kLocateDevicePath>,
          .InstallConfigurationTable           = Unimplemented<kInstallConfigurationTable>,
          .LoadImage                           = Unimplemented<kLoadImage>,
          .StartImage                          = Unimplemented<kStartImage>,
          .Exit                                = Unimplemented<kExit>,
          .UnloadImage                         = Unimplemented<kUnloadImage>,
          .ExitBootServices                    = Unimplemented<kExitBootServices>,
          .GetNextMonotonicCount               = Unimplemented<kGetNextMonotonicCount>,
          .Stall                               = Unimplemented<kStall>,
          .SetWatchdogTimer                    = Unimplemented<kSetWatchdogTimer>,
          .ConnectController                   = Unimplemented<kConnectController>,
          .DisconnectController                = Unimplemented<kDisconnectController>,
          .OpenProtocol                        = Unimplemented<kOpenProtocol>,
          .CloseProtocol                       = Unimplemented<kCloseProtocol>,
          .OpenProtocolInformation             = Unimplemented<kOpenProtocolInformation>,
          .ProtocolsPerHandle                  = Unimplemented<kProtocolsPerHandle>,
          .LocateHandleBuffer                  = Unimplemented<kLocateHandleBuffer>,
          .LocateProtocol                      = ModelLocateProtocol,
          .InstallMultipleProtocolInterfaces   = InstallMultipleProtocolInterfacesStub,
          .UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesStub,
          .CalculateCrc32                      = Unimplemented<kCalculateCrc32>,
          .CopyMem                             = Unimplemented<kCopyMem>,
          .SetMem                              = Unimplemented<kSetMem>,
          .CreateEventEx                       = ModelCreateEventEx,
      },
      mRuntimeServices{
          .Hdr                       = {},
          .GetTime                   = Unimplemented<kGetTime>,
          .SetTime                   = Unimplemented<kSetTime>,
          .GetWakeupTime             = Unimplemented<kGetWakeupTime>,
          .SetWakeupTime             = Unimplemented<kSetWakeupTime>,
          .SetVirtualAddressMap      = Unimplemented<kSetVirtualAddressMap>,
          .ConvertPointer            = Unimplemented<kConvertPointer>,
          .GetVariable               = ModelGetVariable,
          .GetNextVariableName       = Unimplemented<kGetNextVariableName>,
          .SetVariable               = ModelSetVariable,
          .GetNextHighMonotonicCount = Unimplemented<kGetNextHighMonotonicCount>,
          .ResetSystem               = Unimplemented<kResetSystem>,
          .UpdateCapsule             = Unimplemented<kUpdateCapsule>,
          .QueryCapsuleCapabilities  = Unimplemented<kQueryCapsuleCapabilities>,
          .QueryVariableInfo         = Unimplemented<kQueryVariableInfo>,
      },
      mSmbiosProtocol{.GetEntryPoint = ModelGetEntryPoint},
      mSystemTable{} {
  if (gLiveModel != nullptr) {
    std::fprintf(stderr, "host model: only one firmware model may be live at a time\n");
    std::abort();
  }
  gLiveModel = this;
  SealHeader(&mBootServices, EFI_BOOT_SERVICES_SIGNATURE);
  SealHeader(&mRuntimeServices, EFI_RUNTIME_SERVICES_SIGNATURE);
  mSystemTable.FirmwareVendor   = const_cast<CHAR16 *>(u"FeatureSyncDxe host model");
  mSystemTable.FirmwareRevision = 1;
  mSystemTable.RuntimeServices  = &mRuntimeServices;
  mSystemTable.BootServices     = &mBootServices;
  SealHeader(&mSystemTable, EFI_SYSTEM_TABLE_SIGNATURE);
}

FirmwareModel::FirmwareModel(EFI_IMAGE_ENTRY_POINT LinkedEntry) : FirmwareModel(std::string()) {
  mLinkedEntry = LinkedEntry;
}

FirmwareModel::~FirmwareModel() {
  EndBoot();
  gLiveModel = nullptr;
}

FirmwareModel &FirmwareModel::Live() {
  if (gLiveModel == nullptr) {
    std::fprintf(stderr, "host model: a firmware service was called with no live model\n");
    std::abort();
  }
  return *gLiveModel;
}

std::string FirmwareModel::DefaultDriverPath() {
  if (const char *Path = std::getenv("FEATURESYNC_HOST_DRIVER")) {
    return Path;
  }
  return FEATURESYNC_HOST_DRIVER;
}

EFI_STATUS FirmwareModel::StartDriver() {
  if (mLinkedEntry != nullptr) {
    return mLinkedEntry(ImageHandle(), &mSystemTable);
  }
  EFI_IMAGE_ENTRY_POINT Entry  = mImage.Load();
  const EFI_STATUS      Status = Entry(ImageHandle(), &mSystemTable);
  if (EFI_ERROR(Status)) {
    // The DXE core frees a failed driver's image but closes none of its events.
    mDanglingEvents += mEvents.MarkDangling(mImage.Begin(), mImage.End());
    mImage.Unload();
  }
  return Status;
}

EFI_STATUS FirmwareModel::StartPlatformImage(EFI_IMAGE_ENTRY_POINT Entry) {
  mPlatformCalling        = true;
  const EFI_STATUS Status = Entry(ImageHandle(), &mSystemTable);
  mPlatformCalling        = false;
  return Status;
}

EFI_STATUS FirmwareModel::RuntimeSetVariable(const CHAR16 *Name, const EFI_GUID *Guid,
                                             UINT32 Attributes, UINTN DataSize, const VOID *Data) {
  if (Name != nullptr && Guid != nullptr) {
    const EFI_STATUS Policy = mPolicies.Check(Name, *Guid, Attributes, DataSize, Data);
    if (EFI_ERROR(Policy)) {
      return Policy;
    }
  }
  return mVariables.Set(Name, Guid, Attributes, DataSize, Data, true);
}

VOID FirmwareModel::EndBoot() {
  mEvents.Reset();
  mProtocols.Reset();
  for (const POOL_BLOCK &Block : mPool) {
    std::free(Block.Address);
  }
  mPool.clear();
  mGroupMembers.clear();
  mSmbiosEntryPoint = nullptr;
  // The next boot's firmware builds its configuration table afresh.
  mConfigurationTables.clear();
  mSystemTable.NumberOfTableEntries = 0;
  mSystemTable.ConfigurationTable   = nullptr;
  SealHeader(&mSystemTable, EFI_SYSTEM_TABLE_SIGNATURE);
  mDanglingEvents   = 0;
  if (mImage.IsLoaded()) {
    mImage.Unload();
  }
}

VOID FirmwareModel::Reboot() {
  EndBoot();
  if (mRegion) {
    mRegion->Reset();
  }
  mVariables.DropVolatile();
  mBoot++;
}

LegacyRegion &FirmwareModel::Region() {
  if (!mRegion) {
    mRegion = std::make_unique<LegacyRegion>();
  }
  return *mRegion;
}

EFI_STATUS FirmwareModel::InstallConfigurationTable(const EFI_GUID &Guid, VOID *Table) {
  auto Entry = mConfigurationTables.begin();
  while (Entry != mConfigurationTables.end() && !CompareGuid(Entry->VendorGuid, Guid)) {
    Entry++;
  }
  if (Table == nullptr && Entry == mConfigurationTables.end()) {
    return EFI_NOT_FOUND;
  }
  if (Table == nullptr) {
    mConfigurationTables.erase(Entry);
  } else if (Entry != mConfigurationTables.end()) {
    Entry->VendorTable = Table;
  } else {
    mConfigurationTables.push_back({Guid, Table});
  }
  // The table may move when it grows: the system table points at it anew,
  // and its header's CRC covers that.
  mSystemTable.NumberOfTableEntries = mConfigurationTables.size();
  mSystemTable.ConfigurationTable =
      mConfigurationTables.empty() ? nullptr : mConfigurationTables.data();
  SealHeader(&mSystemTable, EFI_SYSTEM_TABLE_SIGNATURE);
  mEvents.SignalGroup(Guid);
  return EFI_SUCCESS;
}

VOID FirmwareModel::PublishSmbios(SMBIOS_TABLE_ENTRY_POINT *EntryPoint) {
  mSmbiosEntryPoint = EntryPoint;
  (void)InstallConfigurationTable(gEfiSmbiosTableGuid, EntryPoint);
  InstallProtocol(gSmbiosTableProtocolGuid, &mSmbiosProtocol);
}

VOID FirmwareModel::SignalReadyToBoot() {
  mEvents.SignalGroup(gEfiEventReadyToBootGuid);
}

EFI_HANDLE FirmwareModel::InstallProtocol(const EFI_GUID &Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(mProtocols.Install(&Handle, Protocol, Interface))) {
    std::fprintf(stderr, "host model: installing a protocol on a new handle failed\n");
    std::abort();
  }
  return Handle;
}

EFI_EVENT FirmwareModel::JoinGroup(const EFI_GUID &Group, EFI_TPL Tpl,
                                   std::function<VOID()> Notify) {
  mGroupMembers.push_back(std::move(Notify));
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(mEvents.Create(EVT_NOTIFY_SIGNAL, Tpl, GroupMemberNotify, &mGroupMembers.back(),
                               &Group, &Event))) {
    std::fprintf(stderr, "host model: a group member could not be created\n");
    std::abort();
  }
  return Event;
}

EFI_STATUS FirmwareModel::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  // Types past EfiMaxMemoryType (15) are invalid unless in the OEM/OS ranges.
  if (Buffer == nullptr || (Type >= 15 && Type < 0x70000000)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Block = static_cast<UINT8 *>(std::malloc(Size == 0 ? 1 : Size));
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Pool memory is not zeroed by firmware; a pattern shows reliance on that.
  std::memset(Block, 0xAF, Size);
  mPool.push_back({Type, Size, Block});
  *Buffer = Block;
  return EFI_SUCCESS;
}

VOID FirmwareModel::FailCall(Service Which, unsigned Nth, EFI_STATUS Status) {
  FailCallWhere([Which](const CALL_RECORD &Call) { return Call.Which == Which; }, Nth, Status);
}

VOID FirmwareModel::FailCallWhere(CALL_PREDICATE Matches, unsigned Nth, EFI_STATUS Status) {
  mFaults.push_back({std::move(Matches), Nth, Status});
}

VOID FirmwareModel::DuringCall(Service Which, unsigned Nth, std::function<VOID()> Action) {
  DuringCallWhere([Which](const CALL_RECORD &Call) { return Call.Which == Which; }, Nth,
                  std::move(Action));
}

VOID FirmwareModel::DuringCallWhere(CALL_PREDICATE Matches, unsigned Nth,
                                    std::function<VOID()> Action) {
  mActions.push_back({std::move(Matches), Nth, std::move(Action)});
}

// A platform module's calls leave no trace and meet no fault.
constexpr UINTN UNTRACED_CALL = ~static_cast<UINTN>(0);

UINTN FirmwareModel::BeginCall(CALL_RECORD Record, std::optional<EFI_STATUS> *Fault) {
  if (mPlatformCalling) {
    return UNTRACED_CALL;
  }
  Record.Boot = mBoot;
  Record.Tpl  = mEvents.CurrentTpl();
  for (auto It = mFaults.begin(); It != mFaults.end();) {
    if (It->Matches(Record) && --It->Remaining == 0) {
      if (!*Fault) {
        *Fault = It->Status;
      }
      It = mFaults.erase(It);
    } else {
      ++It;
    }
  }
  if (mFailAnyCallIn != 0 && DriverCallCanFail(Record.Which) && --mFailAnyCallIn == 0 && !*Fault) {
    *Fault = InjectedFailure(Record.Which);
  }
  bool CutAfter = false;
  if (mDecide) {
    const std::optional<EFI_STATUS> Decided = mDecide(Record, &CutAfter);
    if (Decided && !*Fault) {
      *Fault = Decided;
    }
  }
  if (*Fault && !DriverCallCanFail(Record.Which)) {
    std::fprintf(stderr,
                 "host model: a fault was armed on %s, which the firmware never fails where the "
                 "driver calls it (bench/tables/DriverCalls.def)\n",
                 DriverCallName(Record.Which));
    std::abort();
  }
  Record.Injected = Fault->has_value();
  mTrace.push_back(std::move(Record));
  const UINTN Index = mTrace.size() - 1;
  if (CutAfter) {
    mCutAfterIndex = Index;
  }
  // Due actions leave the list before any runs: an action may call services itself.
  std::vector<std::function<VOID()>> Due;
  for (auto It = mActions.begin(); It != mActions.end();) {
    if (It->Matches(mTrace[Index]) && --It->Remaining == 0) {
      Due.push_back(std::move(It->Run));
      It = mActions.erase(It);
    } else {
      ++It;
    }
  }
  for (const auto &Run : Due) {
    Run();
  }
  return Index;
}

EFI_STATUS FirmwareModel::EndCall(UINTN Index, EFI_STATUS Status) {
  if (Index == UNTRACED_CALL) {
    return Status;
  }
  mTrace[Index].Status = Status;
  if (mCutPowerIn != 0 && (!mCutPowerKind || *mCutPowerKind == mTrace[Index].Which) &&
      --mCutPowerIn == 0) {
    mPowerLossStore = mVariables;
  }
  if (mCutAfterIndex == Index) {
    mPowerLossStore = mVariables;
    mCutAfterIndex.reset();
  }
  return Status;
}

VOID FirmwareModel::ClearFaults() {
  mFaults.clear();
  mActions.clear();
  mFailAnyCallIn = 0;
  mDecide        = nullptr;
  mCutAfterIndex.reset();
  mCutPowerIn = 0;
  mCutPowerKind.reset();
  mPowerLossStore.reset();
}

std::vector<CALL_RECORD> FirmwareModel::Calls(Service Which) const {
  std::vector<CALL_RECORD> Selected;
  for (const CALL_RECORD &Record : mTrace) {
    if (Record.Which == Which) {
      Selected.push_back(Record);
    }
  }
  return Selected;
}

}  // namespace HostModel
