// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The formats FeatureSyncDxe shares with the rest of the platform: the Setup
  record and its two options, the one-byte state variable, and the SMBIOS
  signature structure with its capability and state bits. Layout only: the
  driver and the firmware around it (platform stand-in, report, host model)
  all read these, and the tests pin each value independently.
**/
#pragma once

#include "platform/UefiRuntimeServices.h"

//
// The platform's Setup record. The driver carries every byte through and
// changes only the two options below.
//
inline constexpr CHAR16   SETUP_VARIABLE_NAME[] = u"Setup";
inline constexpr EFI_GUID gSetupVariableGuid    = {
       0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr UINTN SETUP_RECORD_SIZE           = 1609;
constexpr UINTN SETUP_FEATURE_ENABLE_OFFSET = 123;  // 1 means the feature is enabled
constexpr UINTN SETUP_STATE_OPTION_OFFSET   = 124;  // only ever reset to zero
// Attributes with which a Setup record read cannot be written back as read:
// the firmware would take its bytes for a signed descriptor or an append.
constexpr UINT32 SETUP_UNWRITABLE_ATTRIBUTES =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_APPEND_WRITE | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
static_assert(SETUP_STATE_OPTION_OFFSET < SETUP_RECORD_SIZE, "options lie inside Setup");

//
// The driver's own one-byte record of the last feature state (0 off, 1 on).
//
inline constexpr CHAR16   FEATURE_STATE_VARIABLE_NAME[] = u"KivAdvancedSetupDataVar";
inline constexpr EFI_GUID gFeatureStateVariableGuid     = {
        0x7B77FB8B, 0x1E0D, 0x4D7E, {0x95, 0x3F, 0x39, 0x80, 0xA2, 0x61, 0xE0, 0x76}};
constexpr UINT32 FEATURE_STATE_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN FEATURE_STATE_VARIABLE_SIZE = 1;
static_assert(FEATURE_STATE_VARIABLE_SIZE == sizeof(UINT8), "the record is one UINT8");

//
// The SMBIOS signature structure is found by the four ASCII bytes "wZel";
// its fields are addressed backwards from the signature's first byte.
//
inline constexpr UINT8 SIGNATURE_STRUCTURE_SIGNATURE[4] = {'w', 'Z', 'e', 'l'};
constexpr UINTN        CAPABILITY_DWORD_DISTANCE        = 32;
constexpr UINT32       CAPABILITY_BIT                   = 0x2000;  // bit 13
constexpr UINTN        STATE_BYTE_DISTANCE              = 20;
constexpr UINT8        STATE_BIT                        = 0x20;  // bit 5
static_assert(CAPABILITY_DWORD_DISTANCE >= STATE_BYTE_DISTANCE,
              "a match whose capability dword lies in the table has its state byte there too");
