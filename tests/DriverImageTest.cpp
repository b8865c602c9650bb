// Each boot runs a fresh instance of the driver image, globals included.
#include <gtest/gtest.h>

#include "hostmodel/FirmwareModel.h"

using namespace HostModel;

namespace {

VOID *SystemTableGlobal(DriverImage &Image) {
  return *static_cast<VOID **>(Image.Symbol("gST"));
}

TEST(DriverImageTest, EveryLoadStartsWithFreshGlobals) {
  FirmwareModel Model;
  DriverImage   Image(FirmwareModel::DefaultDriverPath());
  for (int Boot = 0; Boot < 2; Boot++) {
    EFI_IMAGE_ENTRY_POINT Entry = Image.Load();
    EXPECT_EQ(SystemTableGlobal(Image), nullptr);
    ASSERT_EQ(Entry(Model.ImageHandle(), Model.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(SystemTableGlobal(Image), Model.SystemTable());
    Image.Unload();
    Model.Reboot();
  }
}

}  // namespace
