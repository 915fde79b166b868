// SPDX-License-Identifier: BSD-2-Clause
#include "ConfigText.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Gives -1 for a character that is no hex digit, which is how Digits recognises malformed text.
int HexValue(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// Where an answer goes: counted always, stored when there is a buffer.
class TextOut {
 public:
  // With a null buffer the same calls only count, so measuring and writing share one code path and
  // cannot disagree about the length.
  explicit TextOut(CHAR16 *Buffer) : Buffer(Buffer) {}
  void Put(CHAR16 C) {
    if (Buffer != nullptr) Buffer[Length] = C;
    ++Length;
  }
  void Put(const char *S) {
    while (*S != '\0') Put(static_cast<CHAR16>(*S++));
  }
  void Copy(const CHAR16 *From, UINTN Count) {
    for (UINTN I = 0; I < Count; ++I) Put(From[I]);
  }
  void HexByte(UINT8 B) {
    Put(static_cast<CHAR16>(kHex[B >> 4]));
    Put(static_cast<CHAR16>(kHex[B & 0xF]));
  }
  // Digits come out lowest first and are then emitted in reverse, without leading zeros: 0x1a0
  // gives "1a0". The do loop makes zero come out as "0".
  void HexNumber(UINT64 V) {
    char D[16];
    int N = 0;
    do {
      D[N++] = kHex[V & 0xF];
      V >>= 4;
    } while (V != 0);
    while (N > 0) Put(static_cast<CHAR16>(D[--N]));
  }
  // The NUL is not counted, so a buffer needs room for one character more than the result.
  UINTN Finish() {
    if (Buffer != nullptr) Buffer[Length] = u'\0';
    return Length;
  }

 private:
  CHAR16 *Buffer;
  UINTN Length = 0;
};

bool Literal(const CHAR16 *Text, UINTN &I, const char *Word) {
  UINTN J = 0;
  while (Word[J] != '\0') {
    if (Text[I + J] != static_cast<CHAR16>(Word[J])) return false;
    ++J;
  }
  I += J;
  return true;
}

// Hex digits up to the next "&" or the end; false when there are none or a
// character between is not a digit.
bool Digits(const CHAR16 *Text, UINTN &I, UINTN &Count) {
  UINTN Start = I;
  while (Text[I] != u'\0' && Text[I] != u'&') {
    if (HexValue(Text[I]) < 0) return false;
    ++I;
  }
  Count = I - Start;
  return Count != 0;
}

// The limit of 16 digits is what a UINT64 holds, and leading zeros count towards it.
bool Number(const CHAR16 *Text, UINTN &I, UINT64 &Value) {
  UINTN Start = I, Count;
  if (!Digits(Text, I, Count) || Count > 16) return false;
  Value = 0;
  for (UINTN J = Start; J < I; ++J) Value = (Value << 4) | static_cast<UINT64>(HexValue(Text[J]));
  return true;
}

// Both characters must already have passed Digits, since the -1 of HexValue is not checked here.
UINT8 ByteAt(const CHAR16 *Digits) {
  return static_cast<UINT8>(HexValue(Digits[0]) << 4 | HexValue(Digits[1]));
}

struct Element {
  UINTN At;  // the "&" in front of OFFSET
  UINT64 Offset, Width;
  const CHAR16 *Value;  // ConfigResp only
  UINTN ValueDigits;
};

// One "&OFFSET=…&WIDTH=…" (and "&VALUE=…" when WithValue) at Text[I].
bool ParseElement(const CHAR16 *Text, UINTN &I, bool WithValue, Element &E) {
  E.At = I;
  if (!Literal(Text, I, "&OFFSET=") || !Number(Text, I, E.Offset)) return false;
  if (!Literal(Text, I, "&WIDTH=") || !Number(Text, I, E.Width) || E.Width == 0) return false;
  if (!WithValue) return true;
  if (!Literal(Text, I, "&VALUE=")) return false;
  E.Value = Text + I;
  // VALUE may have fewer digits than WIDTH calls for, but not more: a WIDTH of 2 allows one to
  // four.
  return Digits(Text, I, E.ValueDigits) && E.ValueDigits <= 2 * E.Width;
}

// Offset + Width, or ~0 when the sum does not fit.
UINT64 ElementEnd(const Element &E) {
  return E.Offset + E.Width < E.Offset ? ~UINT64{0} : E.Offset + E.Width;
}

// The element's VALUE into Block: the last two digits are the byte at
// OFFSET; bytes that the digits do not reach are zero.
void StoreValue(const Element &E, UINT8 *Block) {
  UINT8 *Bytes = Block + E.Offset;
  for (UINT64 K = 0; K < E.Width; ++K) Bytes[K] = 0;
  UINTN N = E.ValueDigits;
  for (UINT64 K = 0; N > 0; ++K) {
    if (N >= 2) {
      Bytes[K] = ByteAt(E.Value + N - 2);
      N -= 2;
    } else {
      Bytes[K] = static_cast<UINT8>(HexValue(E.Value[0]));
      N = 0;
    }
  }
}

UINTN Length(const CHAR16 *Text) {
  UINTN N = 0;
  while (Text[N] != u'\0') ++N;
  return N;
}

}  // namespace

// The view points into Text, so Text must outlive it. Digits refuses an empty field, so NAME and
// PATH are never empty in a header that parses. On failure the view may be partly filled.
bool ParseConfigHeader(const CHAR16 *Text, ConfigHeaderView *Header) {
  if (Text == nullptr || Header == nullptr) return false;
  UINTN I = 0, Count;
  if (!Literal(Text, I, "GUID=")) return false;
  Header->Guid = Text + I;
  if (!Digits(Text, I, Count) || Count != 32) return false;
  if (!Literal(Text, I, "&NAME=")) return false;
  Header->Name = Text + I;
  // Four digits make one UTF-16 unit, and ConfigHeaderMatches divides by four on the strength of
  // this check.
  if (!Digits(Text, I, Header->NameDigits) || Header->NameDigits % 4 != 0) return false;
  if (!Literal(Text, I, "&PATH=")) return false;
  Header->Path = Text + I;
  if (!Digits(Text, I, Header->PathDigits) || Header->PathDigits % 2 != 0) return false;
  Header->End = I;
  return true;
}

bool ConfigHeaderMatches(const ConfigHeaderView &Header, const EFI_GUID &Guid, const CHAR16 *Name,
                         const UINT8 *Path, UINTN PathSize) {
  const auto *GuidBytes = reinterpret_cast<const UINT8 *>(&Guid);
  for (UINTN K = 0; K < 16; ++K) {
    if (ByteAt(Header.Guid + 2 * K) != GuidBytes[K]) return false;
  }
  UINTN Units = Header.NameDigits / 4;
  for (UINTN K = 0; K < Units; ++K) {
    // High byte first, unlike the GUID and path bytes: "0053" is the unit 0x0053.
    CHAR16 Unit = static_cast<CHAR16>(ByteAt(Header.Name + 4 * K) << 8 |
                                      ByteAt(Header.Name + 4 * K + 2));
    if (Name[K] != Unit) return false;
  }
  // The NUL test rejects a stored name that merely begins with the header's: "AB" in the header
  // does not match "ABC".
  return Name[Units] == u'\0' && ConfigHeaderPathIs(Header, Path, PathSize);
}

bool ConfigHeaderPathIs(const ConfigHeaderView &Header, const UINT8 *Path, UINTN PathSize) {
  // Comparing lengths first keeps the loop within both the digits and the path.
  if (Header.PathDigits != 2 * PathSize) return false;
  for (UINTN K = 0; K < PathSize; ++K) {
    if (ByteAt(Header.Path + 2 * K) != Path[K]) return false;
  }
  return true;
}

// The length is 49 fixed characters, four for each character of Name and two for each path byte.
UINTN WriteConfigHeader(CHAR16 *Out, const EFI_GUID &Guid, const char *Name, const UINT8 *Path,
                        UINTN PathSize) {
  TextOut T(Out);
  T.Put("GUID=");
  const auto *GuidBytes = reinterpret_cast<const UINT8 *>(&Guid);
  for (UINTN K = 0; K < 16; ++K) T.HexByte(GuidBytes[K]);
  T.Put("&NAME=");
  for (UINTN K = 0; Name[K] != '\0'; ++K) {
    // The zero is the high byte of the UTF-16 unit, so "Ab" is written as 00410062.
    T.HexByte(0);
    T.HexByte(static_cast<UINT8>(Name[K]));
  }
  T.Put("&PATH=");
  for (UINTN K = 0; K < PathSize; ++K) T.HexByte(Path[K]);
  return T.Finish();
}

// Offset 16 and width 2 give "&OFFSET=10&WIDTH=2", 18 characters. The closing NUL lies where a
// following element would start.
UINTN WriteRequestElement(CHAR16 *Out, UINTN Offset, UINTN Width) {
  TextOut T(Out);
  T.Put("&OFFSET=");
  T.HexNumber(Offset);
  T.Put("&WIDTH=");
  T.HexNumber(Width);
  return T.Finish();
}

ConfigTextResult BlockToConfigText(const CHAR16 *Request, const UINT8 *Block, UINTN BlockSize,
                                   CHAR16 *Out, UINTN *Length) {
  ConfigHeaderView Header;
  if (Block == nullptr || Length == nullptr || !ParseConfigHeader(Request, &Header))
    return {EFI_INVALID_PARAMETER, 0};
  TextOut T(Out);
  // Header and elements are copied as the caller spelled them, keeping digit case and leading
  // zeros.
  T.Copy(Request, Header.End);
  UINTN I = Header.End;
  while (Request[I] != u'\0') {
    Element E;
    if (!ParseElement(Request, I, false, E)) return {EFI_INVALID_PARAMETER, E.At};
    // Tested before Block is read. A sum that overflows arrives as ~0, which is past the end of an
    // ordinary block.
    if (ElementEnd(E) > BlockSize) return {EFI_DEVICE_ERROR, E.At};
    T.Copy(Request + E.At, I - E.At);
    T.Put("&VALUE=");
    // Highest byte first: bytes 34 12 in the block become "1234".
    for (UINT64 K = E.Width; K > 0; --K) T.HexByte(Block[E.Offset + K - 1]);
  }
  *Length = T.Finish();
  return {EFI_SUCCESS, I};
}

ConfigTextResult ConfigToBlockText(const CHAR16 *Response, UINT8 *Block, UINTN *BlockSize) {
  ConfigHeaderView Header;
  if (Block == nullptr || BlockSize == nullptr || !ParseConfigHeader(Response, &Header))
    return {EFI_INVALID_PARAMETER, 0};
  // Everything is checked before the first byte is written, so a bad
  // element or a short block leaves the block as it was.
  UINT64 Needed = 0;
  for (UINTN I = Header.End; Response[I] != u'\0';) {
    Element E;
    if (!ParseElement(Response, I, true, E)) return {EFI_INVALID_PARAMETER, E.At};
    // Elements may come in a different order than their offsets, so the largest end counts, not
    // the last one.
    if (ElementEnd(E) > Needed) Needed = ElementEnd(E);
  }
  UINTN End = Length(Response);
  if (Needed > *BlockSize) {
    *BlockSize = Needed;
    return {EFI_BUFFER_TOO_SMALL, End};
  }
  // The same text has passed the first loop, so parsing cannot fail here. Where elements overlap,
  // the later one wins.
  for (UINTN I = Header.End; Response[I] != u'\0';) {
    Element E;
    ParseElement(Response, I, true, E);
    StoreValue(E, Block);
  }
  *BlockSize = Needed == 0 ? 0 : Needed - 1;
  return {EFI_SUCCESS, End};
}
