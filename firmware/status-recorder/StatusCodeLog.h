// SPDX-License-Identifier: BSD-2-Clause
// The status code log: a GUID HOB named StatusCodeLogGuid whose data is an
// 8-byte header followed by a ring of 12-byte records (type, value, instance).
// Later boot phases and the simulator's tools read it from the HOB list; its
// layout is pinned here.
#pragma once

#include "Base.h"
#include "Pi/PiHob.h"
#include "Pi/PiStatusCode.h"

#define STATUS_CODE_LOG_GUID                                                       \
  {                                                                                \
    0x060CC026, 0x4C0D, 0x4DDA, { 0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02 } \
  }

// Size of the record area, in kilobytes, fixed at build time.
#define STATUS_CODE_LOG_SIZE_KB 1
#define STATUS_CODE_LOG_SLOT_COUNT ((1024 * STATUS_CODE_LOG_SIZE_KB) / 12)
// Data bytes of the HOB: the header and the whole record area (whose last
// 1024 mod 12 bytes are never written).
#define STATUS_CODE_LOG_DATA_LENGTH (1024 * STATUS_CODE_LOG_SIZE_KB + 8)
#define STATUS_CODE_LOG_HOB_LENGTH (GUID_HOB_HEADER_SIZE + STATUS_CODE_LOG_DATA_LENGTH)

struct StatusCodeLogHeader {
  // Times the log filled up and restarted at slot 0; wraps at 65536.
  UINT16 WrapCount;
  // The slot the next record goes to.
  UINT16 NextSlot;
  // Number of record slots.
  UINT32 SlotCount;
};
static_assert(sizeof(StatusCodeLogHeader) == 8);
static_assert(offsetof(StatusCodeLogHeader, WrapCount) == 0);
static_assert(offsetof(StatusCodeLogHeader, NextSlot) == 2);
static_assert(offsetof(StatusCodeLogHeader, SlotCount) == 4);

struct StatusCodeLogRecord {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
};
static_assert(sizeof(StatusCodeLogRecord) == 12);
static_assert(offsetof(StatusCodeLogRecord, Value) == 4);
static_assert(offsetof(StatusCodeLogRecord, Instance) == 8);

// The HOB's data as a whole: record i lies at data offset 8 + 12 * i.
struct StatusCodeLog {
  StatusCodeLogHeader Header;
  StatusCodeLogRecord Records[STATUS_CODE_LOG_SLOT_COUNT];
};
static_assert(offsetof(StatusCodeLog, Records) == 8);
static_assert(sizeof(StatusCodeLog) == 1028);

static_assert(STATUS_CODE_LOG_SLOT_COUNT == 85);
static_assert(STATUS_CODE_LOG_DATA_LENGTH == 1032);
static_assert(STATUS_CODE_LOG_HOB_LENGTH == 1056);
static_assert(sizeof(StatusCodeLog) <= STATUS_CODE_LOG_DATA_LENGTH);
