// SPDX-License-Identifier: BSD-2-Clause
// Two boots over one variable store: the first stores the chosen resolution,
// the second applies it and shows it.
#include <gtest/gtest.h>

#include "DxeFixture.h"
#include "core/EfiStatus.h"

namespace corvane::sim::dxe::test {
namespace {

TEST(RoundTrip, ChoiceOfTheFirstBootIsAppliedAndShownInTheSecond) {
  TempFile store("round-trip");
  DxeScenario first;
  first.variableFile = store.path;
  first.steps = {Select("800x600"), Action(kCommit)};
  const Boot one = BootWith(first);
  ASSERT_EQ(one.run.outcome.kind, OutcomeKind::Completed) << one.run.outcome.Describe();
  ASSERT_EQ(one.run.entry, EFI_SUCCESS);
  EXPECT_TRUE(one.dxe->pcd().sets().empty());
  // After the commit the form reads the storage again: the choice shows as
  // the preferred resolution of the next boot, no longer "Unset".
  EXPECT_EQ(one.CurrentText(), "800x600");
  EXPECT_EQ(one.OptionTexts(), (std::vector<std::string>{"1024x768", "640x480", "800x600"}));
  EXPECT_EQ(one.run.browserError, "");
  ASSERT_NE(one.PlatformConfig(), nullptr);
  EXPECT_EQ(one.PlatformConfig()->data,
            (std::vector<uint8_t>{0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00}));
  EXPECT_EQ(one.PlatformConfig()->attributes, 0x7u);

  DxeScenario second;
  second.variableFile = store.path;
  const Boot two = BootWith(second);
  ASSERT_EQ(two.run.entry, EFI_SUCCESS);
  const std::vector<PcdSet> &sets = two.dxe->pcd().sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].token, 34u);
  EXPECT_EQ(sets[0].value, 800u);
  EXPECT_EQ(sets[1].token, 35u);
  EXPECT_EQ(sets[1].value, 600u);
  EXPECT_EQ(two.CurrentText(), "800x600");
  ASSERT_NE(two.Question(QuestionKind::OneOf), nullptr);
  EXPECT_EQ(two.dxe->browser()->NumberValue(*two.Question(QuestionKind::OneOf)), 2u);
}

TEST(RoundTrip, DiscardStoresNothing) {
  DxeScenario s;
  s.steps = {Select("640x480"), Action(kDiscard)};
  const Boot b = BootWith(s);
  ASSERT_EQ(b.run.outcome.kind, OutcomeKind::Completed) << b.run.outcome.Describe();
  EXPECT_EQ(b.dxe->browser()->actionRequest(), EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
  EXPECT_EQ(b.PlatformConfig(), nullptr);
  EXPECT_EQ(b.Calls("SetVariable"), 0u);
}

}  // namespace
}  // namespace corvane::sim::dxe::test
