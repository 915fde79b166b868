// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/PackageLists.h"

#include <gtest/gtest.h>

#include "SetupForm.h"
#include "core/EfiStatus.h"

namespace corvane::sim::dxe {
namespace {

using namespace test;

struct Fixture : ::testing::Test {
  // Supplies the handles: the first call gives 0x1010, the next 0x1020. next is declared after
  // lists and so gets its value later, which means the callback must not run while lists is being
  // constructed.
  PackageLists lists{[this] { return next += 0x10; }};
  uint64_t next = 0x1000;
  std::vector<uint8_t> bytes =
      PackageListOf({StringsPackage("en-US", SetupStrings()), FormsPackage()});

  uint64_t Add() {
    uint64_t handle = 0;
    std::string why;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return void and this helper returns a
    // handle. After a failure the test goes on with whatever handle holds, 0 at the start.
    EXPECT_EQ(lists.Add(bytes, 0xABC0, handle, why), EFI_SUCCESS) << why;
    return handle;
  }
};

TEST_F(Fixture, ExportGivesBackTheRegisteredListByteForByte) {
  const uint64_t handle = Add();
  std::vector<uint8_t> out;
  ASSERT_EQ(lists.Export(handle, out), EFI_SUCCESS);
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(lists.Find(handle)->driverHandle, 0xABC0u);
  EXPECT_EQ(lists.Export(handle + 1, out), EFI_NOT_FOUND);
  EXPECT_EQ(lists.Remove(handle), EFI_SUCCESS);
  EXPECT_EQ(lists.Remove(handle), EFI_NOT_FOUND);
}

TEST_F(Fixture, NewStringTakesTheNextIdInEveryLanguage) {
  const uint64_t handle = Add();
  ASSERT_TRUE(lists.SetLanguages(handle, {"en-US", "x-UEFI-ns", "fr-FR"}));
  std::string languages;
  ASSERT_EQ(lists.Languages(handle, languages), EFI_SUCCESS);
  EXPECT_EQ(languages, "en-US;x-UEFI-ns;fr-FR");

  uint16_t id = 0;
  ASSERT_EQ(lists.NewString(handle, "en-US", u"1024x768", id), EFI_SUCCESS);
  // SetupStrings fills IDs 1 to 10, so the new string becomes 11. The same ID then takes a French
  // text without changing the English one.
  EXPECT_EQ(id, 11);
  ASSERT_EQ(lists.SetString(handle, id, "fr-FR", u"1024 sur 768"), EFI_SUCCESS);
  std::u16string text;
  ASSERT_EQ(lists.GetString(handle, id, "fr-FR", text), EFI_SUCCESS);
  EXPECT_EQ(text, u"1024 sur 768");
  ASSERT_EQ(lists.GetString(handle, id, "en-US", text), EFI_SUCCESS);
  EXPECT_EQ(text, u"1024x768");
  ASSERT_EQ(lists.GetString(handle, 2, "fr-FR", text), EFI_SUCCESS)
      << "a language the scenario adds starts as a copy of the first";
  EXPECT_EQ(text, u"ZELVOR Platform Configuration");

  EXPECT_EQ(lists.GetString(handle, id, "de-DE", text), EFI_INVALID_LANGUAGE);
  EXPECT_EQ(EfiStatusName(lists.GetString(handle, 99, "en-US", text)), "EFI_NOT_FOUND");
  EXPECT_EQ(EfiStatusName(lists.SetString(handle, 99, "en-US", u"x")), "EFI_NOT_FOUND");
  // An unknown language gives a different status here than in GetString above, so callers can't
  // test for one code in both.
  EXPECT_EQ(EfiStatusName(lists.NewString(handle, "de-DE", u"x", id)), "EFI_INVALID_PARAMETER");
}

TEST_F(Fixture, ALanguageAddedLaterWritesOutWithItsOwnTag) {
  const uint64_t handle = Add();
  ASSERT_TRUE(lists.SetLanguages(handle, {"fr-FR"}));
  std::vector<uint8_t> out;
  ASSERT_EQ(lists.Export(handle, out), EFI_SUCCESS);
  const PackageList back = ParsePackageList(out);
  // Still two packages: fr-FR took the place of en-US and kept its 10 strings. The end package
  // isn't counted.
  ASSERT_EQ(back.packages.size(), 2u);
  EXPECT_EQ(back.packages[0].strings->language, "fr-FR");
  EXPECT_EQ(back.packages[0].strings->strings.size(), 10u);
}

TEST_F(Fixture, UpdateReplacesPackagesOfTheTypesItCarries) {
  const uint64_t handle = Add();
  std::vector<uint8_t> forms = WithQuestion(FormsPackage(), ResolutionQuestion(11, 1));
  std::string why;
  ASSERT_EQ(lists.Update(handle, PackageListOf({forms}), why), EFI_SUCCESS) << why;
  const PackageList *list = lists.Find(handle);
  ASSERT_EQ(list->packages.size(), 2u);
  EXPECT_EQ(list->packages[0].type, 0x04) << "the strings stay";
  EXPECT_EQ(list->packages[1].bytes, forms);
}

TEST_F(Fixture, StringIdGapsWriteOutAsSkipBlocks) {
  StringTable t = ParseStringPackage(StringsPackage("en-US", {u"a"}), 0);
  // IDs 2 to 299 stay unused, a gap of 298. That is more than a one-byte skip count can hold, so
  // the writer needs a wider skip or several. Without them "b" would come back as string 2.
  t.strings[300] = u"b";
  const StringTable back = ParseStringPackage(WriteStringPackage(t), 0);
  EXPECT_EQ(back.strings, t.strings);
}

struct BadList {
  const char *name;
  size_t at;
  std::vector<uint8_t> bytes;
  // A part of the expected error text, looked up with find, so the wording around it may change.
  const char *message;
};

TEST_F(Fixture, MalformedListsAreRefusedWithWhereAndWhy) {
  const std::vector<uint8_t> good = bytes;
  // Overwrites bytes in a fresh copy and never changes the size, so the cases don't affect each
  // other; at plus the new bytes must fit within the list.
  auto patched = [&](size_t at, std::vector<uint8_t> with) {
    std::vector<uint8_t> b = good;
    std::copy(with.begin(), with.end(), b.begin() + at);
    return b;
  };
  std::vector<uint8_t> trailing = good;
  trailing.insert(trailing.end(), {0, 0});
  // The list's own length grows with the two bytes. Otherwise the size check would refuse the list
  // before the end package is reached.
  trailing[16] += 2;
  // Counts back over the 4-byte end package and the 174-byte forms package to the forms package's
  // length field.
  const size_t forms = good.size() - 4 - 174;
  // The package past the end claims 0x10FF = 4351 bytes. In the last case 20 is the list header
  // and 52 the strings header (46 plus "en-US" and its null), so the patch lands on the type of
  // the first string block.
  const BadList cases[] = {
      {"length field", 0, patched(16, {0xFF}), "is not the list's size"},
      {"package past the end", 0, patched(forms, {0xFF, 0x10}), "past the list's"},
      {"package of length 0", 0, patched(forms, {0, 0, 0}), "has length 0"},
      {"no end package", 0, patched(good.size() - 1, {0x02}), "has no end package"},
      {"bytes after the end", 0, trailing, "2 bytes follow the end package"},
      {"unknown string block", 0, patched(20 + 52, {0x55}), "block type 0x55 at offset 52"},
  };
  for (const BadList &c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t handle = 0;
    std::string why;
    EXPECT_EQ(EfiStatusName(lists.Add(c.bytes, 0, handle, why)), "EFI_INVALID_PARAMETER");
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
  }
  EXPECT_TRUE(lists.lists().empty());
}

}  // namespace
}  // namespace corvane::sim::dxe
