// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's rules, call by call, as a machine would live through them,
// with the variables' semantics as the firmware gives them at boot time and
// at runtime, and what the platform and the operating system plant.
#include "bench/rules/BootRules.h"

#include "bench/tables/FreshSetup.h"
#include "bench/tables/OsPayloads.h"
#include "platform/FeatureSyncRecords.h"

namespace Oracle {

namespace {

constexpr UINT32 RUNTIME = EFI_VARIABLE_RUNTIME_ACCESS;

/** A boot-time write by the driver or the platform: refused for a variable of other attributes. **/
bool BootWrite(std::optional<VARIABLE> *Variable, UINT32 Attributes, std::vector<UINT8> Data) {
  if (*Variable && (*Variable)->Attributes != Attributes) {
    return false;
  }
  *Variable = VARIABLE{Attributes, std::move(Data)};
  return true;
}

/**
  A boot-time delete (no attributes, no data): refused for a variable with
  the time-based authenticated-write attribute, which only a signed write
  deletes. Returns whether nothing of the name is left.
**/
bool BootDelete(std::optional<VARIABLE> *Variable) {
  if (*Variable &&
      ((*Variable)->Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    return false;
  }
  Variable->reset();
  return true;
}

/** Whether the driver reads Setup whole (at most its record's size) with the byte at Offset. **/
bool SetupReadable(const std::optional<VARIABLE> &Setup, UINTN Offset) {
  return Setup && Setup->Data.size() <= SETUP_RECORD_SIZE && Setup->Data.size() > Offset;
}

/**
  Whether the driver writes Setup back as read: not with an authenticated-write
  or append attribute, with which the firmware would read its bytes as a
  signed descriptor or an append; such a write is taken as failed, unmade.
**/
bool SetupWritable(const std::optional<VARIABLE> &Setup) {
  return (Setup->Attributes & SETUP_UNWRITABLE_ATTRIBUTES) == 0;
}

/** Whether the state variable is the driver's record: one byte, NV|BS. **/
bool IsRecord(const std::optional<VARIABLE> &State) {
  return State && State->Data.size() == 1 && State->Attributes == FEATURE_STATE_VARIABLE_ATTRIBUTES;
}

/** A step's new value: its hex bytes, or for a Sign step the payload it names. **/
std::vector<UINT8> StepBytes(const OS_STEP &Step) {
  std::vector<UINT8> Bytes(OS_PAYLOAD_MAX);
  const INT32        Count = Step.Operation == OS_OPERATION::Sign
                                 ? StepPayload(Step, Bytes.data())
                                 : StepHexBytes(Step.Argument, Bytes.data(), Bytes.size());
  Bytes.resize(Count > 0 ? static_cast<size_t>(Count) : 0);
  return Bytes;
}

/**
  One step of the operating system's stage, at runtime, on Firmware: the
  firmware lets the OS reach only variables with runtime access, create
  them only with it, and change none with other attributes; a write of no
  bytes is a delete; an authenticated variable only its signer changes or
  deletes (the OS, whose time stamps rise), and only on a firmware built
  with them; with the policy module, no write of the state variable but a
  delete; the store's flash takes the OS's own writes unless only SMM may
  write it. Returns what the step came to, the variable read back after it.
**/
std::string OsStep(MACHINE_STATE *Machine, const FIRMWARE_FACTS &Firmware, bool *Reopened,
                   const OS_STEP &Step) {
  std::optional<VARIABLE> *Target = nullptr;
  switch (Step.Target) {
    case OS_TARGET::State: Target = &Machine->State; break;
    case OS_TARGET::Setup: Target = &Machine->Setup; break;
    case OS_TARGET::Filler:
    case OS_TARGET::Shadow:
    case OS_TARGET::Flash: break;
  }
  const bool Reachable = Target != nullptr && *Target && ((*Target)->Attributes & RUNTIME) != 0;
  const bool Hidden    = Target != nullptr && *Target && !Reachable;
  const bool Signed =
      Reachable && ((*Target)->Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
  std::vector<UINT8> Data;
  switch (Step.Operation) {
    case OS_OPERATION::Reopen: *Reopened = true; return "ok";
    case OS_OPERATION::Poke:
      return *Reopened ? "landed" : "dropped";  // a locked region drops the write
    case OS_OPERATION::Program:
      return Firmware.SmmOnlyFlash ? "dropped" : "landed";  // past every variable check
    case OS_OPERATION::FillStore: Machine->Filled = true; return "ok";  // until refused
    case OS_OPERATION::FreeStore:
      if (!Machine->Filled) {
        return "refused";  // nothing of its own to delete
      }
      Machine->Filled = false;
      return "ok";
    case OS_OPERATION::Delete:
      if (!Reachable || Signed) {
        return "refused";  // nothing to see, or only a signed write deletes it
      }
      Target->reset();
      return "ok";
    case OS_OPERATION::Sign:
      if (!Firmware.AuthenticatedVariables) {
        return "refused";  // the attribute itself
      }
      Data = StepBytes(Step);
      break;
    case OS_OPERATION::Append:
      if (!Reachable) {
        return "refused";  // nothing the operating system can see to append to
      }
      [[fallthrough]];
    case OS_OPERATION::Write: Data = StepBytes(Step); break;
    case OS_OPERATION::Fill:
      if (!Reachable) {
        return "refused";  // the operating system reads the variable first
      }
      Data.assign((*Target)->Data.size(), StepBytes(Step).at(0));
      break;
    case OS_OPERATION::Keep:
      if (!Reachable) {
        return "refused";
      }
      Data = (*Target)->Data;
      Data.resize(std::min<UINTN>(Data.size(), StepKeptLength(Step)));
      break;
  }
  const bool Deletes = Data.empty() && Step.Operation != OS_OPERATION::Append;
  if (Hidden || (Step.Attributes & RUNTIME) == 0 ||
      (*Target && (*Target)->Attributes != Step.Attributes) ||
      (Signed && Step.Operation != OS_OPERATION::Sign)) {
    return "refused";  // the OS may not create it without runtime access, nor change its attributes
  }
  if (Firmware.VariablePolicy && Step.Target == OS_TARGET::State && !Deletes) {
    return "refused";  // the policy: the driver's record alone, NV|BS
  }
  if (Deletes) {
    if (!*Target) {
      return "refused";  // nothing to delete
    }
    Target->reset();
    // A signed write of no new value is meant as a delete; a plain one of no bytes is not.
    return Step.Operation == OS_OPERATION::Sign ? "ok" : "differs";
  }
  if (Step.Operation == OS_OPERATION::Append) {
    Data.insert(Data.begin(), (*Target)->Data.begin(), (*Target)->Data.end());
  }
  *Target = VARIABLE{Step.Attributes, std::move(Data)};
  return "ok";
}

/** The plan's stage after a boot: its steps, in OsStages.def's order. **/
std::vector<std::string> RunOsStage(MACHINE_STATE *Machine, const FIRMWARE_FACTS &Firmware,
                                    OS_STAGE Stage) {
  std::vector<std::string> Results;
  bool                     Reopened = false;
  for (const OS_STEP &Step : OS_STEPS) {
    if (Step.Stage == Stage) {
      Results.push_back(OsStep(Machine, Firmware, &Reopened, Step));
    }
  }
  return Results;
}

// The platform's signature structure as it publishes it: capability bit set, state bit clear.
constexpr FEATURE_BITS PLATFORM_STRUCTURE{true, 1, 0};

/**
  What the platform plants for Input at the boot's start: the variables it
  writes, the 3.x table's changes, and where the input acts later instead,
  nothing here. Returns false when the platform cannot plant it: a 3.x
  table's input where the firmware publishes no 3.x table.
**/
bool PlantInput(MACHINE_STATE *Machine, PLATFORM_INPUT Input) {
  std::optional<VARIABLE> &Setup  = Machine->Setup;
  SMBIOS3_TABLE           &Table3 = Machine->Table3;
  switch (Input) {
    case PLATFORM_INPUT::StateTwo:
      (void)BootWrite(&Machine->State, FEATURE_STATE_VARIABLE_ATTRIBUTES, {2});
      return true;
    case PLATFORM_INPUT::StateTwoBytes:
      (void)BootWrite(&Machine->State, FEATURE_STATE_VARIABLE_ATTRIBUTES, {1, 1});
      return true;
    case PLATFORM_INPUT::PlantedState:
      (void)BootDelete(&Machine->State);
      (void)BootWrite(&Machine->State, PLANTED_STATE_ATTRIBUTES, {1});
      return true;
    case PLATFORM_INPUT::SetupFive:
    case PLATFORM_INPUT::SetupEnabled:
      if (Setup && Setup->Data.size() > SETUP_FEATURE_ENABLE_OFFSET) {
        Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] = Input == PLATFORM_INPUT::SetupFive ? 5 : 1;
      }
      return true;
    case PLATFORM_INPUT::SetupOptionSet:
      if (Setup && Setup->Data.size() > SETUP_STATE_OPTION_OFFSET) {
        Setup->Data[SETUP_STATE_OPTION_OFFSET] = 1;
      }
      return true;
    case PLATFORM_INPUT::SetupShort:
      if (Setup && Setup->Data.size() > SETUP_STATE_OPTION_OFFSET) {
        Setup->Data.resize(SETUP_STATE_OPTION_OFFSET);
      }
      return true;
    // The 2.x table's inputs leave the first signature structure the driver
    // finds the platform's own, published with its capability bit set and
    // its state bit clear.
    case PLATFORM_INPUT::TwoSignatures:
    case PLATFORM_INPUT::NearStart:
    case PLATFORM_INPUT::SignatureAtEnd:
    case PLATFORM_INPUT::SignatureWordEnd: return true;
    // The 3.x table's: no structure, one of its own with the capability
    // bit clear first, or an entry point that gives no table.
    case PLATFORM_INPUT::Smbios3NoSignature:
      Table3.Bits = {};
      return Table3.Published;
    case PLATFORM_INPUT::Smbios3OtherFirst:
      Table3.Bits = {true, 0, 0};
      return Table3.Published;
    case PLATFORM_INPUT::Smbios3Malformed:
      Table3.WellFormed = false;
      return Table3.Published;
    // The feature-state record's inputs act when the feature is made ready (RunBoot).
    case PLATFORM_INPUT::FlipInWrite:
    case PLATFORM_INPUT::OtherOnByte: return true;
  }
  return true;
}

/** A 3.x table's bit as the report shows it: -1 when there is no table or no structure in it. **/
int Bit3(const SMBIOS3_TABLE &Table3, int FEATURE_BITS::*Bit) {
  return Table3.Taken() && Table3.Bits.Signature ? Table3.Bits.*Bit : -1;
}

/** One run of one boot by the rules; returns false when the cut ended it. **/
bool RunBoot(MACHINE_STATE *Machine, const PLANNED_BOOT &Planned, unsigned Signals,
             RULE_CALLS *Calls, EXPECTED_BOOT *Expected) {
  BOOT_OUTCOME &Out        = Expected->Outcome;
  Out.StateStart           = OneByte(Machine->State);
  Out.StateStartAttributes = AttributesOf(Machine->State);
  Out.ReadyToBoot          = static_cast<int>(Signals);
  Out.CapBefore            = Machine->Table.Capability;
  Out.StateBitBefore       = Machine->Table.StateBit;
  Out.Cap3Before           = Bit3(Machine->Table3, &FEATURE_BITS::Capability);
  Out.StateBit3Before      = Bit3(Machine->Table3, &FEATURE_BITS::StateBit);
  const STARTUP Started    = StartUpRule(Machine, Calls);
  Out.Resident             = Started.Resident;
  Out.WroteSetup           = Started.WroteSetup;
  Expected->EntryStatus    = Started.EntryStatus;
  if (Started.Resident && Started.Armed && MakesFeatureReady(Planned.Letter)) {
    const UINT8 Byte = FeatureStateByte(Planned);
    // The platform may flip the record inside the driver's state write.
    const UINT8         After = HasInput(Planned, PLATFORM_INPUT::FlipInWrite) ? !Byte : Byte;
    const FEATURE_READY Ready = FeatureReadyRule(Machine, Calls, Byte, After);
    Out.Recorded              = Ready.Recorded;
    Out.StateSeen             = Ready.StateSeen;
  }
  for (unsigned Signal = 0; Started.Resident && Signal < Signals; Signal++) {
    const READY_TO_BOOT Run = ReadyToBootRule(Machine, Calls, Started.ClearCapability);
    Out.Unlocks += static_cast<int>(Run.Unlocks);
    Out.Locks += static_cast<int>(Run.Locks);
  }
  Out.CapAfter           = Machine->Table.Capability;
  Out.StateBitAfter      = Machine->Table.StateBit;
  Out.Cap3After          = Bit3(Machine->Table3, &FEATURE_BITS::Capability);
  Out.StateBit3After     = Bit3(Machine->Table3, &FEATURE_BITS::StateBit);
  Out.StateEnd           = OneByte(Machine->State);
  Out.StateEndAttributes = AttributesOf(Machine->State);
  Out.SetupEnable        = SetupByte(Machine->Setup, SETUP_FEATURE_ENABLE_OFFSET);
  Out.SetupOption        = SetupByte(Machine->Setup, SETUP_STATE_OPTION_OFFSET);
  Out.Calls              = static_cast<int>(Calls->Letters().size());
  Expected->Calls        = Calls->Counts();
  Expected->CallLetters  = Calls->Letters();
  return !Calls->Stopped();
}

}  // namespace

bool RULE_CALLS::Call(DRIVER_CALL Which, bool Join) {
  if (mItems.Ended) {
    return false;
  }
  mLetters += DriverCallLetter(Which);
  mCounts[Which]++;
  BOOLEAN    CutAfter = false;
  const bool Faulted  = BootRunCall(&mItems, Which, &CutAfter);
  return !Faulted && !(Join && mJoinFails);
}

CALL_ITEM_REFUSAL RULE_CALLS::End() {
  (void)EndBootRun(&mItems);
  return mItems.Refusal;
}

STARTUP StartUpRule(MACHINE_STATE *Machine, RULE_CALLS *Calls) {
  STARTUP Started;
  if (!Calls->Call(DRIVER_CALL::AllocatePool)) {
    Started.EntryStatus = EFI_OUT_OF_RESOURCES;  // whatever the allocation said
    return Started;                              // no context: nothing else is tried
  }
  Started.Allocated    = true;
  const bool SetupRead = Calls->Call(DRIVER_CALL::GetVariable) &&
                         SetupReadable(Machine->Setup, SETUP_FEATURE_ENABLE_OFFSET);
  const bool StateRead = Calls->Call(DRIVER_CALL::GetVariable) && IsRecord(Machine->State);
  bool       Fallback  = !SetupRead || !StateRead;
  if (!Fallback && Machine->State->Data[0] == 1) {
    // Written back even when the option already holds 1.
    Started.WroteSetup = SetupWritable(Machine->Setup);
    if (Started.WroteSetup && Calls->Call(DRIVER_CALL::SetVariable)) {
      Machine->Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] = 1;
    } else {
      Fallback = true;
    }
  }
  Started.ClearCapability =
      Fallback || Machine->Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] != 1 ? 1 : 0;
  const bool EventMade = Calls->Call(DRIVER_CALL::CreateEvent);
  Started.Armed        = EventMade && Calls->Call(DRIVER_CALL::RegisterProtocolNotify);
  if (!Calls->Call(DRIVER_CALL::CreateEventEx, true)) {
    if (EventMade) {
      (void)Calls->Call(DRIVER_CALL::CloseEvent);  // no notify into the unloaded image
    }
    Started.Armed       = false;
    Started.EntryStatus = InjectedFailure(DRIVER_CALL::CreateEventEx);
    return Started;
  }
  Started.Resident = true;
  return Started;
}

FEATURE_READY FeatureReadyRule(MACHINE_STATE *Machine, RULE_CALLS *Calls, UINT8 FeatureByte,
                               UINT8 ByteAfterWrite) {
  FEATURE_READY Ready;
  const UINT8   State = FeatureByte != 0 ? 1 : 0;
  if (!Calls->Call(DRIVER_CALL::LocateProtocol) || !Calls->Call(DRIVER_CALL::SetVariable)) {
    return Ready;
  }
  if (!BootWrite(&Machine->State, FEATURE_STATE_VARIABLE_ATTRIBUTES, {State})) {
    // Refused: a variable of that name with other attributes goes first.
    if (!Calls->Call(DRIVER_CALL::SetVariable) || !BootDelete(&Machine->State)) {
      return Ready;
    }
    if (!Calls->Call(DRIVER_CALL::SetVariable)) {
      return Ready;
    }
    (void)BootWrite(&Machine->State, FEATURE_STATE_VARIABLE_ATTRIBUTES, {State});
  }
  if (!Calls->Call(DRIVER_CALL::GetVariable) ||
      !SetupReadable(Machine->Setup, SETUP_STATE_OPTION_OFFSET)) {
    return Ready;
  }
  // The option follows the byte as it is now; a failed write still signals.
  if (ByteAfterWrite == 0 && Machine->Setup->Data[SETUP_STATE_OPTION_OFFSET] != 0 &&
      SetupWritable(Machine->Setup) && Calls->Call(DRIVER_CALL::SetVariable)) {
    Machine->Setup->Data[SETUP_STATE_OPTION_OFFSET] = 0;
  }
  if (!Calls->Call(DRIVER_CALL::CreateEventEx)) {
    return Ready;
  }
  if (Calls->Call(DRIVER_CALL::SignalEvent)) {
    Ready.Recorded  = true;
    Ready.StateSeen = OneByte(Machine->State);
  }
  (void)Calls->Call(DRIVER_CALL::CloseEvent);
  return Ready;
}

READY_TO_BOOT ReadyToBootRule(MACHINE_STATE *Machine, RULE_CALLS *Calls, UINT8 ClearCapability) {
  READY_TO_BOOT Run;
  if (!Calls->Call(DRIVER_CALL::LocateProtocol) || !Calls->Call(DRIVER_CALL::GetVariable) ||
      !IsRecord(Machine->State)) {
    return Run;  // without a recorded state nothing is patched
  }
  const UINT8 State = Machine->State->Data[0];
  if (!Calls->Call(DRIVER_CALL::SmbiosGetEntryPoint)) {
    return Run;  // no 2.x entry point: neither table is touched
  }
  // The tables to settle: each whose first structure still has its capability bit.
  const auto    Editable = [](const FEATURE_BITS &Bits) { return Bits.Signature && Bits.Capability; };
  FEATURE_BITS *Edited[2] = {};
  UINTN         Count     = 0;
  if (Editable(Machine->Table)) {
    Edited[Count++] = &Machine->Table;
  }
  if (Machine->Table3.Taken() && Editable(Machine->Table3.Bits)) {
    Edited[Count++] = &Machine->Table3.Bits;
  }
  if (Count == 0 || !Calls->Call(DRIVER_CALL::LocateProtocol)) {
    return Run;  // no structure, or every bit already clear: the region is left alone
  }
  Run.Unlocks++;
  const bool Unlocked = Calls->Call(DRIVER_CALL::LegacyRegionUnLock);
  for (UINTN Index = 0; Unlocked && Index < Count; Index++) {
    if (ClearCapability == 1) {
      Edited[Index]->Capability = 0;
    }
    if (State != 0) {
      Edited[Index]->StateBit = 1;
    }
  }
  Run.Locks++;
  (void)Calls->Call(DRIVER_CALL::LegacyRegionLock);  // locked even after a failed UnLock
  return Run;
}

std::vector<EXPECTED_BOOT> ExpectedBoots(const RULES_QUESTION &Question, CALL_ITEM_REFUSAL *Refusal,
                                         PLATFORM_INPUT_REFUSAL *InputRefusal) {
  CALL_ITEM_REFUSAL      Refused{};
  PLATFORM_INPUT_REFUSAL InputRefused{};
  const auto             Refuse = [&]() {
    if (Refusal != nullptr) {
      *Refusal = Refused;
    }
    if (InputRefusal != nullptr) {
      *InputRefusal = InputRefused;
    }
    return std::vector<EXPECTED_BOOT>{};
  };
  if (!CheckCallLists(Question.Faults.data(), static_cast<UINT32>(Question.Faults.size()),
                      Question.Cuts.data(), static_cast<UINT32>(Question.Cuts.size()),
                      Question.Plan.Length, &Refused)) {
    return Refuse();
  }
  MACHINE_STATE              Machine;
  std::vector<EXPECTED_BOOT> Boots;
  size_t                     NextCut = 0;
  for (UINT32 Index = 0; Index < Question.Plan.Length; Index++) {
    const PLANNED_BOOT &Planned = Question.Plan.Boots[Index];
    for (unsigned Cuts = 0;; Cuts++) {
      if (!Machine.Setup) {
        std::vector<UINT8> Setup(SETUP_RECORD_SIZE);
        FillFreshSetup(Setup.data());
        Machine.Setup = VARIABLE{FRESH_SETUP_ATTRIBUTES, std::move(Setup)};
      }
      // The platform publishes its tables afresh, then plants the boot's inputs.
      Machine.Table  = PLATFORM_STRUCTURE;
      Machine.Table3 = {Question.Firmware.Smbios3Table != 0, true, PLATFORM_STRUCTURE};
      ForEachInput(Planned, [&](PLATFORM_INPUT Input) {
        if (!PlantInput(&Machine, Input) && InputRefused.Boot == 0) {
          InputRefused = {Index + 1, Input};
        }
      });
      if (InputRefused.Boot != 0) {
        return Refuse();
      }
      RULE_CALLS    Calls(Index + 1, Question.Faults,
                       NextCut < Question.Cuts.size() ? &Question.Cuts[NextCut] : nullptr,
                          Planned.Letter == PLAN_LETTER::JoinFails);
      EXPECTED_BOOT Expected;
      const bool    Complete =
          RunBoot(&Machine, Planned, Question.Signals.at(Index), &Calls, &Expected);
      Refused = Calls.End();
      if (Refused.Error != CALL_ITEM_ERROR::None) {
        return Refuse();
      }
      if (!Complete) {
        NextCut++;  // the power went: the variables stay as written, the boot runs again
        continue;
      }
      Expected.Cuts    = Cuts;
      Expected.OsSteps = RunOsStage(&Machine, Question.Firmware, Planned.Stage);
      Boots.push_back(std::move(Expected));
      break;
    }
  }
  return Boots;
}

std::vector<EXPECTED_BOOT> ExpectedBoots(const std::string           &Plan,
                                         const std::vector<unsigned> &Signals,
                                         const FIRMWARE_FACTS        &Firmware,
                                         PLATFORM_INPUT_REFUSAL      *InputRefusal) {
  RULES_QUESTION Question;
  if (!ParseRunPlan(Plan.c_str(), &Question.Plan)) {
    return {};
  }
  Question.Signals  = Signals;
  Question.Firmware = Firmware;
  return ExpectedBoots(Question, nullptr, InputRefusal);
}

}  // namespace Oracle
