// SPDX-License-Identifier: BSD-2-Clause-Patent
// The dmidecode binary dump, and the 2.x entry point for a table's bytes.
#include "bench/hostplatform/DmiDump.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "bench/fixtures/SmbiosEntryPoint.h"

namespace HostModel {

namespace {

// Turns the bytes of an SMBIOS structure table into a dump file. EntryPointFor walks the table to
// count and measure its structures, DmiDumpImage places a readdressed copy of that entry point
// before the table, and WriteDmiDump runs both and saves the result.
constexpr UINT8 END_OF_TABLE_TYPE = 127;

}  // namespace

SMBIOS_TABLE_ENTRY_POINT EntryPointFor(const std::vector<UINT8> &Table, UINT32 TableAddress) {
  UINT16 Count = 0, Largest = 0;
  UINTN  At = 0;
  // A structure is its formatted area, then strings up to a double zero.
  while (At + 4 <= Table.size()) {
    const UINT8 Type = Table[At];
    // The second byte is the formatted area's length, where the search for the double zero starts.
    // A structure of length 4 without strings ends at 4 + 2 = 6.
    UINTN       Next = At + Table[At + 1];
    while (Next + 1 < Table.size() && !(Table[Next] == 0 && Table[Next + 1] == 0)) {
      Next++;
    }
    Next += 2;
    // If no double zero was found, Next is now one past the table's size. Such a structure, or one
    // shorter than its four-byte header, ends the walk uncounted.
    if (Table[At + 1] < 4 || Next > Table.size()) {
      break;
    }
    Count++;
    Largest = static_cast<UINT16>(Next - At > Largest ? Next - At : Largest);
    At      = Next;
    if (Type == END_OF_TABLE_TYPE) {
      break;
    }
  }
  SMBIOS_TABLE_ENTRY_POINT EntryPoint{};
  BuildSmbiosEntryPoint(reinterpret_cast<UINT8 *>(&EntryPoint), static_cast<UINT16>(Table.size()),
                        TableAddress, Count, Largest);
  return EntryPoint;
}

std::vector<UINT8> DmiDumpImage(const SMBIOS_TABLE_ENTRY_POINT &EntryPoint,
                                const std::vector<UINT8>       &Table) {
  SMBIOS_TABLE_ENTRY_POINT Dumped = EntryPoint;
  Dumped.TableAddress             = DMI_DUMP_TABLE_OFFSET;
  // Sealing has to follow the address change, since the checksums cover that field.
  SealSmbiosEntryPoint(reinterpret_cast<UINT8 *>(&Dumped));
  std::vector<UINT8> Image(DMI_DUMP_TABLE_OFFSET, 0);
  std::memcpy(Image.data(), &Dumped, sizeof(Dumped));
  // The smaller length wins, so an entry point claiming more than Table holds cannot cause a read
  // past its end.
  const UINTN Length =
      EntryPoint.TableLength < Table.size() ? EntryPoint.TableLength : Table.size();
  Image.insert(Image.end(), Table.begin(), Table.begin() + static_cast<std::ptrdiff_t>(Length));
  return Image;
}

bool WriteDmiDump(const std::string &Path, const std::vector<UINT8> &Table) {
  const std::vector<UINT8> Image = DmiDumpImage(EntryPointFor(Table, 0), Table);
  std::FILE               *File  = std::fopen(Path.c_str(), "wb");
  if (File == nullptr) {
    return false;
  }
  const bool Written = std::fwrite(Image.data(), 1, Image.size(), File) == Image.size();
  // The file is closed even after a short write, and a failed close counts as failure because
  // buffered bytes may be written only then.
  return std::fclose(File) == 0 && Written;
}

}  // namespace HostModel
