// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/FormBrowser.h"

#include <gtest/gtest.h>

#include "SetupForm.h"
#include "core/EfiStatus.h"

namespace corvane::sim::dxe {
namespace {

using namespace test;

struct Browse : ::testing::Test {
  FakeDriver driver;
  // The driver is declared first because the browser is constructed from it. The path bytes come
  // back as PATH=7fff0400 in the request.
  FormBrowser browser{driver, {0x7F, 0xFF, 0x04, 0x00}};
  void SetUp() override {
    const std::u16string text = u"800x600";
    // UTF-16LE text: each character goes to an even index, and the odd ones are left alone.
    for (size_t i = 0; i < text.size(); ++i) driver.block[2 * i] = static_cast<uint8_t>(text[i]);
    // Index 2 is the third mode, 800x600. The block must be complete before Open, which reads it.
    driver.block[32] = 2;
    browser.Open(ListWithModes());
  }
};

TEST_F(Browse, RequestCoversEveryQuestionOfTheVarstore) {
  ASSERT_EQ(driver.requests.size(), 1u);
  EXPECT_EQ(driver.requests[0],
            "GUID=1cc53572800cab4c87ac3b084a6304b1"
            "&NAME=004d00610069006e0046006f0072006d00530074006100740065&PATH=7fff0400"
            "&OFFSET=0000&WIDTH=0020&OFFSET=0020&WIDTH=0004");
  const IfrForm &f = browser.form();
  EXPECT_EQ(browser.StringValue(f.questions[0]), "800x600");
  EXPECT_EQ(browser.NumberValue(f.questions[1]), 2u);
  EXPECT_EQ(browser.Text(f.questions[1].options[0].text), "1024x768");
}

TEST_F(Browse, CommitRoutesTheEditedStorage) {
  browser.Select("Change Preferred Resolution for Next Boot", "640x480");
  EXPECT_TRUE(driver.configurations.empty()) << "a selection stays in the browser";
  browser.Action("Commit Changes and Exit");
  ASSERT_EQ(driver.configurations.size(), 1u);
  // 640x480 is the second option, so index 1 is sent.
  EXPECT_NE(driver.configurations[0].find("&OFFSET=0020&WIDTH=0004&VALUE=00000001"),
            std::string::npos);
  EXPECT_EQ(driver.block[32], 1);
  EXPECT_EQ(browser.actionRequest(), kActionRequestFormSubmitExit);
  EXPECT_TRUE(browser.closed());
  EXPECT_THROW(browser.Action("Commit Changes and Exit"), BrowserError) << "the form is closed";
}

TEST_F(Browse, DiscardStoresNothing) {
  browser.Select("Change Preferred Resolution for Next Boot", "640x480");
  browser.Action("Discard Changes and Exit");
  EXPECT_TRUE(driver.configurations.empty());
  EXPECT_EQ(driver.block[32], 2);
  EXPECT_TRUE(browser.closed());
}

TEST_F(Browse, SelectionsThatTheFormDoesNotHaveAreNamed) {
  // Caught by hand because the full message matters here: it lists the valid options for whoever
  // mistyped one.
  try {
    browser.Select("Change Preferred Resolution for Next Boot", "1920x1080");
    FAIL();
  } catch (const BrowserError &e) {
    EXPECT_STREQ(e.what(),
                 "\"Change Preferred Resolution for Next Boot\" has no option \"1920x1080\"; its "
                 "options are \"1024x768\", \"640x480\", \"800x600\"");
  }
  // An action has no options to select from, and "Reset" is not an item of this form; both are
  // errors and not ignored.
  EXPECT_THROW(browser.Select("Commit Changes and Exit", "x"), BrowserError);
  EXPECT_THROW(browser.Action("Reset"), BrowserError);
}

// The two 800x600 values have different sources: the square brackets show the stored text, the
// angle brackets the option that index 2 selects. The star marks that same option in the list.
TEST_F(Browse, RendersAsASetupScreen) {
  EXPECT_EQ(browser.Render(),
            "ZELVOR Platform Configuration\n"
            "ZELVOR Settings\n" +
                std::string(64, '-') +
                "\n"
                "  Preferred Resolution at Next Boot         [800x600]\n"
                "  Change Preferred Resolution for Next Boot <800x600>\n"
                "                                                1024x768\n"
                "                                                640x480\n"
                "                                              * 800x600\n"
                "  > Commit Changes and Exit\n"
                "  > Discard Changes and Exit\n");
}

}  // namespace
}  // namespace corvane::sim::dxe
