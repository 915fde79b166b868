// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/Ifr.h"

#include <gtest/gtest.h>

#include "SetupForm.h"

namespace corvane::sim::dxe {
namespace {

using namespace test;

TEST(Ifr, SetupFormReadsAsTheBrowserSeesIt) {
  const std::vector<IfrFormSet> sets = ParseForms(FormsPackage());
  ASSERT_EQ(sets.size(), 1u);
  const IfrFormSet &s = sets[0];
  EXPECT_EQ(s.guid.Data1, 0x7235C51Cu);
  EXPECT_EQ(s.title, 2);
  EXPECT_EQ(s.help, 3);
  ASSERT_EQ(s.classGuids.size(), 1u);
  EXPECT_EQ(s.classGuids[0].Data1, 0x93039971u);
  ASSERT_EQ(s.varStores.size(), 1u);
  EXPECT_EQ(s.varStores[0].id, 1);
  EXPECT_EQ(s.varStores[0].size, 36);
  EXPECT_EQ(s.varStores[0].name, "MainFormState");
  ASSERT_EQ(s.forms.size(), 1u);
  const IfrForm &f = s.forms[0];
  EXPECT_EQ(f.title, 4);
  EXPECT_EQ(f.labels, std::vector<uint16_t>{1});
  ASSERT_EQ(f.questions.size(), 3u);
  EXPECT_EQ(f.questions[0].kind, QuestionKind::String);
  EXPECT_TRUE(f.questions[0].readOnly());
  // The opcode allows 16 characters (0x10) of two bytes, hence 32. The inserted one-of starts at
  // offset 32 and is 4 wide, which fills the 36-byte store.
  EXPECT_EQ(f.questions[0].width(), 32u);
  EXPECT_EQ(f.questions[1].kind, QuestionKind::Action);
  EXPECT_EQ(f.questions[1].id, 3);
  EXPECT_EQ(f.questions[2].prompt, 10);
}

TEST(Ifr, InsertedOneOfCarriesItsOptionsInOrder) {
  const std::vector<IfrFormSet> sets =
      ParseForms(WithQuestion(FormsPackage(), ResolutionQuestion(11, 3)));
  const IfrForm &f = sets[0].forms[0];
  ASSERT_EQ(f.questions.size(), 4u);
  const IfrQuestion &q = f.questions[1];
  EXPECT_EQ(q.kind, QuestionKind::OneOf);
  EXPECT_EQ(q.id, 2);
  EXPECT_EQ(q.varOffset, 32);
  EXPECT_EQ(q.width(), 4u);
  ASSERT_EQ(q.options.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(q.options[i].text, 11 + i);
    EXPECT_EQ(q.options[i].value, i);
  }
  EXPECT_EQ(f.questions[2].kind, QuestionKind::Action) << "the one-of's END closed only it";
}

TEST(Ifr, UnknownOpcodesAreSkippedByLengthWithTheirScopes) {
  std::vector<uint8_t> forms = FormsPackage();
  // A scoped unknown opcode holding a one-of option, closed by its own END.
  const std::vector<uint8_t> unknown = {0x7E, 0x84, 0xAA, 0xBB, 0x09, 0x0A, 1,    0,
                                        0,    2,    0,    0,    0,    0,    0x29, 0x02};
  // WithQuestion takes any opcodes and raises the package length to 174 + 16 = 190. 0x84 means
  // length 4 with a scope. If the inserted END closed the form instead, the two actions behind it
  // would be lost from the count.
  forms = WithQuestion(forms, unknown);
  const std::vector<IfrFormSet> sets = ParseForms(forms);
  const IfrForm &f = sets[0].forms[0];
  EXPECT_EQ(f.questions.size(), 3u);
}

TEST(Ifr, BrokenOpcodesNameTheirOffset) {
  std::vector<uint8_t> zero = FormsPackage();
  zero[kLabelEnd + 1] = 0x80;  // the first action, length 0 with scope
  // The inner catch checks the text and rethrows, since EXPECT_THROW has to see the exception
  // leave the block.
  EXPECT_THROW(
      {
        try {
          ParseForms(zero);
        } catch (const IfrError &e) {
          EXPECT_STREQ(e.what(), "ACTION (0x0c) at offset 136 has length 0");
          throw;
        }
      },
      IfrError);
  std::vector<uint8_t> cut = FormsPackage();
  // The header still claims 174 bytes while 171 remain, and the data stops after an END's opcode
  // byte.
  cut.resize(cut.size() - 3);  // the last END loses a byte
  EXPECT_THROW(ParseForms(cut), IfrError);
}

}  // namespace
}  // namespace corvane::sim::dxe
