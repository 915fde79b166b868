// SPDX-License-Identifier: BSD-2-Clause
// Small readers over what an S3Platform run recorded.
#pragma once

#include <string>
#include <vector>

#include "FakeMachine.h"
#include "S3Platform.h"

// The console text as lines, without their CR LF.
inline std::vector<std::string> ConsoleLines() {
  std::vector<std::string> Lines;
  std::string Text = Machine().ConsoleText();
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find("\r\n", Start);
    if (End == std::string::npos) {
      Lines.push_back(Text.substr(Start));
      break;
    }
    Lines.push_back(Text.substr(Start, End - Start));
    Start = End + 2;
  }
  return Lines;
}

inline bool HasLine(const std::string &Line) {
  for (const std::string &Found : ConsoleLines()) {
    if (Found == Line) return true;
  }
  return false;
}

inline bool HasText(const std::string &Text) {
  return Machine().ConsoleText().find(Text) != std::string::npos;
}

// Type and value of every code, as "0x1/0x3031005".
inline std::vector<std::string> CodeList(const S3Platform &Platform) {
  std::vector<std::string> Codes;
  for (const ReportedCode &Code : Platform.Codes) {
    char Text[40];
    std::snprintf(Text, sizeof Text, "0x%X/0x%X%s", Code.Type, Code.Value,
                  Code.FromModule && Code.Instance == 0 ? "" : " (foreign)");
    Codes.push_back(Text);
  }
  return Codes;
}

// The condition of the last assertion line, after "(<line>): ".
inline std::string ConditionOf(const std::string &AssertionLine) {
  size_t At = AssertionLine.find("): ");
  return At == std::string::npos ? AssertionLine : AssertionLine.substr(At + 3);
}

inline std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// What %x prints of a value: its low 32 bits.
inline std::string Hex32(UINT64 Value) { return Hex(Value & 0xFFFFFFFFULL); }
