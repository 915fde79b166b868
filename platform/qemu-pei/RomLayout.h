// SPDX-License-Identifier: BSD-2-Clause
// Where the QEMU PEI ROM keeps its things in RAM. Plain numbers, so that the
// assembly start-up code can use them too.
#pragma once

#define ROM_PAGE_TABLES 0x100000   // PML4, PDPT, 4 directories: 6 pages
#define ROM_IDT 0x107000           // the services table pointer lies 8 bytes below
#define ROM_SHADOW 0x1000000       // the ROM's code and data in RAM
#define ROM_IDT_SIZE 0x1000
#define ROM_STACK_TOP 0x200000     // the ROM's stack grows down from here (512 KiB)
#define ROM_IMAGES 0x200000        // the three module images, 512 KiB each
#define ROM_IMAGE_SLOT 0x80000
#define ROM_HOB_LIST 0x400000      // HOBs and pool
#define ROM_HOB_LIST_SIZE 0x100000
#define ROM_PAGES 0x500000         // AllocatePages
#define ROM_PAGES_SIZE 0x200000

// The test operating system's cells: what the ROM leaves for the waking vector.
// The S3 records, stacks and vectors themselves are at sim/s3/S3Layout.h's
// addresses; ROM_WAKE16_VECTOR is that layout's 16-bit vector, for the assembly.
#define ROM_OS_CELLS 0xC0F000      // +0 the status code log HOB's address (64 bits)
#define ROM_LOCK_BOX_COPIES 0xC10000
#define ROM_BOOT_SCRIPT 0xC20000
#define ROM_WAKE16_VECTOR 0x9A000
#define ROM_REAL_MODE_TRANSFER 0x8000  // the layout's, for rom.ld

// Test selection: CMOS byte 0x7D, set by the host before the first boot.
#define ROM_CMOS_TEST 0x7D
