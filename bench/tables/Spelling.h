// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  How the tables' names are compared when a row names another (a key its
  pair, a step a record constant, a plan a stage): plain character loops,
  so that they work at compile time and in firmware. Freestanding.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

/** True when the NUL-terminated A and B are the same text. **/
constexpr BOOLEAN SameText(const CHAR8 *A, const CHAR8 *B) {
  for (; *A != 0 && *A == *B; A++, B++) {
  }
  return *A == *B;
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
