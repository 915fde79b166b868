// SPDX-License-Identifier: BSD-2-Clause
#include "core/SegmentCache.h"

#include <cstring>
#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include "core/SimError.h"

namespace corvane::sim {
namespace {

// Unicorn 2.0.1 (x86-64): a saved context is a 16-byte header followed by
// the processor's state; the mode flags word is at 0xb0 of that state and the
// six segment caches (ES, CS, SS, DS, FS, GS; 24 bytes each: selector, base,
// limit, attributes) follow at 0xb8.
constexpr size_t kStateOffset = 16;
constexpr size_t kModeFlagsOffset = kStateOffset + 0xB0;
constexpr size_t kSegmentsOffset = kStateOffset + 0xB8;
constexpr size_t kSegmentSize = 24;
constexpr size_t kSelector = 0, kBase = 8, kLimit = 16, kAttributes = 20;

template <typename T>
T Load(const uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(uint8_t *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

SegmentCache::SegmentCache(uc_struct *uc) : uc_(uc) {
  if (uc_context_alloc(uc_, &context_) != UC_ERR_OK ||
      uc_context_size(uc_) < kSegmentsOffset + 6 * kSegmentSize) {
    throw SimError("emulator: its saved context is smaller than the segment caches it must hold");
  }
  // Known selectors in ES and GS must show up where the layout says.
  uint64_t es = 0x28, gs = 0x10;  // data selectors of the machine's GDT
  uc_reg_write(uc_, UC_X86_REG_ES, &es);
  uc_reg_write(uc_, UC_X86_REG_GS, &gs);
  Save();
  if (Load<uint32_t>(At(SegmentIndex::Es) + kSelector) != es ||
      Load<uint32_t>(At(SegmentIndex::Gs) + kSelector) != gs ||
      (modeFlags() & (kPe | kLma | kCs64)) != (kPe | kLma | kCs64)) {
    throw SimError(
        "emulator: the saved context does not have Unicorn 2.0.1's layout; the segment "
        "readout cannot work with this build");
  }
}

SegmentCache::~SegmentCache() {
  if (context_ != nullptr) uc_context_free(context_);
}

void SegmentCache::Save() { uc_context_save(uc_, context_); }

void SegmentCache::Restore() { uc_context_restore(uc_, context_); }

uint8_t *SegmentCache::At(SegmentIndex index) const {
  return reinterpret_cast<uint8_t *>(context_) + kSegmentsOffset +
         kSegmentSize * static_cast<size_t>(index);
}

uint32_t SegmentCache::modeFlags() const {
  return Load<uint32_t>(reinterpret_cast<const uint8_t *>(context_) + kModeFlagsOffset);
}

SegmentState SegmentCache::segment(SegmentIndex index) const {
  const uint8_t *p = At(index);
  return SegmentState{.selector = static_cast<uint16_t>(Load<uint32_t>(p + kSelector)),
                      .base = Load<uint64_t>(p + kBase),
                      .limit = Load<uint32_t>(p + kLimit),
                      .attributes = Load<uint32_t>(p + kAttributes)};
}

void SegmentCache::SetSegment(SegmentIndex index, const SegmentState &state) {
  uint8_t *p = At(index);
  Store<uint32_t>(p + kSelector, state.selector);
  Store<uint64_t>(p + kBase, state.base);
  Store<uint32_t>(p + kLimit, state.limit);
  Store<uint32_t>(p + kAttributes, state.attributes);
}

}  // namespace corvane::sim
