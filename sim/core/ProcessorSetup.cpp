// SPDX-License-Identifier: BSD-2-Clause
// The processor as firmware finds it before the first instruction: RAM
// mapped around the stack guard, a GDT and an IDT, identity-mapped long-mode
// page tables, SSE enabled, the trap page, and the emulator's hooks.
#include "core/IdentityMap.h"
#include "core/MachineInternals.h"
#include "core/ModeSwitch.h"

namespace corvane::sim {
namespace {

constexpr uint64_t kCr0 = 0x80010033;  // PG, WP, NE, ET, MP, PE; EM and TS clear
constexpr uint64_t kCr4 = 0x620;       // OSXMMEXCPT, OSFXSR, PAE
constexpr uint64_t kEfer = 0xD00;      // NXE, LMA, LME

constexpr uint64_t kGdt[] = {
    0x0000000000000000,  // null
    0x00AF9A000000FFFF,  // 0x08 64-bit code
    0x00CF92000000FFFF,  // 0x10 data
    0x00CF9A000000FFFF,  // 0x18 32-bit code
    0x008F9A000000FFFF,  // 0x20 16-bit code
    0x008F92000000FFFF,  // 0x28 16-bit data
};

}  // namespace

void Machine::SetUpProcessor() {
  uint64_t guardLow = layout::kStackBase - layout::kStackGuardSize;
  // RAM below the stack guard is mapped in four parts, split where the
  // service thunks and the images begin and end, so that an arrival fence
  // over the memory between them changes a part's permissions as a whole
  // (Unicorn copies a part it has to split).
  const uint64_t trapTop = layout::kTrapBase + layout::kTrapSize;
  for (const auto &[begin, end] :
       {std::pair{layout::kRamBase, layout::kTrapBase}, std::pair{layout::kTrapBase, trapTop},
        std::pair{trapTop, layout::kImageBase}, std::pair{layout::kImageBase, guardLow}})
    Check(uc_mem_map(uc_, begin, end - begin, UC_PROT_ALL), "mapping RAM");
  Check(uc_mem_map(uc_, layout::kStackBase, config_.ramSize - layout::kStackBase, UC_PROT_ALL),
        "mapping RAM");

  for (size_t i = 0; i < std::size(kGdt); ++i)
    memory_->Write(GuestAddress(layout::kGdtBase + 8 * i), kGdt[i]);
  uc_x86_mmr gdtr{0, layout::kGdtBase, static_cast<uint32_t>(sizeof(kGdt) - 1), 0};
  Check(uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr), "loading GDTR");
  uc_x86_mmr idtr{0, layout::kIdtBase, static_cast<uint32_t>(layout::kIdtLimit), 0};
  Check(uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr), "loading IDTR");

  static_assert(layout::kPageTableSize == kIdentityMapSize);
  WriteIdentityMap(*memory_, GuestAddress(layout::kPageTableBase));

  uint64_t value = layout::kPageTableBase;
  Check(uc_reg_write(uc_, UC_X86_REG_CR3, &value), "loading CR3");
  value = kCr4;
  Check(uc_reg_write(uc_, UC_X86_REG_CR4, &value), "loading CR4");
  uc_x86_msr efer{0xC0000080, kEfer};
  Check(uc_reg_write(uc_, UC_X86_REG_MSR, &efer), "loading EFER");
  value = kCr0;
  Check(uc_reg_write(uc_, UC_X86_REG_CR0, &value), "loading CR0");
  uint64_t mxcsr = 0x1F80;
  uc_reg_write(uc_, UC_X86_REG_MXCSR, &mxcsr);

  InstallModeSwitch(*memory_);
  memory_->Fill(GuestAddress(layout::kTrapBase), layout::kTrapSize, 0xC3);  // ret in every slot
  // The return trap is `hlt`, which ends the run (also in an outer run after
  // a nested one, where uc_emu_stop no longer takes effect), then `jmp $`.
  // The emulator's own stop address is not used: it retranslates the block at
  // that address after every run and never gets the code space back, which
  // cost microseconds and a few hundred bytes a call.
  memory_->Write<uint8_t>(GuestAddress(layout::kTrapBase), 0xF4);
  memory_->Write<uint16_t>(GuestAddress(layout::kTrapBase + 1), 0xFEEB);
  Check(uc_ctl_exits_enable(uc_), "turning off the stop address");

  uc_hook h;
  void *self = this;
  Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Internals::OnBlock), self, 1,
                    0),
        "block hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Internals::OnTrap), self,
                    layout::kTrapBase, layout::kTrapBase + layout::kTrapSize - 1),
        "trap hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(&Internals::OnUnmapped),
                    self, 1, 0),
        "unmapped memory hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(&Internals::OnInvalid),
                    self, 1, 0),
        "invalid instruction hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(&Internals::OnInterrupt), self,
                    1, 0),
        "interrupt hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(&Internals::OnIn), self, 1, 0,
                    UC_X86_INS_IN),
        "IN hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(&Internals::OnOut), self, 1, 0,
                    UC_X86_INS_OUT),
        "OUT hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(&Internals::OnCpuid), self, 1,
                    0, UC_X86_INS_CPUID),
        "CPUID hook");
  // The segment registers as the GDT gives them: 64-bit code at 0x08, flat
  // data at 0x10 (the emulator starts in 64-bit mode with empty caches).
  internals_->segments = std::make_unique<SegmentCache>(uc_);
  SegmentCache &cache = *internals_->segments;
  cache.Save();
  cache.SetSegment(SegmentIndex::Cs,
                   {.selector = 0x08, .limit = 0xFFFFFFFF, .attributes = 0x00AF9B00});
  for (SegmentIndex data :
       {SegmentIndex::Ds, SegmentIndex::Es, SegmentIndex::Ss, SegmentIndex::Fs, SegmentIndex::Gs}) {
    cache.SetSegment(data, {.selector = 0x10, .limit = 0xFFFFFFFF, .attributes = 0x00CF9300});
  }
  cache.Restore();
  Check(uc_context_alloc(uc_, &internals_->longMode), "saving the processor's start state");
  Check(uc_context_save(uc_, internals_->longMode), "saving the processor's start state");

  internals_->pagesWithCode.assign(config_.ramSize >> 12, 0);
  if (config_.releaseHalts) {
    Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void *>(&Internals::OnStackRead),
                      self, layout::kStackBase, layout::kStackTop - 1),
          "stack read hook");
  }
}

}  // namespace corvane::sim
