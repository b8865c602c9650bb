// SPDX-License-Identifier: BSD-2-Clause-Patent
// Lays out SMBIOS 2.x entry points and structure tables in the legacy
// region: valid anchors and checksums, structures in table order, and the
// feature's signature structure with its capability dword and state byte.
#pragma once

#include <string>
#include <vector>

#include "bench/hostmodel/LegacyRegion.h"
#include "platform/SmbiosTableProtocol.h"

namespace HostModel {

class SmbiosBuilder {
 public:
  /** Appends a structure of Type with the formatted bytes after its header and its strings. **/
  SmbiosBuilder &Structure(UINT8 Type, std::vector<UINT8> Formatted,
                           std::vector<std::string> Strings = {});
  /**
    Appends a signature structure as the platform lays it out
    (bench/fixtures/SignatureStructure.h) with Capability and State, and
    Strings in its string area. Returns its signature's table offset
    through *SignatureAt.
  **/
  SmbiosBuilder &SignatureStructure(UINT32 Capability, UINT8 State, UINT32 *SignatureAt = nullptr,
                                    std::vector<std::string> Strings = {});
  /** Appends raw bytes, for layouts no valid table would have. **/
  SmbiosBuilder &Raw(std::vector<UINT8> Bytes);
  /** Appends the end-of-table structure (type 127). **/
  SmbiosBuilder &End();
  /**
    Appends OEM structures of pseudo-random bytes until, with a signature
    structure and the end-of-table structure after them, the table would be
    exactly Total bytes long.
  **/
  SmbiosBuilder &FillTo(UINTN Total);

  const std::vector<UINT8> &Table() const { return mTable; }

  /**
    Writes the table at TableAddress and a 2.x entry point at EntryAddress in
    Region (which is left locked). Length overrides the entry point's table
    length when given. Returns the entry point.
  **/
  SMBIOS_TABLE_ENTRY_POINT *Write(LegacyRegion &Region, UINT32 TableAddress = 0xE1000,
                                  UINT32 EntryAddress = 0xF0000, int Length = -1) const;
  /**
    A 3.x entry point, checksum sealed, for a copy of the table at
    TableAddress; MaxSize overrides its maximum size (the table's length) when given.
  **/
  SMBIOS_TABLE_3_0_ENTRY_POINT EntryPoint3(UINT64 TableAddress, INT64 MaxSize = -1) const;

 private:
  std::vector<UINT8> mTable;
  UINT16             mNextHandle = 0;
  UINT16             mCount      = 0;
  UINT16             mLargest    = 0;  // the largest structure, header to its double zero
};

}  // namespace HostModel
