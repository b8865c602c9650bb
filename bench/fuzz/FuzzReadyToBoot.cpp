// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzzes the ready-to-boot patch over arbitrary table bytes, table length
// and table placement inside the legacy region, with every ClearCapability
// and recorded state (also one with the operating system's attributes, which
// is no record), an optional failed firmware call, and an SMBIOS 3.x entry
// point beside the 2.x one: none, one for a table of its own in ordinary
// memory (the 2.x table's bytes or others, placed anywhere in a buffer of
// up to 128 KiB), one for the 2.x table itself, or one whose table address
// is 0 or whose end wraps; its anchor, length and maximum size fuzzed too.
// Checks the table invariants for both tables (the only change anywhere in
// the region and in the 3.x buffer is each table's first signature
// structure's capability bit, cleared, and state bit, set; both tables take
// the same edits where both had the capability bit), that each UnLock,
// failed or not, is followed by a Lock and that the region ends locked; and
// that the patch of both tables and the driver's calls are exactly what the
// rules' ready-to-boot (bench/rules/BootRules.h) makes of the same tables,
// state, context and failed call, a 3.x table counting only when its entry
// point is one (bench/tables/ReferenceSmbios3.h).
//
// Input: [flags][length lo][length hi][offset lo][offset hi][fault]
//        [3.x mode][anchor index][anchor byte][entry length][size 4 bytes, little-endian]
//        [prefix lo][prefix hi][2.x table bytes...][3.x table bytes...]
// 3.x mode: bits 0-1 the entry point (0 none, 1 a table of its own, 2 the
// 2.x table, 3 no table: address 0, or with bit 2 an end that wraps); bit 3
// the table of its own holds the 2.x table's bytes, else the input's after
// them; bit 4 the anchor's byte at anchor index (mod 5) set to anchor byte;
// bit 5 the entry length as given, else 0x18. The table of its own starts
// 2 * prefix zero bytes into its buffer; the maximum size is taken modulo
// what the table can hold (the buffer, or the region from the 2.x table on).
#include <cstring>
#include <vector>

#include "bench/hostmodel/FirmwareModel.h"
#include "bench/hostplatform/HostPlatform.h"
#include "bench/hostplatform/SmbiosBuilder.h"
#include "bench/rules/BootInvariants.h"
#include "bench/rules/BootRules.h"
#include "bench/tables/ReferenceSmbios3.h"
#include "core/FeatureSyncDxe.h"
#include "platform/FeatureProtocols.h"

using namespace HostModel;

namespace {

// The attributes the operating system can give what it creates: runtime
// access, and with it the time-based authenticated-write attribute.
constexpr UINT32 kRuntime       = 7;
constexpr UINT32 kAuthenticated = 0x27;

FirmwareModel &Model() {
  static FirmwareModel *Live = new FirmwareModel(DriverEntry);
  return *Live;
}

[[noreturn]] void Violation(const std::string &What) {
  std::fprintf(stderr, "invariant broken: %s\n", What.c_str());
  std::abort();
}

constexpr size_t HEADER = 16;

// The 3.x entry point's choices of table (the mode's bits 0-1).
enum class TABLE3 : UINT8 { None, OwnTable, The2xTable, NoTable };

// The 3.x entry point and the table it gives, as one input lays them out.
struct SMBIOS3_LAYOUT {
  TABLE3                       Kind = TABLE3::None;
  SMBIOS_TABLE_3_0_ENTRY_POINT EntryPoint{};
  UINT8                       *View       = nullptr;  // where its table starts; NULL none
  UINT32                       ViewLength = 0;        // the bytes the entry point gives it
};

/** The little-endian value of Size bytes at Bytes. **/
UINT64 Little(const UINT8 *Bytes, size_t Size) {
  UINT64 Value = 0;
  for (size_t Index = Size; Index != 0; Index--) {
    Value = Value << 8 | Bytes[Index - 1];
  }
  return Value;
}

/**
  Lays out the input's 3.x entry point and table (Own: the buffer of a table
  of its own, filled here) for a 2.x table of Length bytes at Address in the region.
**/
SMBIOS3_LAYOUT Layout3(const uint8_t *Data, size_t Size, UINT32 Address, UINT32 Length,
                       std::vector<UINT8> *Own) {
  SMBIOS3_LAYOUT Layout;
  const UINT8    Mode = Data[6];
  Layout.Kind         = static_cast<TABLE3>(Mode & 3);
  if (Layout.Kind == TABLE3::None) {
    return Layout;
  }
  const UINT64 RawSize  = Little(Data + 10, 4);
  UINT64       Location = 0;
  UINT64       Room     = 0;
  switch (Layout.Kind) {
    case TABLE3::None: break;
    case TABLE3::OwnTable: {
      const size_t Copied  = std::min<size_t>(Size - HEADER, Length);
      const UINT8 *Bytes   = (Mode & 8) != 0 ? Data + HEADER : Data + HEADER + Copied;
      const size_t Count   = (Mode & 8) != 0 ? Copied : Size - HEADER - Copied;
      const size_t Prefix  = 2 * static_cast<size_t>(Little(Data + 14, 2));
      Own->assign(Prefix, 0);
      Own->insert(Own->end(), Bytes, Bytes + Count);
      Location = reinterpret_cast<UINTN>(Own->data());
      Room     = Own->size();
      break;
    }
    case TABLE3::The2xTable:
      Location = Address;
      Room     = LEGACY_BIOS_REGION_START + LEGACY_BIOS_REGION_LENGTH - Address;
      break;
    case TABLE3::NoTable: break;
  }
  UINT32 MaxSize = static_cast<UINT32>(RawSize % (Room + 1));
  if (Layout.Kind == TABLE3::NoTable && (Mode & 4) != 0) {
    // An end past the address space's: a reader that went there would fault.
    Location = ~UINT64{0} - (RawSize & 0xFFF);
    MaxSize  = static_cast<UINT32>((RawSize & 0xFFF) + 1 + (RawSize >> 12 & 0xFFFF));
  } else if (Layout.Kind == TABLE3::NoTable) {
    MaxSize = static_cast<UINT32>(RawSize);
  }
  Layout.EntryPoint = SmbiosBuilder().EntryPoint3(Location, MaxSize);
  auto *Bytes       = reinterpret_cast<UINT8 *>(&Layout.EntryPoint);
  if ((Mode & 0x10) != 0) {
    Bytes[Data[7] % SMBIOS3_ANCHOR_LENGTH] = Data[8];
  }
  if ((Mode & 0x20) != 0) {
    Bytes[SMBIOS3_ENTRY_LENGTH_AT] = Data[9];
  }
  if (Layout.Kind != TABLE3::NoTable) {
    Layout.View       = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Location));
    Layout.ViewLength = Layout.EntryPoint.TableMaximumSize;
  }
  return Layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < HEADER) {
    return -1;
  }
  const UINT8  Flags  = Data[0];
  UINT32       Length = static_cast<UINT32>(Data[1] | Data[2] << 8);
  const UINT32 Offset = static_cast<UINT32>(Data[3] | Data[4] << 8) % LEGACY_BIOS_REGION_LENGTH;
  const UINT8  Fault  = Data[5];
  // The table lies inside the region, as the firmware's entry point says.
  Length               = std::min<UINT32>(Length, LEGACY_BIOS_REGION_LENGTH - Offset);
  const UINT32 Address = LEGACY_BIOS_REGION_START + Offset;

  FirmwareModel &Firmware = Model();
  Firmware.Reboot();
  Firmware.ClearFaults();
  Firmware.ClearTrace();
  Firmware.Variables() = VariableStore();

  const UINT8        ClearCapability = Flags & 1;
  const UINT32       OsAttributes    = (Flags & 0x80) != 0 ? kAuthenticated : kRuntime;
  std::vector<UINT8> Setup(SETUP_RECORD_SIZE, 0);
  Setup[SETUP_FEATURE_ENABLE_OFFSET] = ClearCapability ? 0 : 1;
  Firmware.Variables().Put(SETUP_VARIABLE_NAME, gSetupVariableGuid, OsAttributes, Setup);
  Firmware.Variables().Put(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid, 3, {0});
  if (Firmware.StartDriver() != EFI_SUCCESS) {
    Violation("start-up failed without a fault");
  }
  Firmware.ClearTrace();  // the calls that count are ready-to-boot's

  // This boot's state variable: absent, or any byte another agent may have
  // left, with the driver's attributes or, when the flags say so, the
  // operating system's (NV|BS|RT, or with the authenticated-write attribute
  // too), which make it no record of the driver.
  const bool  HasState = (Flags & 2) != 0;
  const bool  Planted  = (Flags & 4) != 0;
  const UINT8 State    = static_cast<UINT8>(Flags >> 3 & 0x0F);
  if (HasState) {
    Firmware.Variables().Put(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid,
                             Planted ? OsAttributes : FEATURE_STATE_VARIABLE_ATTRIBUTES, {State});
  } else {
    Firmware.Variables().Erase(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid);
  }

  LegacyRegion &Region = Firmware.Region();
  Region.SetLocked(false);
  const size_t Copied = std::min<size_t>(Size - HEADER, Length);
  std::memcpy(Region.At(Address), Data + HEADER, Copied);
  Region.SetLocked(true);
  static SMBIOS_TABLE_ENTRY_POINT EntryPoint;
  EntryPoint.TableLength  = static_cast<UINT16>(Length);
  EntryPoint.TableAddress = Address;
  Firmware.PublishSmbios(&EntryPoint);
  static std::vector<UINT8> Own;  // the 3.x table of its own, in ordinary memory
  static SMBIOS3_LAYOUT     Table3;
  Table3 = Layout3(Data, Size, Address, Length, &Own);
  if (Table3.Kind != TABLE3::None) {
    Firmware.PublishSmbios3(&Table3.EntryPoint);
  }
  Firmware.InstallProtocol(gEfiLegacyRegion2ProtocolGuid, Region.Protocol());
  if (Fault != 0) {
    Firmware.FailNthCall(Fault % 8);
  }

  const UINT8             *Base = Region.At(LEGACY_BIOS_REGION_START);
  const std::vector<UINT8> Before(Base, Base + LEGACY_BIOS_REGION_LENGTH);
  const std::vector<UINT8> OwnBefore = Own;
  const std::vector<UINT8> View3Before(Table3.View, Table3.View + Table3.ViewLength);
  Firmware.SignalReadyToBoot();
  const std::vector<UINT8> After(Base, Base + LEGACY_BIOS_REGION_LENGTH);
  const std::vector<UINT8> View3After(Table3.View, Table3.View + Table3.ViewLength);

  std::vector<std::string> Problems;
  const std::vector<UINT8> TableBefore(Before.begin() + Offset, Before.begin() + Offset + Length);
  const std::vector<UINT8> TableAfter(After.begin() + Offset, After.begin() + Offset + Length);
  Oracle::CheckTable(Oracle::TableView(TableBefore), Oracle::TableView(TableAfter), &Problems);
  if (!std::equal(Before.begin(), Before.begin() + Offset, After.begin()) ||
      !std::equal(Before.begin() + Offset + Length, Before.end(),
                  After.begin() + Offset + Length)) {
    Problems.push_back("the region changed outside the table");
  }
  // The 3.x table the entry point gives, when it gives one.
  REFERENCE_SMBIOS3_TABLE Given{};
  const bool Taken = Table3.Kind != TABLE3::None &&
                     ReferenceSmbios3Table(reinterpret_cast<const UINT8 *>(&Table3.EntryPoint), &Given);
  if (Taken) {
    // The 2.x table under a 3.x entry point may be cut anywhere, the 2.x
    // table's edit inside the cut: the region's check holds that one.
    if (Table3.Kind == TABLE3::OwnTable) {
      Oracle::CheckTable(Oracle::TableView(View3Before), Oracle::TableView(View3After), &Problems,
                         "the 3.x table");
    }
    Oracle::CheckTablesAgree(Oracle::TableView(TableBefore), Oracle::TableView(TableAfter),
                             Oracle::TableView(View3Before), Oracle::TableView(View3After),
                             &Problems);
  }
  // A table of its own changes in its view's first structure alone, and not at all when it is none.
  if (Table3.Kind == TABLE3::OwnTable) {
    const size_t ViewEnd = Taken ? Table3.ViewLength : 0;
    for (size_t Index = 0; Index < Own.size(); Index++) {
      if (Index >= ViewEnd && Own[Index] != OwnBefore[Index]) {
        Problems.push_back("the 3.x buffer changed outside the table the entry point gives");
        break;
      }
    }
    if (!Taken && Own != OwnBefore) {
      Problems.push_back("a 3.x entry point that gives no table was taken for one");
    }
  }
  bool                   Unlocked = false;
  unsigned               UnLocks = 0, Locks = 0;
  std::string            Letters;
  std::vector<CALL_ITEM> Failed;  // the call the model failed, by its place
  for (const CALL_RECORD &Call : Firmware.Trace()) {
    Letters += DriverCallLetter(Call.Which);
    if (Call.Injected) {
      Failed.push_back({1, static_cast<UINT32>(Letters.size()), 0});
    }
    Unlocked |= Call.Which == Service::LegacyRegionUnLock && !EFI_ERROR(Call.Status);
    UnLocks += Call.Which == Service::LegacyRegionUnLock;
    Locks += Call.Which == Service::LegacyRegionLock;
    if (Call.Which == Service::LegacyRegionLock && UnLocks != Locks) {
      Problems.push_back("a Lock without an UnLock before it");
    }
  }
  if (UnLocks != Locks) {
    Problems.push_back("an UnLock without its Lock");
  }
  // What the rules make of these tables, state and context, with the same call failing.
  Oracle::MACHINE_STATE Machine{
      std::nullopt,
      Reported(Firmware.Variables().Find(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid)),
      Oracle::FeatureBits(TableBefore),
      {Table3.Kind != TABLE3::None, Taken, Oracle::FeatureBits(View3Before)}};
  Oracle::RULE_CALLS          Calls(1, Failed, nullptr);
  const Oracle::READY_TO_BOOT Run = Oracle::ReadyToBootRule(&Machine, &Calls, ClearCapability);
  if (Letters != Calls.Letters() || UnLocks != Run.Unlocks) {
    Problems.push_back("the driver called " + Letters + ", the rules " + Calls.Letters());
  }
  const Oracle::FEATURE_BITS Patched = Oracle::FeatureBits(TableAfter);
  if (Patched.Capability != Machine.Table.Capability ||
      Patched.StateBit != Machine.Table.StateBit) {
    Problems.push_back("the patch is not what the rules make of the context and the state");
  }
  const Oracle::FEATURE_BITS Patched3 = Oracle::FeatureBits(View3After);
  if (Taken && (Patched3.Capability != Machine.Table3.Bits.Capability ||
                Patched3.StateBit != Machine.Table3.Bits.StateBit)) {
    Problems.push_back("the 3.x table's patch is not what the rules make of the context and the state");
  }
  if (!Region.Locked() && Unlocked) {
    bool LockFailed = false;
    for (const CALL_RECORD &Call : Firmware.Trace()) {
      LockFailed |= Call.Which == Service::LegacyRegionLock && Call.Injected;
    }
    if (!LockFailed) {
      Problems.push_back("the region was left unlocked");
    }
  }
  if (!Problems.empty()) {
    Violation(Problems.front());
  }
  return 0;
}
