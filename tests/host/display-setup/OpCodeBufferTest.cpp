// SPDX-License-Identifier: BSD-2-Clause
// Opcode buffers: the bytes each emitter writes, growth that keeps what was
// written, and the failures that leave the buffer as it was.
#include "DisplaySetupTest.h"
#include "OpCodeBuffer.h"
#include "SetupPackages.h"

namespace {

// Runs the emitters on a newly allocated buffer and compares the bytes and the Data, Used and
// Capacity bookkeeping. Some tests set Used by hand, to rewind the buffer or to bring it just
// short of a growth that FailAllocation can then break.
class OpCodeBufferTest : public DisplaySetupTest {
 protected:
  void SetUp() override {
    // Allocation goes through the driver's module globals, so they must point at the fake platform
    // first.
    Dxe.AttachDriver();
    Buffer = AllocateOpCodeBuffer();
    ASSERT_NE(Buffer, nullptr);
  }
  void TearDown() override { FreeOpCodeBuffer(Buffer); }

  std::string Used() const { return HexText(Buffer->Data, Buffer->Used); }

  OpCodeBuffer *Buffer = nullptr;
};

TEST_F(OpCodeBufferTest, EmittersWriteTheirOpCodes) {
  ASSERT_EQ(Buffer->Capacity, 512u);
  UINT8 *Option = AppendOneOfOption(Buffer, 0x0010, 0, EFI_IFR_TYPE_NUM_SIZE_32, 3);
  EXPECT_EQ(Option, Buffer->Data);
  EXPECT_EQ(Used(), "09 0A 10 00 00 02 03 00 00 00");

  Buffer->Used = 0;
  ASSERT_NE(AppendEnd(Buffer), nullptr);
  EXPECT_EQ(Used(), "29 02");

  // A run-time label is byte for byte the label of the build-time form.
  Buffer->Used = 0;
  ASSERT_NE(AppendLabel(Buffer, 1), nullptr);
  // The + 4 skips the length word in front of the forms package. A label is 21 bytes: 2 of header,
  // a 16-byte GUID, 1 extended opcode and a 2-byte number.
  EXPECT_EQ(Used(), HexText(SetupPackages::kForms + 4 + SetupPackages::kLabelOffset, 21));
}

TEST_F(OpCodeBufferTest, OneOfQuestionIsTheOneOfItsOptionsAndAnEnd) {
  OpCodeBuffer *Options = AllocateOpCodeBuffer();
  AppendOneOfOption(Options, 0x0B, 0, EFI_IFR_TYPE_NUM_SIZE_32, 0);
  AppendOneOfOption(Options, 0x0C, 0, EFI_IFR_TYPE_NUM_SIZE_32, 1);
  UINT8 *OneOf = AppendOneOfQuestion(Buffer, 2, 1, 32, 7, 8, 0, EFI_IFR_NUMERIC_SIZE_4, Options);
  FreeOpCodeBuffer(Options);
  EXPECT_EQ(OneOf, Buffer->Data);
  // 0x9A is a length of 26 plus the scope bit 0x80, which the final 29 02 closes. The options are
  // already freed here, so their bytes must have been copied.
  EXPECT_EQ(Used(),
            "05 9A 07 00 08 00 02 00 01 00 20 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 "
            "09 0A 0B 00 00 02 00 00 00 00 "
            "09 0A 0C 00 00 02 01 00 00 00 "
            "29 02");
}

TEST_F(OpCodeBufferTest, GrowthKeepsWhatWasWrittenAndZeroesTheRest) {
  // 51 options of 10 bytes use 510 of the 512 bytes, so the next one forces a growth.
  for (int i = 0; i < 51; i++) {
    ASSERT_NE(AppendOneOfOption(Buffer, (EFI_STRING_ID)i, 0, EFI_IFR_TYPE_NUM_SIZE_32, i), nullptr);
  }
  Bytes Before(Buffer->Data, Buffer->Data + 510);
  UINT8 *Option = AppendOneOfOption(Buffer, 0x99, 0, EFI_IFR_TYPE_NUM_SIZE_32, 51);
  ASSERT_NE(Option, nullptr);
  EXPECT_EQ(Buffer->Capacity, 512u + 10 + 512);
  EXPECT_EQ(Option, Buffer->Data + 510);
  EXPECT_EQ(Bytes(Buffer->Data, Buffer->Data + 510), Before);
  EXPECT_EQ(HexText(Option, 10), "09 0A 99 00 00 02 33 00 00 00");
  EXPECT_EQ(Buffer->Data[Buffer->Capacity - 1], 0);
}

TEST_F(OpCodeBufferTest, FailedGrowthIsAnAssertionAndLeavesTheBuffer) {
  // 508 + 10 passes the capacity of 512, so a single option needs the allocation that fails.
  Buffer->Used = 508;
  UINT8 *Data = Buffer->Data;
  Dxe.FailAllocation(1);
  EXPECT_EQ(AppendOneOfOption(Buffer, 1, 0, EFI_IFR_TYPE_NUM_SIZE_32, 0), nullptr);
  EXPECT_EQ(Assertions(), std::vector<std::string>{"Buffer != ((void *) 0)"});
  EXPECT_EQ(Buffer->Data, Data);
  EXPECT_EQ(Buffer->Used, 508u);
  EXPECT_EQ(Buffer->Capacity, 512u);
}

TEST_F(OpCodeBufferTest, OpCodeLongerThanItsLengthFieldIsRejected) {
  UINT8 Template[0x80] = {};
  // The length has 7 bits beside the scope bit: 0x7E + 2 is 0x80 and is refused, while 0x7E + 1
  // below just fits and reads FF with the scope bit set.
  EXPECT_EQ(AppendOpCode(Buffer, Template, EFI_IFR_GUID_OP, 0x7E, 2, 0), nullptr);
  EXPECT_EQ(Assertions(), std::vector<std::string>{"(OpCodeSize + ExtensionSize) <= 0x7F"});
  EXPECT_EQ(Buffer->Used, 0u);
  EXPECT_NE(AppendOpCode(Buffer, Template, EFI_IFR_GUID_OP, 0x7E, 1, 1), nullptr);
  EXPECT_EQ(HexText(Buffer->Data, 2), "5F FF");
}

TEST_F(OpCodeBufferTest, OneOfQuestionWhoseOptionsDoNotFitIsNotAppended) {
  OpCodeBuffer *Options = AllocateOpCodeBuffer();
  for (int i = 0; i < 40; i++) {
    AppendOneOfOption(Options, 1, 0, EFI_IFR_TYPE_NUM_SIZE_32, i);
  }
  AppendLabel(Buffer, 1);
  Buffer->Used = 480;  // the one-of fits, its options make the buffer grow
  // Armed only after Options is built, whose own allocations would use it up. 480 + 26 is 506 and
  // fits; the 400 option bytes do not.
  Dxe.FailAllocation(1);
  EXPECT_EQ(AppendOneOfQuestion(Buffer, 2, 1, 32, 7, 8, 0, EFI_IFR_NUMERIC_SIZE_4, Options),
            nullptr);
  EXPECT_EQ(Buffer->Used, 480u) << "no unclosed one-of is left behind";
  FreeOpCodeBuffer(Options);
}

TEST_F(OpCodeBufferTest, OneOfQuestionAddressIsValidAfterTheBufferGrew) {
  OpCodeBuffer *Options = AllocateOpCodeBuffer();
  // These 600 bytes follow the 26-byte one-of, so Buffer grows after the one-of is written and an
  // address taken earlier could be stale.
  for (int i = 0; i < 60; i++) {
    AppendOneOfOption(Options, 1, 0, EFI_IFR_TYPE_NUM_SIZE_32, i);
  }
  UINT8 *OneOf = AppendOneOfQuestion(Buffer, 2, 1, 32, 7, 8, 0, EFI_IFR_NUMERIC_SIZE_4, Options);
  FreeOpCodeBuffer(Options);
  ASSERT_GT(Buffer->Capacity, 512u);
  EXPECT_EQ(OneOf, Buffer->Data);
  EXPECT_EQ(HexText(OneOf, 2), "05 9A");
}

TEST_F(OpCodeBufferTest, NullBuffersAreAssertions) {
  EXPECT_EQ(ReserveOpCodeSpace(nullptr, 4), nullptr);
  EXPECT_EQ(AppendRawOpCodes(Buffer, nullptr), nullptr);
  // A record that exists but has no data fails its own check, apart from the null handle above.
  OpCodeBuffer Empty = {nullptr, 0, 0};
  EXPECT_EQ(AppendRawOpCodes(Buffer, &Empty), nullptr);
  EXPECT_EQ(AppendOneOfQuestion(Buffer, 2, 1, 32, 7, 8, 0, EFI_IFR_NUMERIC_SIZE_4, nullptr),
            nullptr);
  EXPECT_EQ(Assertions(), (std::vector<std::string>{
                              "OpCodeHandle != ((void *) 0)", "RawOpCodeHandle != ((void *) 0)",
                              "RawBuffer != ((void *) 0)", "OptionsOpCodeHandle != ((void *) 0)"}));
  EXPECT_EQ(Buffer->Used, 0u);
}

TEST_F(OpCodeBufferTest, AllocationFailuresGiveNoBuffer) {
  Dxe.FailAllocation(1);
  EXPECT_EQ(AllocateOpCodeBuffer(), nullptr);
  size_t Live = Dxe.LiveBlocks();
  // Counted from here: the first allocation is the record, the second its data.
  Dxe.FailAllocation(2);
  EXPECT_EQ(AllocateOpCodeBuffer(), nullptr);
  EXPECT_EQ(Dxe.LiveBlocks(), Live) << "the record is freed when its data cannot be had";
}

}  // namespace
