// SPDX-License-Identifier: BSD-2-Clause
// The kernel image steps: header check and segment placement.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "FakeFirmware.h"
#include "KernelImage.h"
#include "LoadFile.h"

namespace {

// Entry types that placement has to skip. A segment built without a Type counts as PT_LOAD in
// these tests.
constexpr UINT32 PT_NULL = 0, PT_DYNAMIC = 2, PT_NOTE = 4, PT_GNU_STACK = 0x6474E551;

// The steps share Header and Table, so their order is fixed: Open fills Header, Place reads it and
// fills Table, and Entry needs both.
class KernelImage : public ::testing::Test {
 protected:
  // Opens the image as kernel.elf and reads its header.
  FakeFile *Open(const std::vector<uint8_t> &Image, bool *HeaderGood = nullptr) {
    Fw.RootFiles[u"kernel.elf"] = Image;
    auto *File = LoadFile(nullptr, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable());
    bool Good = ReadKernelHeader(File, Header);
    if (HeaderGood) *HeaderGood = Good;
    // The cast from the protocol pointer back to the fake works only while Protocol sits at the
    // very start of FakeFile.
    return reinterpret_cast<FakeFile *>(File);
  }
  bool Place(FakeFile *File) { return PlaceKernelSegments(&File->Protocol, Header, &Fw.Bs, Table); }
  // Gives null when the entry address lies in no placed segment, so a test can compare the result
  // without calling it.
  KernelEntry Entry() { return KernelEntryInSegments(Header, Table); }

  FakeFirmware Fw;
  UINT8 Header[ELF64_HEADER_SIZE] = {};
  ProgramHeaderTable Table;
};

TEST_F(KernelImage, HeaderCheckAcceptsOnlyA64BitLittleEndianX8664Executable) {
  struct Case {
    const char *Name;
    UINTN At;
    std::vector<uint8_t> Bytes;
    bool Accepted;
  };
  // Each case overwrites bytes of a good image at a file offset, with multi-byte fields in
  // little-endian order: {3, 0} at 16 makes e_type 3. The first case writes the 0x7F that is
  // already there, so it checks the unchanged image. The accepted cases at the end pin down fields
  // that the check must ignore.
  const Case Cases[] = {
      {"as built", 0, {0x7F}, true},
      {"bad magic", 1, {'X'}, false},
      {"32-bit class", 4, {1}, false},
      {"big-endian", 5, {2}, false},
      {"shared object", 16, {3, 0}, false},
      {"i386", 18, {3, 0}, false},
      {"version 0", 20, {0, 0, 0, 0}, false},
      {"non-zero OS ABI", 7, {9}, true},
      {"non-zero e_flags", 48, {1, 2, 3, 4}, true},
      {"e_ident version 0", 6, {0}, true},
  };
  for (const Case &C : Cases) {
    bool Good = false;
    Open(ElfBuilder().Patch(C.At, C.Bytes).Build(), &Good);
    EXPECT_EQ(Good, C.Accepted) << C.Name;
  }
}

TEST_F(KernelImage, HeaderCheckRejectsAFileShorterThanTheHeader) {
  std::vector<uint8_t> Image = ElfBuilder().Build();
  // One byte less than the 64-byte ELF header, the closest length that must fail.
  Image.resize(63);
  // Starts as true so that the expected false has to come from the header check.
  bool Good = true;
  Open(Image, &Good);
  EXPECT_FALSE(Good);
}

TEST_F(KernelImage, PlacesEachLoadSegmentAtItsAddressInWholePages) {
  PageArena Memory(8);
  std::vector<uint8_t> Payload(200);
  // The values run from 1 to 200, so no payload byte equals 0 or the arena's fill byte 0xCC (204).
  // A copied byte can therefore be told from an untouched one.
  for (UINTN I = 0; I < Payload.size(); ++I) Payload[I] = static_cast<uint8_t>(I + 1);
  UINT64 A = Memory.At(0), B = Memory.At(4096), C = Memory.At(3 * 4096);
  // All three segments share file offset 1000 and differ only in their sizes. The memory sizes sit
  // around a page boundary: 1 byte, exactly 4096, and 4097.
  auto Image = ElfBuilder()
                   .Entry(B + 16)
                   .Segment({.Offset = 1000, .Paddr = A, .Filesz = 1, .Memsz = 1})
                   .Segment({.Offset = 1000, .Paddr = B, .Filesz = 100, .Memsz = 4096})
                   .Segment({.Offset = 1000, .Paddr = C, .Filesz = 0, .Memsz = 4097})
                   .Bytes(1000, Payload)
                   .Build();
  bool Good = false;
  FakeFile *File = Open(Image, &Good);
  ASSERT_TRUE(Good);
  ASSERT_TRUE(Place(File));
  EXPECT_EQ(reinterpret_cast<UINT64>(Entry()), B + 16);

  ASSERT_EQ(Fw.PageRequests.size(), 3u);
  // Page counts round p_memsz up: 1 and 4096 bytes take one page each, 4097 bytes take two. The
  // count depends on p_memsz, since the third segment has no file bytes and still needs its pages.
  const std::pair<UINT64, UINTN> Want[] = {{A, 1}, {B, 1}, {C, 2}};
  for (UINTN I = 0; I < 3; ++I) {
    EXPECT_EQ(Fw.PageRequests[I].Address, Want[I].first) << "segment " << I;
    EXPECT_EQ(Fw.PageRequests[I].Pages, Want[I].second) << "segment " << I;
    EXPECT_EQ(Fw.PageRequests[I].AllocateType, AllocateAddress);
    EXPECT_EQ(Fw.PageRequests[I].Type, EfiLoaderData);
  }
  // The whole program header table is read into a single allocation of e_phnum * e_phentsize
  // bytes, here three entries of 56.
  EXPECT_EQ(Fw.PoolSizes, std::vector<UINTN>{3 * 56});
  EXPECT_EQ(Fw.PoolTypes, std::vector<EFI_MEMORY_TYPE>{EfiLoaderData});
  // Exactly p_filesz bytes arrive; the rest of the segment keeps what it held.
  EXPECT_EQ(Memory.Bytes()[0], 1);
  // The payload goes on after the first byte, so a copy that ran past p_filesz would replace this
  // 0xCC with 2.
  EXPECT_EQ(Memory.Bytes()[1], 0xCC);
  EXPECT_EQ(std::memcmp(Memory.Bytes() + 4096, Payload.data(), 100), 0);
  EXPECT_EQ(Memory.Bytes()[4096 + 100], 0xCC);
  EXPECT_EQ(Memory.Bytes()[3 * 4096], 0xCC);
}

TEST_F(KernelImage, WalksTheTableAtTheHeadersEntrySizeAndSkipsOtherTypesWithoutFileAccess) {
  PageArena Memory(2);
  // Entries of 64 bytes are longer than the 56-byte ELF64 layout, so a walk that stepped by the
  // structure size would misread everything after the first entry. The skipped types carry address
  // and offset 1, and a PT_LOAD entry stands on either side of them to show that the walk goes on
  // past them.
  auto Image = ElfBuilder()
                   .EntrySize(64)
                   .Entry(Memory.At(8))
                   .Segment({.Type = PT_NULL, .Offset = 1, .Paddr = 1, .Memsz = 1})
                   .Segment({.Offset = 600, .Paddr = Memory.At(0), .Filesz = 4, .Memsz = 16})
                   .Segment({.Type = PT_DYNAMIC, .Offset = 1, .Paddr = 1, .Memsz = 1})
                   .Segment({.Type = PT_NOTE, .Offset = 1, .Paddr = 1, .Memsz = 1})
                   .Segment({.Type = PT_GNU_STACK})
                   .Segment({.Offset = 604, .Paddr = Memory.At(4096), .Filesz = 2, .Memsz = 2})
                   .Bytes(600, {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1})
                   .Build();
  FakeFile *File = Open(Image);
  // Opening the image already used the file for its header. Clearing the counters leaves only what
  // placement does.
  File->SetPositionCalls = File->ReadCalls = 0;
  ASSERT_TRUE(Place(File));
  EXPECT_EQ(Fw.PoolSizes, std::vector<UINTN>{6 * 64});
  EXPECT_EQ(Fw.PageRequests.size(), 2u);
  // One seek and one read for the table, then one pair for each of the two PT_LOAD entries, which
  // makes three of both.
  EXPECT_EQ(File->SetPositionCalls, 3) << "the table and the two PT_LOAD entries";
  EXPECT_EQ(File->ReadCalls, 3);
  EXPECT_EQ(Memory.Bytes()[3], 0xA3);
  EXPECT_EQ(Memory.Bytes()[4096 + 1], 0xB1);
}

TEST_F(KernelImage, SegmentsWithNothingToPlaceOrReadAreSkipped) {
  PageArena Memory(2);
  // 1 MiB, far beyond the end of this small image, so any attempt to read at that offset would
  // fail the placement.
  const UINT64 PastTheEnd = 1 << 20;
  // The first segment has no memory size and needs neither pages nor a read. The second has 16
  // bytes of memory but none in the file, so it needs a page and no read. The third is an ordinary
  // one and must still be placed after the other two.
  auto Image = ElfBuilder()
                   .Entry(Memory.At(4096))
                   .Segment({.Offset = PastTheEnd, .Paddr = Memory.At(0), .Filesz = 0, .Memsz = 0})
                   .Segment({.Offset = PastTheEnd, .Paddr = Memory.At(0), .Filesz = 0, .Memsz = 16})
                   .Segment({.Offset = 600, .Paddr = Memory.At(4096), .Filesz = 2, .Memsz = 2})
                   .Bytes(600, {0xA0, 0xA1})
                   .Build();
  FakeFile *File = Open(Image);
  File->SetPositionCalls = File->ReadCalls = 0;
  ASSERT_TRUE(Place(File));
  ASSERT_EQ(Fw.PageRequests.size(), 2u) << "no request for the empty segment";
  EXPECT_EQ(Fw.PageRequests[0].Address, Memory.At(0));
  EXPECT_EQ(Fw.PageRequests[0].Pages, 1u);
  EXPECT_EQ(Fw.PageRequests[1].Address, Memory.At(4096));
  EXPECT_EQ(File->SetPositionCalls, 2) << "the table and the one segment with file bytes";
  EXPECT_EQ(File->ReadCalls, 2);
  EXPECT_EQ(Memory.Bytes()[0], 0xCC);
  EXPECT_EQ(Memory.Bytes()[4096 + 1], 0xA1);
  EXPECT_EQ(reinterpret_cast<UINT64>(Entry()), Memory.At(4096));
}

// Segments as linkers lay them out: p_paddr in the middle of a page, and a
// page that two segments share. Each segment's file bytes land at exactly
// its p_paddr; pages an earlier segment holds are not asked for again.
TEST_F(KernelImage, UnalignedAndPageSharingSegmentsGetOnlyThePagesNotYetHeld) {
  struct Seg {
    UINT64 At, Filesz, Memsz;  // At: offset from the arena's first page
  };
  struct Request {
    UINT64 At;
    UINTN Pages;
  };
  struct Case {
    const char *Name;
    std::vector<Seg> Segments;
    std::vector<Request> Requests;  // empty with Placed false: refused before any request
    bool Placed;
  };
  const Case Cases[] = {
      {"text ends and data begins in one page",
       {{0, 0x1234, 0x1234}, {0x1240, 0x20, 0x1000}},
       {{0, 2}, {0x2000, 1}},
       true},
      {"first segment starts mid-page", {{0x10, 0x100, 0x1000}}, {{0, 2}}, true},
      {"second segment wholly inside the first one's last page",
       {{0, 0x100, 0x100}, {0x200, 0x10, 0x100}},
       {{0, 1}},
       true},
      {"table in descending address order",
       {{0x1800, 0x10, 0x100}, {0, 0x10, 0x1100}},
       {{0x1000, 1}, {0, 1}},
       true},
      {"both end pages held by neighbours",
       {{0, 0x10, 0x800}, {0x2800, 0x10, 0x100}, {0x900, 0x10, 0x1E00}},
       {{0, 1}, {0x2000, 1}, {0x1000, 1}},
       true},
      {"page-aligned segments after a shared page",
       {{0, 0x10, 0x1010}, {0x1020, 0x10, 0x10}, {0x2000, 0x10, 0x1000}},
       {{0, 2}, {0x2000, 1}},
       true},
      {"bytes of two unaligned segments overlap", {{0, 0x10, 0x800}, {0x7FF, 0x10, 0x10}}, {{0, 1}},
       false},
      {"an aligned segment inside an earlier one", {{0, 0x10, 0x2000}, {0x1000, 0x10, 0x10}},
       {{0, 2}},
       false},
  };
  for (const Case &C : Cases) {
    FakeFirmware Fw;
    PageArena Memory(4);
    ElfBuilder Elf;
    Elf.Entry(Memory.At(C.Segments[0].At));
    for (UINTN I = 0; I < C.Segments.size(); ++I) {
      const Seg &S = C.Segments[I];
      const UINTN Offset = 0x1000 + I * 0x2000;
      Elf.Segment({.Offset = Offset, .Paddr = Memory.At(S.At), .Filesz = S.Filesz, .Memsz = S.Memsz});
      Elf.Bytes(Offset, std::vector<uint8_t>(S.Filesz, static_cast<uint8_t>(0xA0 + I)));
    }
    UINT8 H[ELF64_HEADER_SIZE];
    Fw.RootFiles[u"kernel.elf"] = Elf.Build();
    auto *File = LoadFile(nullptr, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable());
    ASSERT_TRUE(ReadKernelHeader(File, H)) << C.Name;
    ProgramHeaderTable T;
    EXPECT_EQ(PlaceKernelSegments(File, H, &Fw.Bs, T), C.Placed) << C.Name;

    ASSERT_EQ(Fw.PageRequests.size(), C.Requests.size()) << C.Name;
    for (UINTN I = 0; I < C.Requests.size(); ++I) {
      EXPECT_EQ(Fw.PageRequests[I].Address, Memory.At(C.Requests[I].At)) << C.Name << " #" << I;
      EXPECT_EQ(Fw.PageRequests[I].Pages, C.Requests[I].Pages) << C.Name << " #" << I;
    }
    EXPECT_EQ(Fw.HeldPages.size(), Fw.PageRequests.size()) << C.Name << ": every request granted";
    if (!C.Placed) continue;
    for (UINTN I = 0; I < C.Segments.size(); ++I) {
      const Seg &S = C.Segments[I];
      const uint8_t *At = Memory.Bytes() + S.At;
      EXPECT_EQ(std::vector<uint8_t>(At, At + S.Filesz),
                std::vector<uint8_t>(S.Filesz, static_cast<uint8_t>(0xA0 + I)))
          << C.Name << ": segment " << I << " bytes at p_paddr";
      if (S.Filesz < S.Memsz) {
        EXPECT_EQ(At[S.Filesz], 0xCC) << C.Name << ": past p_filesz the memory is untouched";
      }
    }
  }
}

// An unaligned segment whose pages firmware will not give is refused.
TEST_F(KernelImage, UnalignedSegmentWhosePagesAreTakenIsRefused) {
  PageArena Memory(2);
  auto Image = ElfBuilder()
                   .Entry(Memory.At(0x10))
                   .Segment({.Offset = 512, .Paddr = Memory.At(0x10), .Filesz = 4, .Memsz = 4})
                   .Bytes(512, {1, 2, 3, 4})
                   .Build();
  Fw.FailPages = true;
  ASSERT_FALSE(Place(Open(Image)));
  ASSERT_EQ(Fw.PageRequests.size(), 1u);
  EXPECT_EQ(Fw.PageRequests[0].Address, Memory.At(0)) << "the page that holds p_paddr";
  EXPECT_EQ(Memory.Bytes()[0x10], 0xCC) << "nothing read into pages not held";
}

// Every way the kernel may fail to be placed completely.
TEST_F(KernelImage, PlacementFailsForAKernelThatCannotBePlacedCompletely) {
  PageArena Memory(2);
  const UINT64 Base = Memory.At(0);
  // A kernel that can be placed as it is. Cases that start from it change one thing, so that
  // change is the reason for the failure. Each call returns a new builder, which keeps one case's
  // patch out of the next.
  auto Good = [&] {
    return ElfBuilder()
        .Entry(Base)
        .Segment({.Offset = 512, .Paddr = Base, .Filesz = 64, .Memsz = 4096})
        .Bytes(512, std::vector<uint8_t>(64, 0x90));
  };
  struct Case {
    const char *Name;
    std::function<ElfBuilder()> Image;
    // Runs after the header has been read, so that the fault hits placement and not the opening of
    // the file. Cases whose image is already bad leave it null.
    std::function<void(FakeFirmware &, FakeFile &)> Break;
  };
  // Two limits need their numbers. With p_memsz ~0 at address 0 the end address does not overflow,
  // but adding 4095 to round up to pages wraps to 4094, which would give zero pages. An
  // e_phentsize of 40 ends exactly where the 8-byte p_memsz begins in an ELF64 entry.
  const Case Cases[] = {
      {"pages at p_paddr in use", Good, [](FakeFirmware &F, FakeFile &) { F.FailPages = true; }},
      {"table pool allocation fails", Good,
       [](FakeFirmware &F, FakeFile &) { F.FailPoolAllocation = 1; }},
      {"SetPosition fails", Good, [](FakeFirmware &, FakeFile &K) { K.FailSetPosition = true; }},
      {"Read fails", Good, [](FakeFirmware &, FakeFile &K) { K.FailRead = true; }},
      {"Read delivers less than asked", Good,
       [](FakeFirmware &, FakeFile &K) { K.ReadLimit = 16; }},
      {"segment beyond the end of the file",
       [&] {
         // No bytes are added to the image, so nothing exists at offset 512 for the 64 bytes that
         // the entry promises.
         return ElfBuilder().Entry(Base).Segment(
             {.Offset = 512, .Paddr = Base, .Filesz = 64, .Memsz = 64});
       },
       nullptr},
      {"table beyond the end of the file",
       [&] {
         // Offset 32 is e_phoff. Its low bytes become 0x1000, so the table would start at 4096,
         // while the payload ends at 512 + 64 = 576.
         return Good().Patch(32, {0x00, 0x10});
       },
       nullptr},
      {"p_filesz larger than p_memsz",
       [&] { return ElfBuilder().Entry(Base).Segment({.Paddr = Base, .Filesz = 65, .Memsz = 64}); },
       nullptr},
      {"p_paddr + p_memsz overflows",
       [&] {
         // 0xFFFFFFFFFFFFF000 + 0x2000 wraps to 0x1000, so an end computed without an overflow
         // check would lie below the start.
         return ElfBuilder()
             .Entry(Base)
             .Segment({.Paddr = Base})
             .Segment({.Paddr = 0xFFFFFFFFFFFFF000ULL, .Memsz = 0x2000});
       },
       nullptr},
      {"p_memsz rounds up past the top",
       [&] { return ElfBuilder().Entry(Base).Segment({.Paddr = 0, .Memsz = ~0ULL}); }, nullptr},
      {"e_phentsize too small for p_memsz", [&] { return Good().EntrySize(40); }, nullptr},
      {"e_phentsize 0 with entries", [&] { return Good().EntrySize(0); }, nullptr},
  };
  for (const Case &C : Cases) {
    // Hides the fixture's firmware, so that a fault set by one case cannot reach the next.
    FakeFirmware Fw;
    UINT8 H[ELF64_HEADER_SIZE];
    Fw.RootFiles[u"kernel.elf"] = C.Image().Build();
    auto *File = reinterpret_cast<FakeFile *>(
        LoadFile(nullptr, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable()));
    // The header check must accept even the images with a bad table offset or entry size. Those
    // fields are for PlaceKernelSegments to reject, and a failure here would leave its checks
    // untested.
    ASSERT_TRUE(ReadKernelHeader(&File->Protocol, H)) << C.Name;
    if (C.Break) C.Break(Fw, *File);
    ProgramHeaderTable T;
    EXPECT_FALSE(PlaceKernelSegments(&File->Protocol, H, &Fw.Bs, T)) << C.Name;
  }
}

// Placement succeeds for these kernels; the entry is given only when it lies
// in [p_paddr, p_paddr + p_memsz) of a PT_LOAD entry.
TEST_F(KernelImage, EntryIsGivenOnlyInsideAPlacedLoadSegment) {
  PageArena Memory(3);
  const UINT64 A = Memory.At(0), B = Memory.At(4096);
  // The PT_NOTE entry covers the third page, which placement skips, so an address in it must not
  // count as placed. The PT_LOAD segments have no file bytes, so only their address ranges matter.
  auto TwoSegments = [&] {
    return ElfBuilder()
        .Segment({.Type = PT_NOTE, .Paddr = Memory.At(2 * 4096), .Memsz = 4096})
        .Segment({.Paddr = A, .Filesz = 0, .Memsz = 16})
        .Segment({.Paddr = B, .Filesz = 0, .Memsz = 4096});
  };
  struct Case {
    const char *Name;
    ElfBuilder Image;
    bool Entered;
  };
  // The range is half open and uses p_memsz, not whole pages: for the 16-byte segment A + 15 is
  // accepted, while A + 16 is refused although it lies in the same allocated page. An image
  // without program headers is still placed with success and just has no entry.
  const Case Cases[] = {
      {"first byte of a segment", TwoSegments().Entry(A), true},
      {"last byte of p_memsz, past p_filesz", TwoSegments().Entry(A + 15), true},
      {"inside the second segment", TwoSegments().Entry(B + 100), true},
      {"just past p_memsz", TwoSegments().Entry(A + 16), false},
      {"just past the last segment", TwoSegments().Entry(B + 4096), false},
      {"below every segment", TwoSegments().Entry(A - 1), false},
      {"only inside a skipped entry", TwoSegments().Entry(Memory.At(2 * 4096)), false},
      {"no program headers", ElfBuilder().Entry(A), false},
  };
  for (const Case &C : Cases) {
    FakeFirmware Fw;
    UINT8 H[ELF64_HEADER_SIZE];
    Fw.RootFiles[u"kernel.elf"] = C.Image.Build();
    auto *File = LoadFile(nullptr, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable());
    ASSERT_TRUE(ReadKernelHeader(File, H)) << C.Name;
    ProgramHeaderTable T;
    ASSERT_TRUE(PlaceKernelSegments(File, H, &Fw.Bs, T)) << C.Name;
    // The expected address is read back from the header that the loader saw, so each case needs
    // only a yes or no.
    KernelEntry Want =
        C.Entered ? reinterpret_cast<KernelEntry>(ReadLe<UINT64>(H, E_ENTRY)) : nullptr;
    EXPECT_EQ(KernelEntryInSegments(H, T), Want) << C.Name;
  }
}

}  // namespace
