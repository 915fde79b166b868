// SPDX-License-Identifier: BSD-2-Clause
// A PEI module that only talks: it prints one message of each directive
// family to the debug console and returns. It proves the image toolchain and
// the support library on the real instruction set; expected-debug.txt beside
// it holds the exact console bytes.
#include "Debug.h"
#include "Pi/PiPeiServices.h"

namespace {

const EFI_GUID kProbeGuid = {
    0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};
const EFI_TIME kProbeTime = {2024, 7, 4, 9, 5, 30, 0, 0, 0, 0, 0};
const CHAR16 kWideText[] = u"wide text";

}  // namespace

// A table of pointers in writable data: the compiler cannot fold it away, so
// the image carries base relocations for the loader to apply.
const CHAR8 *gProbeStages[] = {"start", "done"};

extern "C" EFI_STATUS EFIAPI DebugProbeEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **) {
  DebugMessage(DEBUG_LEVEL_INFO, "%a: %a\n", "DebugProbeEntry", gProbeStages[0]);
  DebugMessage(DEBUG_LEVEL_INFO, "d=%d u=%u x=%x lx=%lx p=%p\n", -42, 3000000000U, 0xBEEFU,
               0x123456789ABCDEFULL, reinterpret_cast<VOID *>(0x1000));
  DebugMessage(DEBUG_LEVEL_INFO, "thousands=%,d negative=%,d\n", 1234567, -1234);
  DebugMessage(DEBUG_LEVEL_INFO, "[%5d] [%-5d] [%05d] [%+d] [% d] [%.3d] [%08X] [%*d]\n", 42, 42,
               -42, 7, 7, -5, 0xABCDU, static_cast<UINTN>(6), 99);
  DebugMessage(DEBUG_LEVEL_INFO, "a=%a s=%s [%8a] [%-8a] [%.3a] null=%a\n", "ascii", kWideText,
               "right", "left", "precision", static_cast<CHAR8 *>(NULL));
  DebugMessage(DEBUG_LEVEL_INFO, "g=%g null=%g\n", &kProbeGuid, static_cast<EFI_GUID *>(NULL));
  DebugMessage(DEBUG_LEVEL_INFO, "t=%t\n", &kProbeTime);
  DebugMessage(DEBUG_LEVEL_INFO, "r=%r r=%r r=%r r=%r\n", EFI_SUCCESS, EFI_NOT_FOUND,
               EFI_WARN_STALE_DATA, ENCODE_ERROR(34));
  DebugMessage(DEBUG_LEVEL_INFO, "c=%c%c%c percent=%% other=%i\n", 'o', 'k', '!');
  DebugMessage(DEBUG_LEVEL_VERBOSE, "verbose messages are not printed\n");
  DebugMessage(DEBUG_LEVEL_ERROR, "%a: %a\n", "DebugProbeEntry", gProbeStages[1]);
  return EFI_SUCCESS;
}
