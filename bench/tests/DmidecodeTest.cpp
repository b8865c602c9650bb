// SPDX-License-Identifier: BSD-2-Clause-Patent
// What an OS reader makes of the table the driver leaves: the host
// platform's table before and after ready-to-boot, written as dmidecode
// dumps and decoded by dmidecode itself. The signature structure must show
// exactly the boot's edit, and every other structure must decode unchanged.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/hostplatform/DmiDump.h"
#include "bench/hostplatform/HostPlatform.h"

using namespace HostModel;

namespace {

constexpr UINT8 CAPABILITY_BIT_IN_BYTE = 0x20;  // bit 13 of the dword is bit 5 of its second byte
constexpr UINT8 STATE_BIT              = 0x20;

/** The dmidecode program, or "" when it is not installed. **/
std::string FindDmidecode() {
  std::vector<std::string> Folders;
  if (const char *Path = getenv("PATH")) {
    std::stringstream Split(Path);
    for (std::string Folder; std::getline(Split, Folder, ':');) {
      Folders.push_back(Folder);
    }
  }
  Folders.insert(Folders.end(), {"/usr/sbin", "/sbin"});
  for (const std::string &Folder : Folders) {
    const std::string Candidate = Folder + "/dmidecode";
    if (access(Candidate.c_str(), X_OK) == 0) {
      return Candidate;
    }
  }
  return "";
}

/** Runs Command and returns what it printed; fails the test on a non-zero exit. **/
std::string RunCommand(const std::string &Command) {
  std::string Output;
  FILE       *Pipe = popen((Command + " 2>&1").c_str(), "r");
  EXPECT_NE(Pipe, nullptr) << Command;
  if (Pipe == nullptr) {
    return Output;
  }
  char   Buffer[4096];
  size_t Read;
  while ((Read = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    Output.append(Buffer, Read);
  }
  EXPECT_EQ(pclose(Pipe), 0) << Command << "\n" << Output;
  return Output;
}

// One structure as dmidecode shows it: its decoded text and, from -u, its
// bytes and its strings.
struct SHOWN {
  std::string              Handle;   // "Handle 0x0001, DMI type 0, 26 bytes"
  std::string              Decoded;  // the rest of its decoded block
  std::vector<UINT8>       Bytes;    // header and formatted area
  std::vector<std::string> Strings;  // its string area
};

/** Splits dmidecode's output into its structures' blocks, each "Handle ..." line first. **/
std::vector<std::vector<std::string>> Blocks(const std::string &Output) {
  std::vector<std::vector<std::string>> Found;
  std::stringstream                     Lines(Output);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.rfind("Handle 0x", 0) == 0) {
      Found.push_back({Line});
    } else if (!Found.empty()) {
      Found.back().push_back(Line);
    }
  }
  return Found;
}

/** The bytes under "Header and Data:" in a -u block. **/
std::vector<UINT8> RawBytes(const std::vector<std::string> &Block) {
  std::vector<UINT8> Bytes;
  bool               InData = false;
  for (const std::string &Line : Block) {
    if (Line.find("Header and Data:") != std::string::npos) {
      InData = true;
      continue;
    }
    std::stringstream  Hex(Line);
    std::vector<UINT8> Row;
    for (std::string Word; Hex >> Word;) {
      if (Word.size() != 2 || !isxdigit(Word[0]) || !isxdigit(Word[1])) {
        Row.clear();
        InData = false;
        break;
      }
      Row.push_back(static_cast<UINT8>(std::stoul(Word, nullptr, 16)));
    }
    if (!InData || Row.empty()) {
      InData = false;
      continue;
    }
    Bytes.insert(Bytes.end(), Row.begin(), Row.end());
  }
  return Bytes;
}

/**
  The strings under "Strings:" in a -u block: dmidecode prints each as a
  line of its bytes in hex and then a line of its text.
**/
std::vector<std::string> RawStrings(const std::vector<std::string> &Block) {
  std::vector<std::string> Lines;
  bool                     InStrings = false;
  for (const std::string &Line : Block) {
    if (Line == "\tStrings:") {
      InStrings = true;
    } else if (InStrings && Line.rfind("\t\t", 0) == 0) {
      Lines.push_back(Line.substr(2));
    } else {
      InStrings = false;  // the block's next section, or its end
    }
  }
  std::vector<std::string> Strings;
  for (size_t Index = 1; Index < Lines.size(); Index += 2) {
    Strings.push_back(Lines[Index]);
  }
  return Strings;
}

class DmidecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The project installs dmidecode: a machine without it fails here.
    Dmidecode = FindDmidecode();
    ASSERT_FALSE(Dmidecode.empty()) << "dmidecode is not installed (Debian package dmidecode)";
    std::string Template = (std::filesystem::temp_directory_path() / "dmidecode-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Folder = Template;
  }
  void TearDown() override {
    if (!Folder.empty()) {
      std::filesystem::remove_all(Folder);
    }
  }

  /** Dumps Table and returns what dmidecode shows of each structure, and its summary lines. **/
  std::vector<SHOWN> Show(const std::vector<UINT8> &Table, std::string *Summary) {
    const std::string Path = Folder + "/table.bin";
    EXPECT_TRUE(WriteDmiDump(Path, Table));
    const std::string Decoded = RunCommand("'" + Dmidecode + "' --from-dump '" + Path + "'");
    const std::string Raw     = RunCommand("'" + Dmidecode + "' --from-dump '" + Path + "' -u");
    *Summary                  = Decoded.substr(0, Decoded.find("Handle 0x"));
    const auto DecodedBlocks = Blocks(Decoded), RawBlocks = Blocks(Raw);
    EXPECT_EQ(DecodedBlocks.size(), RawBlocks.size());
    std::vector<SHOWN> Shown;
    for (size_t Index = 0; Index < std::min(DecodedBlocks.size(), RawBlocks.size()); Index++) {
      SHOWN Structure{.Handle = DecodedBlocks[Index][0], .Decoded = {}, .Bytes = {}};
      for (size_t Line = 1; Line < DecodedBlocks[Index].size(); Line++) {
        Structure.Decoded += DecodedBlocks[Index][Line] + "\n";
      }
      Structure.Bytes   = RawBytes(RawBlocks[Index]);
      Structure.Strings = RawStrings(RawBlocks[Index]);
      Shown.push_back(std::move(Structure));
    }
    return Shown;
  }

  std::string Dmidecode, Folder;
};

/** The index of the first structure whose bytes hold the signature, as an OS reader finds it. **/
size_t SignatureIndex(const std::vector<SHOWN> &Shown, size_t *SignatureAt) {
  for (size_t Index = 0; Index < Shown.size(); Index++) {
    const auto &Bytes  = Shown[Index].Bytes;
    const char  Text[] = "wZel";
    const auto  At     = std::search(Bytes.begin(), Bytes.end(), Text, Text + 4);
    if (At != Bytes.end() && At - Bytes.begin() >= 32) {
      *SignatureAt = static_cast<size_t>(At - Bytes.begin());
      return Index;
    }
  }
  return Shown.size();
}

TEST_F(DmidecodeTest, DumpOfAKnownTableDecodesAsWritten) {
  // A BIOS structure (vendor, version, release date strings) and the end.
  const std::vector<UINT8> Table = {
      0x00, 0x12, 0x00, 0x00, 0x01, 0x02, 0x00, 0xF0, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 'A',  'c',  'm',  'e',  0x00, '4',  '.',  '2',  0x00, '0',  '1',  '/',
      '0',  '2',  '/',  '2',  '0',  '2',  '5',  0x00, 0x00, 0x7F, 0x04, 0x01, 0x00, 0x00, 0x00};
  const SMBIOS_TABLE_ENTRY_POINT EntryPoint = EntryPointFor(Table, 0xE0000);
  EXPECT_EQ(EntryPoint.NumberOfSmbiosStructures, 2);
  EXPECT_EQ(EntryPoint.MaxStructureSize, 39);
  const std::vector<UINT8> Image = DmiDumpImage(EntryPoint, Table);
  ASSERT_EQ(Image.size(), DMI_DUMP_TABLE_OFFSET + Table.size());
  EXPECT_TRUE(std::equal(Table.begin(), Table.end(), Image.begin() + DMI_DUMP_TABLE_OFFSET));

  std::string              Summary;
  const std::vector<SHOWN> Shown = Show(Table, &Summary);
  EXPECT_NE(Summary.find("SMBIOS 2.8 present."), std::string::npos) << Summary;
  EXPECT_NE(Summary.find("2 structures occupying 45 bytes."), std::string::npos) << Summary;
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(Shown[0].Handle, "Handle 0x0000, DMI type 0, 18 bytes");
  EXPECT_NE(Shown[0].Decoded.find("Vendor: Acme"), std::string::npos) << Shown[0].Decoded;
  EXPECT_NE(Shown[0].Decoded.find("Version: 4.2"), std::string::npos) << Shown[0].Decoded;
  EXPECT_NE(Shown[0].Decoded.find("Release Date: 01/02/2025"), std::string::npos);
  EXPECT_EQ(Shown[0].Bytes, std::vector<UINT8>(Table.begin(), Table.begin() + 0x12));
  EXPECT_EQ(Shown[0].Strings, (std::vector<std::string>{"Acme", "4.2", "01/02/2025"}));
}

struct OS_CASE {
  const char *Name;
  const char *Plan;  // the boots' letters; the last boot is the one read
  bool        CapabilityAfter;
  bool        StateBitAfter;
};

void PrintTo(const OS_CASE &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class DmidecodeBootTest : public DmidecodeTest, public ::testing::WithParamInterface<OS_CASE> {};

TEST_P(DmidecodeBootTest, OnlyTheBootsEditShowsInTheSignatureStructure) {
  const OS_CASE      &Case = GetParam();
  FirmwareModel       Model;
  HostPlatform        Platform(Model);
  Oracle::BOOT_REPORT Report;
  // The signature structure with strings after its formatted area, as a platform may publish it.
  const std::vector<std::string> Strings = {"FeatureSync", "1.0"};
  Platform.UseSignatureStrings(Strings);
  for (const char *Letter = Case.Plan; *Letter != 0; Letter++) {
    Report = Platform.RunBoot(static_cast<PLAN_LETTER>(*Letter), 1);
  }
  ASSERT_FALSE(Report.TableBefore.empty());

  std::string        SummaryBefore, SummaryAfter;
  std::vector<SHOWN> Before = Show(Report.TableBefore, &SummaryBefore);
  std::vector<SHOWN> After  = Show(Report.TableAfter, &SummaryAfter);
  EXPECT_EQ(SummaryBefore, SummaryAfter);
  EXPECT_EQ(Before.size(), EntryPointFor(Report.TableBefore, 0).NumberOfSmbiosStructures);
  ASSERT_EQ(Before.size(), After.size());

  size_t       SignatureAt = 0, AfterAt = 0;
  const size_t Signature = SignatureIndex(Before, &SignatureAt);
  ASSERT_LT(Signature, Before.size()) << "dmidecode shows no signature structure";
  ASSERT_EQ(SignatureIndex(After, &AfterAt), Signature);
  const std::vector<UINT8> &Shown = Before[Signature].Bytes;
  // What dmidecode shows is the table's own bytes, as published: capability set, state clear.
  EXPECT_NE(
      std::search(Report.TableBefore.begin(), Report.TableBefore.end(), Shown.begin(), Shown.end()),
      Report.TableBefore.end());
  EXPECT_NE(Shown[SignatureAt - 32 + 1] & CAPABILITY_BIT_IN_BYTE, 0);
  EXPECT_EQ(Shown[SignatureAt - 20] & STATE_BIT, 0);

  std::vector<UINT8> Expected = Shown;
  if (!Case.CapabilityAfter) {
    Expected[SignatureAt - 32 + 1] &= static_cast<UINT8>(~CAPABILITY_BIT_IN_BYTE);
  }
  if (Case.StateBitAfter) {
    Expected[SignatureAt - 20] |= STATE_BIT;
  }
  EXPECT_EQ(After[Signature].Bytes, Expected);
  EXPECT_EQ(After[Signature].Handle, Before[Signature].Handle);
  // Its strings, as published.
  EXPECT_EQ(Before[Signature].Strings, Strings);
  EXPECT_EQ(After[Signature].Strings, Strings);

  for (size_t Index = 0; Index < Before.size(); Index++) {
    if (Index == Signature) {
      continue;
    }
    EXPECT_EQ(After[Index].Handle, Before[Index].Handle);
    EXPECT_EQ(After[Index].Decoded, Before[Index].Decoded) << Before[Index].Handle;
    EXPECT_EQ(After[Index].Bytes, Before[Index].Bytes) << Before[Index].Handle;
  }
}

INSTANTIATE_TEST_SUITE_P(Plans, DmidecodeBootTest,
                         ::testing::Values(OS_CASE{"FirstBootOnClearsAndSets", "1", false, true},
                                           OS_CASE{"SecondBootOnKeepsAndSets", "11", true, true},
                                           OS_CASE{"FeatureOffChangesNothing", "10", true, false}),
                         [](const ::testing::TestParamInfo<OS_CASE> &Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
