// SPDX-License-Identifier: BSD-2-Clause-Patent
// What other firmware components know this driver's interfaces by: the
// GUIDs in registry form, the variable names, and the record formats as
// literal numbers. Every other test takes these from the headers, so a slip
// in transcribing one would go unnoticed by all of them; this is the one
// place where they are restated on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/FeatureSyncDxe.h"
#include "platform/FeatureProtocols.h"
#include "platform/LegacyRegion2.h"
#include "platform/SmbiosTableProtocol.h"
#include "platform/UefiEventGroups.h"
#include "platform/VariablePolicy.h"

namespace {

std::string RegistryForm(const EFI_GUID &Guid) {
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

TEST(DeclarationsTest, GuidsMatchTheirRegistryForm) {
  const struct {
    const EFI_GUID &Guid;
    const char     *Registry;
  } Cases[] = {
      {gSetupVariableGuid, "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
      {gFeatureStateVariableGuid, "7B77FB8B-1E0D-4D7E-953F-3980A261E076"},
      {gEfiLegacyRegion2ProtocolGuid, "70101EAF-0085-440C-B356-8EE36FEF24F0"},
      {gEfiEventReadyToBootGuid, "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"},
      {gFeatureReadyProtocolGuid, "DBC9FD21-FAD8-45B0-9E78-27158867CC93"},
      {gFeatureStateProtocolGuid, "02F5DD2D-AD22-4AD0-8388-D1265EABDCB7"},
      {gSmbiosTableProtocolGuid, "5E90A50D-6955-4A49-9032-DA3812F8E8E5"},
      {gFeatureStateRecordedGroupGuid, "B441DF87-8D94-4811-85F7-0F9A7BF89D2A"},
      {gEfiSmbiosTableGuid, "EB9D2D31-2D88-11D3-9A16-0090273FC14D"},
      {gEfiSmbios3TableGuid, "F2FD1544-9794-4A2C-992E-E5BBCF20E394"},
      {gEdkiiVariablePolicyProtocolGuid, "81D1675C-86F6-48DF-BD95-9A6E4F0925C3"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(RegistryForm(Case.Guid), Case.Registry);
  }
}

TEST(DeclarationsTest, VariableNamesAreTheSystemsOwn) {
  EXPECT_EQ(std::u16string(SETUP_VARIABLE_NAME), u"Setup");
  EXPECT_EQ(std::u16string(FEATURE_STATE_VARIABLE_NAME), u"KivAdvancedSetupDataVar");
}

TEST(DeclarationsTest, RecordFormatsAreTheSystemsOwn) {
  // Setup: 1609 bytes, the feature enable at 123, the state-dependent option at 124.
  EXPECT_EQ(SETUP_RECORD_SIZE, 1609u);
  EXPECT_EQ(SETUP_FEATURE_ENABLE_OFFSET, 123u);
  EXPECT_EQ(SETUP_STATE_OPTION_OFFSET, 124u);
  // A Setup read with an authenticated-write (0x10, 0x20, 0x80) or append
  // (0x40) attribute is not written back.
  EXPECT_EQ(SETUP_UNWRITABLE_ATTRIBUTES, 0xF0u);
  // The state variable: NV | BS, one byte.
  EXPECT_EQ(FEATURE_STATE_VARIABLE_ATTRIBUTES, 3u);
  EXPECT_EQ(FEATURE_STATE_VARIABLE_SIZE, 1u);
  // The feature-state record: the state at byte 1119, its last.
  EXPECT_EQ(offsetof(FEATURE_STATE_PROTOCOL, FeatureState), 1119u);
  EXPECT_EQ(sizeof(FEATURE_STATE_PROTOCOL), 1120u);
  // The signature structure: "wZel", the capability dword 32 bytes before it
  // with bit 13, the state byte 20 bytes before it with bit 5.
  EXPECT_EQ(SIGNATURE_STRUCTURE_SIGNATURE[0], 0x77);
  EXPECT_EQ(SIGNATURE_STRUCTURE_SIGNATURE[1], 0x5A);
  EXPECT_EQ(SIGNATURE_STRUCTURE_SIGNATURE[2], 0x65);
  EXPECT_EQ(SIGNATURE_STRUCTURE_SIGNATURE[3], 0x6C);
  EXPECT_EQ(sizeof(SIGNATURE_STRUCTURE_SIGNATURE), 4u);
  EXPECT_EQ(CAPABILITY_DWORD_DISTANCE, 32u);
  EXPECT_EQ(CAPABILITY_BIT, 0x2000u);
  EXPECT_EQ(STATE_BYTE_DISTANCE, 20u);
  EXPECT_EQ(STATE_BIT, 0x20u);
  // The SMBIOS 3.x entry point's anchor.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(SMBIOS3_ANCHOR), sizeof(SMBIOS3_ANCHOR)),
            "_SM3_");
  // The driver's context block, which the tests read from the pool.
  EXPECT_EQ(sizeof(DRIVER_CONTEXT), 35u);
  EXPECT_EQ(offsetof(DRIVER_CONTEXT, ClearCapability), 1u);
}

}  // namespace
