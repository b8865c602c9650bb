// What must hold after every boot, whatever the firmware services did and
// whatever the variables and the table held: the driver never damages
// Setup, never stores a malformed state, edits nothing in the table but its
// two bits, and reports failure only as its start-up rules say.
#pragma once

#include <string>
#include <vector>

#include "hostmodel/HostPlatform.h"

namespace Invariants {

/** The entry status the start-up rules allow, given the faults injected in Boot. **/
EFI_STATUS ExpectedEntryStatus(const HostModel::FirmwareModel &Model, unsigned Boot);

/** Setup kept its length, attributes and every byte but 123 (only set to 1) and 124 (only reset).
 * **/
VOID CheckSetup(const std::optional<HostModel::VARIABLE> &Before,
                const std::optional<HostModel::VARIABLE> &After,
                std::vector<std::string>                 *Problems);

/** The state variable is absent, unchanged from Before, or one byte of 0 or 1 with attributes 3.
 * **/
VOID CheckState(const std::optional<HostModel::VARIABLE> &Before,
                const std::optional<HostModel::VARIABLE> &After,
                std::vector<std::string>                 *Problems);

/**
  The table changed at most in the capability bit (cleared) and state bit
  (set) of its first signature structure.
**/
VOID CheckTable(const std::vector<UINT8> &Before, const std::vector<UINT8> &After,
                std::vector<std::string> *Problems);

/**
  All of the above for one boot of the host platform, and the legacy region
  locked at its end, each UnLock followed by a Lock. Returns the problems found.
**/
std::vector<std::string> CheckBoot(const HostModel::FirmwareModel           &Model,
                                   const HostModel::BOOT_REPORT             &Report,
                                   const std::optional<HostModel::VARIABLE> &StateBefore);

}  // namespace Invariants
