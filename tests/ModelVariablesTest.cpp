// The host model's variable semantics, as the firmware's variable driver has them.
#include <gtest/gtest.h>

#include "hostmodel/FirmwareModel.h"

using namespace HostModel;

namespace {

constexpr EFI_GUID kVendor = {0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr UINT32   kNvBs   = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// The tests reach the store in two ways: through the runtime services, as a driver calls them, and
// directly through Model.Variables(), for counters, lookups and writes made as the operating
// system.
class ModelVariablesTest : public ::testing::Test {
 protected:
  // Looks the table up at each call, so no test holds a services pointer across a Reboot.
  EFI_RUNTIME_SERVICES *Rt() { return Model.SystemTable()->RuntimeServices; }
  FirmwareModel         Model;
};

TEST_F(ModelVariablesTest, GetReportsMissingAndTooSmall) {
  // The nines are a marker: if a refused read copied anything, the first byte would become 1.
  UINT8  Buffer[4]  = {9, 9, 9, 9};
  UINTN  Size       = sizeof(Buffer);
  UINT32 Attributes = 0;
  EXPECT_EQ(Rt()->GetVariable(u"Var", &kVendor, &Attributes, &Size, Buffer), EFI_NOT_FOUND);

  const UINT8 Data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs, sizeof(Data), Data), EFI_SUCCESS);
  // Size is still 4 from the failed read above, two short of the 6 bytes stored.
  EXPECT_EQ(Rt()->GetVariable(u"Var", &kVendor, &Attributes, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(Data)) << "the needed size comes back";
  EXPECT_EQ(Attributes, kNvBs) << "the attributes come back even when the buffer is too small";
  EXPECT_EQ(Buffer[0], 9) << "no data is copied";
}

TEST_F(ModelVariablesTest, SetRejectsOtherAttributesDeletesOnZeroAndSkipsIdentical) {
  const UINT8 One = 1, Two = 2;
  ASSERT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs, 1, &One), EFI_SUCCESS);
  // The variable exists without runtime access. A write has to repeat the stored attributes
  // exactly, and cannot widen them.
  EXPECT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs | EFI_VARIABLE_RUNTIME_ACCESS, 1, &Two),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt()->SetVariable(u"Var", &kVendor, EFI_VARIABLE_RUNTIME_ACCESS, 1, &Two),
            EFI_INVALID_PARAMETER)
      << "runtime access needs boot-service access";
  // A baseline, because the writes above have already counted.
  const UINTN Writes = Model.Variables().WriteCount();
  // The same attributes and the same byte: the call succeeds, but it is counted as a skipped
  // rewrite and not as a write.
  EXPECT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs, 1, &One), EFI_SUCCESS);
  EXPECT_EQ(Model.Variables().WriteCount(), Writes);
  EXPECT_EQ(Model.Variables().SkippedRewriteCount(), 1u);
  // A size of zero deletes, even with the right attributes given. The second delete finds nothing
  // and says so.
  EXPECT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Model.Variables().Find(u"Var", kVendor));
  EXPECT_EQ(Rt()->SetVariable(u"Var", &kVendor, kNvBs, 0, nullptr), EFI_NOT_FOUND);
}

// The two variables differ only in the non-volatile attribute, so that alone decides which one
// survives.
TEST_F(ModelVariablesTest, RebootKeepsNonVolatileAndDropsVolatile) {
  const UINT8 One = 1;
  ASSERT_EQ(Rt()->SetVariable(u"Kept", &kVendor, kNvBs, 1, &One), EFI_SUCCESS);
  ASSERT_EQ(Rt()->SetVariable(u"Gone", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &One),
            EFI_SUCCESS);
  Model.Reboot();
  EXPECT_TRUE(Model.Variables().Find(u"Kept", kVendor));
  EXPECT_FALSE(Model.Variables().Find(u"Gone", kVendor));
}

}  // namespace
