// SPDX-License-Identifier: BSD-2-Clause
// The boot script executor's real-mode transfer routine, the one that
// RealModeTransfer of PeiS3ResumeState names: guest code, called from 64-bit
// mode as RealModeTransfer(WakingVector, 0). It records its two 32-bit
// arguments, leaves long mode (paging off, EFER.LME clear), drops through
// 16-bit protected mode into real mode and jumps to the vector as
// segment vector >> 4, offset vector & 0xF, with interrupts disabled and its
// stack in the first 64 KiB.
#pragma once

#include "core/Machine.h"
#include "s3/S3Observations.h"

namespace corvane::sim::s3 {

class RealModeTransfer {
 public:
  // Places the routine and its data at the platform's fixed low addresses.
  explicit RealModeTransfer(Machine &machine);
  GuestAddress entry() const;
  // The arguments it recorded, if it was entered.
  RealModeTransferVisit visit() const;
  // The stack pointer the vector is entered with.
  static uint16_t wakeStack();

 private:
  GuestMemory &memory_;
};

}  // namespace corvane::sim::s3
