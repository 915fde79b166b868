// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/VariableStore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace corvane::sim::uefi {
namespace {

// Checks a store of UEFI variables keyed by name and vendor, first in memory and then as a file.
// Set follows the rules for a caller's write, while Put places a whole record and may change its
// attributes; both are held to the same capacity. Serialize and Deserialize turn the store into
// bytes and back, and SaveFile and LoadFile do the same through a path. Calls on variables report
// an EFI status, but a bad file or a failed save throws VariableStoreError.
const EFI_GUID kVendor = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
const EFI_GUID kOther = EFI_GLOBAL_VARIABLE;
// A variable needs the non-volatile bit to reach the file. Together the two bits are 0x3, the
// value the malformed records below depart from.
constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Gives a braced list a vector type. The call's parentheses also keep the list's commas from
// splitting the arguments of the test macros.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

TEST(VariableStore, SetGetReplaceAppendAndDelete) {
  VariableStore store;
  ASSERT_EQ(store.Set(u"PlatformConfig", kVendor, kNvBs, Bytes({1, 2, 3, 4})), EFI_SUCCESS);

  uint8_t buffer[8] = {};
  // The size goes in as the room in the buffer and comes out as the size of the data: 2 is too
  // small for 4 bytes, so the call fails but reports 4.
  uint64_t size = 2;
  uint32_t attributes = 0;
  EXPECT_EQ(store.Get(u"PlatformConfig", kVendor, &attributes, size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  size = sizeof buffer;
  ASSERT_EQ(store.Get(u"PlatformConfig", kVendor, &attributes, size, buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(attributes, kNvBs);
  EXPECT_EQ(buffer[3], 4);
  EXPECT_EQ(store.Get(u"PlatformConfig", kOther, nullptr, size, buffer), EFI_NOT_FOUND)
      << "vendor is part of the key";

  EXPECT_EQ(store.Set(u"PlatformConfig", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes({9})),
            EFI_INVALID_PARAMETER)
      << "attributes cannot change";
  // The append bit asks for an operation and is not stored: the rest must match the variable's
  // attributes, and the plain kNvBs write after it is still accepted.
  ASSERT_EQ(store.Set(u"PlatformConfig", kVendor, kNvBs | EFI_VARIABLE_APPEND_WRITE, Bytes({5})),
            EFI_SUCCESS);
  EXPECT_EQ(store.Find(u"PlatformConfig", kVendor)->data, Bytes({1, 2, 3, 4, 5}));
  ASSERT_EQ(store.Set(u"PlatformConfig", kVendor, kNvBs, Bytes({7})), EFI_SUCCESS);
  EXPECT_EQ(store.Find(u"PlatformConfig", kVendor)->data, Bytes({7}));

  EXPECT_EQ(store.Set(u"PlatformConfig", kVendor, kNvBs, {}), EFI_SUCCESS) << "no data deletes";
  EXPECT_EQ(store.Find(u"PlatformConfig", kVendor), nullptr);
  // Attributes of 0 ask for a delete even when data is given, so the status is that of a missing
  // variable.
  EXPECT_EQ(store.Set(u"PlatformConfig", kVendor, 0, Bytes({1})), EFI_NOT_FOUND)
      << "nothing left to delete";
  EXPECT_EQ(store.Set(u"", kVendor, kNvBs, Bytes({1})), EFI_INVALID_PARAMETER);
  // Runtime access is refused unless boot services access comes with it.
  EXPECT_EQ(store.Set(u"X", kVendor, EFI_VARIABLE_RUNTIME_ACCESS, Bytes({1})),
            EFI_INVALID_PARAMETER);
}

// The capacity counts names (UTF-16 with the NUL) and data: a write that
// would pass it fails with EFI_OUT_OF_RESOURCES and changes nothing, while
// replacing, shrinking and deleting make room again.
TEST(VariableStore, CapacityBoundsEveryWayOfGrowing) {
  VariableStore store(100);  // "A" costs 4 bytes of name
  EXPECT_EQ(store.capacity(), 100u);
  ASSERT_EQ(store.Set(u"A", kVendor, kNvBs, std::vector<uint8_t>(90)), EFI_SUCCESS);
  EXPECT_EQ(store.used(), 94u);
  // One letter and the NUL take 4 bytes, so B needs 4 + 3 = 7 and 94 + 7 = 101 passes the limit by
  // one. The append of 7 and the replacement of 97 also reach 101, and the seed reaches 108.
  EXPECT_EQ(store.Set(u"B", kVendor, kNvBs, std::vector<uint8_t>(3)), EFI_OUT_OF_RESOURCES)
      << "a new variable";
  EXPECT_EQ(store.Set(u"A", kVendor, kNvBs | EFI_VARIABLE_APPEND_WRITE, std::vector<uint8_t>(7)),
            EFI_OUT_OF_RESOURCES)
      << "an append";
  EXPECT_EQ(store.Set(u"A", kVendor, kNvBs, std::vector<uint8_t>(97)), EFI_OUT_OF_RESOURCES)
      << "a larger replacement";
  EXPECT_EQ(store.Put({kVendor, u"C", kNvBs, std::vector<uint8_t>(10)}), EFI_OUT_OF_RESOURCES)
      << "a seed";
  EXPECT_EQ(store.Find(u"A", kVendor)->data.size(), 90u) << "nothing changed";
  // The old value must not be counted beside the new one: 4 + 96 = 100 fits exactly, while keeping
  // the old 90 bytes in the sum would refuse it.
  EXPECT_EQ(store.Set(u"A", kVendor, kNvBs, std::vector<uint8_t>(96)), EFI_SUCCESS)
      << "a replacement that just fits";
  EXPECT_EQ(store.used(), 100u);
  ASSERT_EQ(store.Set(u"A", kVendor, kNvBs, {}), EFI_SUCCESS);
  EXPECT_EQ(store.Set(u"B", kVendor, kNvBs, std::vector<uint8_t>(96)), EFI_SUCCESS)
      << "a delete makes room";
  EXPECT_EQ(VariableStore().capacity(), 256u * 1024) << "the default";
}

TEST(VariableStore, NextWalksEveryVariableInCreationOrder) {
  VariableStore store;
  store.Set(u"B", kVendor, kNvBs, Bytes({1}));
  store.Set(u"LongerName", kOther, kNvBs, Bytes({2}));

  // An empty name starts the walk. After that, name and vendor are both the position to continue
  // from and the output, so they must be passed back unchanged.
  std::u16string name;
  EFI_GUID vendor{};
  uint64_t bytes = 64;
  ASSERT_EQ(store.Next(name, vendor, bytes), EFI_SUCCESS);
  EXPECT_EQ(name, u"B");
  // Four bytes would hold "B" and its NUL but not the next name, which needs (10 + 1) * 2 = 22. As
  // the position does not move, the same step can be repeated with more room.
  bytes = 4;
  EXPECT_EQ(store.Next(name, vendor, bytes), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(bytes, 22u) << "ten characters and the NUL";
  EXPECT_EQ(name, u"B") << "unchanged on a short buffer";
  bytes = 64;
  ASSERT_EQ(store.Next(name, vendor, bytes), EFI_SUCCESS);
  EXPECT_EQ(name, u"LongerName");
  EXPECT_TRUE(GuidEqual(vendor, kOther));
  EXPECT_EQ(store.Next(name, vendor, bytes), EFI_NOT_FOUND);

  // A name that is not in the store gives no position to continue from, which is a different
  // result from reaching the end.
  name = u"Unknown";
  EXPECT_EQ(store.Next(name, vendor, bytes), EFI_INVALID_PARAMETER);
}

TEST(VariableStore, FileKeepsNonVolatileVariablesAcrossBoots) {
  VariableStore first;
  first.Set(u"PlatformConfig", kVendor, kNvBs, Bytes({0x00, 0x04, 0x00, 0x03}));
  first.Set(u"Volatile", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes({1}));
  const auto path =
      std::filesystem::temp_directory_path() / ("vars-" + std::to_string(::getpid()) + ".bin");
  first.SaveFile(path.string());

  VariableStore next;
  // Loading replaces the contents and does not merge: this variable must be gone afterwards, which
  // leaves one entry.
  next.Set(u"Stale", kVendor, kNvBs, Bytes({1}));
  next.LoadFile(path.string());
  // Removed before the checks, so that a failed ASSERT does not leave the file behind.
  std::filesystem::remove(path);
  ASSERT_EQ(next.variables().size(), 1u);
  EXPECT_EQ(next.variables()[0].name, u"PlatformConfig");
  EXPECT_EQ(next.variables()[0].data, Bytes({0x00, 0x04, 0x00, 0x03}));
  EXPECT_EQ(next.variables()[0].attributes, kNvBs);
}

TEST(VariableStore, PutReplacesWhateverAttributesWereThereAndKeepsNoData) {
  VariableStore store;
  store.Set(u"PlatformConfig", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes({1, 2}));
  store.Set(u"Other", kVendor, kNvBs, Bytes({3}));
  // Set would refuse the new attributes and would take empty data as a delete. Put drops the old
  // record and adds the new one at the end, so the order becomes Other, PlatformConfig.
  ASSERT_EQ(store.Put({kVendor, u"PlatformConfig", kNvBs, {}}), EFI_SUCCESS);
  ASSERT_EQ(store.variables().size(), 2u);
  EXPECT_EQ(store.variables()[1].name, u"PlatformConfig") << "the new one enumerates last";
  EXPECT_EQ(store.variables()[1].attributes, kNvBs);
  uint64_t size = 0;
  // No data needs no room, so a size of 0 with a null buffer succeeds.
  EXPECT_EQ(store.Get(u"PlatformConfig", kVendor, nullptr, size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);

  EXPECT_EQ(store.Put({kVendor, u"PlatformConfig", 0, {1}}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.Put({kVendor, u"PlatformConfig", EFI_VARIABLE_RUNTIME_ACCESS, {1}}),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.Put({kVendor, u"PlatformConfig", 0x1000, {1}}), EFI_UNSUPPORTED);
  EXPECT_EQ(store.variables()[1].attributes, kNvBs) << "a refused put changes nothing";

  VariableStore loaded;
  // Serialize leaves the empty record out, in line with Deserialize, which refuses a record
  // without data.
  loaded.Deserialize(store.Serialize(), "the saved store");
  ASSERT_EQ(loaded.variables().size(), 1u) << "a record of no data is not one a file holds";
  EXPECT_EQ(loaded.variables()[0].name, u"Other");
}

TEST(VariableStore, MalformedFileNamesTheFaultAndOffset) {
  VariableStore good;
  good.Set(u"AB", kVendor, kNvBs, Bytes({1, 2}));
  // That is the header, the record's fixed fields, the name without a NUL, and the data. The
  // record therefore starts at 12, its name at 40 and its data at 44.
  const std::vector<uint8_t> bytes = good.Serialize();  // 12 + 28 + 4 + 2 = 46 bytes

  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    const char *message;
  };
  std::vector<uint8_t> badMagic = bytes;
  badMagic[0] = 'X';
  std::vector<uint8_t> trailing = bytes;
  trailing.push_back(0);
  // Records that a save never writes, each at offset 12: attributes at 28,
  // name length at 32, data length at 36, the name "AB" at 40.
  auto patched = [&](size_t at, std::vector<uint8_t> with) {
    std::vector<uint8_t> file = bytes;
    std::copy(with.begin(), with.end(), file.begin() + at);
    return file;
  };
  std::vector<uint8_t> twice = bytes;
  // Byte 8 is the low byte of the record count. It has to say 2, or the copied record would be
  // reported as bytes after the last one. The copy starts at 46, where the first record ends.
  twice[8] = 2;
  twice.insert(twice.end(), bytes.begin() + 12, bytes.end());
  // Zeroing the length alone would leave the two data bytes as trailing bytes, so they are cut off
  // too and the empty record is the one fault.
  std::vector<uint8_t> noData = patched(36, {0, 0, 0, 0});
  noData.resize(noData.size() - 2);
  // Each file has a single fault, so the message shows which check caught it. For a cut file the
  // offset is where the field starts, not where the file ends: 45 bytes give 44, and 41 bytes give
  // 40. Faults within a record give the start of that record.
  const Case kCases[] = {
      {"bad magic", badMagic, "store.bin: not a variable store (bad magic) at offset 0"},
      {"cut inside the data",
       {bytes.begin(), bytes.end() - 1},
       "store.bin: file ends inside a record's data at offset 44"},
      {"cut inside the name",
       {bytes.begin(), bytes.begin() + 41},
       "store.bin: file ends inside a record's name at offset 40"},
      {"bytes after the records", trailing,
       "store.bin: 1 bytes after the last record at offset 46"},
      {"volatile record", patched(28, {0x02}),
       "store.bin: record 0 has attributes 0x2 that no saved variable has at offset 12"},
      {"append bit", patched(28, {0x43}),
       "store.bin: record 0 has attributes 0x43 that no saved variable has at offset 12"},
      {"runtime without boot services", patched(28, {0x05}),
       "store.bin: record 0 has attributes 0x5 that no saved variable has at offset 12"},
      {"NUL in the name", patched(40, {'A', 0, 0, 0}),
       "store.bin: record 0 has a NUL in its name at offset 12"},
      {"no data", noData, "store.bin: record 0 has no data at offset 12"},
      {"the same variable twice", twice,
       "store.bin: record 1 repeats an earlier variable at offset 46"},
  };
  for (const Case &c : kCases) {
    VariableStore store;
    try {
      store.Deserialize(c.file, "store.bin");
      // Reached only if Deserialize returns without throwing.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const VariableStoreError &e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

// A file that cannot be opened reads as empty, which cannot pass for a saved store because even
// the header takes 12 bytes.
std::vector<uint8_t> ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A write cut short (here by the file size limit, as a full disk would) must
// leave the old store whole and no temporary file beside it.
TEST(VariableStore, FailedSaveKeepsTheOldStoreWhole) {
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("store-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, since the test later counts
  // the entries here.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "vars.bin";

  VariableStore old;
  old.Set(u"PlatformConfig", kVendor, kNvBs, std::vector<uint8_t>{0, 4, 0, 3});
  old.SaveFile(path.string());
  const std::vector<uint8_t> saved = ReadFile(path);
  ASSERT_EQ(saved, old.Serialize());

  VariableStore bigger;
  // The record comes to 12 + 28 + 28 + 4096 = 4164 bytes, well past the 1024 byte limit set below,
  // so the save must fail partway.
  bigger.Set(u"PlatformConfig", kVendor, kNvBs, std::vector<uint8_t>(4096, 0xAB));
  // By default this signal ends the process. Ignored, it lets the write fail with an error that
  // SaveFile can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    bigger.SaveFile(path.string());
  } catch (const VariableStoreError &e) {
    threw = true;
    EXPECT_NE(std::string(e.what()).find("the old store is kept"), std::string::npos) << e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &previous);
  // Put back only once the limit is lifted, so that no write meets the low limit with the default
  // action in place.
  std::signal(SIGXFSZ, SIG_DFL);

  EXPECT_TRUE(threw) << "a save cut short is an error";
  EXPECT_EQ(ReadFile(path), saved);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left beside the store";

  // With the limit lifted the same object saves in full, so the failed attempt did not spoil the
  // store in memory or block the path.
  bigger.SaveFile(path.string());
  EXPECT_EQ(ReadFile(path), bigger.Serialize());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::sim::uefi
