// SPDX-License-Identifier: BSD-2-Clause
// The configuration strings of HII configuration routing, as the platform
// layer converts and routes them: a ConfigRequest is a header
// "GUID=…&NAME=…&PATH=…" followed by "&OFFSET=…&WIDTH=…" elements, a
// ConfigResp carries "&VALUE=…" after each element as well.
//
// GUID is the GUID's 16 bytes as they lie in memory and PATH the device
// path's bytes, two hex digits each; NAME is four hex digits per UTF-16 unit.
// OFFSET and WIDTH are hex numbers. VALUE is the WIDTH bytes of the block
// read as one little-endian number, most significant digit first (the byte at
// OFFSET gives the last two digits). We write lower case and read either.
//
// Freestanding: no allocation, no UEFI services. A caller that needs the
// answer in pool asks for its length first (Out = nullptr), then writes it.
#pragma once

#include "Base.h"

// Progress is an index into the string: 0 for a malformed header, the "&" in
// front of the first malformed element, the end of the string on success.
struct [[nodiscard]] ConfigTextResult {
  EFI_STATUS Status;
  UINTN Progress;
};

// BlockToConfig: the request's header and elements, each element followed by
// its VALUE from Block. Out, when not null, receives Length characters and a
// NUL; *Length is the answer's length without the NUL either way.
//   EFI_INVALID_PARAMETER  a malformed header or element (Progress at it)
//   EFI_DEVICE_ERROR       an element reaches past BlockSize (Progress at it)
ConfigTextResult BlockToConfigText(const CHAR16 *Request, const UINT8 *Block, UINTN BlockSize,
                                   CHAR16 *Out, UINTN *Length);

// ConfigToBlock: every element's VALUE into Block. *BlockSize is the block's
// size on input; on success the largest index written (0 when nothing was),
// on EFI_BUFFER_TOO_SMALL the size the string needs (Block left alone).
//   EFI_INVALID_PARAMETER  a malformed header or element, or one without VALUE
ConfigTextResult ConfigToBlockText(const CHAR16 *Response, UINT8 *Block, UINTN *BlockSize);

// The header's three fields as they stand in the string (digits, not yet
// decoded), and where the header ends.
struct ConfigHeaderView {
  const CHAR16 *Guid;  // 32 digits
  const CHAR16 *Name;
  UINTN NameDigits;
  const CHAR16 *Path;
  UINTN PathDigits;
  UINTN End;  // index just after the PATH digits
};
// False when the text does not start with a well-formed header.
bool ParseConfigHeader(const CHAR16 *Text, ConfigHeaderView *Header);

// Whether the header's PATH is this device path's bytes.
bool ConfigHeaderPathIs(const ConfigHeaderView &Header, const UINT8 *Path, UINTN PathSize);
// Whether the header names this storage: GUID, NAME (UTF-16, NUL-terminated)
// and the device path's bytes.
bool ConfigHeaderMatches(const ConfigHeaderView &Header, const EFI_GUID &Guid, const CHAR16 *Name,
                         const UINT8 *Path, UINTN PathSize);

// Writes the header for a storage (Out may be null to measure); returns its
// length in characters without the NUL. Name is ASCII, as a varstore holds it.
UINTN WriteConfigHeader(CHAR16 *Out, const EFI_GUID &Guid, const char *Name, const UINT8 *Path,
                        UINTN PathSize);
// Writes "&OFFSET=<hex>&WIDTH=<hex>" at Out (may be null); returns its length.
UINTN WriteRequestElement(CHAR16 *Out, UINTN Offset, UINTN Width);
