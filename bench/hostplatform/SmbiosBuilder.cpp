// SPDX-License-Identifier: BSD-2-Clause-Patent
// SMBIOS 2.x table and entry-point layout.
#include "bench/hostplatform/SmbiosBuilder.h"

#include <algorithm>
#include <cstring>

#include "bench/fixtures/SignatureStructure.h"
#include "bench/fixtures/SmbiosEntryPoint.h"

namespace HostModel {

SmbiosBuilder &SmbiosBuilder::Structure(UINT8 Type, std::vector<UINT8> Formatted,
                                        std::vector<std::string> Strings) {
  const UINT16 Handle = mNextHandle++;
  const UINTN  Start  = mTable.size();
  mTable.push_back(Type);
  mTable.push_back(static_cast<UINT8>(4 + Formatted.size()));
  mTable.push_back(static_cast<UINT8>(Handle));
  mTable.push_back(static_cast<UINT8>(Handle >> 8));
  mTable.insert(mTable.end(), Formatted.begin(), Formatted.end());
  for (const std::string &String : Strings) {
    mTable.insert(mTable.end(), String.begin(), String.end());
    mTable.push_back(0);
  }
  if (Strings.empty()) {
    mTable.push_back(0);
  }
  mTable.push_back(0);
  mCount++;
  mLargest = static_cast<UINT16>(std::max<UINTN>(mLargest, mTable.size() - Start));
  return *this;
}

SmbiosBuilder &SmbiosBuilder::SignatureStructure(UINT32 Capability, UINT8 State,
                                                 UINT32                  *SignatureAt,
                                                 std::vector<std::string> Strings) {
  UINT8 Built[SIGNATURE_STRUCTURE_SIZE];
  BuildSignatureStructure(Built, mNextHandle, Capability, State);
  if (SignatureAt != nullptr) {
    *SignatureAt = static_cast<UINT32>(mTable.size() + SIGNATURE_STRUCTURE_SIGNATURE_AT);
  }
  // The built bytes as a structure: its formatted area after the header.
  return Structure(
      SIGNATURE_STRUCTURE_TYPE,
      std::vector<UINT8>(Built + SIGNATURE_STRUCTURE_HEADER, Built + SIGNATURE_STRUCTURE_FORMATTED),
      std::move(Strings));
}

SmbiosBuilder &SmbiosBuilder::Raw(std::vector<UINT8> Bytes) {
  mTable.insert(mTable.end(), Bytes.begin(), Bytes.end());
  return *this;
}

SmbiosBuilder &SmbiosBuilder::End() {
  return Structure(127, {});
}

SMBIOS_TABLE_ENTRY_POINT *SmbiosBuilder::Write(LegacyRegion &Region, UINT32 TableAddress,
                                               UINT32 EntryAddress, int Length) const {
  Region.SetLocked(false);
  std::memcpy(Region.At(TableAddress), mTable.data(), mTable.size());
  UINT8 *EntryPoint = Region.At(EntryAddress);
  BuildSmbiosEntryPoint(EntryPoint,
                        static_cast<UINT16>(Length >= 0 ? Length : static_cast<int>(mTable.size())),
                        TableAddress, mCount, mLargest);
  Region.SetLocked(true);
  return reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT *>(EntryPoint);
}

SMBIOS_TABLE_3_0_ENTRY_POINT SmbiosBuilder::EntryPoint3(UINT64 TableAddress, INT64 MaxSize) const {
  SMBIOS_TABLE_3_0_ENTRY_POINT EntryPoint;
  BuildSmbios3EntryPoint(reinterpret_cast<UINT8 *>(&EntryPoint),
                         static_cast<UINT32>(MaxSize >= 0 ? MaxSize : static_cast<INT64>(mTable.size())),
                         TableAddress);
  return EntryPoint;
}

SmbiosBuilder &SmbiosBuilder::FillTo(UINTN Total) {
  // What follows the filler: the signature structure and the end structure,
  // each a header, its data and two terminating zeros.
  constexpr UINTN Tail     = SIGNATURE_STRUCTURE_SIZE + (4 + 2);
  constexpr UINTN Smallest = 4 + 2;
  constexpr UINTN Largest  = 255 + 2;
  UINT32          Seed     = 0x2545F491;
  while (mTable.size() + Tail < Total) {
    UINTN Room = Total - Tail - mTable.size();
    if (Room < Smallest) {
      Raw(std::vector<UINT8>(Room, 0));
      break;
    }
    // Leave either nothing or room for one more whole structure.
    UINTN Size = Room < Largest ? Room : Largest;
    if (Room - Size != 0 && Room - Size < Smallest) {
      Size -= Smallest;
    }
    std::vector<UINT8> Bytes(Size - Smallest);
    for (UINT8 &Byte : Bytes) {
      Seed = Seed * 1103515245 + 12345;
      Byte = static_cast<UINT8>(Seed >> 16);
      Byte = Byte == 0 ? 1 : Byte;  // no early end of the formatted area's strings
    }
    Structure(0x80, std::move(Bytes));
  }
  return *this;
}

}  // namespace HostModel
