// GUID, time and unnamed status texts put like 8-bit strings.
#include "FormatGuid.h"
#include "FormatRender.h"
#include "FormatTime.h"
#include "FormatStrings.h"

namespace FormatInternal {

// GUID (%g), time (%t) and unnamed status (%r) texts, rendered into a scratch
// buffer of this frame and put like an 8-bit string.
template <UINTN Width>
__attribute__((noinline)) void PutRenderedText(Output<Width> &Out, const Directive &Spec,
                                               CHAR8 Type, UINT64 Argument) {
  CHAR8 Scratch[FORMAT_SCRATCH_SIZE];
  UINTN Length;
  if (Type == 'r') {
    // A status without a name: "%08X", the low 32 bits as eight digits.
    Length = static_cast<UINTN>(RenderHex(Scratch, static_cast<UINT32>(Argument), 8) - Scratch);
  } else if (Type == 'g') {
    const auto *Guid = reinterpret_cast<const EFI_GUID *>(Argument);
    if (Guid == NULL) {
      PutAsciiText(Out, Spec, "<null guid>", sizeof("<null guid>") - 1);
      return;
    }
    Length = RenderGuid(Scratch, Guid);
  } else {
    const auto *Time = reinterpret_cast<const EFI_TIME *>(Argument);
    if (Time == NULL) {
      PutAsciiText(Out, Spec, "<null time>", sizeof("<null time>") - 1);
      return;
    }
    Length = RenderTime(Scratch, Time);
  }
  PutAsciiText(Out, Spec, Scratch, Length);
}

template void PutRenderedText<1>(Output<1> &, const Directive &, CHAR8, UINT64);
template void PutRenderedText<2>(Output<2> &, const Directive &, CHAR8, UINT64);

}  // namespace FormatInternal
