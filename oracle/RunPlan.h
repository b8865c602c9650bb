/** @file
  The run plan's letters (RunPlan.def) and the checks on a plan.
  Freestanding: the stand-in reads its plan with these as the host does.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

// What the platform does about the feature on one boot.
enum class PLAN_LETTER : CHAR8 {
#define PLAN_LETTER(Letter, Name, Meaning) Name = Letter,
#define DEFAULT_PLAN(Plan)
#define MAX_PLAN_LENGTH(Length)
#include "oracle/RunPlan.def"
#undef PLAN_LETTER
#undef DEFAULT_PLAN
#undef MAX_PLAN_LENGTH
};

#define PLAN_LETTER(Letter, Name, Meaning)
#define DEFAULT_PLAN(Plan) inline constexpr CHAR8 DEFAULT_RUN_PLAN[] = Plan;
#define MAX_PLAN_LENGTH(Length) constexpr UINTN RUN_PLAN_MAX = Length;
#include "oracle/RunPlan.def"
#undef PLAN_LETTER
#undef DEFAULT_PLAN
#undef MAX_PLAN_LENGTH

/** True when Letter is one of the plan's letters. **/
constexpr BOOLEAN IsPlanLetter(CHAR8 Letter) {
  switch (Letter) {
#define PLAN_LETTER(Letter, Name, Meaning) case Letter:
#define DEFAULT_PLAN(Plan)
#define MAX_PLAN_LENGTH(Length)
#include "oracle/RunPlan.def"
#undef PLAN_LETTER
#undef DEFAULT_PLAN
#undef MAX_PLAN_LENGTH
    return true;
  }
  return false;
}

/** True when Plan (NUL-terminated) has 1 to RUN_PLAN_MAX letters, each a plan letter. **/
constexpr BOOLEAN IsRunPlan(const CHAR8 *Plan) {
  UINTN Length = 0;
  for (; Plan[Length] != 0; Length++) {
    if (Length == RUN_PLAN_MAX || !IsPlanLetter(Plan[Length])) {
      return false;
    }
  }
  return Length != 0;
}

static_assert(IsRunPlan(DEFAULT_RUN_PLAN), "the default plan is a plan");
