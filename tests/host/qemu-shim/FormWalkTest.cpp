// SPDX-License-Identifier: BSD-2-Clause
#include "FormWalk.h"

#include <gtest/gtest.h>

#include <vector>

#include "SetupPackages.h"

namespace {

// The driver's build-time forms package (without its array length).
std::vector<UINT8> BuildTimeForms() {
  using SetupPackages::kForms;
  return std::vector<UINT8>(kForms + 4, kForms + sizeof(kForms));
}

// The same package with the one-of the driver inserts after its label:
// options for values 0, 1 and 2 with the text IDs 11, 12 and 13.
std::vector<UINT8> FormsWithOneOf() {
  std::vector<UINT8> P = BuildTimeForms();
  std::vector<UINT8> Insert = {0x05, 0x9A, 0x07, 0x00, 0x08, 0x00, 0x02, 0x00, 0x01,
                               0x00, 0x20, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (UINT8 I = 0; I < 3; ++I) {
    std::vector<UINT8> Option = {0x09, 0x0A, static_cast<UINT8>(11 + I), 0x00, 0x00, 0x02, I, 0, 0, 0};
    Insert.insert(Insert.end(), Option.begin(), Option.end());
  }
  Insert.push_back(0x29);
  Insert.push_back(0x02);
  P.insert(P.begin() + 136, Insert.begin(), Insert.end());  // right after the label
  UINTN Length = P.size();
  P[0] = static_cast<UINT8>(Length);
  P[1] = static_cast<UINT8>(Length >> 8);
  return P;
}

TEST(FormWalk, ReadsTheBuildTimeFormOfTheDriver) {
  std::vector<UINT8> P = BuildTimeForms();
  static FormSetView View;
  FormWalkResult R = ReadFormSet(P.data(), P.size(), &View);
  ASSERT_EQ(R.Error, FormWalkError::None) << FormWalkErrorText(R.Error) << " at " << R.At;
  EXPECT_EQ(R.At, P.size());
  EXPECT_EQ(View.Title, 2);
  EXPECT_EQ(View.Help, 3);
  EXPECT_STREQ(View.VarStoreName, "MainFormState");
  EXPECT_EQ(View.VarStoreId, 1);
  EXPECT_EQ(View.VarStoreSize, 36);
  EXPECT_EQ(View.VarStoreGuid.Data1, 0x7235C51Cu);
  EXPECT_EQ(View.FormId, 1);
  EXPECT_EQ(View.FormTitle, 4);
  ASSERT_EQ(View.ItemCount, 3u);  // the label is not a question
  const FormItem &Text = View.Items[0];
  EXPECT_EQ(Text.Kind, FormItemKind::String);
  EXPECT_EQ(Text.Prompt, 5);
  EXPECT_EQ(Text.VarOffset, 0);
  EXPECT_EQ(Text.Width, 32);
  EXPECT_EQ(Text.Flags & 1, 1);  // read-only
  EXPECT_EQ(View.Items[1].Kind, FormItemKind::Action);
  EXPECT_EQ(View.Items[1].QuestionId, 3);
  EXPECT_EQ(View.Items[2].QuestionId, 4);
}

TEST(FormWalk, OneOfCarriesItsOptionsAndTheActionsFollowIt) {
  std::vector<UINT8> P = FormsWithOneOf();
  static FormSetView View;
  ASSERT_EQ(ReadFormSet(P.data(), P.size(), &View).Error, FormWalkError::None);
  ASSERT_EQ(View.ItemCount, 4u);
  const FormItem &OneOf = View.Items[1];
  EXPECT_EQ(OneOf.Kind, FormItemKind::OneOf);
  EXPECT_EQ(OneOf.QuestionId, 2);
  EXPECT_EQ(OneOf.VarOffset, 32);
  EXPECT_EQ(OneOf.Width, 4);
  ASSERT_EQ(OneOf.OptionCount, 3);
  for (UINT16 I = 0; I < 3; ++I) {
    EXPECT_EQ(View.Options[OneOf.FirstOption + I].Value, I);
    EXPECT_EQ(View.Options[OneOf.FirstOption + I].Text, 11 + I);
  }
  EXPECT_EQ(View.Items[2].Kind, FormItemKind::Action);
  EXPECT_EQ(View.Items[3].Kind, FormItemKind::Action);
}

TEST(FormWalk, BrokenPackagesAreRefusedWithTheOffset) {
  static FormSetView View;
  std::vector<UINT8> Truncated = BuildTimeForms();
  Truncated[97 + 1] = 0x90 | 0x7F;  // the string question claims 127 bytes
  FormWalkResult R = ReadFormSet(Truncated.data(), Truncated.size(), &View);
  EXPECT_EQ(R.Error, FormWalkError::Truncated);
  EXPECT_EQ(R.At, 97u);

  std::vector<UINT8> Strings = BuildTimeForms();
  Strings[3] = 0x04;
  EXPECT_EQ(ReadFormSet(Strings.data(), Strings.size(), &View).Error, FormWalkError::NotForms);

  std::vector<UINT8> NoForm = {0x06, 0x00, 0x00, 0x02, 0x29, 0x02};
  EXPECT_EQ(ReadFormSet(NoForm.data(), NoForm.size(), &View).Error, FormWalkError::NoFormSet);
}

}  // namespace
