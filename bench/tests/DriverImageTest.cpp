// SPDX-License-Identifier: BSD-2-Clause-Patent
// Each boot runs a fresh instance of the driver image, globals included.
#include <gtest/gtest.h>

#include "bench/hostmodel/FirmwareModel.h"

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

TEST(DriverImageTest, TheFirstSystemTableStaysForTheLoad) {
  // An instance entered twice keeps the tables of its first entry.
  FirmwareModel         Model;
  DriverImage           Image(FirmwareModel::DefaultDriverPath());
  EFI_IMAGE_ENTRY_POINT Entry = Image.Load();
  EFI_SYSTEM_TABLE      First = *Model.SystemTable();
  ASSERT_EQ(Entry(Model.ImageHandle(), &First), EFI_SUCCESS);
  ASSERT_EQ(Entry(Model.ImageHandle(), Model.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(SystemTableGlobal(Image), &First);
  Image.Unload();
}

}  // namespace
