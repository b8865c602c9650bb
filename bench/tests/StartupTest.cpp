// SPDX-License-Identifier: BSD-2-Clause-Patent
// Start-up: carrying the recorded state into Setup, settling
// ClearCapability, the fallbacks, and registering the two callbacks.
#include <gtest/gtest.h>

#include "bench/tests/DriverFixture.h"
#include "platform/FeatureProtocols.h"
#include "platform/UefiEventGroups.h"

using namespace HostModel;
using Fixture::Bytes;

namespace {

constexpr UINTN A = SETUP_FEATURE_ENABLE_OFFSET;

struct STARTUP_CASE {
  const char          *Name;
  std::optional<Bytes> Setup;            // nullopt: no Setup variable
  std::optional<Bytes> State;            // nullopt: no state variable
  EFI_STATUS           SetupWriteFault;  // EFI_SUCCESS: no fault
  bool                 ExpectSetupWrite;
  UINT8                ExpectClearCapability;
  UINT32               StateAttributes = FEATURE_STATE_VARIABLE_ATTRIBUTES;
  UINT32               SetupAttributes = Fixture::SETUP_ATTRIBUTES;
};

void PrintTo(const STARTUP_CASE &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class StartupTest : public ::testing::TestWithParam<STARTUP_CASE> {
 protected:
  FirmwareModel Model;
};

TEST_P(StartupTest, SettlesSetupAndClearCapability) {
  const STARTUP_CASE &Case = GetParam();
  if (Case.Setup) {
    Fixture::PutSetup(Model, *Case.Setup, Case.SetupAttributes);
  }
  if (Case.State) {
    Fixture::PutState(Model, *Case.State, Case.StateAttributes);
  }
  if (EFI_ERROR(Case.SetupWriteFault)) {
    Model.FailCall(Service::SetVariable, 1, Case.SetupWriteFault);
  }

  ASSERT_EQ(Model.StartDriver(), EFI_SUCCESS);

  // Start-up reads Setup, then the state variable, whatever either holds.
  std::vector<std::u16string> Reads;
  for (const CALL_RECORD &Call : Model.Calls(Service::GetVariable)) {
    Reads.push_back(Call.VariableName);
  }
  EXPECT_EQ(Reads, (std::vector<std::u16string>{SETUP_VARIABLE_NAME, FEATURE_STATE_VARIABLE_NAME}));
  EXPECT_EQ(Fixture::ClearCapability(Model), Case.ExpectClearCapability);
  const auto Writes = Fixture::Writes(Model, SETUP_VARIABLE_NAME);
  if (!Case.ExpectSetupWrite) {
    EXPECT_TRUE(Writes.empty());
    if (Case.Setup) {
      ASSERT_TRUE(Fixture::Setup(Model)) << "Setup must stay";
      EXPECT_EQ(Fixture::Setup(Model)->Data, *Case.Setup) << "Setup must be left untouched";
      EXPECT_EQ(Fixture::Setup(Model)->Attributes, Case.SetupAttributes);
    }
    return;
  }
  // The whole record goes back, as read, with only the enable option forced to 1.
  ASSERT_EQ(Writes.size(), 1u);
  Bytes Expected = *Case.Setup;
  Expected[A]    = 1;
  EXPECT_TRUE(CompareGuid(Writes[0].Guid, gSetupVariableGuid));
  EXPECT_EQ(Writes[0].Attributes, Fixture::SETUP_ATTRIBUTES);
  EXPECT_EQ(Writes[0].Size, Case.Setup->size());
  EXPECT_EQ(Writes[0].Data, Expected);
  if (!EFI_ERROR(Case.SetupWriteFault)) {
    EXPECT_EQ(Fixture::Setup(Model)->Data, Expected);
  }
}

const Bytes kSetupOff  = Fixture::SetupRecord({{A, 0}});
const Bytes kSetupOn   = Fixture::SetupRecord({{A, 1}});
const Bytes kSetupFive = Fixture::SetupRecord({{A, 5}});

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupTest,
    ::testing::Values(
        STARTUP_CASE{"FirstBootNoState", kSetupOff, std::nullopt, EFI_SUCCESS, false, 1},
        STARTUP_CASE{"FirstBootFeatureOn", kSetupOn, std::nullopt, EFI_SUCCESS, false, 1},
        STARTUP_CASE{"StateOneForcesOption", kSetupOff, Bytes{1}, EFI_SUCCESS, true, 0},
        STARTUP_CASE{"StateOneRewritesUnchanged", kSetupOn, Bytes{1}, EFI_SUCCESS, true, 0},
        STARTUP_CASE{"StateZeroOptionOn", kSetupOn, Bytes{0}, EFI_SUCCESS, false, 0},
        STARTUP_CASE{"StateZeroOptionFive", kSetupFive, Bytes{0}, EFI_SUCCESS, false, 1},
        STARTUP_CASE{"StateTwoIsNotOne", kSetupOn, Bytes{2}, EFI_SUCCESS, false, 0},
        STARTUP_CASE{"StateLongerThanOneByte", kSetupOff, Bytes{1, 1}, EFI_SUCCESS, false, 1},
        STARTUP_CASE{"SetupMissing", std::nullopt, Bytes{1}, EFI_SUCCESS, false, 1},
        STARTUP_CASE{"SetupLongerThanRecord", Fixture::SetupRecord({{A, 1}}, SETUP_RECORD_SIZE + 1),
                     Bytes{1}, EFI_SUCCESS, false, 1},
        STARTUP_CASE{"SetupWriteFails", kSetupOff, Bytes{1}, EFI_DEVICE_ERROR, true, 1},
        STARTUP_CASE{"ShortSetupWrittenAtItsLength", Fixture::SetupRecord({{A, 0}}, A + 1),
                     Bytes{1}, EFI_SUCCESS, true, 0},
        STARTUP_CASE{"SetupTooShortForOption", Fixture::SetupRecord({}, A), Bytes{1}, EFI_SUCCESS,
                     false, 1},
        // A state variable with other attributes than NV|BS is not the
        // driver's record, whatever it holds: the operating system can create
        // one with runtime access while the driver's does not exist.
        STARTUP_CASE{"PlantedOneIsNoRecord", kSetupOff, Bytes{1}, EFI_SUCCESS, false, 1, 7},
        STARTUP_CASE{"PlantedOneWithTheFeatureOn", kSetupOn, Bytes{1}, EFI_SUCCESS, false, 1, 7},
        STARTUP_CASE{"PlantedZero", kSetupOn, Bytes{0}, EFI_SUCCESS, false, 1, 7},
        STARTUP_CASE{"PlantedTwoBytes", kSetupOff, Bytes{1, 1}, EFI_SUCCESS, false, 1, 7},
        STARTUP_CASE{"NonVolatileOnlyIsNoRecord", kSetupOn, Bytes{1}, EFI_SUCCESS, false, 1,
                     EFI_VARIABLE_NON_VOLATILE},
        // A Setup the operating system re-created with the time-based
        // authenticated-write attribute is not written back (the firmware
        // would take its bytes for a signed descriptor): as after a failed
        // write, the capability is cleared. Read, it still decides.
        STARTUP_CASE{"SignedSetupNotWrittenBack", kSetupOff, Bytes{1}, EFI_SUCCESS, false, 1,
                     FEATURE_STATE_VARIABLE_ATTRIBUTES, Fixture::SIGNED_SETUP_ATTRIBUTES},
        STARTUP_CASE{"SignedSetupEnabledKeepsCapability", kSetupOn, Bytes{0}, EFI_SUCCESS, false, 0,
                     FEATURE_STATE_VARIABLE_ATTRIBUTES, Fixture::SIGNED_SETUP_ATTRIBUTES},
        STARTUP_CASE{"DeleteShapedSetupSurvives", Fixture::DeleteShapedSetup(), Bytes{1},
                     EFI_SUCCESS, false, 1, FEATURE_STATE_VARIABLE_ATTRIBUTES,
                     Fixture::SIGNED_SETUP_ATTRIBUTES}),
    [](const auto &Info) { return std::string(Info.param.Name); });

class StartupFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fixture::PutSetup(Model, Fixture::SetupRecord({{A, 0}}));
    Fixture::PutState(Model, Bytes{1});
  }
  FirmwareModel Model;
};

TEST_F(StartupFailureTest, UnreadableSetupTakesFallbackWhateverTheState) {
  // The read of Setup fails, wherever it comes among the driver's reads.
  Model.FailCallWhere(
      [](const CALL_RECORD &Call) {
        return Call.Which == Service::GetVariable && Call.VariableName == SETUP_VARIABLE_NAME;
      },
      1, EFI_DEVICE_ERROR);
  ASSERT_EQ(Model.StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(Fixture::ClearCapability(Model), 1);
  EXPECT_TRUE(Fixture::Writes(Model, SETUP_VARIABLE_NAME).empty());
  EXPECT_EQ(Model.Calls(Service::GetVariable).size(), 2u) << "the state is still read";
}

TEST_F(StartupFailureTest, AllocationFailureIsOutOfResourcesAndTouchesNothing) {
  // Whatever the allocation said, the driver reports running out of resources.
  Model.FailCall(Service::AllocatePool, 1, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Model.StartDriver(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Model.Trace().size(), 1u) << "nothing but the allocation is attempted";
  EXPECT_EQ(Model.Events().LiveCount(), 0u);
  EXPECT_FALSE(Model.DriverLoaded());
}

TEST_F(StartupFailureTest, RegistrationsFollowTheContext) {
  ASSERT_EQ(Model.StartDriver(), EFI_SUCCESS);
  const auto          &Trace = Model.Trace();
  std::vector<Service> Order;
  for (const auto &Call : Trace) {
    Order.push_back(Call.Which);
  }
  EXPECT_EQ(Order,
            (std::vector<Service>{Service::AllocatePool, Service::GetVariable, Service::GetVariable,
                                  Service::SetVariable, Service::CreateEvent,
                                  Service::RegisterProtocolNotify, Service::CreateEventEx}));
  EXPECT_EQ(Trace[0].Attributes, EfiBootServicesData);
  EXPECT_EQ(Trace[0].Size, 35u);
  // The Setup read asks for the attributes at full size; the state read asks
  // for one byte, and for the attributes, which tell whose record it is.
  EXPECT_TRUE(Trace[1].AttributesRequested);
  EXPECT_EQ(Trace[1].Size, SETUP_RECORD_SIZE);
  EXPECT_EQ(Trace[2].VariableName, FEATURE_STATE_VARIABLE_NAME);
  EXPECT_TRUE(Trace[2].AttributesRequested);
  EXPECT_EQ(Trace[2].Size, 1u);
  for (const auto *Call : {&Trace[4], &Trace[6]}) {
    EXPECT_EQ(Call->EventType, EVT_NOTIFY_SIGNAL);
    EXPECT_EQ(Call->NotifyTpl, TPL_CALLBACK);
    EXPECT_FALSE(Call->HasContext);
  }
  EXPECT_TRUE(CompareGuid(Trace[5].Guid, gFeatureReadyProtocolGuid));
  EXPECT_TRUE(CompareGuid(Trace[6].Guid, gEfiEventReadyToBootGuid));
  EXPECT_EQ(Model.Events().LiveCount(), 2u);
}

TEST_F(StartupFailureTest, FeatureReadyRegistrationFailuresGoUnnoticed) {
  for (const Service Which : {Service::CreateEvent, Service::RegisterProtocolNotify}) {
    SCOPED_TRACE(DriverCallName(Which));
    Model.FailCall(Which, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Model.StartDriver(), EFI_SUCCESS);
    const auto Joins = Model.Calls(Service::CreateEventEx);
    ASSERT_FALSE(Joins.empty());
    EXPECT_EQ(Joins.back().Boot, Model.Boot()) << "ready-to-boot is still joined";
    EXPECT_TRUE(CompareGuid(Joins.back().Guid, gEfiEventReadyToBootGuid));
    Model.Reboot();
  }
}

TEST_F(StartupFailureTest, ReadyToBootFailureIsTheStatusAndLeavesOnlyTheContextBehind) {
  struct FEATURE_READY_CASE {
    const char            *Name;
    std::optional<Service> Failing;  // a failure of the feature-ready registration first
    UINTN                  ExpectCloses;
  };
  static UINT8 Ready;
  for (const FEATURE_READY_CASE &Case :
       {FEATURE_READY_CASE{"feature-ready registered", std::nullopt, 1},
        FEATURE_READY_CASE{"its event never created", Service::CreateEvent, 0},
        FEATURE_READY_CASE{"its notify not registered", Service::RegisterProtocolNotify, 1}}) {
    SCOPED_TRACE(Case.Name);
    if (Case.Failing) {
      Model.FailCall(*Case.Failing, 1, EFI_OUT_OF_RESOURCES);
    }
    Model.FailCall(Service::CreateEventEx, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Model.StartDriver(), EFI_OUT_OF_RESOURCES);
    UINTN Closes = 0;
    for (const auto &Call : Model.Calls(Service::CloseEvent)) {
      Closes += Call.Boot == Model.Boot() && !EFI_ERROR(Call.Status);
    }
    EXPECT_EQ(Closes, Case.ExpectCloses);
    EXPECT_EQ(Model.DanglingEventCount(), 0u);
    EXPECT_EQ(Model.Events().LiveCount(), 0u);
    EXPECT_EQ(Model.Protocols().NotifyCount(), 0u);
    // What does stay is the 35-byte context block: the driver frees no pool.
    ASSERT_EQ(Model.Pool().size(), 1u);
    EXPECT_EQ(Model.Pool()[0].Size, sizeof(DRIVER_CONTEXT));
    // The platform goes on; the unloaded driver must not be called.
    Model.InstallProtocol(gFeatureReadyProtocolGuid, &Ready);
    Model.SignalReadyToBoot();
    Model.Reboot();
  }
}

TEST_F(StartupFailureTest, FeatureReadyInstalledBeforeStartDoesNotRunTheCallback) {
  static FEATURE_STATE_PROTOCOL FeatureState{};
  static UINT8                  Ready;
  Model.InstallProtocol(gFeatureStateProtocolGuid, &FeatureState);
  Model.InstallProtocol(gFeatureReadyProtocolGuid, &Ready);
  ASSERT_EQ(Model.StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(Model.Calls(Service::LocateProtocol).empty());
  EXPECT_EQ(Fixture::State(Model)->Data, Bytes{1}) << "the recorded state is unchanged";
}

}  // namespace
