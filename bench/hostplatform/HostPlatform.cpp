// SPDX-License-Identifier: BSD-2-Clause-Patent
// One boot of the host platform.
#include "bench/hostplatform/HostPlatform.h"

#include "bench/fixtures/SignatureStructure.h"
#include "bench/fixtures/SmbiosEntryPoint.h"
#include "bench/hostplatform/SmbiosBuilder.h"
#include "bench/tables/FreshSetup.h"
#include "bench/tables/OsPayloads.h"
#include "bench/tables/ReferenceScan.h"
#include "bench/tables/ReferenceSmbios3.h"
#include "platform/FeatureSyncRecords.h"
#include "platform/UefiEventGroups.h"
#include "platform/VariablePolicy.h"

// FeatureSyncVariablePolicyDxe's entry point, linked in (variablepolicy/).
extern "C" EFI_STATUS EFIAPI VariablePolicyEntry(EFI_HANDLE ImageHandle,
                                                 EFI_SYSTEM_TABLE *SystemTable);

namespace HostModel {

namespace {

const std::u16string      kSetupName = SETUP_VARIABLE_NAME;
const std::u16string      kStateName = FEATURE_STATE_VARIABLE_NAME;
constexpr const EFI_GUID &kSetupGuid = gSetupVariableGuid;
constexpr const EFI_GUID &kStateGuid = gFeatureStateVariableGuid;

// The table starts the legacy region; the entry point sits at its end, clear
// of even the largest table.
constexpr UINT32 TABLE_ADDRESS       = 0xE0000;
constexpr UINT32 ENTRY_POINT_ADDRESS = 0xFFFC0;

}  // namespace

std::optional<Oracle::VARIABLE> Reported(const std::optional<STORED_VARIABLE> &Variable) {
  if (!Variable) {
    return std::nullopt;
  }
  return Oracle::VARIABLE{Variable->Attributes, Variable->Data};
}

std::vector<Oracle::INJECTED_FAULT> InjectedFaults(const FirmwareModel &Model, unsigned Boot) {
  std::vector<Oracle::INJECTED_FAULT> Faults;
  unsigned                            Position = 0;
  for (const CALL_RECORD &Call : Model.Trace()) {
    if (Call.Boot != Boot) {
      continue;
    }
    Position++;
    if (Call.Injected) {
      Faults.push_back({Call.Which, Call.Status, Position,
                        Call.Which == Service::CreateEventEx &&
                            CompareGuid(Call.Guid, gEfiEventReadyToBootGuid)});
    }
  }
  return Faults;
}

namespace {

// What a boot's inputs do to Setup, gathered so that Setup is read and
// written back once.
struct SETUP_EDITS {
  bool Any = false, Short = false;
  int  Enable = -1, Option = -1;  // the byte each option is set to; -1 left alone
};

/**
  The platform's writes for Input at the boot's start, boot-service calls of
  the variable services, and what it does to Setup (in *Edits); where the
  input acts later instead, nothing here.
**/
VOID PlantVariable(VariableStore &Variables, PLATFORM_INPUT Input, SETUP_EDITS *Edits) {
  const auto WriteState = [&Variables](UINT32 Attributes, std::vector<UINT8> Data) {
    (void)Variables.Set(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid, Attributes,
                        Data.size(), Data.empty() ? nullptr : Data.data());
  };
  switch (Input) {
    case PLATFORM_INPUT::StateTwo: WriteState(FEATURE_STATE_VARIABLE_ATTRIBUTES, {2}); return;
    case PLATFORM_INPUT::StateTwoBytes: WriteState(FEATURE_STATE_VARIABLE_ATTRIBUTES, {1, 1}); return;
    case PLATFORM_INPUT::PlantedState:
      WriteState(0, {});
      WriteState(PLANTED_STATE_ATTRIBUTES, {1});
      return;
    case PLATFORM_INPUT::SetupFive: Edits->Enable = 5; break;
    case PLATFORM_INPUT::SetupEnabled: Edits->Enable = 1; break;
    case PLATFORM_INPUT::SetupOptionSet: Edits->Option = 1; break;
    case PLATFORM_INPUT::SetupShort: Edits->Short = true; break;
    // Inputs of the tables (PublishTable) and of the feature-state record
    // (ArmFeatureReadyFaults, MakeFeatureReady).
    case PLATFORM_INPUT::TwoSignatures:
    case PLATFORM_INPUT::NearStart:
    case PLATFORM_INPUT::SignatureAtEnd:
    case PLATFORM_INPUT::SignatureWordEnd:
    case PLATFORM_INPUT::Smbios3NoSignature:
    case PLATFORM_INPUT::Smbios3OtherFirst:
    case PLATFORM_INPUT::Smbios3Malformed:
    case PLATFORM_INPUT::FlipInWrite:
    case PLATFORM_INPUT::OtherOnByte: return;
  }
  Edits->Any = true;
}

/** The platform's writes at the boot's start, in the inputs' order, then Setup's edits. **/
VOID PlantVariables(VariableStore &Variables, const PLANNED_BOOT &Planned) {
  SETUP_EDITS Edits;
  ForEachInput(Planned, [&](PLATFORM_INPUT Input) { PlantVariable(Variables, Input, &Edits); });
  // Setup is written back only for an input that edits it, as the stand-in
  // does: a rewrite with Setup's attributes is no plain write for an
  // authenticated Setup.
  std::optional<STORED_VARIABLE> Setup = Variables.Find(kSetupName, kSetupGuid);
  if (!Edits.Any || !Setup) {
    return;
  }
  std::vector<UINT8> &Data = Setup->Data;
  if (Edits.Enable >= 0 && Data.size() > SETUP_FEATURE_ENABLE_OFFSET) {
    Data[SETUP_FEATURE_ENABLE_OFFSET] = static_cast<UINT8>(Edits.Enable);
  }
  if (Edits.Option >= 0 && Data.size() > SETUP_STATE_OPTION_OFFSET) {
    Data[SETUP_STATE_OPTION_OFFSET] = static_cast<UINT8>(Edits.Option);
  }
  if (Edits.Short && Data.size() > SETUP_STATE_OPTION_OFFSET) {
    Data.resize(SETUP_STATE_OPTION_OFFSET);
  }
  (void)Variables.Set(SETUP_VARIABLE_NAME, &gSetupVariableGuid, Setup->Attributes, Data.size(),
                      Data.data());
}

bool IsSetupWrite(const CALL_RECORD &Call) {
  return Call.Which == Service::SetVariable && Call.VariableName == kSetupName;
}
bool IsUnLock(const CALL_RECORD &Call) {
  return Call.Which == Service::LegacyRegionUnLock;
}
bool IsLock(const CALL_RECORD &Call) {
  return Call.Which == Service::LegacyRegionLock;
}

}  // namespace

HostPlatform::HostPlatform(FirmwareModel &Model, const FIRMWARE_FACTS &Firmware)
    : mModel(Model), mFirmware(Firmware) {
  mModel.Variables().UseFirmware(
      {Firmware.AuthenticatedVariables != 0, Firmware.PhysicalPresence != 0});
}

Oracle::BOOT_REPORT HostPlatform::RunBoot(const PLANNED_BOOT &Planned,
                                          unsigned            ReadyToBootSignals) {
  Oracle::BOOT_REPORT Report;
  Report.Boot = mModel.Boot();
  // The machine's reset: the last boot's policies bound the OS's runtime after it.
  mModel.VariablePolicies().Reset();
  // The tables first: an input they cannot take refuses the boot before anything changes.
  const SMBIOS_TABLE_ENTRY_POINT *EntryPoint = PublishTable(Planned, &Report);
  if (EntryPoint == nullptr) {
    return Report;
  }
  PlantInputs(Planned);
  InstallPlatform(&Report.Outcome);

  Report.SetupAtStart   = Reported(mModel.Variables().Find(kSetupName, kSetupGuid));
  Report.StateAtStart   = Reported(mModel.Variables().Find(kStateName, kStateGuid));
  const UINTN StartMark = mModel.Trace().size();
  ArmStartFaults(Planned);
  Report.EntryStatus        = mModel.StartDriver();
  Report.Outcome.Resident   = mModel.DriverLoaded();
  Report.Outcome.WroteSetup = CallsSince(StartMark, IsSetupWrite) > 0;

  ArmFeatureReadyFaults(Planned);
  MakeFeatureReady(Planned);
  ReachReadyToBoot(*EntryPoint, ReadyToBootSignals, &Report);
  FillReport(&Report);
  mModel.Reboot();
  return Report;
}

VOID HostPlatform::PlantInputs(const PLANNED_BOOT &Planned) {
  VariableStore &Variables = mModel.Variables();
  if (!Variables.Find(kSetupName, kSetupGuid)) {
    std::vector<UINT8> Setup(SETUP_RECORD_SIZE);
    FillFreshSetup(Setup.data());
    Variables.Put(kSetupName, kSetupGuid, FRESH_SETUP_ATTRIBUTES, std::move(Setup));
  }
  PlantVariables(Variables, Planned);
}

const SMBIOS_TABLE_ENTRY_POINT *HostPlatform::PublishTable(const PLANNED_BOOT  &Planned,
                                                           Oracle::BOOT_REPORT *Report) {
  // What the boot's inputs plant in the tables; a 3.x table's input where
  // the firmware publishes no 3.x table is refused.
  bool NearStart = false, WordEnd = false, TwoSignatures = false, SignatureAtEnd = false;
  bool NoSignature3 = false, OtherFirst3 = false, Malformed3 = false;
  ForEachInput(Planned, [&](PLATFORM_INPUT Input) {
    const auto Plant3 = [&](bool *Plant) {
      *Plant = true;
      if (!mFirmware.Smbios3Table && Report->Refused.Boot == 0) {
        Report->Refused = {Report->Boot, Input};
      }
    };
    switch (Input) {
      case PLATFORM_INPUT::NearStart: NearStart = true; break;
      case PLATFORM_INPUT::SignatureWordEnd: WordEnd = true; break;
      case PLATFORM_INPUT::TwoSignatures: TwoSignatures = true; break;
      case PLATFORM_INPUT::SignatureAtEnd: SignatureAtEnd = true; break;
      case PLATFORM_INPUT::Smbios3NoSignature: Plant3(&NoSignature3); break;
      case PLATFORM_INPUT::Smbios3OtherFirst: Plant3(&OtherFirst3); break;
      case PLATFORM_INPUT::Smbios3Malformed: Plant3(&Malformed3); break;
      // Inputs of the variables (PlantInputs) and of the feature-state record.
      case PLATFORM_INPUT::StateTwo:
      case PLATFORM_INPUT::StateTwoBytes:
      case PLATFORM_INPUT::SetupFive:
      case PLATFORM_INPUT::SetupShort:
      case PLATFORM_INPUT::FlipInWrite:
      case PLATFORM_INPUT::PlantedState:
      case PLATFORM_INPUT::SetupEnabled:
      case PLATFORM_INPUT::SetupOptionSet:
      case PLATFORM_INPUT::OtherOnByte: break;
    }
  });
  if (Report->Refused.Boot != 0) {
    return nullptr;
  }
  // The firmware builds the SMBIOS tables afresh each boot, capability bit set.
  SmbiosBuilder Builder;
  if (NearStart) {
    UINT8 Near[NEAR_START_STRUCTURE_SIZE];
    BuildNearStartStructure(Near, 0xC900);
    Builder.Raw({Near, Near + sizeof(Near)});
  }
  if (WordEnd) {
    UINT8 Words[WORD_END_STRUCTURES_SIZE];
    BuildWordEndStructures(Words, 0xCA00);
    Builder.Raw({Words, Words + sizeof(Words)});
  }
  Builder.Structure(0, {0x01, 0x02, 0x00, 0xF0, 0x03, 0x00}, {"Vendor", "1.0"});
  if (mLargestTable) {
    Builder.FillTo(0xFFFF);
  }
  Builder.SignatureStructure(PLATFORM_CAPABILITY_DWORD, PLATFORM_STATE_BYTE, nullptr,
                             mSignatureStrings);
  if (TwoSignatures) {
    Builder.SignatureStructure(PLATFORM_CAPABILITY_DWORD, PLATFORM_STATE_BYTE, nullptr,
                               mSignatureStrings);
  }
  Builder.End();
  int Length = -1;
  if (SignatureAtEnd) {
    // Cut short after the first signature: its last byte the table's last.
    const INT32 First = ReferenceScan(Builder.Table().data(), Builder.Table().size());
    Length = First < 0 ? -1 : First + static_cast<int>(sizeof(SIGNATURE_STRUCTURE_SIGNATURE));
  }
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint =
      Builder.Write(mModel.Region(), TABLE_ADDRESS, ENTRY_POINT_ADDRESS, Length);
  mModel.PublishSmbios(EntryPoint);
  if (mFirmware.Smbios3Table) {
    // The 3.x entry point's own copy of the platform's structures (the 2.x
    // table's inputs are not in it), with the 3.x table's inputs.
    SmbiosBuilder Builder3;
    if (OtherFirst3) {
      Builder3.SignatureStructure(PLATFORM_CAPABILITY_DWORD & ~CAPABILITY_BIT, PLATFORM_STATE_BYTE,
                                  nullptr, mSignatureStrings);
    }
    Builder3.Structure(0, {0x01, 0x02, 0x00, 0xF0, 0x03, 0x00}, {"Vendor", "1.0"});
    if (mLargestTable) {
      Builder3.FillTo(0xFFFF);
    }
    if (!NoSignature3) {
      Builder3.SignatureStructure(PLATFORM_CAPABILITY_DWORD, PLATFORM_STATE_BYTE, nullptr,
                                  mSignatureStrings);
    }
    Builder3.End();
    mTable3      = Builder3.Table();
    mEntryPoint3 = Builder3.EntryPoint3(reinterpret_cast<UINTN>(mTable3.data()));
    if (Malformed3) {
      SpoilSmbios3Anchor(reinterpret_cast<UINT8 *>(&mEntryPoint3));
    }
    mModel.PublishSmbios3(&mEntryPoint3);
  }
  return EntryPoint;
}

std::vector<UINT8> HostPlatform::PublishedTable3() const {
  REFERENCE_SMBIOS3_TABLE Table{};
  if (!ReferencePublishedSmbios3(mModel.SystemTable(), &Table)) {
    return {};
  }
  const auto *Bytes = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Table.Address));
  return {Bytes, Bytes + Table.Size};
}

VOID HostPlatform::InstallPlatform(Oracle::BOOT_OUTCOME *Out) {
  mModel.InstallProtocol(gEfiLegacyRegion2ProtocolGuid, mModel.Region().Protocol());
  mModel.InstallProtocol(gFeatureStateProtocolGuid, &mFeatureState);
  mModel.InstallProtocol(gEdkiiVariablePolicyProtocolGuid, mModel.VariablePolicies().Protocol());
  if (mFirmware.VariablePolicy) {
    // Dispatched before the driver, as from the image's DXE volume.
    (void)mModel.StartPlatformImage(VariablePolicyEntry);
  }
  VariableStore &Variables = mModel.Variables();
  mModel.JoinGroup(gFeatureStateRecordedGroupGuid, TPL_CALLBACK, [Out, &Variables] {
    Out->Recorded  = 1;
    Out->StateSeen = Oracle::OneByte(Reported(Variables.Find(kStateName, kStateGuid)));
  });
}

VOID HostPlatform::ArmStartFaults(const PLANNED_BOOT &Planned) {
  if (Planned.Letter == PLAN_LETTER::JoinFails) {
    // The join is picked by its group, wherever it comes among the driver's calls.
    mModel.FailCallWhere(
        [](const CALL_RECORD &Call) {
          return Call.Which == Service::CreateEventEx &&
                 CompareGuid(Call.Guid, gEfiEventReadyToBootGuid);
        },
        1, EFI_OUT_OF_RESOURCES);
  }
}

VOID HostPlatform::ArmFeatureReadyFaults(const PLANNED_BOOT &Planned) {
  if (HasInput(Planned, PLATFORM_INPUT::FlipInWrite)) {
    // The platform's record changes inside the driver's first state write.
    mModel.DuringCallWhere(
        [](const CALL_RECORD &Call) {
          return Call.Which == Service::SetVariable && Call.VariableName == kStateName;
        },
        1, [this] { mFeatureState.FeatureState = mFeatureState.FeatureState != 0 ? 0 : 1; });
  }
}

VOID HostPlatform::MakeFeatureReady(const PLANNED_BOOT &Planned) {
  // The platform makes the feature ready at end of DXE, when the variable
  // driver has begun to enforce its policies.
  mModel.EndOfDxe();
  if (MakesFeatureReady(Planned.Letter)) {
    mFeatureState.FeatureState = FeatureStateByte(Planned);
    mModel.InstallProtocol(gFeatureReadyProtocolGuid, &mFeatureReady);
  }
}

VOID HostPlatform::ReachReadyToBoot(const SMBIOS_TABLE_ENTRY_POINT &EntryPoint, unsigned Signals,
                                    Oracle::BOOT_REPORT *Report) {
  const UINT8 *Table = mModel.Region().At(EntryPoint.TableAddress);
  Report->TableBefore.assign(Table, Table + EntryPoint.TableLength);
  Report->Table3Before = PublishedTable3();
  const UINTN Mark     = mModel.Trace().size();
  for (unsigned Signal = 0; Signal < Signals; Signal++) {
    mModel.SignalReadyToBoot();
  }
  Report->Outcome.ReadyToBoot = static_cast<int>(Signals);
  Report->TableAfter.assign(Table, Table + EntryPoint.TableLength);
  Report->Table3After = PublishedTable3();
  Report->RegionLockedAtEnd = mModel.Region().Locked();
  Report->Outcome.Unlocks   = static_cast<int>(CallsSince(Mark, IsUnLock));
  Report->Outcome.Locks     = static_cast<int>(CallsSince(Mark, IsLock));
}

VOID HostPlatform::FillReport(Oracle::BOOT_REPORT *Report) const {
  for (const CALL_RECORD &Call : mModel.Trace()) {
    if (Call.Boot == Report->Boot) {
      Report->Calls[Call.Which]++;
      Report->CallLetters += DriverCallLetter(Call.Which);
      Report->Outcome.Calls++;
    }
  }
  Report->Faults     = InjectedFaults(mModel, Report->Boot);
  Report->StateAtEnd = Reported(mModel.Variables().Find(kStateName, kStateGuid));
  Report->SetupAtEnd = Reported(mModel.Variables().Find(kSetupName, kSetupGuid));
  Oracle::SummarizeVariablesAndTable(Report);
}

UINTN HostPlatform::CallsSince(UINTN Mark, bool (*Counted)(const CALL_RECORD &Call)) const {
  UINTN Count = 0;
  for (UINTN Index = Mark; Index < mModel.Trace().size(); Index++) {
    Count += Counted(mModel.Trace()[Index]) ? 1 : 0;
  }
  return Count;
}

namespace {

/** The variable as the operating system reads it at runtime; none when it cannot see it. **/
std::optional<STORED_VARIABLE> RuntimeRead(const VariableStore &Variables, const CHAR16 *Name,
                                           const EFI_GUID &Guid) {
  UINT32 Attributes = 0;
  UINTN  Size       = 0;
  if (Variables.Get(Name, &Guid, &Attributes, &Size, nullptr, true) == EFI_NOT_FOUND) {
    return std::nullopt;
  }
  STORED_VARIABLE Found{Attributes, std::vector<UINT8>(Size)};
  (void)Variables.Get(Name, &Guid, &Attributes, &Size, Found.Data.data(), true);
  return Found;
}

/** A filler variable's name: the target's, then Number. **/
std::u16string FillerName(UINTN Number) {
  std::u16string Name;
  for (const CHAR8 *Char = OsTargetText(OS_TARGET::Filler).Name; *Char != 0; Char++) {
    Name.push_back(static_cast<CHAR16>(*Char));
  }
  for (const char Digit : std::to_string(Number)) {
    Name.push_back(static_cast<CHAR16>(Digit));
  }
  return Name;
}

/**
  The operating system's key, one a process, made when first needed: every
  machine a process runs is the same OS's, and a key costs a fifth of a
  second, a hundred times a plan's run on the host model.
**/
const VariableSigner &OsSigner() {
  static const VariableSigner Signer("the operating system");
  return Signer;
}

/** Whether Name is a filler variable's. **/
bool IsFillerName(const std::u16string &Name) {
  const std::u16string Prefix = FillerName(0).substr(0, FillerName(0).size() - 1);
  return Name.size() > Prefix.size() && Name.compare(0, Prefix.size(), Prefix) == 0;
}

}  // namespace

std::string HostPlatform::RunOsStep(const OS_STEP &Step) {
  VariableStore           &Variables = mModel.Variables();
  LegacyRegion            &Region    = mModel.Region();
  const OS_TARGET_VARIABLE Target    = OsTargetVariable(Step.Target);
  // What the operating system finds of the variable first: one without runtime access it cannot.
  const std::optional<STORED_VARIABLE> Found =
      Target.Name != nullptr ? RuntimeRead(Variables, Target.Name, *Target.Guid) : std::nullopt;
  UINT32                  Attributes = Step.Attributes;
  UINT8                   Bytes[OS_PAYLOAD_MAX]{};
  UINT32                  Address = 0;
  std::vector<UINT8>      Data;
  std::optional<STORED_VARIABLE> Meant;  // what the step means the variable to be; none: absent
  switch (Step.Operation) {
    case OS_OPERATION::Reopen: Region.SetLocked(false); return "ok";
    case OS_OPERATION::Poke:
      if (Region.Locked()) {
        return "dropped";  // the chipset drops the write
      }
      (void)StepAddress(Step.Argument, &Address);
      *Region.At(Address) = 0xFF;
      return "landed";
    case OS_OPERATION::Program:
      // No flash here: the firmware's facts answer, as the rules' model
      // answers from them, a restatement kept on purpose (OsStages.def).
      return mFirmware.SmmOnlyFlash ? "dropped" : "landed";
    case OS_OPERATION::FillStore: return FillStore(Step);
    case OS_OPERATION::FreeStore: return FreeStore(Step);
    case OS_OPERATION::Delete:
      if (!Found) {
        return "refused";  // nothing the operating system can see to delete
      }
      Attributes = 0;  // as Linux deletes: no attributes, no data
      break;
    case OS_OPERATION::Write:
    case OS_OPERATION::Append: {
      const INT32 Count = StepHexBytes(Step.Argument, Bytes, sizeof(Bytes));
      Data.assign(Bytes, Bytes + (Count > 0 ? Count : 0));
      Meant = STORED_VARIABLE{Step.Attributes, Data};
      if (Step.Operation == OS_OPERATION::Append) {
        if (!Found) {
          return "refused";  // nothing to append to
        }
        Attributes |= EFI_VARIABLE_APPEND_WRITE;
        Meant->Data.insert(Meant->Data.begin(), Found->Data.begin(), Found->Data.end());
      }
      break;
    }
    case OS_OPERATION::Fill:
    case OS_OPERATION::Keep:
      if (!Found) {
        return "refused";
      }
      Data = Found->Data;
      if (Step.Operation == OS_OPERATION::Fill) {
        (void)StepHexBytes(Step.Argument, Bytes, sizeof(Bytes));
        Data.assign(Data.size(), Bytes[0]);
      } else {
        Data.resize(std::min<size_t>(Data.size(), StepKeptLength(Step)));
      }
      Meant = STORED_VARIABLE{Step.Attributes, Data};
      break;
    case OS_OPERATION::Sign: {
      const INT32              Count = StepPayload(Step, Bytes);
      const std::vector<UINT8> Payload(Bytes, Bytes + (Count > 0 ? Count : 0));
      Data = OsSigner().Sign(Target.Name, *Target.Guid, Step.Attributes,
                             VariableSigner::Time(++mOsClock), Payload);
      if (!Payload.empty()) {
        Meant = STORED_VARIABLE{Step.Attributes, Payload};
      }
      break;
    }
  }
  const EFI_STATUS Status =
      mModel.RuntimeSetVariable(Target.Name, Target.Guid, Attributes, Data.size(),
                                Data.empty() ? nullptr : Data.data());
  if (EFI_ERROR(Status)) {
    return "refused";
  }
  return RuntimeRead(Variables, Target.Name, *Target.Guid) == Meant ? "ok" : "differs";
}

std::string HostPlatform::FillStore(const OS_STEP &Step) {
  UINT32 First = 0, Last = 0;
  (void)StepSizes(Step.Argument, &First, &Last);
  const EFI_GUID Guid    = GuidOfText(OsTargetText(Step.Target).Guid);
  bool           AsMeant = true;
  UINTN          Number  = 0;
  for (UINT32 Size = First; Size >= Last; Size /= 2) {
    for (;;) {
      while (RuntimeRead(mModel.Variables(), FillerName(Number).c_str(), Guid)) {
        Number++;  // new variables only: the ones there stay
      }
      const std::u16string     Name = FillerName(Number);
      const std::vector<UINT8> Data(Size);
      if (EFI_ERROR(mModel.RuntimeSetVariable(Name.c_str(), &Guid, Step.Attributes, Data.size(),
                                              Data.data()))) {
        break;  // this size no longer fits
      }
      AsMeant &= RuntimeRead(mModel.Variables(), Name.c_str(), Guid) ==
                 STORED_VARIABLE{Step.Attributes, Data};
    }
  }
  return AsMeant ? "ok" : "differs";
}

std::string HostPlatform::FreeStore(const OS_STEP &Step) {
  const EFI_GUID Guid    = GuidOfText(OsTargetText(Step.Target).Guid);
  bool           Deleted = false, AsMeant = true;
  for (const std::u16string &Name : mModel.Variables().Names(Guid)) {
    if (!IsFillerName(Name) || !RuntimeRead(mModel.Variables(), Name.c_str(), Guid)) {
      continue;
    }
    Deleted |= !EFI_ERROR(mModel.RuntimeSetVariable(Name.c_str(), &Guid, 0, 0, nullptr));
    AsMeant &= !RuntimeRead(mModel.Variables(), Name.c_str(), Guid);
  }
  return !Deleted ? "refused" : AsMeant ? "ok" : "differs";
}

std::vector<std::string> HostPlatform::RunOsStage(OS_STAGE Stage) {
  std::vector<std::string> Results;
  for (const OS_STEP &Step : OS_STEPS) {
    if (Step.Stage == Stage) {
      Results.push_back(RunOsStep(Step));
    }
  }
  return Results;
}

}  // namespace HostModel
