// SPDX-License-Identifier: BSD-2-Clause
// The boot script executor, entered by the resume module through SwitchStack
// on the AcpiS3Context's boot script stack: it replays the script the cold
// boot saved, writes ReturnStatus and RealModeTransfer and comes back by
// calling ReturnEntryPoint(AcpiS3Context, PeiS3ResumeState) on
// ReturnStackPointer. The module runs in 64-bit mode, so the return is a
// 64-bit call on the current code selector, not a far transfer to ReturnCs.
#include "Console.h"
#include "Hardware.h"
#include "RomLayout.h"
#include "S3Producers.h"
#include "s3/S3Layout.h"

extern "C" [[noreturn]] void EFIAPI ReturnIntoModule(UINT64 EntryPoint, VOID *Context1, VOID *Context2,
                                              UINT64 StackPointer);

namespace qemu_pei {
namespace {

static_assert(ROM_REAL_MODE_TRANSFER == corvane::sim::s3::layout::kRealModeTransferCode);

void Replay(const BootScriptEntry *Script) {
  UINTN Count = 0;
  for (const BootScriptEntry *E = Script; E->Op != ScriptOp::End; ++E, ++Count) {
    switch (E->Op) {
      case ScriptOp::IoWrite16: {
        const UINT16 Port = static_cast<UINT16>(E->Address);
        OutWord(Port, static_cast<UINT16>(InWord(Port) | E->Value));
        break;
      }
      case ScriptOp::PciWrite8:
        OutDword(0xCF8, static_cast<UINT32>(E->Address) & ~3u);
        OutByte(static_cast<UINT16>(0xCFC + (E->Address & 3)), static_cast<UINT8>(E->Value));
        break;
      case ScriptOp::MemWrite32:
        *reinterpret_cast<volatile UINT32 *>(E->Address) = E->Value;
        break;
      case ScriptOp::End:
        break;
    }
  }
  Print("qemu-pei: boot script executor: replayed ");
  PrintDec(Count);
  Print(" writes\n");
}

}  // namespace

extern "C" VOID EFIAPI BootScriptExecutorEntry(AcpiS3Context *Context, PeiS3ResumeState *State) {
  auto *Record = reinterpret_cast<const ExecutorRecord *>(corvane::sim::s3::layout::kExecutorRecord);
  Replay(reinterpret_cast<const BootScriptEntry *>(Record->Script));
  State->ReturnStatus = 0;
  State->RealModeTransfer = ROM_REAL_MODE_TRANSFER;
  ReturnIntoModule(State->ReturnEntryPoint, Context, State, State->ReturnStackPointer);
}

}  // namespace qemu_pei
