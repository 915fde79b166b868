// SPDX-License-Identifier: BSD-2-Clause
#include "core/Devices.h"
#include "core/Machine.h"
#include "core/RunWatch.h"

#include <fmt/format.h>

namespace corvane::sim {

uint32_t DebugConsole::In(uint16_t, unsigned width) {
  ++probes_;
  // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined; width 2 gives
  // 0xFFFF.
  uint32_t ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  return present_ ? (ones & ~0xFFu) | kDebugConsolePresentValue : ones;
}

void DebugConsole::Out(uint16_t, unsigned width, uint32_t value) {
  if (!present_) return;
  // The low byte goes first, as x86 stores it: a 2-byte write of 0x4241 appends "AB".
  for (unsigned i = 0; i < width; ++i) {
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    text_.push_back(static_cast<char>(byte));
    if (gRunWatch) gRunWatch->NoteConsoleByte(byte);
    if (machine_.tracing()) machine_.Trace({.kind = TraceKind::ConsoleByte, .result = byte});
  }
}

// Gives an empty string when no line starts with "ASSERT "; OnSpin then describes the halt by its
// address instead.
std::string DebugConsole::LastAssertionLine() const {
  std::string last;
  size_t start = 0;
  while (start < text_.size()) {
    size_t end = text_.find('\n', start);
    std::string line =
        text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.starts_with("ASSERT ")) last = line;
    // Leaving only after the check lets a last line without a newline still count.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return last;
}

void ExitPort::Out(uint16_t port, unsigned width, uint32_t value) {
  Outcome o;
  o.kind = OutcomeKind::Exited;
  o.exitCode = value;
  o.detail =
      fmt::format("exit port 0x{:x} written with 0x{:x} ({}-byte access)", port, value, width);
  // The guest leaves at the next block, where OnBlock sees the stop.
  machine_.Stop(std::move(o));
}

}  // namespace corvane::sim
