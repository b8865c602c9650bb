// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The operating system's stages (OsStages.def) as C++ reads them: the
  stages, the operations and targets as enums that each side switches on
  with no default, the steps as one table, the targets' variables held
  against the record formats, and the kernel options. Freestanding: the
  report application starts Linux with these.
**/
#pragma once

#include "bench/tables/RecordConstants.h"

// What the operating system does after a boot; NoStage for none.
enum class OS_STAGE : UINT8 {
  NoStage,
#define OS_STAGE(Text, Name, Meaning) Name,
#include "bench/tables/OsStages.def"
};

// What one step does.
enum class OS_OPERATION : UINT8 {
#define OS_OPERATION(Name, Meaning) Name,
#include "bench/tables/OsStages.def"
};

// What a step acts on.
enum class OS_TARGET : UINT8 {
#define OS_TARGET(Target, VariableName, VendorGuid) Target,
#include "bench/tables/OsStages.def"
};

// One step of a stage, as OsStages.def's row gives it.
struct OS_STEP {
  OS_STAGE     Stage;
  OS_OPERATION Operation;
  OS_TARGET    Target;
  UINT32       Attributes;
  const CHAR8 *Argument;
};

// Every stage's steps, in the table's order.
inline constexpr OS_STEP OS_STEPS[] = {
#define OS_STEP(Stage, Operation, Target, Attributes, Argument) \
  {OS_STAGE::Stage, OS_OPERATION::Operation, OS_TARGET::Target, Attributes, Argument},
#include "bench/tables/OsStages.def"
};

/** The value of hex digit Char, or -1 when it is none. **/
constexpr INT32 HexDigit(CHAR8 Char) {
  return Char >= '0' && Char <= '9'   ? Char - '0'
         : Char >= 'a' && Char <= 'f' ? Char - 'a' + 10
         : Char >= 'A' && Char <= 'F' ? Char - 'A' + 10
                                      : -1;
}

/**
  The bytes a hex argument spells ("0101"), two digits each, into Bytes
  (room for Room). Returns how many, or -1 when it is not such an argument.
**/
constexpr INT32 StepHexBytes(const CHAR8 *Argument, UINT8 *Bytes, UINTN Room) {
  UINTN Count = 0;
  for (; Argument[0] != 0; Argument += 2) {
    if (Argument[1] == 0 || HexDigit(Argument[0]) < 0 || HexDigit(Argument[1]) < 0 ||
        Count == Room) {
      return -1;
    }
    Bytes[Count++] = static_cast<UINT8>(HexDigit(Argument[0]) << 4 | HexDigit(Argument[1]));
  }
  return static_cast<INT32>(Count);
}

/**
  The number a hex argument spells up to its end or the character Stop
  ("e0000"), into *Value; returns where it ended, nullptr when it is not one.
**/
constexpr const CHAR8 *HexNumber(const CHAR8 *Argument, UINT32 *Value, CHAR8 Stop = 0) {
  *Value = 0;
  if (*Argument == Stop) {
    return nullptr;
  }
  for (; *Argument != Stop && *Argument != 0; Argument++) {
    if (HexDigit(*Argument) < 0 || *Value > 0x0FFFFFFF) {
      return nullptr;
    }
    *Value = *Value << 4 | static_cast<UINT32>(HexDigit(*Argument));
  }
  return *Argument == Stop ? Argument : nullptr;
}

/** The address a hex argument spells ("e0000"); returns false when it is not one. **/
constexpr BOOLEAN StepAddress(const CHAR8 *Argument, UINT32 *Address) {
  return HexNumber(Argument, Address) != nullptr;
}

/**
  The sizes a FillStore argument spells ("8000-80": the first, then halves
  down to the last), into *First and *Last; returns false when it is not
  such an argument.
**/
constexpr BOOLEAN StepSizes(const CHAR8 *Argument, UINT32 *First, UINT32 *Last) {
  const CHAR8 *Dash = HexNumber(Argument, First, '-');
  return Dash != nullptr && HexNumber(Dash + 1, Last) != nullptr && *Last > 0 && *Last <= *First;
}

/**
  Whether Step's target and argument are what its operation takes: the
  shadow region for Poke and Reopen, a variable for the rest; an argument
  read as the operation says (OsStages.def).
**/
constexpr BOOLEAN StepReads(const OS_STEP &Step) {
  UINT8         Bytes[8]{};
  UINTN         Length = 0;
  UINT32        Address = 0, Last = 0;
  const BOOLEAN Filler   = Step.Target == OS_TARGET::Filler;
  const BOOLEAN Variable = Step.Target != OS_TARGET::Shadow && !Filler;
  switch (Step.Operation) {
    case OS_OPERATION::Write:
      return Variable && StepHexBytes(Step.Argument, Bytes, sizeof(Bytes)) >= 0;
    case OS_OPERATION::Append:
      return Variable && StepHexBytes(Step.Argument, Bytes, sizeof(Bytes)) > 0;
    case OS_OPERATION::Sign:
      // Hex bytes, none, or a payload's name (OsPayloads.h reads those).
      return Variable && (Step.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
    case OS_OPERATION::FillStore:
      return Filler && StepSizes(Step.Argument, &Address, &Last);
    case OS_OPERATION::FreeStore:
      return Filler && Step.Argument[0] == 0;
    case OS_OPERATION::Fill:
      return Variable && StepHexBytes(Step.Argument, Bytes, sizeof(Bytes)) == 1;
    case OS_OPERATION::Keep:
      return Variable && RecordConstantOfName(Step.Argument, &Length);
    case OS_OPERATION::Delete:
      return Variable && Step.Argument[0] == 0;
    case OS_OPERATION::Poke:
      return !Variable && !Filler && Step.Argument[0] != 0 && StepAddress(Step.Argument, &Address);
    case OS_OPERATION::Reopen:
      return !Variable && !Filler && Step.Argument[0] == 0;
  }
  return false;
}

/** True when every step reads as its operation says. **/
constexpr BOOLEAN EveryStepReads() {
  for (const OS_STEP &Step : OS_STEPS) {
    if (!StepReads(Step)) {
      return false;
    }
  }
  return true;
}
static_assert(EveryStepReads(),
              "OsStages.def: a step's target or argument is not what its operation takes (a Keep "
              "names a record constant of platform/FeatureSyncRecords.h)");

/** The record constant a Keep step names: how many bytes the variable keeps. **/
constexpr UINTN StepKeptLength(const OS_STEP &Step) {
  UINTN Length = 0;
  (void)RecordConstantOfName(Step.Argument, &Length);
  return Length;
}

/** The stage's name in a plan, "" for NoStage. **/
constexpr const CHAR8 *OsStageName(OS_STAGE Stage) {
  switch (Stage) {
#define OS_STAGE(Text, Name, Meaning) \
  case OS_STAGE::Name:                \
    return Text;
#include "bench/tables/OsStages.def"
    case OS_STAGE::NoStage: break;
  }
  return "";
}

// The targets' variables, as the record formats declare them; the filler
// variables and Shadow are none.
struct OS_TARGET_VARIABLE {
  const CHAR16   *Name;  // nullptr for a target that is no variable
  UINTN           Length;  // characters, the NUL included
  const EFI_GUID *Guid;
};

/** The variable Target names. **/
constexpr OS_TARGET_VARIABLE OsTargetVariable(OS_TARGET Target) {
  switch (Target) {
    case OS_TARGET::State:
      return {FEATURE_STATE_VARIABLE_NAME,
              sizeof(FEATURE_STATE_VARIABLE_NAME) / sizeof(CHAR16), &gFeatureStateVariableGuid};
    case OS_TARGET::Setup:
      return {SETUP_VARIABLE_NAME, sizeof(SETUP_VARIABLE_NAME) / sizeof(CHAR16),
              &gSetupVariableGuid};
    case OS_TARGET::Filler:
    case OS_TARGET::Shadow: break;
  }
  return {nullptr, 0, nullptr};
}

// A target's row: its name and vendor GUID as the operating system spells them.
struct OS_TARGET_TEXT {
  const CHAR8 *Name, *Guid;
};

/** Target's row of OsStages.def. **/
constexpr OS_TARGET_TEXT OsTargetText(OS_TARGET Target) {
  switch (Target) {
#define OS_TARGET(Target_, VariableName, VendorGuid) \
  case OS_TARGET::Target_:                           \
    return {VariableName, VendorGuid};
#include "bench/tables/OsStages.def"
  }
  return {"-", "-"};
}

/** The GUID that the registry-form Text (36 characters, lower or upper case) spells. **/
constexpr EFI_GUID GuidOfText(const CHAR8 *Text) {
  UINT8 Bytes[16]{};
  UINTN Count = 0;
  for (UINTN At = 0; Text[At] != 0 && Count < 32; At++) {
    if (const INT32 Digit = HexDigit(Text[At]); Digit >= 0) {
      Bytes[Count / 2] = static_cast<UINT8>(Bytes[Count / 2] << 4 | Digit);
      Count++;
    }
  }
  return {static_cast<UINT32>(Bytes[0]) << 24 | static_cast<UINT32>(Bytes[1]) << 16 |
              static_cast<UINT32>(Bytes[2]) << 8 | Bytes[3],
          static_cast<UINT16>(Bytes[4] << 8 | Bytes[5]),
          static_cast<UINT16>(Bytes[6] << 8 | Bytes[7]),
          {Bytes[8], Bytes[9], Bytes[10], Bytes[11], Bytes[12], Bytes[13], Bytes[14], Bytes[15]}};
}

/**
  True when the ASCII Name and Target's variable are the same variable; the
  shadow region is none ("-"), the filler variables are the operating
  system's own, a name and GUID of their own.
**/
constexpr BOOLEAN SameTargetVariable(OS_TARGET Target, const CHAR8 *Name, const CHAR8 *Guid) {
  const OS_TARGET_VARIABLE Variable = OsTargetVariable(Target);
  if (Target == OS_TARGET::Filler) {
    return !SameText(Name, "-") && !SameText(Guid, "-");
  }
  if (Variable.Name == nullptr) {
    return SameText(Name, "-") && SameText(Guid, "-");
  }
  for (UINTN Index = 0; Index < Variable.Length; Index++) {
    if (static_cast<CHAR16>(Name[Index]) != Variable.Name[Index]) {
      return false;
    }
  }
  return CompareGuid(GuidOfText(Guid), *Variable.Guid);
}

// The targets' rows, restated there for the operating system's side, name
// the record formats' own variables.
#define OS_TARGET(Target, VariableName, VendorGuid)                              \
  static_assert(SameTargetVariable(OS_TARGET::Target, VariableName, VendorGuid), \
                "OsStages.def names " #Target " as FeatureSyncRecords.h does");
#include "bench/tables/OsStages.def"

// The kernel options of a stage's Linux start.
#define STAGE_OPTION(Option, Name) inline constexpr CHAR8 Option##_KERNEL_OPTION[] = Name;
#include "bench/tables/OsStages.def"
