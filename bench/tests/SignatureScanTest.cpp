// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's skip-ahead scan finds the same first signature as the
// per-offset scan, on tables built to trip a word-at-a-time search.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/tables/ReferenceScan.h"
#include "smbios/SignatureScan.h"

namespace {

/** The driver's scan as the reference reports it: the offset, or -1 when there is none. **/
INT64 DriverScan(const UINT8 *Table, UINTN Length) {
  UINTN Offset = 0;
  return FindSignatureStructure(Table, Length, &Offset) ? static_cast<INT64>(Offset) : -1;
}

TEST(SignatureScanTest, SameFirstMatchAsThePerOffsetScan) {
  // Mostly signature letters, so partial matches, runs of 'w', matches that
  // straddle words, the table's end and the 32-byte floor are all common.
  const char   Alphabet[] = "wwwZelx\x77\xF7";
  std::mt19937 Random(20261223);
  unsigned     Found = 0;
  for (int Round = 0; Round < 200000; Round++) {
    const UINT16       Length = static_cast<UINT16>(Random() % 96);
    std::vector<UINT8> Table(Length + 8, 0xCC);  // bytes past the end must not matter
    for (UINT16 Index = 0; Index < Length; Index++) {
      Table[Index] = static_cast<UINT8>(Alphabet[Random() % (sizeof(Alphabet) - 1)]);
    }
    if (Random() % 4 == 0 && Length >= 4) {
      std::memcpy(&Table[Random() % (Length - 3)], "wZel", 4);
    }
    // Bytes just past the table that would complete a match there.
    std::memcpy(&Table[Length], "Zel", 3);
    const INT32 Expected = ReferenceScan(Table.data(), Length);
    ASSERT_EQ(DriverScan(Table.data(), Length), Expected)
        << "length " << Length << ", round " << Round;
    Found += Expected >= 0;
  }
  EXPECT_GT(Found, 10000u) << "the tables must exercise matches, not only misses";
}

TEST(SignatureScanTest, LargestTableWithTheSignatureLast) {
  std::vector<UINT8> Table(65535, 0x5A);
  std::memcpy(&Table[65535 - 4], "wZel", 4);
  EXPECT_EQ(DriverScan(Table.data(), 65535), 65531);
  EXPECT_EQ(DriverScan(Table.data(), 65534), -1);
}

TEST(SignatureScanTest, ThirtyTwoBitLengthsNearTheirLimits) {
  // A 3.x table's size is 32-bit: the bounds must hold at lengths no 2.x
  // table has, and at lengths too short to hold anything.
  std::vector<UINT8> Table(70000, 0x5A);
  std::memcpy(&Table[69990], "wZel", 4);
  EXPECT_EQ(DriverScan(Table.data(), 70000), 69990);
  EXPECT_EQ(DriverScan(Table.data(), 69993), -1) << "the signature's last byte cut off";
  for (UINTN Length = 0; Length < CAPABILITY_DWORD_DISTANCE + 4; Length++) {
    EXPECT_EQ(DriverScan(Table.data(), Length), -1) << "length " << Length;
  }
}

}  // namespace
