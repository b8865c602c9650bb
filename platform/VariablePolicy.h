// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  EDK II's variable policy protocol, which the platform's variable driver
  provides, and the policy entry it registers: layout only, as the
  protocol's ABI lays them out. An entry is VARIABLE_POLICY_ENTRY, then (for
  the lock-on-state type only) the lock policy, then the variable's name as
  NUL-terminated CHAR16; Size covers all of it and the name ends the entry.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

inline constexpr EFI_GUID gEdkiiVariablePolicyProtocolGuid = {
    0x81D1675C, 0x86F6, 0x48DF, {0xBD, 0x95, 0x9A, 0x6E, 0x4F, 0x09, 0x25, 0xC3}};
// The protocol's revision with the five members below.
constexpr UINT64 EDKII_VARIABLE_POLICY_PROTOCOL_REVISION = 0x0000000000010000ULL;
// The only entry layout the policy engine takes.
constexpr UINT32 VARIABLE_POLICY_ENTRY_REVISION = 0x00010000;

// LockPolicyType: whether, and when, the variable stops taking writes.
constexpr UINT8 VARIABLE_POLICY_TYPE_NO_LOCK           = 0;
constexpr UINT8 VARIABLE_POLICY_TYPE_LOCK_NOW          = 1;
constexpr UINT8 VARIABLE_POLICY_TYPE_LOCK_ON_CREATE    = 2;
constexpr UINT8 VARIABLE_POLICY_TYPE_LOCK_ON_VAR_STATE = 3;

// Packed in the ABI; its natural layout has no padding either.
struct VARIABLE_POLICY_ENTRY {
  UINT32   Version;       // VARIABLE_POLICY_ENTRY_REVISION
  UINT16   Size;          // the whole entry, name included
  UINT16   OffsetToName;  // from the entry's start
  EFI_GUID Namespace;     // the variable's vendor GUID
  UINT32   MinSize;       // of a write's data (an append's own bytes); 0: no minimum
  UINT32   MaxSize;       // never 0; 0xFFFFFFFF: no maximum
  UINT32   AttributesMustHave;
  UINT32   AttributesCantHave;
  UINT8    LockPolicyType;
  UINT8    Padding[3];
};
static_assert(sizeof(VARIABLE_POLICY_ENTRY) == 44, "VARIABLE_POLICY_ENTRY size");
static_assert(offsetof(VARIABLE_POLICY_ENTRY, Size) == 4, "Size");
static_assert(offsetof(VARIABLE_POLICY_ENTRY, OffsetToName) == 6, "OffsetToName");
static_assert(offsetof(VARIABLE_POLICY_ENTRY, Namespace) == 8, "Namespace");
static_assert(offsetof(VARIABLE_POLICY_ENTRY, MinSize) == 24, "MinSize");
static_assert(offsetof(VARIABLE_POLICY_ENTRY, MaxSize) == 28, "MaxSize");
static_assert(offsetof(VARIABLE_POLICY_ENTRY, AttributesMustHave) == 32, "AttributesMustHave");
static_assert(offsetof(VARIABLE_POLICY_ENTRY, AttributesCantHave) == 36, "AttributesCantHave");
static_assert(offsetof(VARIABLE_POLICY_ENTRY, LockPolicyType) == 40, "LockPolicyType");
static_assert(offsetof(VARIABLE_POLICY_ENTRY, Padding) == 41, "Padding");

typedef EFI_STATUS(EFIAPI *DISABLE_VARIABLE_POLICY)();
typedef EFI_STATUS(EFIAPI *IS_VARIABLE_POLICY_ENABLED)(BOOLEAN *State);
typedef EFI_STATUS(EFIAPI *REGISTER_VARIABLE_POLICY)(const VARIABLE_POLICY_ENTRY *PolicyEntry);
typedef EFI_STATUS(EFIAPI *DUMP_VARIABLE_POLICY)(UINT8 *Policy, UINT32 *Size);
typedef EFI_STATUS(EFIAPI *LOCK_VARIABLE_POLICY)();

// The members take no This pointer: the engine is one per platform.
struct EDKII_VARIABLE_POLICY_PROTOCOL {
  UINT64                     Revision;
  DISABLE_VARIABLE_POLICY    DisableVariablePolicy;
  IS_VARIABLE_POLICY_ENABLED IsVariablePolicyEnabled;
  REGISTER_VARIABLE_POLICY   RegisterVariablePolicy;
  DUMP_VARIABLE_POLICY       DumpVariablePolicy;
  LOCK_VARIABLE_POLICY       LockVariablePolicy;
};
static_assert(sizeof(EDKII_VARIABLE_POLICY_PROTOCOL) == 48, "EDKII_VARIABLE_POLICY_PROTOCOL size");
static_assert(offsetof(EDKII_VARIABLE_POLICY_PROTOCOL, DisableVariablePolicy) == 8, "Disable slot");
static_assert(offsetof(EDKII_VARIABLE_POLICY_PROTOCOL, IsVariablePolicyEnabled) == 16,
              "IsEnabled slot");
static_assert(offsetof(EDKII_VARIABLE_POLICY_PROTOCOL, RegisterVariablePolicy) == 24,
              "Register slot");
static_assert(offsetof(EDKII_VARIABLE_POLICY_PROTOCOL, DumpVariablePolicy) == 32, "Dump slot");
static_assert(offsetof(EDKII_VARIABLE_POLICY_PROTOCOL, LockVariablePolicy) == 40, "Lock slot");
