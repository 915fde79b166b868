// SPDX-License-Identifier: BSD-2-Clause
// ResumeGdt: the module's own descriptor table, loaded with limit 0x47. Every
// descriptor is flat (base 0) and already marked accessed.
#include "SleepResume.h"

constinit UINT64 ResumeGdt[9] = {
    0x0000000000000000ULL,  // 0x00 null
    0x0000000000000000ULL,  // 0x08 empty
    0x00CF9B000000FFFFULL,  // 0x10 32-bit code, 4 GiB, execute/read
    0x00CF93000000FFFFULL,  // 0x18 32-bit data, 4 GiB, read/write
    0x0000000000000000ULL,  // 0x20 empty
    0x008F9B000000FFFFULL,  // 0x28 16-bit code, 4 GiB, execute/read
    0x008F93000000FFFFULL,  // 0x30 16-bit data, 4 GiB, read/write
    0x00AF9B000000FFFFULL,  // 0x38 64-bit code, execute/read
    0x0000000000000000ULL,  // 0x40 empty
};
static_assert(sizeof(ResumeGdt) == RESUME_GDT_LIMIT + 1);
