// SPDX-License-Identifier: BSD-2-Clause
// The configuration access protocol: the block the browser reads for each
// stored state, what RouteConfig stores, how failures come back, and what the
// two action questions ask of the browser.
#include <cstring>

#include "ConfigAccess.h"
#include "ConfigRequest.h"
#include "DisplaySetupTest.h"
#include "SetupForm.h"

namespace {

// Calls the driver's ExtractConfig, RouteConfig and Callback directly, in the way a form browser
// would, and checks what reaches the fake platform behind them. Most tests first bring the driver
// up with Start, then steer the fake routing protocol through its status, offset and write fields,
// and read the result from Progress, Results, the stored variable and the console. The fake does
// not parse configuration strings, so the bytes a test puts in ConfigToBlockWrites decide what a
// route changes. Table tests build a new FakeDxe per case, which replaces the fixture's platform
// and resets the driver's globals.
const ModeList kThreeModes = {{1024, 768}, {640, 480}, {800, 600}};

class ConfigAccessTest : public DisplaySetupTest {
 protected:
  // The GOP has to come after the entry, because the mode list is built by the notification that
  // the entry registers. An empty list installs no GOP and leaves the driver without modes.
  // Records are cleared last, so a test's console check sees only its own call.
  void Start(const ModeList &Modes) {
    ASSERT_EQ(RunEntry(), EFI_SUCCESS);
    if (!Modes.empty()) {
      Dxe.InstallGop(Modes);
    }
    Machine().ClearRecords();
  }

  // Both outputs are nulled first, so a pointer left by an earlier call cannot satisfy a later
  // check. The call goes to whichever platform is current, which need not be the fixture's Dxe.
  EFI_STATUS Extract(const char16_t *Request) {
    Results = nullptr;
    Progress = nullptr;
    return ExtractConfig(&mConfigAccessInstance, const_cast<EFI_STRING>(Request), &Progress,
                         &Results);
  }
  EFI_STATUS Route(const char16_t *Configuration) {
    Progress = nullptr;
    return RouteConfig(&mConfigAccessInstance, const_cast<EFI_STRING>(Configuration), &Progress);
  }

  // The block that the last BlockToConfig call received.
  MainFormState LastBlock() const {
    MainFormState State;
    const Bytes &Block = Dxe.BlockToConfigCalls.back().Block;
    EXPECT_EQ(Block.size(), sizeof(State));
    std::memcpy(&State, Block.data(), sizeof(State));
    return State;
  }

  // Progress points into the string the test passed in and is not freed. Results is a pool block
  // after a successful Extract, and the test hands it back with Dxe.Free.
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
};

// The width is hexadecimal: 0024 is 36 bytes, the size of the whole block, with the mode index in
// the four bytes at offset 32.
const char16_t kRequest[] =
    u"GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=004d00610069006e0046006f0072006d0053007400610074"
    u"0065&PATH=0104140&OFFSET=0&WIDTH=0024";

// The text comes from the stored record and the index from its place in the mode list, so the two
// can disagree. The bytes 20 03 00 00 58 02 00 00 are 0x320 by 0x258, or 800x600, which is entry 2
// of kThreeModes. 1920x1080 is in no entry, so its text is shown with index 0.
TEST_F(ConfigAccessTest, BlockShowsTheStoredPreferenceAndItsIndex) {
  struct Case {
    const char *Name;
    const char *Stored;  // nullptr: no variable
    ModeList Modes;
    const char *Text;
    UINT32 Index;
  } const Cases[] = {
      {"nothing stored", nullptr, kThreeModes, "Unset", 0},
      {"half a record", "20 03 00 00", kThreeModes, "Unset", 0},
      {"a mode of the list", "20 03 00 00 58 02 00 00", kThreeModes, "800x600", 2},
      {"not in the list", "80 07 00 00 38 04 00 00", kThreeModes, "1920x1080", 0},
      {"no list yet", "20 03 00 00 58 02 00 00", {}, "800x600", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Constructing a platform makes it the current one and resets the driver, so the cases do not
    // see each other's variable or mode list.
    FakeDxe Fresh;
    if (C.Stored != nullptr) {
      Fresh.StoreConfig(HexBytes(C.Stored));
    }
    ASSERT_EQ(DisplaySetupDriverEntry(Fresh.ImageHandle(), Fresh.SystemTable()), EFI_SUCCESS);
    if (!C.Modes.empty()) {
      Fresh.InstallGop(C.Modes);
    }
    EFI_STRING P = nullptr, R = nullptr;
    ASSERT_EQ(ExtractConfig(&mConfigAccessInstance, const_cast<EFI_STRING>(kRequest), &P, &R),
              EFI_SUCCESS);
    const Bytes &Block = Fresh.BlockToConfigCalls.back().Block;
    MainFormState State;
    std::memcpy(&State, Block.data(), sizeof(State));
    EXPECT_EQ(Narrow(State.CurrentResolutionText), C.Text);
    EXPECT_EQ(State.NextResolutionIndex, C.Index);
    // The text is NUL-padded to the end of its field.
    size_t Length = std::strlen(C.Text);
    // The loop starts at the first unit after the text, so it covers the terminator as well: for
    // 800x600 it begins at index 7.
    for (size_t i = Length; i < RESOLUTION_TEXT_LENGTH; i++) {
      EXPECT_EQ(State.CurrentResolutionText[i], 0);
    }
    // The block has to go back to the platform that allocated it, as Free accepts only blocks from
    // its own table.
    Fresh.Free(R);
  }
}

TEST_F(ConfigAccessTest, ExtractHandsTheRequestToBlockToConfigAndPassesItsAnswerOn) {
  Start(kThreeModes);
  ASSERT_EQ(Extract(kRequest), EFI_SUCCESS);
  EXPECT_EQ(Dxe.BlockToConfigCalls.back().Request,
            Narrow(reinterpret_cast<const CHAR16 *>(kRequest)));
  EXPECT_EQ(Narrow(Results), "RESULTS");
  // On success Progress rests on the request's terminating NUL, which tells the caller that the
  // whole string was processed.
  EXPECT_EQ(Progress, kRequest + std::char_traits<char16_t>::length(kRequest));
  EXPECT_EQ(Console(), "");
  Dxe.Free(Results);
}

TEST_F(ConfigAccessTest, ExtractFailuresComeBackWithTheirProgress) {
  Start(kThreeModes);
  Dxe.BlockToConfigStatus = EFI_INVALID_PARAMETER;
  // The fake reports this offset from the start of the request. Five units skip "GUID=", so the
  // message quotes the rest of the string.
  Dxe.ProgressOffset = 5;
  EXPECT_EQ(Extract(kRequest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, kRequest + 5);
  EXPECT_EQ(Console(), "ExtractConfig: BlockToConfig(): Invalid Parameter, Progress=\"" +
                           Narrow(reinterpret_cast<const CHAR16 *>(kRequest + 5)) + "\"\r\n");

  Machine().ClearRecords();
  // ProgressOffset is still 5, yet the expected message has the null string: a position is printed
  // for an invalid parameter but not for a device error.
  Dxe.BlockToConfigStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Extract(kRequest), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(),
            "ExtractConfig: BlockToConfig(): Device Error, Progress=\"<null string>\"\r\n");

  // An unreadable preference fails before the routing protocol is asked.
  Machine().ClearRecords();
  size_t Calls = Dxe.BlockToConfigCalls.size();
  Dxe.StoreConfig(HexBytes("20 03 00 00 58 02 00 00"));
  // The script is set after Start, since the entry's own read of the variable would otherwise use
  // up its single status.
  Dxe.GetVariableScript = {EFI_DEVICE_ERROR};
  EXPECT_EQ(Extract(kRequest), EFI_DEVICE_ERROR);
  EXPECT_EQ(Progress, kRequest);
  EXPECT_EQ(Dxe.BlockToConfigCalls.size(), Calls);
  EXPECT_EQ(Console(), "");
}

TEST_F(ConfigAccessTest, RequestWithoutElementsAsksForTheWholeBlock) {
  Start(kThreeModes);
  const char16_t Header[] = u"GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=004d&PATH=01041400";
  ASSERT_EQ(Extract(Header), EFI_SUCCESS);
  EXPECT_EQ(Dxe.BlockToConfigCalls.back().Request,
            Narrow(reinterpret_cast<const CHAR16 *>(Header)) + "&OFFSET=0000&WIDTH=0024");
  EXPECT_EQ(Progress, Header + std::char_traits<char16_t>::length(Header));
  Dxe.Free(Results);

  // With no request the driver builds the header itself. The GUID appears in memory byte order, so
  // the first field 0x7235C51C reads 1cc53572.
  ASSERT_EQ(Extract(nullptr), EFI_SUCCESS);
  EXPECT_EQ(Dxe.BlockToConfigCalls.back().Request,
            "GUID=1cc53572800cab4c87ac3b084a6304b1"
            "&NAME=004d00610069006e0046006f0072006d00530074006100740065"
            "&PATH=01041400dfc5dcd907405e4390988970935504b27fff0400"
            "&OFFSET=0000&WIDTH=0024");
  EXPECT_EQ(Progress, nullptr);
  Dxe.Free(Results);
  // The one block left is the driver's mode list.
  EXPECT_EQ(Dxe.LiveBlocks(), 1u) << "the built request is freed";

  // A failure's Progress points into the caller's request, never into the
  // request built for it (which is freed).
  Dxe.BlockToConfigStatus = EFI_INVALID_PARAMETER;
  Dxe.ProgressOffset = 5;
  EXPECT_EQ(Extract(Header), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, Header + 5);
  size_t HeaderLength = std::char_traits<char16_t>::length(Header);
  // A position beyond the caller's text is cut back to its terminating NUL, so HeaderLength + 3
  // comes back as HeaderLength.
  Dxe.ProgressOffset = HeaderLength + 3;  // inside the element that was added
  EXPECT_EQ(Extract(Header), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, Header + HeaderLength);
  EXPECT_EQ(Dxe.LiveBlocks(), 1u);

  EXPECT_FALSE(ConfigRequestAsksForAll(reinterpret_cast<const CHAR16 *>(kRequest)));
  // An OFFSET element counts even at the very start of the string, with no ampersand before it.
  EXPECT_FALSE(ConfigRequestAsksForAll(u"OFFSET=0&WIDTH=4"));
}

TEST_F(ConfigAccessTest, RouteStoresTheChosenModeForTheNextBoot) {
  Start(kThreeModes);
  // This is the little-endian index 1, the second mode. It is stored as 0x280 by 0x1E0, which is
  // 640x480.
  Dxe.ConfigToBlockWrites[32] = {1, 0, 0, 0};
  const char16_t Config[] = u"...&OFFSET=0020&WIDTH=0004&VALUE=00000001";
  EXPECT_EQ(Route(Config), EFI_SUCCESS);
  EXPECT_EQ(HexText(Dxe.Variables[u"PlatformConfig"].Data), "80 02 00 00 E0 01 00 00");
  // Seven is the non-volatile, boot service and runtime access bits together (1 + 2 + 4).
  EXPECT_EQ(Dxe.Variables[u"PlatformConfig"].Attributes, 7u);
  EXPECT_EQ(Progress, Config + std::char_traits<char16_t>::length(Config));
  EXPECT_EQ(Dxe.PcdSets.size(), 0u) << "applied only at the next boot";
}

// The stored mode is not in the list, so the current choice is index 0. As the configuration
// leaves the index alone, entry 0 is written and 1920x1080 becomes 0x400 by 0x300, or 1024x768.
TEST_F(ConfigAccessTest, RouteWithoutTheIndexWritesTheCurrentChoiceAgain) {
  Dxe.StoreConfig(HexBytes("80 07 00 00 38 04 00 00"));  // 1920x1080, not a mode
  Start(kThreeModes);
  Dxe.ConfigToBlockWrites[0] = {'9', 0};  // only the text field, which is not used
  EXPECT_EQ(Route(u"text only"), EFI_SUCCESS);
  EXPECT_EQ(HexText(Dxe.Variables[u"PlatformConfig"].Data), "00 04 00 00 00 03 00 00");
}

TEST_F(ConfigAccessTest, RouteFailuresLeaveTheStoredPreference) {
  struct Case {
    const char *Name;
    ModeList Modes;
    UINT32 Index;
    void (*Break)(FakeDxe &);
    EFI_STATUS Expected;
    // False only for the parse failure, where the position is checked through the console text
    // instead: "config" plus 3 leaves "fig".
    bool ProgressAtStart;
    const char *Console;
  } const Cases[] = {
      {"no list yet", {}, 0, [](FakeDxe &) {}, EFI_INVALID_PARAMETER, true, ""},
      {"index past the list", kThreeModes, 3, [](FakeDxe &) {}, EFI_INVALID_PARAMETER, true, ""},
      {"write fails", kThreeModes, 1,
       [](FakeDxe &D) { D.SetVariableStatus = EFI_OUT_OF_RESOURCES; }, EFI_OUT_OF_RESOURCES, true,
       ""},
      {"read fails", kThreeModes, 1, [](FakeDxe &D) { D.GetVariableScript = {EFI_DEVICE_ERROR}; },
       EFI_DEVICE_ERROR, true, ""},
      {"parse fails", kThreeModes, 1,
       [](FakeDxe &D) {
         D.ConfigToBlockStatus = EFI_INVALID_PARAMETER;
         D.ProgressOffset = 3;
       },
       EFI_INVALID_PARAMETER, false,
       "RouteConfig: ConfigToBlock(): Invalid Parameter, Progress=\"fig\"\r\n"},
      {"block too small", kThreeModes, 1,
       [](FakeDxe &D) { D.ConfigToBlockStatus = EFI_BUFFER_TOO_SMALL; }, EFI_BUFFER_TOO_SMALL, true,
       "RouteConfig: ConfigToBlock(): Buffer Too Small, Progress=\"<null string>\"\r\n"},
  };
  const char16_t Config[] = u"config";
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    FakeDxe Fresh;
    // Attributes of 3 differ from the 7 that a successful route writes, so the later check would
    // notice a rewrite even if the data were the same.
    Fresh.StoreConfig(HexBytes("20 03 00 00 58 02 00 00"), 3);
    ASSERT_EQ(DisplaySetupDriverEntry(Fresh.ImageHandle(), Fresh.SystemTable()), EFI_SUCCESS);
    if (!C.Modes.empty()) {
      Fresh.InstallGop(C.Modes);
    }
    Fresh.ConfigToBlockWrites[32] = {(uint8_t)C.Index, 0, 0, 0};
    // The fault is injected after the entry has run, so that it hits the route and not the entry's
    // own read of the variable.
    C.Break(Fresh);
    Machine().ClearRecords();
    EXPECT_EQ(Route(Config), C.Expected);
    if (C.ProgressAtStart) {
      EXPECT_EQ(Progress, Config);
    }
    EXPECT_EQ(HexText(Fresh.Variables[u"PlatformConfig"].Data), "20 03 00 00 58 02 00 00");
    EXPECT_EQ(Fresh.Variables[u"PlatformConfig"].Attributes, 3u);
    EXPECT_EQ(Console(), C.Console);
  }
}

// Only a CHANGED action on the two exit questions sets a request. The value 99 is a marker put
// there before the call, and finding it afterwards proves that the callback left the output alone.
TEST_F(ConfigAccessTest, CallbackTurnsTheActionsIntoBrowserRequests) {
  struct Case {
    EFI_BROWSER_ACTION Action;
    EFI_QUESTION_ID Question;
    EFI_STATUS Status;
    EFI_BROWSER_ACTION_REQUEST Request;
  } const Cases[] = {
      {EFI_BROWSER_ACTION_CHANGED, QID_COMMIT_AND_EXIT, EFI_SUCCESS,
       EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT},
      {EFI_BROWSER_ACTION_CHANGED, QID_DISCARD_AND_EXIT, EFI_SUCCESS,
       EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT},
      {EFI_BROWSER_ACTION_CHANGED, QID_NEXT_RESOLUTION, EFI_SUCCESS, 99},
      {EFI_BROWSER_ACTION_CHANGING, QID_COMMIT_AND_EXIT, EFI_UNSUPPORTED, 99},
      {EFI_BROWSER_ACTION_RETRIEVE, QID_DISCARD_AND_EXIT, EFI_UNSUPPORTED, 99},
  };
  // The callback needs no published form, so the service pointers are set without running the
  // entry.
  Dxe.AttachDriver();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Action * 10 + C.Question);
    EFI_BROWSER_ACTION_REQUEST Request = 99;
    EXPECT_EQ(Callback(&mConfigAccessInstance, C.Action, C.Question, EFI_IFR_TYPE_ACTION, nullptr,
                       &Request),
              C.Status);
    EXPECT_EQ(Request, C.Request);
  }
  EXPECT_EQ(Console(), "");
}

}  // namespace
