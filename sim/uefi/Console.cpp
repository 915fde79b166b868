// SPDX-License-Identifier: BSD-2-Clause
#include "Console.h"

#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"
#include "uefi/Utf16.h"

namespace corvane::sim::uefi {

namespace {
constexpr int32_t kTextColumns = 80;
constexpr int32_t kTextRows = 25;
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

  using S = Console;
  static constexpr ServiceRow<S> kOutRows[] = {
      {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Reset), "Reset", &S::Reset},
      {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString), "OutputString", &S::OutputString},
      {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, TestString), "TestString", &S::TestString},
      {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, QueryMode), "QueryMode", &S::QueryMode},
      {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetMode), "SetMode", &S::SetMode},
      {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute), "SetAttribute", &S::SetAttribute},
      {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen), "ClearScreen", &S::ClearScreen},
      {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition), "SetCursorPosition",
       &S::SetCursorPosition},
      {offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, EnableCursor), "EnableCursor", &S::EnableCursor},
  };
  textOut_ = p.tables().Build(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL), *this, kOutRows,
                              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.");
  mem.Write<uint64_t>(textOut_ + offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode), mode_.value);

  static constexpr ServiceRow<S> kInRows[] = {
      {offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, Reset), "Reset", &S::ResetInput},
      {offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke), "ReadKeyStroke", &S::ReadKeyStroke},
  };
  textIn_ = p.tables().Build(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL), *this, kInRows,
                             "EFI_SIMPLE_TEXT_INPUT_PROTOCOL.");
  uint64_t waitForKey = 0;
  p.events().Create(0, 0, 0, 0, waitForKey);
  mem.Write<uint64_t>(textIn_ + offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey), waitForKey);

  const EFI_GUID outGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
  const EFI_GUID inGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
  p.protocols().Install(outHandle_, outGuid, textOut_.value);
  p.protocols().Install(inHandle_, inGuid, textIn_.value);
}

std::string Console::text() const { return Utf16ToUtf8(text_); }

void Console::SetModeField(uint64_t offset, int32_t value) {
  // Writes four bytes, which fits the INT32 members of the mode block but not CursorVisible, a
  // single byte that EnableCursor writes for itself.
  p_.memory().Write<int32_t>(mode_ + offset, value);
}

uint64_t Console::Reset(ServiceCall &, CallRecord &) {
  SetModeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorColumn), 0);
  SetModeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorRow), 0);
  return EFI_SUCCESS;
}

uint64_t Console::OutputString(ServiceCall &c, CallRecord &r) {
  const std::u16string s = c.memory().ReadUtf16(c.argAddress(1));
  text_ += s;
  r.args["String"] = Utf16ToUtf8(s);
  return EFI_SUCCESS;
}

uint64_t Console::TestString(ServiceCall &, CallRecord &) { return EFI_SUCCESS; }

uint64_t Console::QueryMode(ServiceCall &c, CallRecord &r) {
  r.args["ModeNumber"] = c.arg(1);
  // An unknown mode returns before the two writes, so the caller's Columns and Rows keep their old
  // values.
  if (c.arg(1) != 0) return EFI_UNSUPPORTED;
  c.memory().Write<uint64_t>(c.argAddress(2), kTextColumns);
  c.memory().Write<uint64_t>(c.argAddress(3), kTextRows);
  return EFI_SUCCESS;
}

uint64_t Console::SetMode(ServiceCall &c, CallRecord &r) {
  r.args["ModeNumber"] = c.arg(1);
  return c.arg(1) == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

uint64_t Console::SetAttribute(ServiceCall &c, CallRecord &r) {
  r.args["Attribute"] = Hex(c.arg(1));
  SetModeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, Attribute), static_cast<int32_t>(c.arg(1)));
  return EFI_SUCCESS;
}

uint64_t Console::ClearScreen(ServiceCall &, CallRecord &) {
  SetModeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorColumn), 0);
  SetModeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorRow), 0);
  return EFI_SUCCESS;
}

uint64_t Console::SetCursorPosition(ServiceCall &c, CallRecord &r) {
  r.args["Column"] = c.arg(1);
  r.args["Row"] = c.arg(2);
  // Positions count from zero, so column 79, row 24 is the last one accepted and column 80 is
  // refused. The arguments are unsigned, so a negative number from the guest arrives as a huge one
  // and fails here too. Both are checked before either is written, so a refused call leaves the
  // cursor where it was.
  if (c.arg(1) >= kTextColumns || c.arg(2) >= kTextRows) return EFI_UNSUPPORTED;
  SetModeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorColumn), static_cast<int32_t>(c.arg(1)));
  SetModeField(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorRow), static_cast<int32_t>(c.arg(2)));
  return EFI_SUCCESS;
}

uint64_t Console::EnableCursor(ServiceCall &c, CallRecord &r) {
  r.args["Visible"] = c.arg(1) & 0xFF;
  // BOOLEAN is one byte: the mask drops whatever the guest left in the upper bits of the argument.
  p_.memory().Write<uint8_t>(mode_ + offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible),
                             c.arg(1) & 0xFF);
  return EFI_SUCCESS;
}

uint64_t Console::ResetInput(ServiceCall &, CallRecord &) { return EFI_SUCCESS; }

// No keys are ever pressed.
uint64_t Console::ReadKeyStroke(ServiceCall &, CallRecord &) { return EFI_NOT_READY; }

}  // namespace corvane::sim::uefi
