// SPDX-License-Identifier: BSD-2-Clause-Patent
// dmidecode's binary dump of an SMBIOS 2.x table (what `--dump-bin` writes
// and `--from-dump` reads): the entry point at offset 0, rewritten to give
// the table's address as 20h with both checksums made good, and the
// structure table at offset 20h.
#pragma once

#include <string>
#include <vector>

#include "platform/SmbiosTableProtocol.h"

namespace HostModel {

// Where the dump puts the structure table.
constexpr UINT32 DMI_DUMP_TABLE_OFFSET = 0x20;

/**
  A 2.x entry point (version 2.8) for Table as firmware would publish it:
  the table's length, structure count and largest structure walked from
  its bytes (up to and including the end-of-table structure), at
  TableAddress, with valid checksums.
**/
SMBIOS_TABLE_ENTRY_POINT EntryPointFor(const std::vector<UINT8> &Table, UINT32 TableAddress);

/** The dump of EntryPoint's table, Table: the bytes of the dump file. **/
std::vector<UINT8> DmiDumpImage(const SMBIOS_TABLE_ENTRY_POINT &EntryPoint,
                                const std::vector<UINT8>       &Table);

/**
  Writes the dump of Table, with EntryPointFor's entry point, to Path. Returns false on failure.
**/
bool WriteDmiDump(const std::string &Path, const std::vector<UINT8> &Table);

}  // namespace HostModel
