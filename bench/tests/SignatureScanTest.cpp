// The driver's skip-ahead scan finds the same first signature as the
// per-offset scan, on tables built to trip a word-at-a-time search.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/tables/ReferenceScan.h"
#include "smbios/SignatureScan.h"

namespace {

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
    ASSERT_EQ(FindSignatureStructure(Table.data(), Length), Expected)
        << "length " << Length << ", round " << Round;
    Found += Expected >= 0;
  }
  EXPECT_GT(Found, 10000u) << "the tables must exercise matches, not only misses";
}

TEST(SignatureScanTest, LargestTableWithTheSignatureLast) {
  std::vector<UINT8> Table(65535, 0x5A);
  std::memcpy(&Table[65535 - 4], "wZel", 4);
  EXPECT_EQ(FindSignatureStructure(Table.data(), 65535), 65531);
  EXPECT_EQ(FindSignatureStructure(Table.data(), 65534), -1);
}

}  // namespace
