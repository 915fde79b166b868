// SPDX-License-Identifier: BSD-2-Clause
// The status code router's three PPI functions and its entry point. Every
// call walks the handler table from the start of the HOB list: packets in HOB
// list order, slots by index.
#include "StatusRouter.h"

#include "Debug.h"
#include "Hob.h"

const EFI_GUID RscCallbackHobGuid = RSC_CALLBACK_HOB_GUID;

namespace {

const EFI_GUID mRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
const EFI_GUID mStatusCodePpiGuid = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;

RscCallbackPacket *PacketOfHob(EFI_HOB_GUID_TYPE *Hob) {
  return static_cast<RscCallbackPacket *>(GuidHobData(Hob));
}

EFI_HOB_GUID_TYPE *FirstPacketHob() { return FirstGuidHob(&RscCallbackHobGuid); }

EFI_HOB_GUID_TYPE *NextPacketHob(EFI_HOB_GUID_TYPE *Hob) {
  return NextGuidHob(&RscCallbackHobGuid, reinterpret_cast<UINT8 *>(Hob) + Hob->Header.HobLength);
}

}  // namespace

const EFI_PEI_RSC_HANDLER_PPI mRscHandlerPpi = {Register, Unregister};
const EFI_PEI_PROGRESS_CODE_PPI mStatusCodePpi = {ReportStatusCode};

// The descriptors hold the addresses of the GUIDs and PPIs above, so the image
// carries base relocations for them.
constinit const EFI_PEI_PPI_DESCRIPTOR RscHandlerPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&mRscHandlerPpiGuid),
    const_cast<EFI_PEI_RSC_HANDLER_PPI *>(&mRscHandlerPpi)};
constinit const EFI_PEI_PPI_DESCRIPTOR StatusCodePpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&mStatusCodePpiGuid),
    const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&mStatusCodePpi)};

RscCallbackPacket *CreateCallbackPacket() {
  UINTN *NumberOfEntries =
      static_cast<UINTN *>(CreateGuidHob(&RscCallbackHobGuid, RSC_CALLBACK_PACKET_DATA_LENGTH));
  ASSERT(NumberOfEntries != NULL);
  if (NumberOfEntries == NULL) {
    return NULL;
  }
  *NumberOfEntries = 0;
  return reinterpret_cast<RscCallbackPacket *>(NumberOfEntries);
}

EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // The first packet in table order with room wins. In a packet that is not
  // full the new handler goes after the used slots; an emptied slot is taken
  // only in a full packet. The duplicate search always covers the whole table.
  RscCallbackPacket *FreePacket = NULL;
  UINTN FreeSlot = 0;
  for (EFI_HOB_GUID_TYPE *Hob = FirstPacketHob(); Hob != NULL; Hob = NextPacketHob(Hob)) {
    RscCallbackPacket *Packet = PacketOfHob(Hob);
    UINTN Count = Packet->NumberOfEntries;
    if (FreePacket == NULL && Count < RSC_CALLBACK_PACKET_CAPACITY) {
      FreePacket = Packet;
      FreeSlot = Count;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Packet->Callbacks[Index] == Callback) {
        return EFI_ALREADY_STARTED;
      }
      if (FreePacket == NULL && Packet->Callbacks[Index] == NULL) {
        FreePacket = Packet;
        FreeSlot = Index;
      }
    }
  }

  if (FreePacket == NULL) {
    FreePacket = CreateCallbackPacket();
    FreeSlot = 0;
    if (FreePacket == NULL) {
      // Only reached when a debugger released the halt of a failed creation.
      return EFI_OUT_OF_RESOURCES;
    }
  }

  FreePacket->Callbacks[FreeSlot] = Callback;
  if (FreeSlot == FreePacket->NumberOfEntries) {
    FreePacket->NumberOfEntries = FreeSlot + 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (EFI_HOB_GUID_TYPE *Hob = FirstPacketHob(); Hob != NULL; Hob = NextPacketHob(Hob)) {
    RscCallbackPacket *Packet = PacketOfHob(Hob);
    for (UINTN Index = 0; Index < Packet->NumberOfEntries; Index++) {
      if (Packet->Callbacks[Index] == Callback) {
        Packet->Callbacks[Index] = NULL;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  // A handler may register another handler, or report a code itself (which
  // runs a complete nested dispatch): the count and the next packet are read
  // again after every call, so a handler added behind the current slot is
  // called in this same dispatch. Handlers' results are ignored.
  for (EFI_HOB_GUID_TYPE *Hob = FirstPacketHob(); Hob != NULL; Hob = NextPacketHob(Hob)) {
    RscCallbackPacket *Packet = PacketOfHob(Hob);
    for (UINTN Index = 0; Index < Packet->NumberOfEntries; Index++) {
      EFI_PEI_RSC_HANDLER_CALLBACK Callback = Packet->Callbacks[Index];
      if (Callback != NULL) {
        Callback(PeiServices, Type, Value, Instance, CallerId, Data);
      }
    }
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI StatusRouterEntry(EFI_PEI_FILE_HANDLE /*FileHandle*/,
                                               CONST EFI_PEI_SERVICES ** /*PeiServices*/) {
  // The table exists before the first registration can arrive.
  CreateCallbackPacket();

  EFI_STATUS Status = PeiInstallPpi(&RscHandlerPpiDescriptor);
  ASSERT_EFI_ERROR(Status);

  // A status code PPI installed before the router is replaced by the router's,
  // so that the foundation's ReportStatusCode reaches the handlers from now on.
  CONST EFI_PEI_SERVICES **Services = PeiServicesPointer();
  EFI_PEI_PPI_DESCRIPTOR *InstalledDescriptor = NULL;
  VOID *InstalledPpi = NULL;
  Status =
      (*Services)->LocatePpi(Services, &mStatusCodePpiGuid, 0, &InstalledDescriptor, &InstalledPpi);
  if (!EFI_ERROR(Status)) {
    Status = (*Services)->ReInstallPpi(Services, InstalledDescriptor, &StatusCodePpiDescriptor);
  } else {
    Status = PeiInstallPpi(&StatusCodePpiDescriptor);
  }
  ASSERT_EFI_ERROR(Status);

  return EFI_SUCCESS;
}
