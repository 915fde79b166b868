// SPDX-License-Identifier: BSD-2-Clause
// The status code recorder's entry point and handler. The log is the module's
// only state and lives in the HOB list; the handler finds it again on every
// call.
#include "StatusRecorder.h"

#include "Ppi/ReportStatusCodeHandler.h"

#include "Debug.h"
#include "Hob.h"
#include "Memory.h"

const EFI_GUID StatusCodeLogGuid = STATUS_CODE_LOG_GUID;

namespace {

const EFI_GUID mRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;

// The header as one 64-bit value: WrapCount 0, NextSlot 0, SlotCount in the
// upper half.
constexpr UINT64 kEmptyLogHeader = static_cast<UINT64>(STATUS_CODE_LOG_SLOT_COUNT) << 32;

}  // namespace

extern "C" EFI_STATUS EFIAPI StatusRecorderEntry(EFI_PEI_FILE_HANDLE /*FileHandle*/,
                                                 CONST EFI_PEI_SERVICES ** /*PeiServices*/) {
  // The router must have been dispatched before this module: nothing waits
  // for its PPI.
  EFI_PEI_RSC_HANDLER_PPI *RscHandlerPpi = NULL;
  EFI_STATUS Status = PeiLocatePpi(&mRscHandlerPpiGuid, reinterpret_cast<VOID **>(&RscHandlerPpi));
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    // Only reached when a debugger released the halt: there is no PPI to call.
    return Status;
  }

  StatusCodeLogHeader *PacketHeader = static_cast<StatusCodeLogHeader *>(
      CreateGuidHob(&StatusCodeLogGuid, STATUS_CODE_LOG_DATA_LENGTH));
  ASSERT(PacketHeader != NULL);
  if (PacketHeader == NULL) {
    // Likewise: never write through a log that does not exist.
    return EFI_OUT_OF_RESOURCES;
  }
  // One store sets the whole header; the record slots are left as they are.
  StoreU64(PacketHeader, kEmptyLogHeader);

  Status = RscHandlerPpi->Register(RecordStatusCode);
  ASSERT_EFI_ERROR(Status);

  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordStatusCode(CONST EFI_PEI_SERVICES ** /*PeiServices*/,
                                   EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, CONST EFI_GUID * /*CallerId*/,
                                   CONST EFI_STATUS_CODE_DATA * /*Data*/) {
  // The log's HOB, reached through its bytes.
  struct {
    UINT8 *Raw;
  } Hob = {reinterpret_cast<UINT8 *>(FirstGuidHob(&StatusCodeLogGuid))};
  ASSERT(Hob.Raw != NULL);
  if (Hob.Raw == NULL) {
    return EFI_SUCCESS;
  }
  StatusCodeLog *Log = reinterpret_cast<StatusCodeLog *>(Hob.Raw + GUID_HOB_HEADER_SIZE);

  UINT16 Slot = Log->Header.NextSlot;
  Log->Header.NextSlot = static_cast<UINT16>(Slot + 1);

  StatusCodeLogRecord *Record = &Log->Records[Slot];
  Record->Type = Type;
  Record->Value = Value;
  Record->Instance = Instance;

  if (Log->Header.NextSlot == Log->Header.SlotCount) {
    Log->Header.WrapCount = static_cast<UINT16>(Log->Header.WrapCount + 1);
    Log->Header.NextSlot = 0;
  }
  return EFI_SUCCESS;
}
