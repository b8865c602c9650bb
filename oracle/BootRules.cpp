// The driver's rules, call by call, as a machine would live through them,
// with the variables' semantics as the firmware gives them at boot time and
// at runtime, and what the platform and the operating system plant.
#include "oracle/BootRules.h"

#include <optional>

#include "oracle/BootReport.h"
#include "platform/FeatureSyncRecords.h"
#include "testplatform/FreshSetup.h"

namespace Oracle {

namespace {

constexpr UINT32 RUNTIME = EFI_VARIABLE_RUNTIME_ACCESS;

// What the machine keeps across boots, as the rules see it.
struct MACHINE {
  std::optional<VARIABLE> Setup, State;
};

/** A boot-time write by the driver or the platform: refused for a variable with other attributes.
 * **/
bool BootWrite(std::optional<VARIABLE> *Variable, UINT32 Attributes, std::vector<UINT8> Data) {
  if (*Variable && (*Variable)->Attributes != Attributes) {
    return false;
  }
  *Variable = VARIABLE{Attributes, std::move(Data)};
  return true;
}

/** The one-byte value of Variable, -1 when absent or of another size. **/
int OneByte(const std::optional<VARIABLE> &Variable) {
  return Variable && Variable->Data.size() == 1 ? Variable->Data[0] : -1;
}

/** Setup byte Offset, -1 when Setup does not reach it. **/
int SetupByte(const std::optional<VARIABLE> &Setup, UINTN Offset) {
  return Setup && Setup->Data.size() > Offset ? Setup->Data[Offset] : -1;
}

/** Whether the driver reads Setup whole with the byte at Offset in it: at most its record's size.
 * **/
bool SetupReadable(const std::optional<VARIABLE> &Setup, UINTN Offset) {
  return Setup && Setup->Data.size() <= SETUP_RECORD_SIZE && Setup->Data.size() > Offset;
}

/** Whether the state variable is the driver's record: one byte, NV|BS. **/
bool IsRecord(const std::optional<VARIABLE> &State) {
  return State && State->Data.size() == 1 && State->Attributes == FEATURE_STATE_VARIABLE_ATTRIBUTES;
}

/** The bytes of a hex argument ("0101"). **/
std::vector<UINT8> HexBytes(const char *Text) {
  std::vector<UINT8> Bytes;
  for (; Text[0] != 0 && Text[1] != 0; Text += 2) {
    Bytes.push_back(static_cast<UINT8>(std::stoul(std::string(Text, 2), nullptr, 16)));
  }
  return Bytes;
}

/**
  One step of the operating system's stage, at runtime: the firmware lets
  the OS reach only variables with runtime access, create them only with it,
  and change none with other attributes. Returns what the step came to.
**/
std::string OsStep(MACHINE *Machine, bool *Reopened, const char *Operation, const char *Target,
                   UINT32 Attributes, const char *Argument) {
  const std::string Op = Operation;
  if (std::string(Target) == "Shadow") {
    if (Op == "Reopen") {
      *Reopened = true;
      return "ok";
    }
    return *Reopened ? "landed" : "dropped";  // a locked region drops the write
  }
  std::optional<VARIABLE> &Variable =
      std::string(Target) == "State" ? Machine->State : Machine->Setup;
  const bool Reachable = Variable && (Variable->Attributes & RUNTIME) != 0;
  if (Variable && !Reachable) {
    return "refused";  // the OS does not see it, and may not write it
  }
  if (Op == "Delete") {
    if (!Reachable) {
      return "refused";
    }
    Variable.reset();
    return "ok";
  }
  std::vector<UINT8> Data;
  if (Op == "Write" || Op == "Append") {
    Data = HexBytes(Argument);
  } else if (Op == "Fill" || Op == "Keep") {
    if (!Reachable) {
      return "refused";
    }
    Data = Variable->Data;
    if (Op == "Fill") {
      Data.assign(Data.size(), HexBytes(Argument).at(0));
    } else {
      Data.resize(std::min<UINTN>(Data.size(), std::stoul(Argument)));
    }
  }
  if ((Attributes & RUNTIME) == 0 || (Variable && Variable->Attributes != Attributes)) {
    return "refused";
  }
  if (Op == "Append" && Variable) {
    Data.insert(Data.begin(), Variable->Data.begin(), Variable->Data.end());
  }
  Variable = VARIABLE{Attributes, std::move(Data)};
  return "ok";
}

/** The plan's stage after a boot: its steps, in OsStages.def's order. **/
std::vector<std::string> RunOsStage(MACHINE *Machine, OS_STAGE Stage) {
  std::vector<std::string> Results;
  bool                     Reopened = false;
#define OS_STAGE(Name, Kind, Meaning)
#define OS_TARGET(Target, Name, Guid)
#define STAGE_OPTION(Option, Name)
#define OS_STEP(StageKind, Operation, Target, Attributes, Argument)                           \
  if (Stage == OS_STAGE::StageKind) {                                                         \
    Results.push_back(OsStep(Machine, &Reopened, #Operation, #Target, Attributes, Argument)); \
  }
#include "oracle/OsStages.def"
#undef OS_STAGE
#undef OS_STEP
#undef OS_TARGET
#undef STAGE_OPTION
  return Results;
}

/** What the platform plants in the variables at the boot's start. **/
VOID PlantInputs(MACHINE *Machine, const PLANNED_BOOT &Planned) {
  if (HasInput(Planned, PLATFORM_INPUT::StateTwo)) {
    (void)BootWrite(&Machine->State, FEATURE_STATE_VARIABLE_ATTRIBUTES, {2});
  }
  if (HasInput(Planned, PLATFORM_INPUT::StateTwoBytes)) {
    (void)BootWrite(&Machine->State, FEATURE_STATE_VARIABLE_ATTRIBUTES, {1, 1});
  }
  if (HasInput(Planned, PLATFORM_INPUT::SetupFive) && Machine->Setup &&
      Machine->Setup->Data.size() > SETUP_FEATURE_ENABLE_OFFSET) {
    Machine->Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] = 5;
  }
  if (HasInput(Planned, PLATFORM_INPUT::SetupShort) && Machine->Setup &&
      Machine->Setup->Data.size() > SETUP_STATE_OPTION_OFFSET) {
    Machine->Setup->Data.resize(SETUP_STATE_OPTION_OFFSET);
  }
}

// One run of one boot by the rules: every call the driver makes, in order.
class RulesBoot {
 public:
  RulesBoot(MACHINE *Machine, const PLANNED_BOOT &Planned, unsigned Signals, BOOT_RUN_ITEMS *Items)
      : mMachine(*Machine), mPlanned(Planned), mSignals(Signals), mItems(*Items) {}

  /** Runs the boot; returns false when the cut ended it. **/
  bool Run() {
    mOut.StateStart           = OneByte(mMachine.State);
    mOut.StateStartAttributes = mMachine.State ? static_cast<int>(mMachine.State->Attributes) : 0;
    mOut.ReadyToBoot          = static_cast<int>(mSignals);
    mOut.CapBefore            = 1;
    StartUp();
    if (mOut.Resident == 1 && mArmed &&
        (mPlanned.Letter == PLAN_LETTER::FeatureOn || mPlanned.Letter == PLAN_LETTER::FeatureOff)) {
      FeatureReady(mPlanned.Letter == PLAN_LETTER::FeatureOn ? 1 : 0);
    }
    for (unsigned Signal = 0; mOut.Resident == 1 && Signal < mSignals; Signal++) {
      ReadyToBoot();
    }
    mOut.CapAfter           = mCapability;
    mOut.StateBitAfter      = mStateBit;
    mOut.StateEnd           = OneByte(mMachine.State);
    mOut.StateEndAttributes = mMachine.State ? static_cast<int>(mMachine.State->Attributes) : 0;
    mOut.Setup123           = SetupByte(mMachine.Setup, SETUP_FEATURE_ENABLE_OFFSET);
    mOut.Setup124           = SetupByte(mMachine.Setup, SETUP_STATE_OPTION_OFFSET);
    mOut.Calls              = static_cast<int>(mLetters.size());
    return !mStopped;
  }

  EXPECTED_BOOT Expected() const { return {mOut, mCalls, mLetters, {}, 0}; }

 private:
  /**
    The driver's next call, of Which: returns true when it succeeds, false
    when it fails (a fault item names it, or it is the plan's failing join)
    or comes after the cut, which is made right after its call returns.
  **/
  bool Call(DRIVER_CALL Which, bool Join = false) {
    if (mStopped) {
      return false;
    }
    mLetters += DriverCallLetter(Which);
    mCalls[Which]++;
    BOOLEAN    CutAfter = false;
    const bool Faulted  = BootRunCall(&mItems, Which, &CutAfter);
    mStopped            = CutAfter;
    return !Faulted && !(Join && mPlanned.Letter == PLAN_LETTER::JoinFails);
  }

  VOID StartUp() {
    if (!Call(DRIVER_CALL::AllocatePool)) {
      return;  // no context: the entry point fails before anything else
    }
    const bool SetupRead = Call(DRIVER_CALL::GetVariable) &&
                           SetupReadable(mMachine.Setup, SETUP_FEATURE_ENABLE_OFFSET);
    const bool StateRead = Call(DRIVER_CALL::GetVariable) && IsRecord(mMachine.State);
    bool       Fallback  = !SetupRead || !StateRead;
    if (!Fallback && mMachine.State->Data[0] == 1) {
      // Written back even when the option already holds 1.
      mOut.WroteSetup = 1;
      if (Call(DRIVER_CALL::SetVariable)) {
        mMachine.Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] = 1;
      } else {
        Fallback = true;
      }
    }
    mClearCapability     = Fallback || mMachine.Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] != 1;
    const bool EventMade = Call(DRIVER_CALL::CreateEvent);
    mArmed               = EventMade && Call(DRIVER_CALL::RegisterProtocolNotify);
    if (!Call(DRIVER_CALL::CreateEventEx, true)) {
      if (EventMade) {
        (void)Call(DRIVER_CALL::CloseEvent);  // no notify into the unloaded image
      }
      return;
    }
    mOut.Resident = 1;
  }

  VOID FeatureReady(UINT8 Byte) {
    if (!Call(DRIVER_CALL::LocateProtocol)) {
      return;
    }
    if (!Call(DRIVER_CALL::SetVariable)) {
      return;
    }
    if (!BootWrite(&mMachine.State, FEATURE_STATE_VARIABLE_ATTRIBUTES, {Byte})) {
      // Refused: a variable of that name with other attributes goes first.
      if (!Call(DRIVER_CALL::SetVariable)) {
        return;
      }
      mMachine.State.reset();
      if (!Call(DRIVER_CALL::SetVariable)) {
        return;
      }
      (void)BootWrite(&mMachine.State, FEATURE_STATE_VARIABLE_ATTRIBUTES, {Byte});
    }
    // The platform may change the byte inside that write; the option follows the byte as it is now.
    const UINT8 Now = HasInput(mPlanned, PLATFORM_INPUT::FlipInWrite) ? !Byte : Byte;
    if (!Call(DRIVER_CALL::GetVariable) ||
        !SetupReadable(mMachine.Setup, SETUP_STATE_OPTION_OFFSET)) {
      return;
    }
    if (Now == 0 && mMachine.Setup->Data[SETUP_STATE_OPTION_OFFSET] != 0 &&
        Call(DRIVER_CALL::SetVariable)) {
      mMachine.Setup->Data[SETUP_STATE_OPTION_OFFSET] = 0;  // a failed write still signals
    }
    if (!Call(DRIVER_CALL::CreateEventEx)) {
      return;
    }
    if (Call(DRIVER_CALL::SignalEvent)) {
      mOut.Recorded  = 1;
      mOut.StateSeen = OneByte(mMachine.State);
    }
    (void)Call(DRIVER_CALL::CloseEvent);
  }

  VOID ReadyToBoot() {
    if (!Call(DRIVER_CALL::LocateProtocol) || !Call(DRIVER_CALL::GetVariable) ||
        !IsRecord(mMachine.State)) {
      return;  // without a recorded state nothing is patched
    }
    const UINT8 State = mMachine.State->Data[0];
    if (!Call(DRIVER_CALL::SmbiosGetEntryPoint) || mCapability == 0 ||
        !Call(DRIVER_CALL::LocateProtocol)) {
      return;
    }
    mOut.Unlocks++;
    const bool Unlocked = Call(DRIVER_CALL::LegacyRegionUnLock);
    if (Unlocked && mClearCapability) {
      mCapability = 0;
    }
    if (Unlocked && State != 0) {
      mStateBit = 1;
    }
    mOut.Locks++;
    (void)Call(DRIVER_CALL::LegacyRegionLock);  // locked even after a failed UnLock
  }

  MACHINE           &mMachine;
  const PLANNED_BOOT mPlanned;
  const unsigned     mSignals;
  BOOT_RUN_ITEMS    &mItems;
  BOOT_OUTCOME       mOut;
  CALL_COUNTS        mCalls;
  std::string        mLetters;
  bool               mStopped = false, mArmed = false;
  bool               mClearCapability = true;
  int                mCapability = 1, mStateBit = 0;
};

}  // namespace

std::array<OUTCOME_FIELD, OUTCOME_FIELD_COUNT> OutcomeFields(const BOOT_OUTCOME &Outcome) {
  return {{
#define LINE_PROTOCOL(Name, Prefix, Meaning)
#define OUTCOME_KEY(Key, Field, Default, Meaning) {ReportKey::Key, Outcome.Field},
#define REPORT_KEY(Key, Group, Meaning)
#include "oracle/ReportLines.def"
#undef LINE_PROTOCOL
#undef OUTCOME_KEY
#undef REPORT_KEY
  }};
}

std::vector<EXPECTED_BOOT> ExpectedBoots(const RULES_QUESTION &Question,
                                         CALL_ITEM_REFUSAL    *Refusal) {
  CALL_ITEM_REFUSAL Refused{};
  const auto        Refuse = [&]() {
    if (Refusal != nullptr) {
      *Refusal = Refused;
    }
    return std::vector<EXPECTED_BOOT>{};
  };
  const auto FaultCount = static_cast<UINT32>(Question.Faults.size());
  const auto CutCount   = static_cast<UINT32>(Question.Cuts.size());
  if (!CheckCallLists(Question.Faults.data(), FaultCount, Question.Cuts.data(), CutCount,
                      Question.Plan.Length, &Refused)) {
    return Refuse();
  }
  MACHINE                    Machine;
  std::vector<EXPECTED_BOOT> Boots;
  UINT32                     NextCut = 0;
  for (UINT32 Index = 0; Index < Question.Plan.Length; Index++) {
    const PLANNED_BOOT &Planned = Question.Plan.Boots[Index];
    const UINT32        Number  = Index + 1;
    for (unsigned Cuts = 0;; Cuts++) {
      if (!Machine.Setup) {
        std::vector<UINT8> Setup(SETUP_RECORD_SIZE);
        FillFreshSetup(Setup.data());
        Machine.Setup = VARIABLE{FRESH_SETUP_ATTRIBUTES, std::move(Setup)};
      }
      PlantInputs(&Machine, Planned);
      BOOT_RUN_ITEMS Items{};
      StartBootRun(&Items, Number, Question.Faults.data(), FaultCount,
                   NextCut < CutCount ? &Question.Cuts[NextCut] : nullptr);
      RulesBoot  Boot(&Machine, Planned, Question.Signals.at(Index), &Items);
      const bool Complete = Boot.Run();
      if (Complete) {
        (void)EndBootRun(&Items);
      }
      if (Items.Refusal.Error != CALL_ITEM_ERROR::None) {
        Refused = Items.Refusal;
        return Refuse();
      }
      if (!Complete) {
        NextCut++;  // the power went: the variables stay as written, the boot runs again
        continue;
      }
      EXPECTED_BOOT Expected = Boot.Expected();
      Expected.Cuts          = Cuts;
      Expected.OsSteps       = RunOsStage(&Machine, Planned.Stage);
      Boots.push_back(std::move(Expected));
      break;
    }
  }
  return Boots;
}

std::vector<EXPECTED_BOOT> ExpectedBoots(const std::string           &Plan,
                                         const std::vector<unsigned> &Signals) {
  RULES_QUESTION Question;
  if (!ParseRunPlan(Plan.c_str(), &Question.Plan)) {
    return {};
  }
  Question.Signals = Signals;
  return ExpectedBoots(Question);
}

}  // namespace Oracle
