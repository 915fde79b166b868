// SPDX-License-Identifier: BSD-2-Clause
// The resolution list and the one-of question on the real image: which GOP
// the list comes from, and the packages as the database holds them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "DxeFixture.h"
#include "SetupForm.h"

namespace corvane::sim::dxe::test {
namespace {

using Modes = std::vector<uefi::GopModeSpec>;
// Neither sorted by size nor by name, so the expected option lists also show that the driver keeps
// the GOP's own order.
const Modes kThree = {{1024, 768, 0}, {640, 480, 0}, {800, 600, 0}};
// A mode that kThree lacks: its text among the options tells which of two GOPs the list came from.
const Modes kWide = {{1920, 1080, 0}};

struct GopCase {
  const char *name;
  // The second member of a GopSpec is the mode whose QueryMode fails, empty for none. In the rows
  // 2u is the third and last mode of kThree, so the failure comes after two good answers.
  GopSpec first;
  GopWhen when;
  std::optional<GopSpec> later;
  std::vector<std::string> options;  // empty: no one-of question
};

TEST(ResolutionForm, ListComesFromTheFirstUsableGopInstalledAfterTheRegistration) {
  // The rows with a failing last query expect no option from that GOP: the driver drops the two
  // modes it has already read and waits for another GOP instead of offering a shorter list.
  const GopCase cases[] = {
      {"three modes", {kThree, {}}, GopWhen::AfterEntry, {}, {"1024x768", "640x480", "800x600"}},
      {"equal modes",
       {{{800, 600, 0}, {800, 600, 0}}, {}},
       GopWhen::AfterEntry,
       {},
       {"800x600", "800x600"}},
      {"MaxMode 0, then a usable one",
       {{}, {}},
       GopWhen::AfterEntry,
       GopSpec{kWide, {}},
       {"1920x1080"}},
      {"last QueryMode fails, no other", {kThree, 2u}, GopWhen::AfterEntry, {}, {}},
      {"last QueryMode fails, then a usable one",
       {kThree, 2u},
       GopWhen::AfterEntry,
       GopSpec{kWide, {}},
       {"1920x1080"}},
      {"installed before the driver", {kThree, {}}, GopWhen::Before, {}, {}},
      {"a second GOP after the list was built",
       {kThree, {}},
       GopWhen::AfterEntry,
       GopSpec{kWide, {}},
       {"1024x768", "640x480", "800x600"}},
  };
  for (const GopCase &c : cases) {
    SCOPED_TRACE(c.name);
    DxeScenario s;
    s.gop = c.first;
    s.gopWhen = c.when;
    s.gopLater = c.later;
    const Boot b = BootWith(s);
    ASSERT_EQ(b.run.outcome.kind, OutcomeKind::Completed) << b.run.outcome.Describe();
    // For the rows without a question this is the whole check, since OptionTexts is empty then and
    // the block below is skipped.
    EXPECT_EQ(b.OptionTexts(), c.options);
    if (const IfrQuestion *q = b.Question(QuestionKind::OneOf)) {
      // Values must be list positions even when two texts are equal: the two 800x600 options have
      // the values 0 and 1.
      for (size_t i = 0; i < q->options.size(); ++i) EXPECT_EQ(q->options[i].value, i);
    }
  }
}

TEST(ResolutionForm, AListLongerThanTheFirstOpCodeBufferGrowsIt) {
  // 64 options take about 900 bytes of one-of options, past the first 512.
  DxeScenario s;
  Modes modes;
  std::vector<std::string> texts;
  // Each mode is different, from 640x480 at 0 to 1648x984 at 63, so an option lost, repeated or
  // moved while the buffer grows shows up in the comparison.
  for (uint32_t i = 0; i < 64; ++i) {
    modes.push_back({640 + 16 * i, 480 + 8 * i, 0});
    texts.push_back(fmt::format("{}x{}", 640 + 16 * i, 480 + 8 * i));
  }
  s.gop = GopSpec{modes, {}};
  const Boot b = BootWith(s);
  ASSERT_EQ(b.run.outcome.kind, OutcomeKind::Completed) << b.run.outcome.Describe();
  EXPECT_EQ(b.OptionTexts(), texts);
}

TEST(ResolutionForm, LanguagesThatCannotBeReadLeaveTheFormWithoutTheQuestion) {
  // The first GetLanguages asks for the size; the second, which fails, for the list.
  DxeScenario s;
  s.faults = {{"GetLanguages", 2, EFI_DEVICE_ERROR}};
  const Boot b = BootWith(s);
  // The failed call must not halt the driver; it only leaves the form as it was registered.
  ASSERT_EQ(b.run.outcome.kind, OutcomeKind::Completed) << b.run.outcome.Describe();
  EXPECT_EQ(b.Question(QuestionKind::OneOf), nullptr);
  EXPECT_TRUE(b.OptionTexts().empty());
}

TEST(ResolutionForm, NoQueryModeOfALaterGopOnceTheListIsBuilt) {
  DxeScenario s;
  s.gopLater = GopSpec{kWide, {}};
  const Boot b = BootWith(s);
  // The three queries are those of the first GOP's three modes; one query of the later GOP would
  // make it four.
  EXPECT_EQ(b.Calls("EFI_GRAPHICS_OUTPUT_PROTOCOL.QueryMode"), 3u);
  // The driver closes its event once the list is built, which is why a later GOP no longer reaches
  // it.
  EXPECT_EQ(b.Calls("CloseEvent"), 1u);
}

TEST(ResolutionForm, DatabaseHoldsThePackagesByteForByte) {
  DxeScenario s;
  // Boots without a GOP so that the list can be compared twice on one platform: as registered, and
  // after the update.
  s.gopWhen = GopWhen::Never;
  Boot b = BootWith(s);
  ASSERT_EQ(b.dxe->packageLists().lists().size(), 1u);
  std::vector<uint8_t> exported;
  b.dxe->packageLists().Export(b.dxe->packageLists().lists()[0].handle, exported);
  EXPECT_EQ(exported, PackageListOf({StringsPackage("en-US", SetupStrings()), FormsPackage()}));

  const GopSpec gop{kThree, {}};
  // The driver's notification runs within this call, so the updated list can be exported right
  // after it.
  b.dxe->InstallGop(gop);
  b.dxe->packageLists().Export(b.dxe->packageLists().lists()[0].handle, exported);
  std::vector<std::u16string> strings = SetupStrings();
  // The option texts come after the form's own strings, whose ids therefore stay as they were.
  strings.insert(strings.end(), {u"1024x768", u"640x480", u"800x600"});
  EXPECT_EQ(exported, PackageListOf({StringsPackage("en-US", strings),
                                     WithQuestion(FormsPackage(), ResolutionQuestion(11, 3))}));
}

TEST(ResolutionForm, OptionTextsAreSetInEveryLanguageButTheKeywordOnes) {
  DxeScenario s;
  // The keyword language stands between the two real ones, so the driver has to step over it and
  // go on, not stop there.
  s.languages = {"en-US", "x-UEFI-ns", "fr-FR"};
  const Boot b = BootWith(s);
  EXPECT_EQ(b.OptionTexts().size(), 3u);
  // One NewString for each of the three options creates the text and its id in the first usable
  // language; one SetString each then adds the text for that id in the other.
  EXPECT_EQ(b.Calls("EFI_HII_STRING_PROTOCOL.NewString"), 3u);
  EXPECT_EQ(b.Calls("EFI_HII_STRING_PROTOCOL.SetString"), 3u);
  for (const uefi::CallRecord &r : b.dxe->uefi().log().Of("EFI_HII_STRING_PROTOCOL.NewString"))
    EXPECT_EQ(r.args["Language"], "en-US");
  for (const uefi::CallRecord &r : b.dxe->uefi().log().Of("EFI_HII_STRING_PROTOCOL.SetString"))
    EXPECT_EQ(r.args["Language"], "fr-FR");

  DxeScenario keywordsOnly;
  keywordsOnly.languages = {"x-UEFI-ns"};
  const Boot k = BootWith(keywordsOnly);
  EXPECT_TRUE(k.OptionTexts().empty()) << "no language to create the option texts in";
  EXPECT_EQ(k.Calls("EFI_HII_STRING_PROTOCOL.NewString"), 0u);
}

}  // namespace
}  // namespace corvane::sim::dxe::test
