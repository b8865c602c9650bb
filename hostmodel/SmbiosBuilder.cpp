// SMBIOS 2.x table and entry-point layout.
#include "hostmodel/SmbiosBuilder.h"

#include <cstring>

namespace HostModel {

namespace {

// Builds an SMBIOS table as a growing byte vector and then copies it into the legacy region
// together with an entry point describing it. Structure gives out handles and counts structures,
// and the other adding methods go through it, except Raw, whose bytes are not counted. The order
// of calls is the order in the table, so FillTo comes before SignatureStructure and End, for which
// it leaves exact room. Write comes last and changes only the region.
UINT8 Checksum(const UINT8 *Bytes, UINTN Size) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Size; Index++) {
    Sum = static_cast<UINT8>(Sum + Bytes[Index]);
  }
  return static_cast<UINT8>(0x100 - Sum);
}

}  // namespace

SmbiosBuilder &SmbiosBuilder::Structure(UINT8 Type, std::vector<UINT8> Formatted,
                                        std::vector<std::string> Strings) {
  const UINT16 Handle = mNextHandle++;
  mTable.push_back(Type);
  // The length byte covers the four-byte header and the formatted area but not the strings, so
  // Formatted can hold at most 251 bytes.
  mTable.push_back(static_cast<UINT8>(4 + Formatted.size()));
  mTable.push_back(static_cast<UINT8>(Handle));
  mTable.push_back(static_cast<UINT8>(Handle >> 8));
  mTable.insert(mTable.end(), Formatted.begin(), Formatted.end());
  for (const std::string &String : Strings) {
    mTable.insert(mTable.end(), String.begin(), String.end());
    mTable.push_back(0);
  }
  // A structure ends in two zeros even without strings. With strings, the last one's terminator is
  // the first of the two: "AB" is stored as A, B, 0, 0.
  if (Strings.empty()) {
    mTable.push_back(0);
  }
  mTable.push_back(0);
  mCount++;
  return *this;
}

SmbiosBuilder &SmbiosBuilder::SignatureStructure(UINT32 Capability, UINT8 State,
                                                 UINT32 *SignatureAt) {
  // The offsets count from the start of the structure, while Formatted begins after the four-byte
  // header, hence the - 4 here and below. The signature's four bytes are the last of the formatted
  // area.
  std::vector<UINT8> Formatted(SIGNATURE_OFFSET + 4 - 4);
  for (UINTN Index = 0; Index < Formatted.size(); Index++) {
    Formatted[Index] = static_cast<UINT8>(0x40 + Index);  // recognisable neighbours
  }
  std::memcpy(&Formatted[CAPABILITY_OFFSET - 4], &Capability, sizeof(Capability));
  Formatted[STATE_OFFSET - 4] = State;
  std::memcpy(&Formatted[SIGNATURE_OFFSET - 4], "wZel", 4);
  // This must be taken before Structure appends anything, while the table's size is still where
  // this structure starts. The result is an offset into the table, not an address.
  if (SignatureAt != nullptr) {
    *SignatureAt = static_cast<UINT32>(mTable.size() + SIGNATURE_OFFSET);
  }
  return Structure(SIGNATURE_STRUCTURE_TYPE, std::move(Formatted));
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
  auto *EntryPoint = reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT *>(Region.At(EntryAddress));
  std::memset(EntryPoint, 0, sizeof(*EntryPoint));
  std::memcpy(EntryPoint->AnchorString, "_SM_", 4);
  EntryPoint->EntryPointLength = sizeof(SMBIOS_TABLE_ENTRY_POINT);
  EntryPoint->MajorVersion     = 2;
  EntryPoint->MinorVersion     = 8;
  EntryPoint->MaxStructureSize = 0xFF;
  std::memcpy(EntryPoint->IntermediateAnchorString, "_DMI_", 5);
  // A Length of zero or more is reported in place of the real size, so the entry point can
  // disagree with the table; a negative one means the real size.
  EntryPoint->TableLength =
      static_cast<UINT16>(Length >= 0 ? Length : static_cast<int>(mTable.size()));
  EntryPoint->TableAddress                = TableAddress;
  EntryPoint->NumberOfSmbiosStructures    = mCount;
  EntryPoint->SmbiosBcdRevision           = 0x28;
  auto *Bytes                             = reinterpret_cast<UINT8 *>(EntryPoint);
  // Both checksum fields are still zero from the memset when their sums are taken. The
  // intermediate one comes first because the whole-structure sum includes it. Each makes its bytes
  // add up to 0 modulo 256: a sum of F0h gives 10h.
  EntryPoint->IntermediateChecksum        = Checksum(Bytes + 0x10, 0x0F);
  EntryPoint->EntryPointStructureChecksum = Checksum(Bytes, sizeof(*EntryPoint));
  Region.SetLocked(true);
  return EntryPoint;
}

SmbiosBuilder &SmbiosBuilder::FillTo(UINTN Total) {
  // What follows the filler: the signature structure and the end structure,
  // each a header, its data and two terminating zeros.
  constexpr UINTN Tail     = (4 + SIGNATURE_OFFSET + 2) + (4 + 2);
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
    // With 260 bytes of room, a 257-byte structure would leave 3, too few for another. Taking 6
    // off makes it 251 and leaves 9, which the next round fills exactly.
    if (Room - Size != 0 && Room - Size < Smallest) {
      Size -= Smallest;
    }
    std::vector<UINT8> Bytes(Size - Smallest);
    for (UINT8 &Byte : Bytes) {
      // The seed is fixed, so the same calls give the same filler bytes every time.
      Seed = Seed * 1103515245 + 12345;
      Byte = static_cast<UINT8>(Seed >> 16);
      Byte = Byte == 0 ? 1 : Byte;  // no early end of the formatted area's strings
    }
    Structure(0x80, std::move(Bytes));
  }
  return *this;
}

}  // namespace HostModel
