// SPDX-License-Identifier: BSD-2-Clause-Patent
// The feature-ready callback: recording the state, resetting the
// state-dependent option, and signalling the feature-recorded group.
#include <gtest/gtest.h>

#include "bench/tests/DriverFixture.h"
#include "platform/FeatureProtocols.h"

using namespace HostModel;
using Fixture::Bytes;

namespace {

constexpr UINTN OPTION = SETUP_STATE_OPTION_OFFSET;

class FeatureReadyFixture {
 protected:
  /** Starts the driver over Setup and joins the group with a member at each of two TPLs. **/
  void Start(std::optional<Bytes> Setup, UINT32 SetupAttributes = Fixture::SETUP_ATTRIBUTES) {
    if (Setup) {
      Fixture::PutSetup(Model, *Setup, SetupAttributes);
    }
    ASSERT_EQ(Model.StartDriver(), EFI_SUCCESS);
    Model.InstallProtocol(gFeatureStateProtocolGuid, &FeatureState);
    for (const EFI_TPL Tpl : {TPL_NOTIFY, TPL_CALLBACK}) {
      Model.JoinGroup(gFeatureStateRecordedGroupGuid, Tpl, [this, Tpl] {
        const auto State = Fixture::State(Model);
        Seen.push_back(
            {Tpl, State ? State->Data : Bytes{}, Model.Calls(Service::CloseEvent).size()});
      });
    }
  }
  /** Installs FEATURE_READY_PROTOCOL on a new handle, with State at byte 1119. **/
  void Ready(UINT8 State) {
    FeatureState.FeatureState = State;
    Model.InstallProtocol(gFeatureReadyProtocolGuid, &ReadyInterface);
  }

  struct SEEN {
    EFI_TPL Tpl;
    Bytes   State;         // the state variable when the member ran
    UINTN   ClosesBefore;  // CloseEvent calls made before it ran
  };
  FirmwareModel          Model;
  FEATURE_STATE_PROTOCOL FeatureState{};
  UINT8                  ReadyInterface = 0;
  std::vector<SEEN>      Seen;
};

struct RECORD_CASE {
  const char *Name;
  UINT8       FeatureByte;
  UINT8       Option;
  UINT8       ExpectState;
  bool        ExpectSetupWrite;
  UINT32      SetupAttributes = Fixture::SETUP_ATTRIBUTES;
  bool        DeleteShaped    = false;  // Setup's bytes read as a signed delete of Setup
};

void PrintTo(const RECORD_CASE &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class FeatureReadyTest : public FeatureReadyFixture,
                         public ::testing::TestWithParam<RECORD_CASE> {};

TEST_P(FeatureReadyTest, RecordsStateResetsOptionAndSignals) {
  const RECORD_CASE &Case  = GetParam();
  Bytes              Setup = Case.DeleteShaped
                                 ? Fixture::DeleteShapedSetup()
                                 : Fixture::SetupRecord({{OPTION, Case.Option}});
  Setup[OPTION]            = Case.Option;
  Start(Setup, Case.SetupAttributes);
  Ready(Case.FeatureByte);

  const auto StateWrites = Fixture::Writes(Model, FEATURE_STATE_VARIABLE_NAME);
  ASSERT_EQ(StateWrites.size(), 1u);
  EXPECT_TRUE(CompareGuid(StateWrites[0].Guid, gFeatureStateVariableGuid));
  EXPECT_EQ(StateWrites[0].Attributes, 3u);
  EXPECT_EQ(StateWrites[0].Data, Bytes{Case.ExpectState});
  EXPECT_EQ(StateWrites[0].Tpl, TPL_CALLBACK) << "the callback runs at TPL_CALLBACK";

  const auto SetupWrites = Fixture::Writes(Model, SETUP_VARIABLE_NAME);
  if (Case.ExpectSetupWrite) {
    ASSERT_EQ(SetupWrites.size(), 1u);
    Bytes Expected   = Setup;
    Expected[OPTION] = 0;
    EXPECT_EQ(SetupWrites[0].Data, Expected);
    EXPECT_EQ(SetupWrites[0].Attributes, Fixture::SETUP_ATTRIBUTES);
    EXPECT_EQ(Fixture::Setup(Model)->Data, Expected);
  } else {
    EXPECT_TRUE(SetupWrites.empty());
    ASSERT_TRUE(Fixture::Setup(Model)) << "Setup must stay";
    EXPECT_EQ(Fixture::Setup(Model)->Data, Setup);
    EXPECT_EQ(Fixture::Setup(Model)->Attributes, Case.SetupAttributes);
  }

  // Each member runs at its own TPL: the TPL_NOTIFY member inside
  // SignalEvent, before the event is closed; the TPL_CALLBACK member only
  // once the callback has returned, because the callback itself runs at
  // TPL_CALLBACK. Both see the state just written.
  const auto Creates = Model.Calls(Service::CreateEventEx);
  ASSERT_EQ(Creates.size(), 2u);
  EXPECT_TRUE(CompareGuid(Creates[1].Guid, gFeatureStateRecordedGroupGuid));
  EXPECT_EQ(Creates[1].NotifyTpl, TPL_NOTIFY);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].Tpl, TPL_NOTIFY);
  EXPECT_EQ(Seen[0].ClosesBefore, 0u);
  EXPECT_EQ(Seen[1].Tpl, TPL_CALLBACK);
  EXPECT_EQ(Seen[1].ClosesBefore, 1u);
  for (const SEEN &Member : Seen) {
    EXPECT_EQ(Member.State, Bytes{Case.ExpectState});
  }
  EXPECT_EQ(Model.Events().LiveCount(), 4u) << "the group event was closed";
}

INSTANTIATE_TEST_SUITE_P(Cases, FeatureReadyTest,
                         ::testing::Values(RECORD_CASE{"OffResetsOption", 0, 3, 0, true},
                                           RECORD_CASE{"OffOptionAlreadyClear", 0, 0, 0, false},
                                           RECORD_CASE{"AnyNonZeroIsOn", 0x80, 3, 1, false},
                                           RECORD_CASE{"OnOptionClear", 1, 0, 1, false},
                                           // A Setup with an authenticated-write attribute is
                                           // not written back, as after a failed write: the
                                           // option stays and the group is still signalled.
                                           RECORD_CASE{"OffSignedSetupKeepsOption", 0, 3, 0, false,
                                                       Fixture::SIGNED_SETUP_ATTRIBUTES},
                                           RECORD_CASE{"OffDeleteShapedSetupSurvives", 0, 3, 0,
                                                       false, Fixture::SIGNED_SETUP_ATTRIBUTES,
                                                       true}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The record belongs to the platform: its byte may change while the driver
// writes the state, from the firmware's own code in SetVariable or from a
// notify above TPL_CALLBACK that runs there. The option follows the byte as
// it is after the write; the recorded state is the one read before it.
struct CHANGE_CASE {
  const char *Name;
  UINT8       Before;    // the byte when the callback starts
  UINT8       During;    // the byte from inside the state write on
  bool        ByNotify;  // changed by a TPL_NOTIFY notify, else by the service itself
  UINT8       ExpectState;
  bool        ExpectReset;
};

void PrintTo(const CHANGE_CASE &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class FeatureReadyChangeTest : public FeatureReadyFixture,
                               public ::testing::TestWithParam<CHANGE_CASE> {};

TEST_P(FeatureReadyChangeTest, OptionFollowsTheStateReadAfterTheWrite) {
  constexpr EFI_GUID kPlatformGroup = {0xC4A2, 0x11, 0x22, {1, 3, 5, 7, 9, 11, 13, 15}};
  const CHANGE_CASE &Case           = GetParam();
  const Bytes        Setup          = Fixture::SetupRecord({{OPTION, 3}});
  Start(Setup);
  Model.JoinGroup(kPlatformGroup, TPL_NOTIFY, [&] { FeatureState.FeatureState = Case.During; });
  Model.DuringCall(Service::SetVariable, 1, [&] {
    if (Case.ByNotify) {
      Model.Events().SignalGroup(kPlatformGroup);  // runs at once: the caller is at TPL_CALLBACK
    } else {
      FeatureState.FeatureState = Case.During;
    }
  });
  Ready(Case.Before);
  ASSERT_EQ(FeatureState.FeatureState, Case.During) << "the change happened";

  EXPECT_EQ(Fixture::State(Model)->Data, Bytes{Case.ExpectState});
  const auto SetupWrites = Fixture::Writes(Model, SETUP_VARIABLE_NAME);
  Bytes      Expected    = Setup;
  if (Case.ExpectReset) {
    Expected[OPTION] = 0;
    ASSERT_EQ(SetupWrites.size(), 1u);
    EXPECT_EQ(SetupWrites[0].Data, Expected);
  } else {
    EXPECT_TRUE(SetupWrites.empty());
  }
  EXPECT_EQ(Fixture::Setup(Model)->Data, Expected);
  EXPECT_EQ(Seen.size(), 2u) << "the group is signalled";
}

INSTANTIATE_TEST_SUITE_P(Cases, FeatureReadyChangeTest,
                         ::testing::Values(CHANGE_CASE{"OffToOnInTheService", 0, 1, false, 0,
                                                       false},
                                           CHANGE_CASE{"OnToOffInTheService", 1, 0, false, 1, true},
                                           CHANGE_CASE{"OffToOnByANotify", 0, 0x40, true, 0, false},
                                           CHANGE_CASE{"OnToOffByANotify", 0x80, 0, true, 1, true}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A state variable that someone else created with other attributes (the
// operating system can, with runtime access, while the driver's does not
// exist) is not the driver's record: the write with NV|BS is refused, the
// variable deleted and the state written again; then the run goes on as
// after any first write.
struct PLANTED_CASE {
  const char *Name;
  Bytes       Planted;
  UINT32      Attributes;
  UINT8       FeatureByte;
  UINT8       ExpectState;
  bool        ExpectReset;
};

void PrintTo(const PLANTED_CASE &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class FeatureReadyPlantedTest : public FeatureReadyFixture,
                                public ::testing::TestWithParam<PLANTED_CASE> {};

TEST_P(FeatureReadyPlantedTest, ReplacesTheVariableAndGoesOn) {
  const PLANTED_CASE &Case  = GetParam();
  const Bytes         Setup = Fixture::SetupRecord({{OPTION, 3}});
  Start(Setup);
  Fixture::PutState(Model, Case.Planted, Case.Attributes);
  Ready(Case.FeatureByte);

  const auto Writes = Fixture::Writes(Model, FEATURE_STATE_VARIABLE_NAME);
  ASSERT_EQ(Writes.size(), 3u);
  EXPECT_EQ(Writes[0].Status, EFI_INVALID_PARAMETER) << "the firmware refuses the other attributes";
  for (const auto *Write : {&Writes[0], &Writes[2]}) {
    EXPECT_EQ(Write->Attributes, FEATURE_STATE_VARIABLE_ATTRIBUTES);
    EXPECT_EQ(Write->Data, Bytes{Case.ExpectState});
  }
  // The delete: no attributes, no data, which the firmware takes for any variable.
  EXPECT_TRUE(CompareGuid(Writes[1].Guid, gFeatureStateVariableGuid));
  EXPECT_EQ(Writes[1].Attributes, 0u);
  EXPECT_EQ(Writes[1].Size, 0u);
  EXPECT_TRUE(Writes[1].Data.empty());
  EXPECT_EQ(Writes[1].Status, EFI_SUCCESS);
  EXPECT_EQ(Writes[2].Status, EFI_SUCCESS);
  EXPECT_EQ(Fixture::State(Model),
            (HostModel::STORED_VARIABLE{FEATURE_STATE_VARIABLE_ATTRIBUTES, {Case.ExpectState}}));

  Bytes Expected = Setup;
  if (Case.ExpectReset) {
    Expected[OPTION] = 0;
  }
  EXPECT_EQ(Fixture::Writes(Model, SETUP_VARIABLE_NAME).size(), Case.ExpectReset ? 1u : 0u);
  EXPECT_EQ(Fixture::Setup(Model)->Data, Expected);
  ASSERT_EQ(Seen.size(), 2u) << "the group is signalled";
  EXPECT_EQ(Seen[0].State, Bytes{Case.ExpectState});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureReadyPlantedTest,
    ::testing::Values(PLANTED_CASE{"PlantedOneFeatureOff", {1}, 7, 0, 0, true},
                      PLANTED_CASE{"PlantedZeroFeatureOn", {0}, 7, 1, 1, false},
                      PLANTED_CASE{"PlantedTwoBytes", {1, 1}, 7, 1, 1, false},
                      PLANTED_CASE{"NonVolatileOnly", {1}, EFI_VARIABLE_NON_VOLATILE, 0, 0, true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

class FeatureReadyFailureTest : public FeatureReadyFixture, public ::testing::Test {};

TEST_F(FeatureReadyFailureTest, PlantedVariableThatCannotBeReplacedEndsTheRun) {
  struct REPLACE_CASE {
    const char *Name;
    unsigned
        FailingWrite;  // the state write that fails: 1 the first try, 2 the delete, 3 the rewrite
    EFI_STATUS           Status;
    unsigned             ExpectWrites;
    std::optional<Bytes> ExpectState;  // nullopt: no state variable left
  };
  for (const REPLACE_CASE &Case :
       {REPLACE_CASE{"first write fails otherwise: the variable stays", 1, EFI_DEVICE_ERROR, 1,
                     Bytes{1, 1}},
        REPLACE_CASE{"delete fails", 2, EFI_WRITE_PROTECTED, 2, Bytes{1, 1}},
        REPLACE_CASE{"rewrite fails", 3, EFI_DEVICE_ERROR, 3, std::nullopt}}) {
    SCOPED_TRACE(Case.Name);
    Start(Fixture::SetupRecord({{OPTION, 3}}));
    Fixture::PutState(Model, Bytes{1, 1}, 7);
    const UINTN Reads = Model.Calls(Service::GetVariable).size();
    Model.FailCall(Service::SetVariable, Case.FailingWrite, Case.Status);
    Ready(0);
    UINTN Writes = 0;
    for (const auto &Write : Fixture::Writes(Model, FEATURE_STATE_VARIABLE_NAME)) {
      Writes += Write.Boot == Model.Boot();
    }
    EXPECT_EQ(Writes, Case.ExpectWrites);
    const auto State = Fixture::State(Model);
    EXPECT_EQ(State.has_value(), Case.ExpectState.has_value());
    if (State && Case.ExpectState) {
      EXPECT_EQ(State->Data, *Case.ExpectState);
      EXPECT_EQ(State->Attributes, 7u);
    }
    EXPECT_EQ(Model.Calls(Service::GetVariable).size(), Reads) << "Setup is not read";
    EXPECT_TRUE(Seen.empty()) << "nothing recorded, nothing signalled";
    Seen.clear();
    Model.Reboot();
  }
}

TEST_F(FeatureReadyFailureTest, MissingFeatureStateWritesNothing) {
  Fixture::PutSetup(Model, Fixture::SetupRecord({{OPTION, 3}}));
  ASSERT_EQ(Model.StartDriver(), EFI_SUCCESS);
  Model.InstallProtocol(gFeatureReadyProtocolGuid, &ReadyInterface);
  EXPECT_TRUE(Model.Calls(Service::SetVariable).empty());
  EXPECT_EQ(Model.Calls(Service::CreateEventEx).size(), 1u) << "no group signal";
}

TEST_F(FeatureReadyFailureTest, FailedStateWriteEndsTheRun) {
  Start(Fixture::SetupRecord({{OPTION, 3}}));
  const UINTN Reads = Model.Calls(Service::GetVariable).size();
  Model.FailCall(Service::SetVariable, 1, EFI_OUT_OF_RESOURCES);
  Ready(0);
  EXPECT_FALSE(Fixture::State(Model));
  EXPECT_EQ(Model.Calls(Service::GetVariable).size(), Reads) << "Setup is not read";
  EXPECT_TRUE(Seen.empty());
}

TEST_F(FeatureReadyFailureTest, UnreadableSetupStillRecordsButDoesNotSignal) {
  for (const auto &Setup : {std::optional<Bytes>{},                                     // missing
                            std::optional<Bytes>{Fixture::SetupRecord({}, OPTION)}}) {  // too short
    SCOPED_TRACE(Setup ? "too short for the option" : "missing");
    Start(Setup);
    Ready(0);
    EXPECT_EQ(Fixture::State(Model)->Data, Bytes{0});
    EXPECT_TRUE(Fixture::Writes(Model, SETUP_VARIABLE_NAME).empty());
    EXPECT_TRUE(Seen.empty());
    Model.Reboot();
  }
}

TEST_F(FeatureReadyFailureTest, FailedSetupWriteStillSignals) {
  Start(Fixture::SetupRecord({{OPTION, 3}}));
  Model.FailCall(Service::SetVariable, 2, EFI_DEVICE_ERROR);
  Ready(0);
  EXPECT_EQ(Fixture::Setup(Model)->Data[OPTION], 3);
  EXPECT_EQ(Seen.size(), 2u);
}

TEST_F(FeatureReadyFailureTest, ShortSetupHoldingTheOptionIsWrittenAtItsLength) {
  Start(Fixture::SetupRecord({{OPTION, 3}}, OPTION + 1));
  Ready(0);
  const auto Setup = Fixture::Setup(Model);
  EXPECT_EQ(Setup->Data.size(), OPTION + 1);
  EXPECT_EQ(Setup->Data[OPTION], 0);
  EXPECT_EQ(Seen.size(), 2u);
}

TEST_F(FeatureReadyFailureTest, GroupEventNotCreatedMeansNothingSignalledOrClosed) {
  Start(Fixture::SetupRecord({{OPTION, 0}}));
  Model.FailCall(Service::CreateEventEx, 1, EFI_OUT_OF_RESOURCES);
  Ready(1);
  EXPECT_EQ(Fixture::State(Model)->Data, Bytes{1});
  EXPECT_TRUE(Model.Calls(Service::SignalEvent).empty());
  EXPECT_TRUE(Model.Calls(Service::CloseEvent).empty());
  EXPECT_TRUE(Seen.empty());
}

TEST_F(FeatureReadyFailureTest, EveryInstallRecordsTheLatestState) {
  Start(Fixture::SetupRecord({{OPTION, 3}}));
  Ready(1);
  EXPECT_EQ(Fixture::State(Model)->Data, Bytes{1});
  EXPECT_EQ(Fixture::Setup(Model)->Data[OPTION], 3);
  Ready(0);
  EXPECT_EQ(Fixture::State(Model)->Data, Bytes{0});
  EXPECT_EQ(Fixture::Setup(Model)->Data[OPTION], 0);
  ASSERT_EQ(Seen.size(), 4u);
  EXPECT_EQ(Seen[3].State, Bytes{0});
}

}  // namespace
