// SPDX-License-Identifier: BSD-2-Clause
// The GUIDs the sleep resume module names, defined once.
#include "SleepResume.h"

#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/MmAccess.h"
#include "Ppi/MmCommunication.h"

// The caller identity of every status code this module reports.
const EFI_GUID SleepResumeCallerId = {
    0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};

// A namespace-scope const has internal linkage in C++ by default; the extern declarations in
// SleepResume.h let other sources link to these definitions.
const EFI_GUID gEfiPeiS3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;
const EFI_GUID gEfiPeiMmAccessPpiGuid = EFI_PEI_MM_ACCESS_PPI_GUID;
const EFI_GUID gEfiPeiMmCommunicationPpiGuid = EFI_PEI_MM_COMMUNICATION_PPI_GUID;
const EFI_GUID gEfiEndOfPeiSignalPpiGuid = EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;
// Names both the lock box holding the 8-byte address of the ACPI S3 context and the HOB that leads
// to the SMM resume record.
const EFI_GUID gAcpiS3PointerGuid = ACPI_S3_POINTER_GUID;
const EFI_GUID gAcpiS3ContextBoxGuid = ACPI_S3_CONTEXT_BOX_GUID;
const EFI_GUID gExecutorPointerBoxGuid = EXECUTOR_POINTER_BOX_GUID;
const EFI_GUID gExecutorContextBoxGuid = EXECUTOR_CONTEXT_BOX_GUID;
const EFI_GUID gS3SmmInitDoneGuid = S3_SMM_INIT_DONE_GUID;
const EFI_GUID gEndOfS3ResumeGuid = END_OF_S3_RESUME_GUID;
// Installed with a NULL interface before the FACS check, even when the executor returned an error
// status.
const EFI_GUID gBootScriptReplayedPpiGuid = BOOT_SCRIPT_REPLAYED_PPI_GUID;
