// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host firmware model: a real EFI_SYSTEM_TABLE whose boot and runtime
// services behave as UEFI firmware does, over which tests load the driver
// and run its boots. One model is live at a time; a service the driver has
// no business calling aborts the run.
#pragma once

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "bench/hostmodel/CallTrace.h"
#include "bench/hostmodel/DriverImage.h"
#include "bench/hostmodel/EventDispatcher.h"
#include "bench/hostmodel/LegacyRegion.h"
#include "bench/hostmodel/ProtocolDatabase.h"
#include "bench/hostmodel/VariablePolicyEngine.h"
#include "bench/hostmodel/VariableStore.h"
#include "platform/SmbiosTableProtocol.h"
#include "platform/UefiSystemTable.h"

namespace HostModel {

/** Aborts the run: the driver called Service, which it has no business calling. **/
[[noreturn]] VOID NotProvided(const char *Service);

struct POOL_BLOCK {
  EFI_MEMORY_TYPE Type;
  UINTN           Size;
  UINT8          *Address;
};

class FirmwareModel {
 public:
  /** Builds the tables and becomes the live model; DriverPath is the host build of the driver. **/
  explicit FirmwareModel(std::string DriverPath = DefaultDriverPath());
  /**
    A model over a driver linked into this process (for fuzzing, and for the
    variable policy module, which keeps no globals). Its globals outlive a
    boot, so for the driver one such model serves the whole process, and a
    failed entry point cannot be unloaded.
  **/
  explicit FirmwareModel(EFI_IMAGE_ENTRY_POINT LinkedEntry);
  ~FirmwareModel();
  FirmwareModel(const FirmwareModel &)            = delete;
  FirmwareModel &operator=(const FirmwareModel &) = delete;

  /** The live model. Aborts when there is none. **/
  static FirmwareModel &Live();
  static std::string    DefaultDriverPath();

  EFI_SYSTEM_TABLE       *SystemTable() { return &mSystemTable; }
  const EFI_SYSTEM_TABLE *SystemTable() const { return &mSystemTable; }
  EFI_HANDLE        ImageHandle() { return &mImageHandleTag; }

  // --- The boot ---------------------------------------------------------------

  /**
    Loads a fresh driver instance and calls its entry point at TPL_APPLICATION.
    When the entry point fails the image is unloaded, as the DXE core does.
    Returns the entry point's status.
  **/
  EFI_STATUS StartDriver();
  /**
    Calls the entry point of a platform module linked into this process
    (one the firmware volume dispatches before the driver). Its calls are
    not the driver's: they are not traced, and no fault or cut touches them.
    Returns the entry point's status.
  **/
  EFI_STATUS StartPlatformImage(EFI_IMAGE_ENTRY_POINT Entry);
  /**
    End of DXE: from now on the variable driver enforces the registered
    policies, through the operating system's runtime after the boot.
  **/
  VOID EndOfDxe() { mPolicies.EndOfDxe(); }
  /** Ends this boot and starts the next over the same non-volatile variables. **/
  VOID     Reboot();
  unsigned Boot() const { return mBoot; }
  /** Signals EFI_EVENT_GROUP_READY_TO_BOOT from TPL_APPLICATION, as the boot manager does. **/
  VOID SignalReadyToBoot();
  /** Whether the driver image is still loaded (it is not after a failed entry point). **/
  bool DriverLoaded() const { return mImage.IsLoaded(); }
  /** Live events whose notify lies in an unloaded image. **/
  UINTN DanglingEventCount() const { return mDanglingEvents; }

  // --- The platform's side ----------------------------------------------------

  /** Installs Interface for Protocol on a new handle; notifies run as in firmware. **/
  EFI_HANDLE InstallProtocol(const EFI_GUID &Protocol, VOID *Interface);
  /** Adds a member to Group at Tpl whose notify calls Notify. Returns the event. **/
  EFI_EVENT JoinGroup(const EFI_GUID &Group, EFI_TPL Tpl, std::function<VOID()> Notify);

  /** The legacy BIOS region, mapped at E0000h on first use. Reset (zeroed, locked) by a reboot. **/
  LegacyRegion &Region();
  /**
    Adds, replaces or (Table NULL) removes the configuration table's entry of
    Guid, as the boot service InstallConfigurationTable does for the
    platform, and signals Guid's event group. Returns EFI_NOT_FOUND for the
    removal of an entry that is not there, else EFI_SUCCESS.
  **/
  EFI_STATUS InstallConfigurationTable(const EFI_GUID &Guid, VOID *Table);
  /**
    Installs SMBIOS_TABLE_PROTOCOL, whose GetEntryPoint returns EntryPoint,
    and publishes EntryPoint in the configuration table.
  **/
  VOID                      PublishSmbios(SMBIOS_TABLE_ENTRY_POINT *EntryPoint);
  SMBIOS_TABLE_ENTRY_POINT *SmbiosEntryPoint() const { return mSmbiosEntryPoint; }
  /** Publishes a 3.x entry point in the configuration table, as firmware does beside the 2.x one. **/
  VOID PublishSmbios3(SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint) {
    (void)InstallConfigurationTable(gEfiSmbios3TableGuid, EntryPoint);
  }

  EventDispatcher               &Events() { return mEvents; }
  ProtocolDatabase              &Protocols() { return mProtocols; }
  VariableStore                 &Variables() { return mVariables; }
  VariablePolicyEngine          &VariablePolicies() { return mPolicies; }
  /**
    SetVariable as the operating system calls it at runtime: the variable
    policies, then the store. Returns the service's status.
  **/
  EFI_STATUS RuntimeSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                UINTN DataSize, const VOID *Data);
  const std::vector<POOL_BLOCK> &Pool() const { return mPool; }

  // --- Faults and the trace ---------------------------------------------------

  /** Picks calls by what the driver passed: service, GUID, variable name. **/
  using CALL_PREDICATE = std::function<bool(const CALL_RECORD &)>;

  /** Makes the Nth call of Which from now (1 is the next one) fail with Status. **/
  VOID FailCall(Service Which, unsigned Nth, EFI_STATUS Status);
  /** Makes the Nth call from now that Matches picks fail with Status. **/
  VOID FailCallWhere(CALL_PREDICATE Matches, unsigned Nth, EFI_STATUS Status);
  /**
    Runs Action inside the Nth call of Which from now, before the service does
    its work, as the firmware's own code or a notify above the caller's TPL
    would run there.
  **/
  VOID DuringCall(Service Which, unsigned Nth, std::function<VOID()> Action);
  /** Runs Action inside the Nth call from now that Matches picks, as DuringCall does. **/
  VOID DuringCallWhere(CALL_PREDICATE Matches, unsigned Nth, std::function<VOID()> Action);
  /**
    Makes the Nth firmware call from now that can fail where the driver
    makes it (bench/tables/DriverCalls.def), of any service, fail with the status
    that service returns.
  **/
  VOID FailNthCall(unsigned Nth) { mFailAnyCallIn = Nth; }
  /**
    Asks Decide at each call from now whether it fails, and with which
    status, and whether the power is cut right after it returns (then
    PowerLossStore() hands out the store as it stood), as a run's fault and
    cut lists say.
  **/
  using CALL_DECISION =
      std::function<std::optional<EFI_STATUS>(const CALL_RECORD &, bool *CutAfter)>;
  VOID DecideCalls(CALL_DECISION Decide) { mDecide = std::move(Decide); }
  /**
    Cuts the power right after the Nth firmware call from now (of kind
    Which, when given): the variable store as it stood then is kept, and
    PowerLossStore() hands it out.
  **/
  VOID CutPowerAfterCall(unsigned Nth, std::optional<Service> Which = std::nullopt) {
    mCutPowerIn   = Nth;
    mCutPowerKind = Which;
  }
  std::optional<VariableStore> PowerLossStore() const { return mPowerLossStore; }
  /** Gives the machine the variable store it would find after power came back. **/
  VOID RestoreVariables(VariableStore Store) { mVariables = std::move(Store); }
  /** Forgets all armed faults, actions, decisions and any power cut. **/
  VOID ClearFaults();

  const std::vector<CALL_RECORD> &Trace() const { return mTrace; }
  VOID                            ClearTrace() { mTrace.clear(); }
  /** The recorded calls of one service, in order. **/
  std::vector<CALL_RECORD> Calls(Service Which) const;

  /**
    Records the start of a call. Returns its trace index; *Fault is set when
    an injected fault makes the call fail.
  **/
  UINTN BeginCall(CALL_RECORD Record, std::optional<EFI_STATUS> *Fault);
  /** Records a call's status and returns it. **/
  EFI_STATUS EndCall(UINTN Index, EFI_STATUS Status);

  // The services behind the tables.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);

 private:
  struct FAULT {
    CALL_PREDICATE Matches;
    unsigned       Remaining;
    EFI_STATUS     Status;
  };
  struct ACTION {
    CALL_PREDICATE        Matches;
    unsigned              Remaining;
    std::function<VOID()> Run;
  };

  VOID EndBoot();

  DriverImage                      mImage;
  EFI_IMAGE_ENTRY_POINT            mLinkedEntry = nullptr;
  EventDispatcher                  mEvents;
  ProtocolDatabase                 mProtocols{mEvents};
  VariableStore                    mVariables;
  VariablePolicyEngine             mPolicies;
  bool                             mPlatformCalling = false;
  std::vector<POOL_BLOCK>          mPool;
  std::vector<CALL_RECORD>         mTrace;
  std::list<FAULT>                 mFaults;
  std::list<ACTION>                mActions;
  unsigned                         mFailAnyCallIn = 0;
  CALL_DECISION                    mDecide;
  std::optional<UINTN>             mCutAfterIndex;  // the trace index of the call to cut after
  unsigned                         mCutPowerIn = 0;
  std::optional<Service>           mCutPowerKind;
  std::optional<VariableStore>     mPowerLossStore;
  std::list<std::function<VOID()>> mGroupMembers;
  std::unique_ptr<LegacyRegion>    mRegion;
  SMBIOS_TABLE_ENTRY_POINT        *mSmbiosEntryPoint = nullptr;
  std::vector<EFI_CONFIGURATION_TABLE> mConfigurationTables;  // what the system table points at
  unsigned                         mBoot             = 1;
  UINTN                            mDanglingEvents   = 0;
  UINT8                            mImageHandleTag   = 0;
  EFI_BOOT_SERVICES                mBootServices;
  EFI_RUNTIME_SERVICES             mRuntimeServices;
  SMBIOS_TABLE_PROTOCOL            mSmbiosProtocol;
  EFI_SYSTEM_TABLE                 mSystemTable;
};

}  // namespace HostModel
