// SPDX-License-Identifier: BSD-2-Clause
// The PE32+ reader, the image checker (what pecheck runs on a file) and the
// simulator's image loader over any bytes. A file may be refused only with
// an ImageError (the reader, the checker, the loader) or a SimError (guest
// memory, as the machine reports an image that does not fit); anything else
// that escapes, and every sanitizer report, is a finding.
//
// The loader maps the image into one emulated machine's RAM, made once, at
// the base the machine would choose for a first image.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "core/GuestMemory.h"
#include "core/Image.h"
#include "core/MemoryLayout.h"
#include "core/SimError.h"
#include "image/ImageCheck.h"
#include "image/PeFile.h"

using namespace corvane;

namespace {

constexpr uint64_t kRamTop = sim::layout::kHeapBase + (16 << 20);

sim::GuestMemory &Memory() {
  static sim::GuestMemory *Memory = [] {
    uc_engine *Engine = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_64, &Engine) != UC_ERR_OK ||
        uc_mem_map(Engine, sim::layout::kRamBase, kRamTop - sim::layout::kRamBase, UC_PROT_ALL) !=
            UC_ERR_OK) {
      std::fprintf(stderr, "pe image fuzzer: cannot set up the emulator's RAM\n");
      std::abort();
    }
    return new sim::GuestMemory(Engine, kRamTop);
  }();
  return *Memory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::span<const uint8_t> Bytes(Data, Size);
  image::PeFile Pe;
  try {
    Pe = image::ParsePeFile(Bytes);
  } catch (const image::ImageError &) {
    return 0;
  }
  (void)image::DescribePeFile(Pe);
  (void)image::CheckPeFile(Pe, Bytes, image::CheckOptions{});
  (void)image::CheckPeFile(Pe, Bytes, image::CheckOptions{image::kSubsystemEfiBootServiceDriver});

  // Where the machine puts its first image: the start of its image area,
  // aligned to at least 64 KiB. The loader is given that base whatever the
  // image's size, as a caller that names the base does.
  uint64_t Alignment = std::max<uint64_t>(Pe.sectionAlignment, 0x10000);
  uint64_t Base = (sim::layout::kImageBase + Alignment - 1) & ~(Alignment - 1);
  try {
    sim::LoadedImage Image = sim::LoadPeImage(Memory(), Bytes, "fuzz.efi", sim::GuestAddress(Base));
    (void)Image.Describe(Image.entry);
  } catch (const image::ImageError &) {
  } catch (const sim::SimError &) {
  }
  return 0;
}
