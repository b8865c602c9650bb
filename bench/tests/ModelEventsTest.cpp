// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host model's event, TPL and protocol-notify semantics, where the
// driver's own tests do not already pin them.
#include <gtest/gtest.h>

#include <string>

#include "bench/hostmodel/FirmwareModel.h"

using namespace HostModel;

namespace {

constexpr EFI_GUID kGroup    = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr EFI_GUID kProtocol = {0x9, 0x8, 0x7, {6, 5, 4, 3, 2, 1, 0, 1}};

class ModelEventsTest : public ::testing::Test {
 protected:
  FirmwareModel Model;
  std::string   Log;
};

TEST_F(ModelEventsTest, NotifiesRunByTplHighestFirstWhenTheTplFalls) {
  Model.JoinGroup(kGroup, TPL_CALLBACK, [&] { Log += "C"; });
  Model.JoinGroup(kGroup, TPL_NOTIFY, [&] { Log += "N"; });
  const EFI_TPL Old = Model.Events().Raise(TPL_NOTIFY);
  Model.Events().SignalGroup(kGroup);
  EXPECT_EQ(Log, "") << "nothing runs at or below the current TPL";
  Model.Events().Restore(Old);
  EXPECT_EQ(Log, "NC");
}

TEST_F(ModelEventsTest, HigherTplMembersRunInsideTheSignalLowerOnesAfter) {
  // A callback at TPL_CALLBACK signals a group: the TPL_NOTIFY member runs
  // inside the signal, the other TPL_CALLBACK member only after it returns.
  constexpr EFI_GUID kOuter = {0x5, 0x5, 0x5, {5, 5, 5, 5, 5, 5, 5, 5}};
  Model.JoinGroup(kGroup, TPL_NOTIFY, [&] { Log += "n"; });
  Model.JoinGroup(kGroup, TPL_CALLBACK, [&] { Log += "c"; });
  Model.JoinGroup(kOuter, TPL_CALLBACK, [&] {
    Log += "[";
    Model.Events().SignalGroup(kGroup);
    Log += "]";
  });
  Model.Events().SignalGroup(kOuter);
  EXPECT_EQ(Log, "[n]c");
}

TEST_F(ModelEventsTest, GroupSignalMarksEveryMemberBeforeAnyNotifyRuns) {
  // A member that joins during the signal was not marked and does not run.
  Model.JoinGroup(kGroup, TPL_NOTIFY, [&] {
    Log += "first";
    Model.JoinGroup(kGroup, TPL_CALLBACK, [&] { Log += "+late"; });
  });
  Model.Events().SignalGroup(kGroup);
  EXPECT_EQ(Log, "first");
}

TEST_F(ModelEventsTest, ClosedEventIsNeverDelivered) {
  EFI_EVENT     Member = Model.JoinGroup(kGroup, TPL_CALLBACK, [&] { Log += "x"; });
  const EFI_TPL Old    = Model.Events().Raise(TPL_NOTIFY);
  Model.Events().SignalGroup(kGroup);
  EXPECT_EQ(Model.Events().Close(Member), EFI_SUCCESS);
  Model.Events().Restore(Old);
  EXPECT_EQ(Log, "");
  EXPECT_EQ(Model.Events().Close(Member), EFI_INVALID_PARAMETER) << "a closed handle is invalid";
}

TEST_F(ModelEventsTest, CreateEventValidatesLikeTheDxeCore) {
  EFI_EVENT Event  = nullptr;
  auto      Notify = [](EFI_EVENT, VOID *) EFIAPI {};
  EXPECT_EQ(
      Model.Events().Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, nullptr, &Event),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      Model.Events().Create(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Notify, nullptr, nullptr, &Event),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      Model.Events().Create(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, Notify, nullptr, nullptr, &Event),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(Model.Events().Create(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Notify,
                                  nullptr, nullptr, &Event),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      Model.Events().Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, nullptr, &Event),
      EFI_SUCCESS);
}

TEST_F(ModelEventsTest, ProtocolNotifyFiresOncePerLaterInstall) {
  static int Earlier, First, Second;
  Model.InstallProtocol(kProtocol, &Earlier);
  int       Runs   = 0;
  auto      Notify = [](EFI_EVENT, VOID *Context) EFIAPI { ++*static_cast<int *>(Context); };
  EFI_EVENT Event  = nullptr;
  VOID     *Key    = nullptr;
  ASSERT_EQ(Model.Events().Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, &Runs, nullptr, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(Model.Protocols().RegisterNotify(kProtocol, Event, &Key), EFI_SUCCESS);
  EXPECT_EQ(Runs, 0) << "an install before registration does not notify";
  Model.InstallProtocol(kProtocol, &First);
  Model.InstallProtocol(kProtocol, &Second);
  EXPECT_EQ(Runs, 2);
  VOID *Found = nullptr;
  EXPECT_EQ(Model.Protocols().Locate(kProtocol, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Earlier) << "the first installed instance is located";
  EXPECT_EQ(Model.Protocols().Locate(kProtocol, Key, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &First) << "a registration key walks the installs since registration";
  ASSERT_EQ(Model.SystemTable()->BootServices->CloseEvent(Event), EFI_SUCCESS);
  Model.InstallProtocol(kProtocol, &Earlier);
  EXPECT_EQ(Runs, 2) << "a closed event's registration is gone";
}

TEST_F(ModelEventsTest, LocateOfMissingProtocolIsNotFoundWithNullInterface) {
  VOID *Found = &Log;
  EXPECT_EQ(Model.SystemTable()->BootServices->LocateProtocol(&kProtocol, nullptr, &Found),
            EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
}

TEST_F(ModelEventsTest, FaultHitsTheNthCallOfItsServiceOnly) {
  EFI_BOOT_SERVICES *BootServices = Model.SystemTable()->BootServices;
  Model.FailCall(Service::LocateProtocol, 2, EFI_DEVICE_ERROR);
  static int Interface;
  Model.InstallProtocol(kProtocol, &Interface);
  VOID *Found = nullptr;
  EXPECT_EQ(BootServices->LocateProtocol(&kProtocol, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(BootServices->LocateProtocol(&kProtocol, nullptr, &Found), EFI_DEVICE_ERROR);
  EXPECT_EQ(BootServices->LocateProtocol(&kProtocol, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Model.Trace()[1].Status, EFI_DEVICE_ERROR);
}

TEST_F(ModelEventsTest, FaultByPredicateHitsOnlyTheCallsItPicks) {
  EFI_BOOT_SERVICES *BootServices = Model.SystemTable()->BootServices;
  Model.FailCallWhere([](const CALL_RECORD &Call) { return CompareGuid(Call.Guid, kGroup); }, 1,
                      EFI_OUT_OF_RESOURCES);
  auto      Notify = [](EFI_EVENT, VOID *) EFIAPI {};
  EFI_EVENT Other = nullptr, Picked = nullptr;
  EXPECT_EQ(BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr,
                                        &kProtocol, &Other),
            EFI_SUCCESS);
  EXPECT_EQ(BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &kGroup,
                                        &Picked),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &kGroup,
                                        &Picked),
            EFI_SUCCESS)
      << "the fault is spent";
}

TEST_F(ModelEventsTest, ActionRunsInsideTheNthCallBeforeItsWork) {
  EFI_RUNTIME_SERVICES *RuntimeServices = Model.SystemTable()->RuntimeServices;
  constexpr EFI_GUID    kVendor         = {0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
  const UINT8           Byte            = 1;
  Model.DuringCall(Service::GetVariable, 2, [&] {
    Log += "action in call " + std::to_string(Model.Trace().size());
    Model.Variables().Put(u"Var", kVendor, 3, {7});
  });
  UINT8 Read = 0;
  UINTN Size = 1;
  EXPECT_EQ(RuntimeServices->GetVariable(u"Var", &kVendor, nullptr, &Size, &Read), EFI_NOT_FOUND);
  EXPECT_EQ(RuntimeServices->SetVariable(u"Other", &kVendor, 3, 1, &Byte), EFI_SUCCESS);
  EXPECT_EQ(RuntimeServices->GetVariable(u"Var", &kVendor, nullptr, &Size, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, 7) << "the call saw what the action did";
  EXPECT_EQ(Log, "action in call 3");
}

using ModelEventsDeathTest = ModelEventsTest;

TEST_F(ModelEventsDeathTest, ServiceTheDriverHasNoBusinessCallingAborts) {
  EFI_SYSTEM_TABLE *SystemTable = Model.SystemTable();
  EXPECT_DEATH(SystemTable->BootServices->FreePool(nullptr), "FreePool");
  EXPECT_DEATH(SystemTable->BootServices->InstallProtocolInterface(nullptr, nullptr, 0, nullptr),
               "InstallProtocolInterface");
  EXPECT_DEATH(SystemTable->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr),
               "ResetSystem");
}

}  // namespace
