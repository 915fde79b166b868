// SPDX-License-Identifier: BSD-2-Clause
// The stored preference: what a read makes of stored data of every size, the
// failures it passes on, and the exact bytes a write stores.
#include <cstring>

#include "DisplaySetupTest.h"
#include "PlatformConfig.h"

namespace {

// Each test gets its own fake firmware, with the driver attached but its entry point not run, so
// the two config functions are called directly.
class PlatformConfigTest : public DisplaySetupTest {
 protected:
  void SetUp() override { Dxe.AttachDriver(); }

  // A read into outputs filled with a marker, so untouched outputs show.
  EFI_STATUS Read() {
    std::memset(&Record, 0xEE, sizeof(Record));
    Present = 0xEEEEEEEEEEEEEEEEULL;
    return ReadPlatformConfig(&Record, &Present);
  }

  PlatformConfigRecord Record;
  UINT64 Present;
};

struct SizeCase {
  const char *Name;
  const char *Stored;
  UINT32 Horizontal, Vertical;
  UINT64 Present;
};
// Stored bytes are little-endian: 00 05 00 00 is 0x500, or 1280. Data shorter than the 8-byte
// record still succeeds, with the missing bytes read as zero, so 01 02 03 gives 0x030201. Present
// is what tells a usable record from such a fragment: half a record fills in 1280 but leaves
// Present at 0.
const SizeCase kSizeCases[] = {
    {"a full record", "00 05 00 00 00 04 00 00", 1280, 1024, CONFIG_ELEMENT_RESOLUTION},
    {"a longer record, the rest ignored", "00 05 00 00 00 04 00 00 AA BB CC DD", 1280, 1024,
     CONFIG_ELEMENT_RESOLUTION | CONFIG_ELEMENT_TRUNCATED},
    {"half a record", "00 05 00 00", 1280, 0, 0},
    {"three bytes", "01 02 03", 0x030201, 0, 0},
    {"one byte", "07", 7, 0, 0},
    {"no bytes at all", "", 0, 0, 0},
};

TEST_F(PlatformConfigTest, ReadTakesStoredDataOfAnySize) {
  for (const SizeCase &Case : kSizeCases) {
    SCOPED_TRACE(Case.Name);
    Dxe.StoreConfig(HexBytes(Case.Stored));
    // Counted after StoreConfig, so a difference after the read can come only from a buffer the
    // read did not free.
    size_t LiveBefore = Dxe.LiveBlocks();
    ASSERT_EQ(Read(), EFI_SUCCESS);
    EXPECT_EQ(Record.HorizontalResolution, Case.Horizontal);
    EXPECT_EQ(Record.VerticalResolution, Case.Vertical);
    EXPECT_EQ(Present, Case.Present);
    EXPECT_EQ(Dxe.LiveBlocks(), LiveBefore);
  }
  EXPECT_TRUE(Dxe.PoolErrors.empty());
}

TEST_F(PlatformConfigTest, ReadOfAVariableWithOtherAttributesStillLoads) {
  // Written with attributes 3, while WritePlatformConfig stores 7: a read must not depend on the
  // attributes. 0x320 is 800 and 0x258 is 600.
  Dxe.StoreConfig(HexBytes("20 03 00 00 58 02 00 00"), /*Attributes=*/3);
  ASSERT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(Record.HorizontalResolution, 800u);
  EXPECT_EQ(Record.VerticalResolution, 600u);
}

TEST_F(PlatformConfigTest, FailedReadsLeaveTheOutputsUntouched) {
  struct Case {
    const char *Name;
    // Statuses for successive GetVariable calls: the first entry goes to the size query, the
    // second to the data read. The third case therefore fails when the buffer already exists,
    // which is the path where a leak could occur.
    std::vector<EFI_STATUS> Script;
    bool Stored;
    EFI_STATUS Expected;
  } Cases[] = {
      {"absent", {}, false, EFI_NOT_FOUND},
      {"size query fails", {EFI_DEVICE_ERROR}, true, EFI_DEVICE_ERROR},
      {"data read fails", {EFI_SUCCESS, EFI_SECURITY_VIOLATION}, true, EFI_SECURITY_VIOLATION},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The fake lives through the whole loop, so a variable stored by one case would otherwise
    // still be there for the next.
    Dxe.Variables.clear();
    if (C.Stored) {
      Dxe.StoreConfig(HexBytes("00 04 00 00 00 03 00 00"));
    }
    Dxe.GetVariableScript = C.Script;
    size_t LiveBefore = Dxe.LiveBlocks();
    EXPECT_EQ(Read(), C.Expected);
    EXPECT_EQ(Record.HorizontalResolution, 0xEEEEEEEEu);
    EXPECT_EQ(Present, 0xEEEEEEEEEEEEEEEEULL);
    EXPECT_EQ(Dxe.LiveBlocks(), LiveBefore) << "the buffer of a failed read is freed";
  }
}

TEST_F(PlatformConfigTest, OutOfPoolOnReadIsAnAssertionThenOutOfResources) {
  Dxe.StoreConfig(HexBytes("00 04 00 00 00 03 00 00"));
  Dxe.FailAllocation(1);
  EXPECT_EQ(Read(), EFI_OUT_OF_RESOURCES);
  // The text is the asserted expression after macro expansion, with NULL turned into ((void *) 0).
  // Renaming the variable or rewording the assertion in the driver breaks this comparison. The
  // status checked above shows that execution continues past the assertion.
  EXPECT_EQ(Assertions(), std::vector<std::string>{"*Value != ((void *) 0)"});
  EXPECT_EQ(Present, 0xEEEEEEEEEEEEEEEEULL);
}

TEST_F(PlatformConfigTest, WriteReplacesTheVariableWithEightBytesAndAttributes7) {
  // The old value is longer and has other attributes, so leftover tail bytes or a kept attribute
  // value would show in the result.
  Dxe.StoreConfig(HexBytes("00 05 00 00 00 04 00 00 AA BB CC DD"), /*Attributes=*/3);
  PlatformConfigRecord New = {1024, 768};
  EXPECT_EQ(WritePlatformConfig(&New), EFI_SUCCESS);
  EXPECT_EQ(HexText(Dxe.Variables[u"PlatformConfig"].Data), "00 04 00 00 00 03 00 00");
  EXPECT_EQ(Dxe.Variables[u"PlatformConfig"].Attributes, 7u);

  Dxe.SetVariableStatus = EFI_WRITE_PROTECTED;
  EXPECT_EQ(WritePlatformConfig(&New), EFI_WRITE_PROTECTED);
}

}  // namespace
