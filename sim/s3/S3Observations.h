// SPDX-License-Identifier: BSD-2-Clause
// What the S3 platform's models saw during one resume: each provider's
// calls, the state in which each outside image was entered, and the story of
// the sequence in the order it happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base.h"

namespace corvane::sim::s3 {

struct SmramCall {
  std::string op;  // "open", "close", "lock"
  uint64_t index = 0;
  EFI_STATUS status = 0;
};

struct SmmMessage {
  EFI_GUID guid{};
  uint64_t messageLength = 0;
  uint64_t size = 0;  // *CommSize on entry
  EFI_STATUS status = 0;
};

// The processor as a model found it at an entry.
struct EntryState {
  std::string mode;  // "long64", "protected32", "real16"
  uint16_t cs = 0;
  unsigned csBits = 0;  // 16, 32 or 64
  uint64_t cr0 = 0, cr3 = 0, efer = 0;
  uint64_t sp = 0;
  bool interrupts = false;
};

struct ExecutorVisit {
  bool entered = false;
  EntryState state;
  uint64_t stackTop = 0;  // BootScriptStackBase + BootScriptStackSize of the context it got
  uint64_t context1 = 0, context2 = 0;
  uint16_t returnCs = 0;
  uint64_t returnEntryPoint = 0, returnStackPointer = 0;
  uint16_t idtrLimit = 0;
  uint64_t idtrBase = 0;
  bool idtrCurrent = false;  // the record's Idtr is the IDT the processor had
  uint64_t wroteReturnStatus = 0;
  std::optional<uint64_t> wroteRealModeTransfer;
  std::vector<std::string> problems;  // entry contract broken
};

struct SmmResumeVisit {
  bool entered = false;
  uint64_t signature = 0;
  EntryState state;
  uint64_t stackTop = 0;  // StackBase + StackSize of the record
  uint64_t expectedCr3 = 0;
  uint64_t arg1 = 0, arg2 = 0;
  uint16_t returnCs = 0;
  uint64_t returnEntryPoint = 0, returnStackPointer = 0, returnContext1 = 0, returnContext2 = 0;
  std::vector<std::string> problems;
};

struct RealModeTransferVisit {
  bool entered = false;
  uint32_t vector = 0, second = 0;
};

// Where a status code came from: the instance asked for and the caller's
// GUID (none when the caller passed a null CallerId).
struct StatusCodeOrigin {
  uint32_t instance = 0;
  std::optional<EFI_GUID> callerId;
};

struct S3Observations {
  std::vector<SmramCall> smram;
  std::vector<SmmMessage> smmMessages;
  std::vector<EFI_GUID> ppisInstalled;  // by the module, after S3RestoreConfig2 was called
  std::vector<std::pair<uint32_t, uint32_t>> statusCodes;  // type, value, in order
  std::vector<StatusCodeOrigin> statusCodeOrigins;         // one for each of statusCodes
  ExecutorVisit executor;
  SmmResumeVisit smmResume;
  RealModeTransferVisit realModeTransfer;
  std::vector<std::string> story;  // one line per step
};

}  // namespace corvane::sim::s3
