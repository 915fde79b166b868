#include "Console.h"

#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"
#include "uefi/Utf16.h"

namespace corvane::sim::uefi {

namespace {
constexpr int32_t kColumns = 80;
constexpr int32_t kRows = 25;
}  // namespace

Console::Console(UefiPlatform &p) : p_(p) {
  GuestMemory &mem = p.memory();
  mode_ = p.AllocateFirmware(sizeof(SIMPLE_TEXT_OUTPUT_MODE));
  SIMPLE_TEXT_OUTPUT_MODE mode{};
  mode.MaxMode = 1;
  mode.Mode = 0;
  mode.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  mode.CursorVisible = TRUE;
  mem.Write(mode_, mode);

  auto modeField = [this](uint64_t offset, int32_t value) {
    p_.memory().Write<int32_t>(mode_ + offset, value);
  };
  const std::string P = "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.";
  textOut_ = p.BuildTable(
      sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL),
      {
          {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Reset), P + "Reset",
           [=](ServiceCall &, CallRecord &) -> uint64_t {
             modeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorColumn), 0);
             modeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorRow), 0);
             return EFI_SUCCESS;
           }},
          {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString), P + "OutputString",
           [this](ServiceCall &c, CallRecord &r) -> uint64_t {
             const std::u16string s = c.memory().ReadUtf16(c.argAddress(1));
             text_ += s;
             r.args["String"] = Utf16ToUtf8(s);
             return EFI_SUCCESS;
           }},
          {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, TestString), P + "TestString",
           [](ServiceCall &, CallRecord &) -> uint64_t { return EFI_SUCCESS; }},
          {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, QueryMode), P + "QueryMode",
           [](ServiceCall &c, CallRecord &r) -> uint64_t {
             r.args["ModeNumber"] = c.arg(1);
             if (c.arg(1) != 0) return EFI_UNSUPPORTED;
             c.memory().Write<uint64_t>(c.argAddress(2), kColumns);
             c.memory().Write<uint64_t>(c.argAddress(3), kRows);
             return EFI_SUCCESS;
           }},
          {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetMode), P + "SetMode",
           [](ServiceCall &c, CallRecord &r) -> uint64_t {
             r.args["ModeNumber"] = c.arg(1);
             return c.arg(1) == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
           }},
          {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute), P + "SetAttribute",
           [=](ServiceCall &c, CallRecord &r) -> uint64_t {
             r.args["Attribute"] = Hex(c.arg(1));
             modeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, Attribute),
                       static_cast<int32_t>(c.arg(1)));
             return EFI_SUCCESS;
           }},
          {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen), P + "ClearScreen",
           [=](ServiceCall &, CallRecord &) -> uint64_t {
             modeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorColumn), 0);
             modeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorRow), 0);
             return EFI_SUCCESS;
           }},
          {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition), P + "SetCursorPosition",
           [=](ServiceCall &c, CallRecord &r) -> uint64_t {
             r.args["Column"] = c.arg(1);
             r.args["Row"] = c.arg(2);
             if (c.arg(1) >= kColumns || c.arg(2) >= kRows) return EFI_UNSUPPORTED;
             modeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorColumn),
                       static_cast<int32_t>(c.arg(1)));
             modeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorRow),
                       static_cast<int32_t>(c.arg(2)));
             return EFI_SUCCESS;
           }},
          {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, EnableCursor), P + "EnableCursor",
           [this](ServiceCall &c, CallRecord &r) -> uint64_t {
             r.args["Visible"] = c.arg(1) & 0xFF;
             p_.memory().Write<uint8_t>(mode_ + offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible),
                                        c.arg(1) & 0xFF);
             return EFI_SUCCESS;
           }},
      });
  mem.Write<uint64_t>(textOut_ + offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode), mode_.value);

  const std::string I = "EFI_SIMPLE_TEXT_INPUT_PROTOCOL.";
  textIn_ = p.BuildTable(
      sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL),
      {
          {offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, Reset), I + "Reset",
           [](ServiceCall &, CallRecord &) -> uint64_t { return EFI_SUCCESS; }},
          {offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke), I + "ReadKeyStroke",
           [](ServiceCall &, CallRecord &) -> uint64_t { return EFI_NOT_READY; }},
      });
  uint64_t waitForKey = 0;
  p.events().create(0, 0, 0, 0, waitForKey);
  mem.Write<uint64_t>(textIn_ + offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey), waitForKey);

  const EFI_GUID outGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
  const EFI_GUID inGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
  p.protocols().install(outHandle_, outGuid, textOut_.value);
  p.protocols().install(inHandle_, inGuid, textIn_.value);
}

std::string Console::text() const { return Utf16ToUtf8(text_); }

}  // namespace corvane::sim::uefi
