// SPDX-License-Identifier: BSD-2-Clause
// The ROM's PE32+ loader: sections at their RVAs from any base, DIR64
// relocations moved by the distance from the linked base, and a named
// refusal for every kind of file it cannot load.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PeBuilder.h"
#include "PeImage.h"

namespace {

using corvane::test::BuildPe;
using corvane::test::PeLayout;
using corvane::test::Put;

struct Loaded {
  std::string error;  // empty when it loaded
  qemu_pei::LoadedImage image{};
};

// A slot of room bytes filled with 0xCC, so that what the loader did not write shows.
struct Slot {
  explicit Slot(size_t room) : bytes(room, 0xCC) {}
  uint64_t base() { return reinterpret_cast<uint64_t>(bytes.data()); }
  std::vector<uint8_t> bytes;
};

Loaded Load(const std::vector<uint8_t> &file, Slot &slot) {
  Loaded l;
  const char *e = qemu_pei::LoadPeImage(file.data(), file.size(), slot.base(), slot.bytes.size(), &l.image);
  if (e) l.error = e;
  return l;
}

TEST(RomPeImage, SectionsLandAtTheirRvasAndAbsoluteAddressesFollowTheBase) {
  std::vector<uint8_t> file = BuildPe();
  Slot slot(0x4000);
  Loaded l = Load(file, slot);
  ASSERT_EQ(l.error, "");
  EXPECT_EQ(l.image.Base, slot.base());
  EXPECT_EQ(l.image.Size, 0x4000u);
  EXPECT_EQ(l.image.Entry, slot.base() + 0x1000);
  EXPECT_EQ(slot.bytes[0x1000], 0xC3);  // .text
  uint64_t address;
  std::memcpy(&address, slot.bytes.data() + 0x2000, 8);
  EXPECT_EQ(address, slot.base() + 0x1000) << "the DIR64 entry in .data names .text at the new base";
  EXPECT_EQ(slot.bytes[0x1100], 0) << "the section's room past its raw data is cleared";
  EXPECT_EQ(std::memcmp(slot.bytes.data(), file.data(), 0x200), 0) << "the headers are copied";
}

struct RefusalCase {
  const char *name;
  std::function<void(std::vector<uint8_t> &)> patch;
  size_t room;
  const char *error;
};

TEST(RomPeImage, RefusesWhatItCannotLoadNamingTheFault) {
  using L = PeLayout;
  const RefusalCase cases[] = {
      {"no MZ", [](auto &b) { b[0] = 'X'; }, 0x4000, "no MZ header"},
      {"no PE signature", [](auto &b) { b[L::kPeOffset] = 'X'; }, 0x4000, "no PE signature"},
      {"32-bit machine", [](auto &b) { Put<uint16_t>(b, L::kMachine, 0x14C); }, 0x4000, "machine is not x86-64"},
      {"PE32", [](auto &b) { Put<uint16_t>(b, L::kOptional, 0x10B); }, 0x4000, "not PE32+"},
      {"slot too small", [](auto &) {}, 0x3FFF, "image larger than its slot"},
      {"section data past the file", [](auto &b) { Put<uint32_t>(b, L::Section(2) + L::kSectionRawOffset, 0x780); },
       0x4000, "section data beyond the file"},
      {"HIGHLOW relocation", [](auto &b) { Put<uint16_t>(b, L::kRelocRaw + 8, 0x3000); }, 0x4000,
       "unsupported relocation type"},
      {"relocation block of 4 bytes", [](auto &b) { Put<uint32_t>(b, L::kRelocRaw + 4, 4); }, 0x4000,
       "bad relocation block size"},
      {"no entry point", [](auto &b) { Put<uint32_t>(b, L::kEntryPoint, 0); }, 0x4000, "no entry point"},
  };
  for (const RefusalCase &c : cases) {
    std::vector<uint8_t> file = BuildPe();
    c.patch(file);
    Slot slot(c.room);
    EXPECT_EQ(Load(file, slot).error, c.error) << c.name;
  }
}

}  // namespace
