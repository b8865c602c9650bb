/** @file
  The run plan (RunPlan.def, PlatformInputs.def, OsStages.def): its letters,
  the platform's inputs, the operating system's stages, and the one reader
  of a plan's text. Freestanding: the stand-in and the report application
  read their plan with this as the host does.
**/
#pragma once

#include "platform/FeatureSyncRecords.h"

// The default plan, the most boots and the longest plan text.
#define PLAN_LETTER(Letter, Name, Meaning)
#define DEFAULT_PLAN(Plan) inline constexpr CHAR8 DEFAULT_RUN_PLAN[] = Plan;
#define MAX_PLAN_LENGTH(Length) constexpr UINTN RUN_PLAN_MAX = Length;
#define MAX_PLAN_TEXT(Length) constexpr UINTN RUN_PLAN_TEXT_MAX = Length;
#include "oracle/RunPlan.def"
#undef PLAN_LETTER
#undef DEFAULT_PLAN
#undef MAX_PLAN_LENGTH
#undef MAX_PLAN_TEXT
#define DEFAULT_PLAN(Plan)
#define MAX_PLAN_LENGTH(Length)
#define MAX_PLAN_TEXT(Length)

// What the platform does about the feature on one boot.
enum class PLAN_LETTER : CHAR8 {
#define PLAN_LETTER(Letter, Name, Meaning) Name = Letter,
#include "oracle/RunPlan.def"
#undef PLAN_LETTER
};

// What the platform plants at a boot's start; a boot's inputs are a bit set of these.
enum class PLATFORM_INPUT : UINT8 {
#define PLATFORM_INPUT(Text, Name, Meaning) Name,
#include "oracle/PlatformInputs.def"
#undef PLATFORM_INPUT
};

// What the operating system does after a boot; NoStage for none.
enum class OS_STAGE : UINT8 {
  NoStage,
#define OS_STAGE(Text, Name, Meaning) Name,
#define OS_STEP(Stage, Operation, Target, Attributes, Argument)
#define OS_TARGET(Target, Name, Guid)
#define STAGE_OPTION(Option, Name)
#include "oracle/OsStages.def"
#undef OS_STAGE
#undef OS_STEP
#undef OS_TARGET
#undef STAGE_OPTION
};

// One boot of a plan.
struct PLANNED_BOOT {
  PLAN_LETTER Letter;
  UINT32      Inputs;  // a bit (1 << PLATFORM_INPUT) per input the platform plants first
  OS_STAGE    Stage;   // what the operating system does after the boot
};

struct RUN_PLAN {
  UINT32       Length;  // boots
  PLANNED_BOOT Boots[RUN_PLAN_MAX];
};

/** True when Boot's inputs include Input. **/
constexpr BOOLEAN HasInput(const PLANNED_BOOT &Boot, PLATFORM_INPUT Input) {
  return (Boot.Inputs >> static_cast<UINT32>(Input) & 1) != 0;
}

/** True when the Length characters at Text spell Name (NUL-terminated) and nothing more. **/
constexpr BOOLEAN SpellsName(const CHAR8 *Text, UINTN Length, const CHAR8 *Name) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Name[Index] != Text[Index]) {
      return false;
    }
  }
  return Name[Length] == 0;
}

/** The input that the Length characters at Text name; returns false when none does. **/
constexpr BOOLEAN PlatformInputOfName(const CHAR8 *Text, UINTN Length, PLATFORM_INPUT *Input) {
#define PLATFORM_INPUT(Name, Kind, Meaning) \
  if (SpellsName(Text, Length, Name)) {     \
    *Input = PLATFORM_INPUT::Kind;          \
    return true;                            \
  }
#include "oracle/PlatformInputs.def"
#undef PLATFORM_INPUT
  return false;
}

/** The stage that the Length characters at Text name; returns false when none does. **/
constexpr BOOLEAN OsStageOfName(const CHAR8 *Text, UINTN Length, OS_STAGE *Stage) {
#define OS_STAGE(Name, Kind, Meaning)   \
  if (SpellsName(Text, Length, Name)) { \
    *Stage = OS_STAGE::Kind;            \
    return true;                        \
  }
#define OS_STEP(Stage, Operation, Target, Attributes, Argument)
#define OS_TARGET(Target, Name, Guid)
#define STAGE_OPTION(Option, Name)
#include "oracle/OsStages.def"
#undef OS_STAGE
#undef OS_STEP
#undef OS_TARGET
#undef STAGE_OPTION
  return false;
}

/** The stage's name in a plan, "" for NoStage. **/
constexpr const CHAR8 *OsStageName(OS_STAGE Stage) {
  switch (Stage) {
#define OS_STAGE(Name, Kind, Meaning) \
  case OS_STAGE::Kind:                \
    return Name;
#define OS_STEP(Stage, Operation, Target, Attributes, Argument)
#define OS_TARGET(Target, Name, Guid)
#define STAGE_OPTION(Option, Name)
#include "oracle/OsStages.def"
#undef OS_STAGE
#undef OS_STEP
#undef OS_TARGET
#undef STAGE_OPTION
    case OS_STAGE::NoStage: break;
  }
  return "";
}

/** The input's name in a plan. **/
constexpr const CHAR8 *PlatformInputName(PLATFORM_INPUT Input) {
  switch (Input) {
#define PLATFORM_INPUT(Name, Kind, Meaning) \
  case PLATFORM_INPUT::Kind:                \
    return Name;
#include "oracle/PlatformInputs.def"
#undef PLATFORM_INPUT
  }
  return "";
}

/** True when Letter is one of the plan's letters. **/
constexpr BOOLEAN IsPlanLetter(CHAR8 Letter) {
  switch (Letter) {
#define PLAN_LETTER(Letter, Name, Meaning) case Letter:
#include "oracle/RunPlan.def"
#undef PLAN_LETTER
    return true;
  }
  return false;
}

#undef DEFAULT_PLAN
#undef MAX_PLAN_LENGTH
#undef MAX_PLAN_TEXT

/** The length of the name at Text: up to the first of Ends, or the text's end. **/
constexpr UINTN NameLength(const CHAR8 *Text, const CHAR8 *Ends) {
  UINTN Length = 0;
  for (; Text[Length] != 0; Length++) {
    for (const CHAR8 *End = Ends; *End != 0; End++) {
      if (Text[Length] == *End) {
        return Length;
      }
    }
  }
  return Length;
}

/**
  Reads Text (NUL-terminated) as a plan into *Plan. Returns false when it is
  not one: an unknown letter, input or stage, a bracket not closed, no boot,
  more than RUN_PLAN_MAX boots, or a text longer than RUN_PLAN_TEXT_MAX.
**/
constexpr BOOLEAN ParseRunPlan(const CHAR8 *Text, RUN_PLAN *Plan) {
  Plan->Length = 0;
  UINTN At     = 0;
  while (Text[At] != 0) {
    if (Plan->Length == RUN_PLAN_MAX) {
      return false;
    }
    PLANNED_BOOT Boot{PLAN_LETTER::NeverReady, 0, OS_STAGE::NoStage};
    if (Text[At] == '[') {
      do {
        At++;
        const UINTN    Length = NameLength(Text + At, ",]");
        PLATFORM_INPUT Input{};
        if (!PlatformInputOfName(Text + At, Length, &Input)) {
          return false;
        }
        Boot.Inputs |= 1u << static_cast<UINT32>(Input);
        At += Length;
      } while (Text[At] == ',');
      if (Text[At++] != ']') {
        return false;
      }
    }
    if (!IsPlanLetter(Text[At])) {
      return false;
    }
    Boot.Letter = static_cast<PLAN_LETTER>(Text[At++]);
    if (Text[At] == '(') {
      At++;
      const UINTN Length = NameLength(Text + At, ")");
      if (!OsStageOfName(Text + At, Length, &Boot.Stage) || Text[At + Length] != ')') {
        return false;
      }
      At += Length + 1;
    }
    Plan->Boots[Plan->Length++] = Boot;
    if (At > RUN_PLAN_TEXT_MAX) {
      return false;
    }
  }
  return Plan->Length != 0;
}

/** True when Text is a plan. **/
constexpr BOOLEAN IsRunPlan(const CHAR8 *Text) {
  RUN_PLAN Plan{};
  return ParseRunPlan(Text, &Plan);
}

// The kernel options of a stage's Linux start (OsStages.def).
#define OS_STAGE(Name, Kind, Meaning)
#define OS_STEP(Stage, Operation, Target, Attributes, Argument)
#define OS_TARGET(Target, Name, Guid)
#define STAGE_OPTION(Option, Name) inline constexpr CHAR8 Option##_KERNEL_OPTION[] = Name;
#include "oracle/OsStages.def"
#undef OS_STAGE
#undef OS_STEP
#undef OS_TARGET
#undef STAGE_OPTION

static_assert(IsRunPlan(DEFAULT_RUN_PLAN), "the default plan is a plan");
static_assert(IsRunPlan("[setup-five,near-start]1(plant-one)-0") && !IsRunPlan("1(plant-one") &&
                  !IsRunPlan("[setup-five") && !IsRunPlan("[setup-five]") && !IsRunPlan("2") &&
                  !IsRunPlan("") && !IsRunPlan("1(plant)") && !IsRunPlan("[]1"),
              "RunPlan.def's grammar");

/** The GUID that the registry-form Text (36 characters, lower or upper case) spells. **/
constexpr EFI_GUID GuidOfText(const CHAR8 *Text) {
  UINT8 Bytes[16]{};
  UINTN Count = 0;
  for (UINTN At = 0; Text[At] != 0 && Count < 32; At++) {
    const CHAR8 Char  = Text[At];
    const INT32 Digit = Char >= '0' && Char <= '9'   ? Char - '0'
                        : Char >= 'a' && Char <= 'f' ? Char - 'a' + 10
                        : Char >= 'A' && Char <= 'F' ? Char - 'A' + 10
                                                     : -1;
    if (Digit >= 0) {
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

/** True when the ASCII Name and the UCS-2 Known (Length characters with its NUL) are the same name.
 * **/
constexpr BOOLEAN SameName(const CHAR8 *Name, const CHAR16 *Known, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (static_cast<CHAR16>(Name[Index]) != Known[Index]) {
      return false;
    }
  }
  return true;
}

// The record formats' variables, as OsStages.def's targets name them.
struct OS_TARGET_VARIABLE {
  const CHAR16   *Name;
  UINTN           Length;  // characters, the NUL included
  const EFI_GUID *Guid;
};
inline constexpr OS_TARGET_VARIABLE OS_TARGET_State = {
    FEATURE_STATE_VARIABLE_NAME, sizeof(FEATURE_STATE_VARIABLE_NAME) / sizeof(CHAR16),
    &gFeatureStateVariableGuid};
inline constexpr OS_TARGET_VARIABLE OS_TARGET_Setup = {
    SETUP_VARIABLE_NAME, sizeof(SETUP_VARIABLE_NAME) / sizeof(CHAR16), &gSetupVariableGuid};

// The stages' targets (OsStages.def), restated there for the operating
// system's side, are the record formats' own variables.
#define OS_STAGE(Name, Kind, Meaning)
#define OS_STEP(Stage, Operation, Target, Attributes, Argument)
#define STAGE_OPTION(Option, Name)
#define OS_TARGET(Target, VariableName, VendorGuid)                                           \
  static_assert(SameName(VariableName, OS_TARGET_##Target.Name, OS_TARGET_##Target.Length) && \
                    CompareGuid(GuidOfText(VendorGuid), *OS_TARGET_##Target.Guid),            \
                "OsStages.def names " #Target " as FeatureSyncRecords.h does");
#include "oracle/OsStages.def"
#undef OS_STAGE
#undef OS_STEP
#undef STAGE_OPTION
#undef OS_TARGET
