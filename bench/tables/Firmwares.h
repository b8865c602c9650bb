// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The firmware images' facts (Firmwares.def) as C++ reads them, and the
  lookup by the name a run gives. Freestanding.
**/
#pragma once

#include "bench/tables/Spelling.h"

// What one firmware image's variable driver answers.
struct FIRMWARE_FACTS {
  const CHAR8 *Name;
  BOOLEAN      AuthenticatedVariables;  // time-based authenticated writes checked, not refused
  BOOLEAN      PhysicalPresence;        // a bare descriptor deletes an authenticated variable
  BOOLEAN      VariablePolicy;          // the state variable's policy from end of DXE on
  BOOLEAN      Smbios3Table;            // an SMBIOS 3.x table published beside the 2.x one
  BOOLEAN      SmmOnlyFlash;            // the store's flash takes writes made in SMM only
};

inline constexpr FIRMWARE_FACTS FIRMWARE_ROWS[] = {
#define FIRMWARE(Text, AuthenticatedVariables, PhysicalPresence, VariablePolicy, Smbios3Table,     \
                 SmmOnlyFlash)                                                                     \
  {Text, AuthenticatedVariables != 0, PhysicalPresence != 0, VariablePolicy != 0, Smbios3Table != 0, \
   SmmOnlyFlash != 0},
#include "bench/tables/Firmwares.def"
};

// The firmware a run boots when it names none: Debian's image with the FFS files spliced in.
inline constexpr const CHAR8 *DEFAULT_FIRMWARE_NAME = FIRMWARE_ROWS[0].Name;

/** The facts of the firmware called Name into *Facts; returns false when there is none. **/
constexpr BOOLEAN FirmwareOfName(const CHAR8 *Name, FIRMWARE_FACTS *Facts) {
  for (const FIRMWARE_FACTS &Row : FIRMWARE_ROWS) {
    if (SameText(Row.Name, Name)) {
      *Facts = Row;
      return true;
    }
  }
  return false;
}

/** The default firmware's facts. **/
constexpr FIRMWARE_FACTS DefaultFirmware() { return FIRMWARE_ROWS[0]; }

static_assert(SameText(DEFAULT_FIRMWARE_NAME, "spliced"), "Firmwares.def starts with the default");
