// SPDX-License-Identifier: BSD-2-Clause
// Requests for the whole form storage. A request without a header, or with a
// header and no element, asks for every setting of the storage; it is turned
// into one that names the whole 36-byte block before it goes to BlockToConfig.
#pragma once

#include "Base.h"
#include "Uefi/HiiPackages.h"

// TRUE for NULL, or for a GUID/NAME/PATH header that no element follows.
BOOLEAN ConfigRequestAsksForAll(const CHAR16 *Request);

// A new pool string: Request's header (the storage's own header when Request
// is NULL) followed by "&OFFSET=0000&WIDTH=0024". NULL when out of pool.
EFI_STRING BuildFullConfigRequest(const CHAR16 *Request);

// BlockToConfig's Progress inside the request built from Request, taken back
// to the same place of Request (its end when the place lies in the added
// element), or NULL when Request is NULL.
EFI_STRING ProgressInCallersRequest(const CHAR16 *Request, const CHAR16 *Built,
                                    const CHAR16 *Progress);

// The storage's own header: GUID, NAME "MainFormState" and the driver's
// device path, as hexadecimal digits in lower case.
UINTN WriteStorageConfigHeader(CHAR16 *Buffer, UINTN Capacity);
