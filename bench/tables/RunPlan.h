// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The run plan (RunPlan.def, PlatformInputs.def, OsStages.def): its letters,
  the platform's inputs, the operating system's stages, and the one reader
  of a plan's text. Freestanding: the stand-in and the report application
  read their plan with this as the host does.
**/
#pragma once

#include "bench/tables/OsStages.h"

#define DEFAULT_PLAN(Plan) inline constexpr CHAR8 DEFAULT_RUN_PLAN[] = Plan;
#define MAX_PLAN_LENGTH(Length) constexpr UINTN RUN_PLAN_MAX = Length;
#define MAX_PLAN_TEXT(Length) constexpr UINTN RUN_PLAN_TEXT_MAX = Length;
#include "bench/tables/RunPlan.def"

// What the platform does about the feature on one boot.
enum class PLAN_LETTER : CHAR8 {
#define PLAN_LETTER(Letter, Name, Meaning) Name = Letter,
#include "bench/tables/RunPlan.def"
};

/**
  Whether the platform makes the feature ready on a boot of Letter: a switch
  over every letter of RunPlan.def, so that a row without its case does not
  compile. Both platforms and the rules' model read it.
**/
constexpr BOOLEAN MakesFeatureReady(PLAN_LETTER Letter) {
  switch (Letter) {
    case PLAN_LETTER::FeatureOn:
    case PLAN_LETTER::FeatureOff:
    case PLAN_LETTER::JoinFails: return true;  // though the driver, unloaded, sees none of it
    case PLAN_LETTER::NeverReady: break;
  }
  return false;
}

// What the platform plants at a boot's start; a boot's inputs are a bit set of these.
enum class PLATFORM_INPUT : UINT8 {
#define PLATFORM_INPUT(Text, Name, Meaning) Name,
#include "bench/tables/PlatformInputs.def"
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

/**
  Calls Act(Input) for each of Boot's inputs, in PlatformInputs.def's row
  order, the order every implementer applies them in. Each implementer's
  Act is a switch over every input with no default, so that a row without
  its case fails the build there.
**/
template <typename ACT>
constexpr VOID ForEachInput(const PLANNED_BOOT &Boot, ACT &&Act) {
#define PLATFORM_INPUT(Text, Name, Meaning)          \
  if (HasInput(Boot, PLATFORM_INPUT::Name)) {        \
    Act(PLATFORM_INPUT::Name);                       \
  }
#include "bench/tables/PlatformInputs.def"
}

// What an input plants, where more than one implementer needs the value:
// the attributes of the planted state variable, the operating system's own
// (it can create the name only with runtime access), and the feature-state
// byte that means on without being 1.
constexpr UINT32 PLANTED_STATE_ATTRIBUTES =
    FEATURE_STATE_VARIABLE_ATTRIBUTES | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT8 OTHER_ON_BYTE = 0x80;

/** The feature-state record's byte on Boot when the platform makes the feature ready. **/
constexpr UINT8 FeatureStateByte(const PLANNED_BOOT &Boot) {
  if (Boot.Letter == PLAN_LETTER::FeatureOff) {
    return 0;
  }
  return HasInput(Boot, PLATFORM_INPUT::OtherOnByte) ? OTHER_ON_BYTE : 1;
}

/** The input that the Length characters at Text name; returns false when none does. **/
constexpr BOOLEAN PlatformInputOfName(const CHAR8 *Text, UINTN Length, PLATFORM_INPUT *Input) {
#define PLATFORM_INPUT(Name, Kind, Meaning) \
  if (SpellsName(Text, Length, Name)) {     \
    *Input = PLATFORM_INPUT::Kind;          \
    return true;                            \
  }
#include "bench/tables/PlatformInputs.def"
  return false;
}

/** The stage that the Length characters at Text name; returns false when none does. **/
constexpr BOOLEAN OsStageOfName(const CHAR8 *Text, UINTN Length, OS_STAGE *Stage) {
#define OS_STAGE(Name, Kind, Meaning)   \
  if (SpellsName(Text, Length, Name)) { \
    *Stage = OS_STAGE::Kind;            \
    return true;                        \
  }
#include "bench/tables/OsStages.def"
  return false;
}

/** The input's name in a plan. **/
constexpr const CHAR8 *PlatformInputName(PLATFORM_INPUT Input) {
  switch (Input) {
#define PLATFORM_INPUT(Name, Kind, Meaning) \
  case PLATFORM_INPUT::Kind:                \
    return Name;
#include "bench/tables/PlatformInputs.def"
  }
  return "";
}

// An input a platform cannot plant: one of the 3.x table's on a platform
// that publishes no 3.x table. Boot 0: none refused.
struct PLATFORM_INPUT_REFUSAL {
  UINT32         Boot;
  PLATFORM_INPUT Input;
};
// Why, as the refusal's word says it.
inline constexpr CHAR8 NO_SMBIOS3_TABLE_WORD[] = "no-smbios3-table";

/** Writes the refusal as one word ("input:2:smbios3-malformed:no-smbios3-table"); returns its length. **/
constexpr UINTN FormatInputRefusal(const PLATFORM_INPUT_REFUSAL &Refusal, CHAR8 *Text, UINTN Size) {
  UINTN      Length = 0;
  const auto Put    = [&](const CHAR8 *Part) {
    for (; *Part != 0 && Length + 1 < Size; Part++) {
      Text[Length++] = *Part;
    }
  };
  CHAR8 Boot[3] = {};  // a plan has fewer than 100 boots
  Boot[0]       = static_cast<CHAR8>('0' + (Refusal.Boot >= 10 ? Refusal.Boot / 10 : Refusal.Boot));
  Boot[1]       = Refusal.Boot >= 10 ? static_cast<CHAR8>('0' + Refusal.Boot % 10) : 0;
  Put("input:");
  Put(Boot);
  Put(":");
  Put(PlatformInputName(Refusal.Input));
  Put(":");
  Put(NO_SMBIOS3_TABLE_WORD);
  Text[Length] = 0;
  return Length;
}
static_assert(RUN_PLAN_MAX < 100, "a refusal's boot has two digits at most");

/** True when Letter is one of the plan's letters. **/
constexpr BOOLEAN IsPlanLetter(CHAR8 Letter) {
  switch (Letter) {
#define PLAN_LETTER(Letter, Name, Meaning) case Letter:
#include "bench/tables/RunPlan.def"
    return true;
  }
  return false;
}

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

static_assert(IsRunPlan(DEFAULT_RUN_PLAN), "the default plan is a plan");
static_assert(IsRunPlan("[setup-five,near-start]1(plant-one)-0") && !IsRunPlan("1(plant-one") &&
                  !IsRunPlan("[setup-five") && !IsRunPlan("[setup-five]") && !IsRunPlan("2") &&
                  !IsRunPlan("") && !IsRunPlan("1(plant)") && !IsRunPlan("[]1"),
              "RunPlan.def's grammar");
