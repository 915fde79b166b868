// SPDX-License-Identifier: BSD-2-Clause
#include "ElfBuilder.h"

#include <algorithm>
#include <cstring>

namespace corvane::test {

namespace {

// Writes the value's low byte first, whatever the host's byte order, and grows the buffer when the
// field ends past it. Bytes skipped by the growth are zero.
template <typename T>
void Put(std::vector<uint8_t> &out, uint64_t at, T value) {
  if (out.size() < at + sizeof(T)) out.resize(at + sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i)
    out[at + i] = static_cast<uint8_t>(uint64_t(value) >> (8 * i));
}

// Rounds up to a multiple of a, which must not be zero: 4097 with 4096 gives 8192, while 4096
// stays as it is.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

// A segment's own offset wins when it is not negative. The others are laid out in order on page
// boundaries after the headers, and segments with a fixed offset do not move that position.
uint64_t ElfBuilder::segmentOffset(size_t i) const {
  uint64_t at = AlignUp(std::max<uint64_t>(64, phoff_ + tableSize()), 4096);
  for (size_t k = 0; k < segments_.size(); ++k) {
    const ElfSegment &s = segments_[k];
    const uint64_t offset = s.offset >= 0 ? uint64_t(s.offset) : at;
    if (k == i) return offset;
    // A segment of 5000 bytes at 4096 ends at 9096, so the next one goes to 12288. An empty
    // segment takes no room and shares its offset with the next.
    if (s.offset < 0) at = AlignUp(at + s.bytes.size(), 4096);
  }
  return at;
}

// Later writes win: the file header first, then each program header with its segment's bytes, and
// the patches last. Header fields not set here stay zero.
std::vector<uint8_t> ElfBuilder::build() const {
  std::vector<uint8_t> out(64, 0);
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  std::memcpy(out.data(), ident, sizeof ident);
  Put<uint16_t>(out, 16, 2);     // ET_EXEC
  Put<uint16_t>(out, 18, 0x3E);  // EM_X86_64
  Put<uint32_t>(out, 20, 1);     // EV_CURRENT
  Put<uint64_t>(out, 24, entry_);
  Put<uint64_t>(out, 32, phoff_);
  Put<uint16_t>(out, 52, 64);  // e_ehsize
  Put<uint16_t>(out, 54, phentsize_);
  Put<uint16_t>(out, 56, static_cast<uint16_t>(segments_.size()));

  for (size_t i = 0; i < segments_.size(); ++i) {
    const ElfSegment &s = segments_[i];
    const uint64_t entry = phoff_ + i * phentsize_;
    const uint64_t offset = segmentOffset(i);
    // A filesz given by the test goes into the header as it is, even when it disagrees with the
    // bytes really written, and zero counts as given. For vaddr and memsz below, zero means the
    // default instead.
    const uint64_t filesz = s.filesz >= 0 ? uint64_t(s.filesz) : s.bytes.size();
    if (out.size() < entry + phentsize_) out.resize(entry + phentsize_);
    // Fields past the entry size are left out: a short entry size is a test's
    // way to make entries overlap.
    std::vector<uint8_t> e(56, 0);
    Put<uint32_t>(e, 0, s.type);
    Put<uint32_t>(e, 4, s.flags);
    Put<uint64_t>(e, 8, offset);
    Put<uint64_t>(e, 16, s.vaddr != 0 ? s.vaddr : s.paddr);
    Put<uint64_t>(e, 24, s.paddr);
    Put<uint64_t>(e, 32, filesz);
    Put<uint64_t>(e, 40, s.memsz != 0 ? s.memsz : s.bytes.size());
    Put<uint64_t>(e, 48, 4096);
    std::copy_n(e.begin(), std::min<size_t>(56, phentsize_), out.begin() + entry);
    if (!s.bytes.empty()) {
      if (out.size() < offset + s.bytes.size()) out.resize(offset + s.bytes.size());
      std::copy(s.bytes.begin(), s.bytes.end(), out.begin() + offset);
    }
  }
  // Patches are applied in order over the finished image, so they can change any header field, and
  // one past the end makes the file longer.
  for (const ElfPatch &p : patches_) {
    if (out.size() < p.at + p.bytes.size()) out.resize(p.at + p.bytes.size());
    std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + p.at);
  }
  return out;
}

// The code must run at codeAddress, since its stores are relative to their own position, and needs
// 24 writable bytes at dataAddress for rdi, rsi and rsp. It saves them before it changes dx and
// al. The exit code is used only when the code does not return.
std::vector<uint8_t> KernelCode(uint64_t codeAddress, uint64_t dataAddress, const char *marker,
                                bool returns, uint8_t exitCode) {
  std::vector<uint8_t> code;
  auto ripStore = [&](uint8_t modrm, uint64_t target) {
    // mov [rip+disp32], reg
    code.insert(code.end(), {0x48, 0x89, modrm});
    // The displacement counts from the end of the instruction, hence the 4 for its own bytes. With
    // code at 0x1000 and data at 0x2000, the first store ends at 0x1007 and gets 0xFF9. Only 32
    // bits are kept, so the target must lie within 2 GiB.
    const int64_t disp = int64_t(target) - int64_t(codeAddress + code.size() + 4);
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(uint64_t(disp) >> (8 * i)));
  };
  ripStore(0x3D, dataAddress);                        // rdi
  ripStore(0x35, dataAddress + 8);                    // rsi
  ripStore(0x25, dataAddress + 16);                   // rsp
  code.insert(code.end(), {0x66, 0xBA, 0x02, 0x04});  // mov dx, 0x402
  for (const char *c = marker; *c != 0; ++c) {
    code.insert(code.end(), {0xB0, static_cast<uint8_t>(*c), 0xEE});  // mov al, c; out dx, al
  }
  if (returns) {
    code.push_back(0xC3);  // ret
  } else {
    code.insert(code.end(), {0x66, 0xBA, 0xF4, 0x00, 0xB0, exitCode, 0xEE});  // out 0xF4, exitCode
    // The jump's -3 counts from its own end and lands on the hlt, so an interrupt that wakes the
    // processor cannot run it past the code.
    code.insert(code.end(), {0xF4, 0xEB, 0xFD});  // hlt; jmp back to the hlt
  }
  return code;
}

}  // namespace corvane::test
