// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/FormScreen.h"

#include <gtest/gtest.h>

#include "SetupForm.h"

namespace corvane::sim::dxe {
namespace {

using namespace test;

struct Screen : ::testing::Test {
  FakeDriver driver;
  FormBrowser browser{driver, {0x7F, 0xFF, 0x04, 0x00}};
  // Optional so that it can be built in SetUp, after the browser has opened the form.
  std::optional<FormSession> session;
  void SetUp() override {
    driver.block[32] = 2;  // 800x600
    browser.Open(ListWithModes());
    session.emplace(browser);
  }
  std::string Row(int row) const { return session->Draw().Line(row); }
  // Returns the result of the last key alone: true while the session goes on, false once it has
  // ended.
  bool Press(std::initializer_list<Key> keys) {
    bool going = true;
    for (Key k : keys) going = session->Press(k);
    return going;
  }
};

TEST_F(Screen, ShowsTitlesQuestionsHelpAndHints) {
  const ScreenGrid g = session->Draw();
  EXPECT_NE(g.Line(0).find("ZELVOR Platform Configuration"), std::string::npos);
  EXPECT_EQ(g.at(0, 0).style, CellStyle::TitleBar);
  EXPECT_NE(g.Line(2).find("ZELVOR Settings"), std::string::npos);
  EXPECT_NE(g.Line(4).find("Preferred Resolution at Next Boot"), std::string::npos);
  EXPECT_EQ(g.at(4, 2).style, CellStyle::ReadOnly);
  // The cursor starts on the first question that can change: the one-of list.
  EXPECT_NE(g.Line(5).find("Change Preferred Resolution for Next Boot  <800x600>"),
            std::string::npos)
      << g.Text();
  EXPECT_EQ(g.at(5, 2).style, CellStyle::Selected);
  EXPECT_NE(g.Text().find("You can specify a"), std::string::npos) << "the selected one's help";
  EXPECT_NE(g.Line(6).find("> Commit Changes and Exit"), std::string::npos);
  EXPECT_NE(g.Line(24).find("Esc: Exit"), std::string::npos);
}

TEST_F(Screen, CursorSkipsTheReadOnlyLineAndWraps) {
  // Question 0 is read-only and is never a stop. The loop presses Down once more after its last
  // check, so the cursor is on 2 when it ends; the two Up presses then go to 1 and wrap to 3.
  const std::vector<size_t> order = {1, 2, 3, 1};
  for (size_t expected : order) {
    EXPECT_EQ(session->cursor(), expected);
    Press({Key::Down});
  }
  Press({Key::Up, Key::Up});
  EXPECT_EQ(session->cursor(), 3u) << "Up from the first goes to the last";
}

TEST_F(Screen, ListOpensOnTheCurrentValueAndPicksInTheBrowsersCopy) {
  Press({Key::Enter});
  ASSERT_TRUE(session->listOpen());
  EXPECT_NE(session->Draw().Text().find("| 800x600  |"), std::string::npos)
      << session->Draw().Text();
  Press({Key::Down, Key::Enter});  // wraps to 1024x768
  EXPECT_FALSE(session->listOpen());
  const IfrQuestion &q = browser.form().questions[1];
  EXPECT_EQ(browser.NumberValue(q), 0u);
  EXPECT_TRUE(driver.configurations.empty()) << "a pick stays in the browser until Commit";
  EXPECT_NE(Row(5).find("<1024x768>"), std::string::npos);

  // The list opens on 1024x768 and Up wraps to 800x600, so Esc is pressed with another option
  // highlighted and must still leave index 0.
  Press({Key::Enter, Key::Up, Key::Escape});
  EXPECT_FALSE(session->listOpen());
  EXPECT_EQ(browser.NumberValue(q), 0u) << "Esc closes the list without a pick";
}

TEST_F(Screen, CommitSubmitsAndEndsTheSession) {
  // The list opens on index 2, so one Up gives index 1.
  Press({Key::Enter, Key::Up, Key::Enter});  // 640x480
  // Closing the list leaves the cursor on its question; one Down reaches the commit action.
  EXPECT_FALSE(Press({Key::Down, Key::Enter}));
  ASSERT_EQ(driver.configurations.size(), 1u);
  EXPECT_EQ(driver.block[32], 1);
  EXPECT_NE(session->status().find("FORM_SUBMIT_EXIT"), std::string::npos) << session->status();
  EXPECT_FALSE(session->Press(Key::Down)) << "an ended session takes no more keys";
}

TEST_F(Screen, EscOnTheFormLeavesWithoutStoring) {
  Press({Key::Enter, Key::Up, Key::Enter});
  // With no list open, Esc ends the session and the pick is lost, while in an open list it closes
  // just the list.
  EXPECT_FALSE(Press({Key::Escape}));
  EXPECT_TRUE(driver.configurations.empty());
  EXPECT_EQ(driver.block[32], 2);
}

TEST_F(Screen, AFailedCallbackIsShownAndTheFormStays) {
  driver.callbackStatus = EFI_DEVICE_ERROR;
  // The session goes on after the error, so the user can still retry or leave. The message appears
  // on row 23, above the key hints.
  EXPECT_TRUE(Press({Key::Down, Key::Enter}));
  EXPECT_NE(Row(23).find("Commit Changes and Exit"), std::string::npos) << Row(23);
}

TEST(ScreenGrid, PutClipsAtTheEdgeAndShowsOtherCharactersAsQuestionMarks) {
  ScreenGrid g;
  g.Put(1, 76, "abcdef", CellStyle::Normal);
  // Rows are 80 columns wide, so column 76 has room for four characters. Line keeps leading blanks
  // and, as the next checks show, drops trailing ones.
  EXPECT_EQ(g.Line(1), std::string(76, ' ') + "abcd");
  // The two UTF-8 bytes of the accented letter make one question mark, not two, so the columns
  // after it stay aligned. The tab is replaced as well.
  g.Put(2, 0, "x\xC3\xA9y\tz", CellStyle::Normal);
  EXPECT_EQ(g.Line(2), "x?y?z");
  // The rows are 0 to 24, so this one is past the bottom and the call must do no harm.
  g.Put(25, 0, "off the screen", CellStyle::Normal);
  // The last argument limits the number of characters written.
  g.Put(3, 0, "cut", CellStyle::Normal, 2);
  EXPECT_EQ(g.Line(3), "cu");
}

}  // namespace
}  // namespace corvane::sim::dxe
