// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host model's variable semantics, as the firmware's variable driver has them.
#include <gtest/gtest.h>

#include <functional>

#include "bench/hostmodel/FirmwareModel.h"
#include "bench/hostplatform/VariableSigner.h"

using namespace HostModel;

namespace {

constexpr EFI_GUID kVendor = {0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr UINT32   kNvBs   = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

class ModelVariablesTest : public ::testing::Test {
 protected:
  EFI_RUNTIME_SERVICES *Rt() { return Model.SystemTable()->RuntimeServices; }
  FirmwareModel         Model;
};

TEST_F(ModelVariablesTest, GetReportsMissingAndTooSmall) {
  UINT8  Buffer[4]  = {9, 9, 9, 9};
  UINTN  Size       = sizeof(Buffer);
  UINT32 Attributes = 0;
  EXPECT_EQ(Rt()->GetVariable(u"Var", &kVendor, &Attributes, &Size, Buffer), EFI_NOT_FOUND);

  const UINT8 Data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs, sizeof(Data), Data), EFI_SUCCESS);
  EXPECT_EQ(Rt()->GetVariable(u"Var", &kVendor, &Attributes, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(Data)) << "the needed size comes back";
  EXPECT_EQ(Attributes, kNvBs) << "the attributes come back even when the buffer is too small";
  EXPECT_EQ(Buffer[0], 9) << "no data is copied";
}

TEST_F(ModelVariablesTest, SetRejectsOtherAttributesDeletesOnZeroAndSkipsIdentical) {
  const UINT8 One = 1, Two = 2;
  ASSERT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs, 1, &One), EFI_SUCCESS);
  EXPECT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs | EFI_VARIABLE_RUNTIME_ACCESS, 1, &Two),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt()->SetVariable(u"Var", &kVendor, EFI_VARIABLE_RUNTIME_ACCESS, 1, &Two),
            EFI_INVALID_PARAMETER)
      << "runtime access needs boot-service access";
  const UINTN Writes = Model.Variables().WriteCount();
  EXPECT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs, 1, &One), EFI_SUCCESS);
  EXPECT_EQ(Model.Variables().WriteCount(), Writes);
  EXPECT_EQ(Model.Variables().SkippedRewriteCount(), 1u);
  EXPECT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Model.Variables().Find(u"Var", kVendor));
  EXPECT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs, 0, nullptr), EFI_NOT_FOUND);
}

TEST_F(ModelVariablesTest, AFullStoreRefusesRuntimeWritesOnly) {
  constexpr UINT32   kRuntime = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;
  VariableStore     &Store    = Model.Variables();
  std::vector<UINT8> Big(0x8000), Byte(1, 1);
  // The operating system's runtime writes, 32 KB each until one no longer fits.
  unsigned Written = 0;
  for (;; Written++) {
    const std::u16string Name = u"Fill" + std::u16string(1, static_cast<char16_t>(u'A' + Written));
    if (Store.Set(Name.c_str(), &kVendor, kRuntime, Big.size(), Big.data(), true) != EFI_SUCCESS) {
      break;
    }
  }
  constexpr UINTN kRecord = 60 + 2 * 6 + 0x8000;  // a record: header, name "FillA", data
  EXPECT_EQ(Written, STORE_CAPACITY / kRecord);
  EXPECT_EQ(Store.StoredBytes(), Written * kRecord);
  // The last bytes: a record of "Tail" (60 + 10 bytes of name) that ends the store.
  const UINTN Slack = STORE_CAPACITY - Store.StoredBytes();
  ASSERT_EQ(Slack % 4, 0u);
  EXPECT_EQ(Store.Set(u"Tail", &kVendor, kRuntime, Slack - 69, Big.data(), true),
            EFI_OUT_OF_RESOURCES)
      << "one byte more than there is room for";
  EXPECT_EQ(Store.Set(u"Tail", &kVendor, kRuntime, Slack - 70, Big.data(), true), EFI_SUCCESS);
  EXPECT_EQ(Store.StoredBytes(), STORE_CAPACITY);
  // No room for a new copy at runtime, even of a variable that is there; a
  // boot-time write, for which the firmware reclaims first, still goes.
  EXPECT_EQ(Store.Set(u"FillA", &kVendor, kRuntime, Big.size() - 1, Big.data(), true),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Rt()->SetVariable(u"Record", &kVendor, kNvBs, 1, Byte.data()), EFI_SUCCESS);
  // Volatile variables are not in the store, and a delete needs no room.
  EXPECT_EQ(Store.Set(u"Ram", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                      0x4000, Big.data(), true),
            EFI_SUCCESS);
  EXPECT_EQ(Store.Set(u"FillA", &kVendor, 0, 0, nullptr, true), EFI_SUCCESS);
}

TEST_F(ModelVariablesTest, RebootKeepsNonVolatileAndDropsVolatile) {
  const UINT8 One = 1;
  ASSERT_EQ(Rt()->SetVariable(u"Kept", &kVendor, kNvBs, 1, &One), EFI_SUCCESS);
  ASSERT_EQ(Rt()->SetVariable(u"Gone", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &One),
            EFI_SUCCESS);
  Model.Reboot();
  EXPECT_TRUE(Model.Variables().Find(u"Kept", kVendor));
  EXPECT_FALSE(Model.Variables().Find(u"Gone", kVendor));
}

// Time-based authenticated variables, as firmware built with them has them.
constexpr UINT32 kSigned = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS |
                           EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
using Bytes = std::vector<UINT8>;

class SignedVariablesTest : public ModelVariablesTest {
 protected:
  EFI_STATUS Set(UINT32 Attributes, const Bytes &Data, bool AtRuntime = true) {
    return Model.Variables().Set(u"Var", &kVendor, Attributes, Data.size(),
                                 Data.empty() ? nullptr : Data.data(), AtRuntime);
  }
  Bytes Signed(const VariableSigner &Signer, UINT32 Seconds, const Bytes &Payload) {
    return Signer.Sign(u"Var", kVendor, kSigned, VariableSigner::Time(Seconds), Payload);
  }
  std::optional<STORED_VARIABLE> Var() { return Model.Variables().Find(u"Var", kVendor); }

  VariableSigner Owner{"owner"}, Other{"other"};
};

TEST_F(SignedVariablesTest, OnlyItsSignerChangesItWithALaterTime) {
  // The steps of one variable's life, in order, each with what the firmware answers.
  struct STEP {
    const char                  *What;
    UINT32                       Attributes;
    std::function<Bytes()>       Data;
    EFI_STATUS                   Expect;
    std::optional<Bytes>         After;  // the value then; nullopt: no variable
  };
  const Bytes First{1}, Second{2}, Third{3};
  Bytes       Tampered = Signed(Owner, 30, Third);
  Tampered.back() ^= 1;
  const STEP Steps[] = {
      {"created by its first signer", kSigned, [&] { return Signed(Owner, 10, First); },
       EFI_SUCCESS, First},
      {"changed by its owner, later", kSigned, [&] { return Signed(Owner, 20, Second); },
       EFI_SUCCESS, Second},
      {"a replay of that write", kSigned, [&] { return Signed(Owner, 20, Third); },
       EFI_SECURITY_VIOLATION, Second},
      {"changed by another signer", kSigned, [&] { return Signed(Other, 30, Third); },
       EFI_SECURITY_VIOLATION, Second},
      {"a value changed after signing", kSigned, [&] { return Tampered; },
       EFI_SECURITY_VIOLATION, Second},
      {"its own bytes as the descriptor", kSigned, [&] { return Bytes(64, 0x5A); },
       EFI_SECURITY_VIOLATION, Second},
      {"too short for a descriptor", kSigned, [&] { return Bytes(39, 0); },
       EFI_SECURITY_VIOLATION, Second},
      {"a plain write", kNvBs | EFI_VARIABLE_RUNTIME_ACCESS, [&] { return Third; },
       EFI_INVALID_PARAMETER, Second},
      {"a plain delete", 0, [&] { return Bytes{}; }, EFI_WRITE_PROTECTED, Second},
      {"deleted by its owner", kSigned, [&] { return Signed(Owner, 40, {}); }, EFI_SUCCESS,
       std::nullopt},
      {"created again by another", kSigned, [&] { return Signed(Other, 5, Third); },
       EFI_SUCCESS, Third},
  };
  for (const STEP &Step : Steps) {
    EXPECT_EQ(Set(Step.Attributes, Step.Data()), Step.Expect) << Step.What;
    ASSERT_EQ(Var().has_value(), Step.After.has_value()) << Step.What;
    if (Step.After) {
      EXPECT_EQ(Var()->Data, *Step.After) << Step.What;
      EXPECT_EQ(Var()->Attributes, kSigned) << Step.What << ": the attributes read back";
    }
  }
}

TEST_F(SignedVariablesTest, AUserPresentDeletesWithABareDescriptor) {
  // OVMF's platform always reports a user present: a descriptor with no new
  // value and the variable's own attributes deletes it, signed or not.
  const Bytes Shape = VariableSigner::UnsignedDeleteShape(1609, VariableSigner::Time(1), 0xA5);
  ASSERT_EQ(Set(kSigned, Signed(Owner, 10, {1})), EFI_SUCCESS);
  EXPECT_EQ(Set(kSigned | EFI_VARIABLE_APPEND_WRITE, Shape), EFI_SECURITY_VIOLATION)
      << "an append is no delete";
  EXPECT_TRUE(Var());
  EXPECT_EQ(Set(kSigned, Shape), EFI_SUCCESS);
  EXPECT_FALSE(Var());

  Model.Variables() = VariableStore(VARIABLE_FIRMWARE{true, false});
  ASSERT_EQ(Set(kSigned, Signed(Owner, 10, {1})), EFI_SUCCESS);
  EXPECT_EQ(Set(kSigned, Shape), EFI_SECURITY_VIOLATION) << "no user present: the signature counts";
  EXPECT_TRUE(Var());
}

TEST_F(SignedVariablesTest, FirmwareWithoutThemRefusesTheAttribute) {
  Model.Variables() = VariableStore(VARIABLE_FIRMWARE{false, true});
  EXPECT_EQ(Set(kSigned, Signed(Owner, 10, {1})), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Var());
}

TEST_F(SignedVariablesTest, TheOperatingSystemCannotSignOverABootServicesVariable) {
  const UINT8 One = 1;
  ASSERT_EQ(Model.Variables().Set(u"Var", &kVendor, kNvBs, 1, &One), EFI_SUCCESS);
  EXPECT_EQ(Set(kSigned, Signed(Owner, 10, {2})), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Var()->Data, Bytes{1});
}

}  // namespace
