// SPDX-License-Identifier: BSD-2-Clause
// The formatter: one table of format, arguments, buffer size and the exact
// text, run through both the 8-bit and the 16-bit output.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "Format.h"
#include "SupportTest.h"

namespace {

// Feeds format strings and 64-bit argument slots to FormatIntoAscii and FormatIntoWide and checks
// the text, the returned count, the terminator and the space behind the buffer. A FormatCase row
// goes through Call, which spreads its slots over a variadic call, and FormatTable runs the row
// once per output width. The FormatChecks tests take what a row can't express, such as null or
// overlong input, odd addresses and wide characters, and read the fake machine's halts and
// assertions to tell a refusal from a normal return. PageEnd supplies strings that end right
// before an inaccessible page.
const EFI_GUID kGuid = {
    0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};
// Seconds, nanoseconds, time zone and daylight are non-zero here where possible, yet the expected
// text is just "07/04/2024  09:05", so a field that leaks into the output shows up.
const EFI_TIME kTime = {2024, 7, 4, 9, 5, 30, 0, 123, -60, 1, 0};
// Year 65535 is the largest a 16-bit field holds, and hour 123 and minute 200 need three digits.
// The row expects them in full, so two digits is a minimum for a time field, not a cut.
const EFI_TIME kWideFieldTime = {65535, 12, 31, 123, 200, 0, 0, 0, 0, 0, 0};
const CHAR16 kWide[] = u"wide";

// Puts an address into an argument slot. The row keeps just the number, so the object must outlive
// the tests, as string literals and the constants above do.
UINT64 P(const void *Pointer) { return reinterpret_cast<UINT64>(Pointer); }
// The cast is needed because a negative constant in a braced list of UINT64 is a narrowing error.
// Neg(-42) is 0xFFFFFFFFFFFFFFD6, whose low 32 bits %d reads back as -42.
UINT64 Neg(INT64 Value) { return static_cast<UINT64>(Value); }

// One row of the table. Arguments may hold at most eight slots, the size of the array that Call
// copies them into.
struct FormatCase {
  // Must stay unique after CaseName has turned punctuation and blanks into underscores, because
  // the test framework refuses duplicate names.
  const char *Name;
  const char *Format;
  std::vector<UINT64> Arguments;
  // Counts the terminator, so a size of 4 leaves room for three characters of text. The 16-bit
  // test doubles it to get bytes.
  UINTN BufferSize;  // characters
  // The text without its terminator, already cut where the buffer is too small. Its length is also
  // the count the formatter must return.
  std::string Expected;
};

// Width counts the sign but precision counts digits alone: "%05d" of -42 gives "-0042", while
// "%8.5d" gives two blanks, the sign and 00042. The cut rows take that second text, eight
// characters long, and shrink the buffer. Size 9 just fits it, size 8 keeps seven characters, "
// -0004", and size 4 ends right after the sign. The huge star width and precision rows also
// require padding to stop at the buffer's end instead of running on for the requested length.
const FormatCase kCases[] = {
    // Plain characters and line ends.
    {"plain text", "abc", {}, 256, "abc"},
    {"long plain text",
     "The quick brown fox jumps over the lazy dog",
     {},
     256,
     "The quick brown fox jumps over the lazy dog"},
    {"tabs are plain text", "a\tbcdefghij\tk%dl\tm", {5}, 256, "a\tbcdefghij\tk5l\tm"},
    {"every line end in a long run",
     "abcdefghij\nklmnopqrst\rxyz",
     {},
     256,
     "abcdefghij\r\nklmnopqrst\rxyz"},
    {"runs of seven to ten characters end at their directives",
     "Status = %d;ASSERT %d;abcdefghi%d",
     {1, 2, 3},
     256,
     "Status = 1;ASSERT 2;abcdefghi3"},
    {"LF becomes CR LF", "abc\n", {}, 256, "abc\r\n"},
    {"LF CR gives one CR LF", "a\n\rb", {}, 256, "a\r\nb"},
    {"CR LF stays CR LF", "a\r\nb", {}, 256, "a\r\nb"},
    {"lone CR", "a\rb", {}, 256, "a\rb"},
    {"LF inside a directive", "a%\n\rb", {}, 256, "a\r\nb"},
    // Decimal.
    {"zero-filled negative", "%05d", {Neg(-42)}, 256, "-0042"},
    {"precision of a negative", "%.3d", {Neg(-5)}, 256, "-005"},
    {"thousands", "%,d", {1234567}, 256, "1,234,567"},
    {"thousands of a negative", "%,d", {Neg(-1234)}, 256, "-1,234"},
    {"thousands below a group", "%,d", {100}, 256, "100"},
    {"thousands of the 64-bit minimum",
     "%,ld",
     {0x8000000000000000ULL},
     256,
     "-9,223,372,036,854,775,808"},
    {"thousands drop zero fill", "%,08d", {1234}, 256, "   1,234"},
    {"thousands override the precision", "%,.6d", {1234}, 256, "1,234"},
    {"thousands of zero with precision 0 still fill one zero", "%,.0d", {0}, 256, "0"},
    {"width pads zero", "%5d", {0}, 256, "    0"},
    {"plus prefix", "%+d", {7}, 256, "+7"},
    {"blank prefix", "% d", {7}, 256, " 7"},
    {"plus wins over blank", "%+ d", {7}, 256, "+7"},
    {"left-justified", "%-4d|", {7}, 256, "7   |"},
    {"zero fill needs no explicit precision", "%08.3d", {5}, 256, "     005"},
    {"zero fill ignored when left-justified", "%-08x|", {255}, 256, "FF      |"},
    {"precision 0 of zero gives no digits", "[%.0d]", {0}, 256, "[]"},
    {"d takes the low 32 bits, sign-extended", "%d", {0x1FFFFFFFFULL}, 256, "-1"},
    {"ld takes 64 bits", "%ld", {0x1FFFFFFFFULL}, 256, "8589934591"},
    {"64-bit minimum", "%Ld", {0x8000000000000000ULL}, 256, "-9223372036854775808"},
    {"unsigned 32-bit", "%u", {3000000000ULL}, 256, "3000000000"},
    {"unsigned ignores plus", "%+u", {7}, 256, "7"},
    {"unsigned keeps blank", "% u", {7}, 256, " 7"},
    {"unsigned 64-bit maximum", "%lu", {~0ULL}, 256, "18446744073709551615"},
    {"star width", "%*d", {5, 42}, 256, "   42"},
    {"star precision", "%.*d", {4, 7}, 256, "0007"},
    {"star width left-justified", "%-*d|", {4, 7}, 256, "7   |"},
    // Hexadecimal and pointers.
    {"hex of -1 is its 32-bit pattern", "%x", {Neg(-1)}, 256, "FFFFFFFF"},
    {"zero-filled hex", "%08x", {255}, 256, "000000FF"},
    {"hex takes 32 bits", "%x", {0x123456789ULL}, 256, "23456789"},
    {"long hex takes 64 bits", "%lx", {0x123456789ULL}, 256, "123456789"},
    {"hex ignores thousands", "%,x", {0x12345}, 256, "12345"},
    {"hex keeps plus", "%+x", {255}, 256, "+FF"},
    {"X zero-fills to its width", "%8X", {255}, 256, "000000FF"},
    {"X without width", "%X", {255}, 256, "FF"},
    {"decimal digit counts at powers of ten",
     "%lu %lu %lu %lu %lu",
     {9, 10, 99, 100, 0},
     256,
     "9 10 99 100 0"},
    {"decimal digit counts near 10^18 and 10^19",
     "%lu|%lu|%lu|%lu",
     {999999999999999999ULL, 1000000000000000000ULL, 9999999999999999999ULL,
      10000000000000000000ULL},
     256,
     "999999999999999999|1000000000000000000|9999999999999999999|10000000000000000000"},
    {"hex digit counts odd and even",
     "%x %x %x %x %lx",
     {0, 0xF, 0x10, 0xFFF, 0x1000000000ULL},
     256,
     "0 F 10 FFF 1000000000"},
    {"hex of sixteen digits", "%lx", {~0ULL}, 256, "FFFFFFFFFFFFFFFF"},
    {"width 0 with zero fill", "%0d|%0x", {5, 0xAB}, 256, "5|AB"},
    {"width 1 narrower than the digits", "%1d|%-1d|", {42, 0}, 256, "42|0|"},
    {"precision 1 and 0 of zero", "[%.1d][%.0x][%5.0d]", {0, 0, 0}, 256, "[0][][     ]"},
    {"large width and precision",
     "%40.30d|",
     {Neg(-1)},
     256,
     "         -000000000000000000000000000001|"},
    {"large zero-filled width", "%032lx", {0xFED00000ULL}, 256, "000000000000000000000000FED00000"},
    {"left-justified with prefix and zeros", "%-+8.4d|", {42}, 256, "+0042   |"},
    {"pointer", "%p", {4096}, 256, "1000"},
    {"pointer with width", "%8p", {4096}, 256, "00001000"},
    {"pointer clears plus and blank", "%+ p", {4096}, 256, "1000"},
    {"pointer is 64 bits", "%p", {0xFFFFFFFF00000000ULL}, 256, "FFFFFFFF00000000"},
    // Strings and characters.
    {"8-bit string", "%a", {P("hello")}, 256, "hello"},
    {"null string", "%a", {0}, 256, "<null string>"},
    {"empty string", "[%a]", {P("")}, 256, "[]"},
    {"precision larger than the string", "%.5a", {P("ab")}, 256, "   ab"},
    {"precision cuts the string", "%.2a", {P("hello")}, 256, "he"},
    {"string width", "%8a|", {P("ab")}, 256, "      ab|"},
    {"string width left-justified", "%-8a|", {P("ab")}, 256, "ab      |"},
    {"16-bit string", "%s", {P(kWide)}, 256, "wide"},
    {"16-bit string, S", "%S", {P(kWide)}, 256, "wide"},
    {"null 16-bit string", "%s", {0}, 256, "<null string>"},
    {"character", "%c", {0x41}, 256, "A"},
    {"character with width", "%5c", {0x41}, 256, "    A"},
    {"character 0 writes nothing", "[%c]", {0}, 256, "[]"},
    // GUIDs, times, status names.
    {"guid", "%g", {P(&kGuid)}, 256, "060CC026-4C0D-4DDA-8F41-595FEF00A502"},
    {"null guid", "%g", {0}, 256, "<null guid>"},
    {"time", "%t", {P(&kTime)}, 256, "07/04/2024  09:05"},
    {"time fields wider than their digits",
     "%t",
     {P(&kWideFieldTime)},
     256,
     "12/31/65535  123:200"},
    {"guid with precision", "%.13g", {P(&kGuid)}, 256, "060CC026-4C0D"},
    {"guid in a width", "[%40g]", {P(&kGuid)}, 256, "[    060CC026-4C0D-4DDA-8F41-595FEF00A502]"},
    {"null time", "%t", {0}, 256, "<null time>"},
    {"success", "%r", {EFI_SUCCESS}, 256, "Success"},
    {"last warning", "%r", {EFI_WARN_STALE_DATA}, 256, "Warning Stale Data"},
    {"longest warning", "%r", {EFI_WARN_BUFFER_TOO_SMALL}, 256, "Warning Buffer Too Small"},
    {"warning without a name", "%r", {6}, 256, "00000006"},
    {"first error", "%r", {EFI_LOAD_ERROR}, 256, "Load Error"},
    {"not found", "%r", {EFI_NOT_FOUND}, 256, "Not Found"},
    {"reserved error", "%r", {ENCODE_ERROR(29)}, 256, "Reserved (29)"},
    {"last error", "%r", {ENCODE_ERROR(33)}, 256, "Compromised Data"},
    {"error 34 shows its low 32 bits", "%r", {ENCODE_ERROR(34)}, 256, "00000022"},
    {"error 0 shows its low 32 bits", "%r", {ENCODE_ERROR(0)}, 256, "00000000"},
    {"status name in a width", "%-12r|", {EFI_NOT_FOUND}, 256, "Not Found   |"},
    {"unnamed status in a width", "%10r", {6}, 256, "  00000006"},
    // Other type characters.
    {"percent", "100%%", {}, 256, "100%"},
    {"percent with width", "%3%", {}, 256, "  %"},
    {"unknown type writes itself", "%i", {5}, 256, "i"},
    {"hash is a type character", "%#x", {}, 256, "#x"},
    {"h is a type character, no slot taken", "%hd%d", {5}, 256, "hd5"},
    {"lone percent at the end", "abc%", {}, 256, "abc"},
    {"format ends inside a directive", "ab%-5", {}, 256, "ab"},
    {"slots taken left to right",
     "%a=%d %g",
     {P("x"), 3, P(&kGuid)},
     256,
     "x=3 060CC026-4C0D-4DDA-8F41-595FEF00A502"},
    // Running out of buffer.
    {"buffer of 1 holds only the terminator", "abc", {}, 1, ""},
    {"text cut at BufferSize - 1", "abcdef", {}, 4, "abc"},
    {"number cut in the middle", "%d", {123456}, 4, "123"},
    {"CR LF cut between CR and LF", "ab\n", {}, 4, "ab\r"},
    {"padding cut", "%10d", {1}, 5, "    "},
    {"separators cut", "%,d", {1234567}, 6, "1,234"},
    {"guid cut", "%g", {P(&kGuid)}, 9, "060CC026"},
    {"guid cut in its fourth group", "%g", {P(&kGuid)}, 22, "060CC026-4C0D-4DDA-8F"},
    {"long plain text cut", "abcdefghijklmnopqrstuvwxyz", {}, 12, "abcdefghijk"},
    {"plain text cut right after a word", "abcdefghijklmnopqrstuvwxyz", {}, 11, "abcdefghij"},
    {"long string cut", "<%a>", {P("abcdefghijklmnopqrstuvwxyz")}, 20, "<abcdefghijklmnopqr"},
    {"status name cut", "%r", {EFI_WARN_BUFFER_TOO_SMALL}, 11, "Warning Bu"},
    // A padded number cut at each of its parts: blanks, prefix, zeros, digits,
    // separators and trailing blanks.
    {"padded number cut in its blanks", "%8.5d", {Neg(-42)}, 2, " "},
    {"padded number cut before its prefix", "%8.5d", {Neg(-42)}, 3, "  "},
    {"padded number cut after its prefix", "%8.5d", {Neg(-42)}, 4, "  -"},
    {"padded number cut in its zeros", "%8.5d", {Neg(-42)}, 5, "  -0"},
    {"padded number cut in its digits", "%8.5d", {Neg(-42)}, 8, "  -0004"},
    {"padded number that just fits", "%8.5d", {Neg(-42)}, 9, "  -00042"},
    {"padded number cut in its separators", "%12,d", {1234567}, 9, "   1,234"},
    {"padded number cut right after a separator", "%12,d", {1234567}, 10, "   1,234,"},
    {"left-justified number cut in its trailing blanks", "%-8x|", {0xAB}, 5, "AB  "},
    {"zero-filled hex cut in its digits", "x%016lx", {0xFED00000ULL}, 16, "x00000000FED000"},
    {"bare number that just fits a small room", "ab%lu", {~0ULL}, 23, "ab18446744073709551615"},
    {"bare number cut by a small room", "ab%lu", {~0ULL}, 22, "ab1844674407370955161"},
    {"huge star width stops at the end of the buffer", "%*d", {~0ULL, 1}, 8, "       "},
    {"huge precision stops at the end of the buffer", "%.*d", {~0ULL >> 1, 1}, 8, "0000000"},
};

// Test names carry the case; this keeps failure output free of raw bytes.
void PrintTo(const FormatCase &Case, std::ostream *Out) {
  *Out << '"' << Case.Format << "\" into " << Case.BufferSize << " characters";
}

// Calls the variadic formatter with the case's slots (extra slots are unused).
template <typename Formatter, typename Character>
UINTN Call(Formatter Format, Character *Buffer, UINTN Size, const FormatCase &Case) {
  // Zeroed so that slots the row leaves out have a defined value when they are passed on.
  UINT64 S[8] = {};
  std::copy(Case.Arguments.begin(), Case.Arguments.end(), S);
  // The call has a fixed shape, and the format decides how many slots are read. "%hd%d" with the
  // single slot 5 prints "hd5", since h ends its directive without taking a slot.
  return Format(Buffer, Size, Case.Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7]);
}

// Joins the fake-machine fixture with the row as parameter, so each TEST_P below runs once per row
// on a newly built fixture.
class FormatTable : public SupportTest, public ::testing::WithParamInterface<FormatCase> {};

// The text is compared by the returned count and not by searching for a zero, so a wrong count or
// a stray zero inside the text fails as well. No row may trip an assertion.
TEST_P(FormatTable, WritesExactTextIntoEightBitBuffer) {
  const FormatCase &Case = GetParam();
  // Four spare characters behind the stated size hold a known fill. With size 4 and "abcdef", the
  // text takes indexes 0 to 2, the terminator index 3, and index 4 must still be 0x5A.
  std::vector<CHAR8> Buffer(Case.BufferSize + 4, '\x5A');
  UINTN Count = Call(FormatIntoAscii, Buffer.data(), Case.BufferSize, Case);
  EXPECT_EQ(std::string(Buffer.data(), Count), Case.Expected);
  EXPECT_EQ(Count, Case.Expected.size());
  // The terminator must directly follow the text even when it was cut, which is why the usable
  // room is one less than the size.
  EXPECT_EQ(Buffer[Count], 0) << "terminator";
  EXPECT_EQ(Buffer[Case.BufferSize], '\x5A') << "wrote past the buffer";
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

// Reuses the 8-bit expectation, so a row is written once and both outputs are held to the same
// characters and the same count.
TEST_P(FormatTable, WritesSameTextIntoSixteenBitBuffer) {
  const FormatCase &Case = GetParam();
  std::vector<CHAR16> Buffer(Case.BufferSize + 4, 0x5A5A);
  // FormatIntoWide takes its size in bytes, so a row of 23 characters passes 46. The count it
  // returns is still in characters.
  UINTN Count = Call(FormatIntoWide, Buffer.data(), Case.BufferSize * 2, Case);
  // Widens byte by byte, which fits because the rows expect ASCII text. Characters above that
  // range are tested separately below.
  std::u16string Expected(Case.Expected.begin(), Case.Expected.end());
  EXPECT_EQ(std::u16string(Buffer.data(), Count), Expected);
  EXPECT_EQ(Count, Case.Expected.size());
  EXPECT_EQ(Buffer[Count], 0) << "terminator";
  EXPECT_EQ(Buffer[Case.BufferSize], 0x5A5A) << "wrote past the buffer";
}

// The framework allows only letters, digits and underscores in a parameter name. "16-bit string,
// S" becomes "16_bit_string__S", which stays distinct from "16_bit_string".
std::string CaseName(const ::testing::TestParamInfo<FormatCase> &Info) {
  std::string Name;
  for (const char *C = Info.param.Name; *C != 0; C++) {
    // The cast matters where char is signed: isalnum has undefined behaviour for negative values
    // other than EOF.
    Name += std::isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
  }
  return Name;
}

// A new row in kCases is picked up here without further changes, and CaseName supplies the last
// part of its test name.
INSTANTIATE_TEST_SUITE_P(Directives, FormatTable, ::testing::ValuesIn(kCases), CaseName);

using FormatChecks = SupportTest;

// Size 0 and size 1 both return 0, but size 1 still writes a terminator. The unchanged x's are
// what tell the two apart.
TEST_F(FormatChecks, BufferSizeZeroLeavesBufferUntouched) {
  CHAR8 Buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(FormatIntoAscii(Buffer, 0, "abc"), 0u);
  EXPECT_EQ(std::string(Buffer, 4), "xxxx");
  // No size, no checks: null pointers are not looked at.
  EXPECT_EQ(FormatIntoAscii(nullptr, 0, nullptr), 0u);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

// StopAtHalt is not called, so each failed assertion is recorded and the formatter runs on to its
// return of 0. The two calls each break one condition, and the descriptions must appear in call
// order.
TEST_F(FormatChecks, NullBufferOrFormatAssertsAndGivesZero) {
  CHAR8 Buffer[8] = "xxxxxxx";
  EXPECT_EQ(FormatIntoAscii(nullptr, 8, "abc"), 0u);
  EXPECT_EQ(FormatIntoAscii(Buffer, 8, nullptr), 0u);
  EXPECT_EQ(Buffer[0], 'x');
  EXPECT_EQ(AssertionDescriptions(),
            (std::vector<std::string>{"(Buffer != ((void *) 0))", "(Format != ((void *) 0))"}));
  EXPECT_EQ(Machine().HaltCount(), 2u);
}

// One million is the longest format allowed, and this is the accepting side of that limit. The
// 16-byte buffer then cuts the text to 15 characters plus the terminator.
TEST_F(FormatChecks, FormatOfOneMillionCharactersIsAccepted) {
  std::string Format(1000000, 'a');
  CHAR8 Buffer[16];
  EXPECT_EQ(FormatIntoAscii(Buffer, sizeof(Buffer), Format.c_str()), 15u);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

// One character over the limit. The check measures up to the limit plus one, so it sees 1000001,
// which is enough to know the format is too long without scanning further. It comes before the
// first write, hence the intact buffer.
TEST_F(FormatChecks, OverlongFormatAssertsAndWritesNothing) {
  std::string Format(1000001, 'a');
  CHAR8 Buffer[16] = "untouched";
  EXPECT_EQ(FormatIntoAscii(Buffer, sizeof(Buffer), Format.c_str()), 0u);
  EXPECT_STREQ(Buffer, "untouched");
  EXPECT_EQ(AssertionDescriptions(),
            (std::vector<std::string>{
                "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
                "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"}));
}

// The formatter linked into this test has no upper limit on the buffer size. The same size is
// refused by the copy that FormatBufferSizeCheckTest.cpp exercises, so the two expectations differ
// on purpose.
TEST_F(FormatChecks, BufferAboveOneMillionIsAcceptedWithoutTheSizeCheck) {
  std::vector<CHAR8> Buffer(1000001);
  EXPECT_EQ(FormatIntoAscii(Buffer.data(), Buffer.size(), "ok"), 2u);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(FormatChecks, SixteenBitOutputOfOkIsTwoCharactersAndZero) {
  CHAR16 Buffer[8];
  // Fills both bytes of each character with ones. If the formatter wrote just the low byte, the
  // first character would read 0xFF6F instead of 0x006F.
  std::memset(Buffer, 0xFF, sizeof(Buffer));
  EXPECT_EQ(FormatIntoWide(Buffer, sizeof(Buffer), "%a", "ok"), 2u);
  EXPECT_EQ(Buffer[0], u'o');
  EXPECT_EQ(Buffer[1], u'k');
  EXPECT_EQ(Buffer[2], 0);
}

// Wide strings and %c carry 16 bits into the 16-bit output, while an 8-bit source fills only the
// low byte.
TEST_F(FormatChecks, SixteenBitOutputKeepsHighBytesOnlyOfWideSources) {
  const CHAR16 Wide[] = {0x0141, 0x20AC, 0};
  // Where char is signed this byte is negative. The expected 0x00E9 shows that it must be
  // zero-extended, since sign extension would give 0xFFE9.
  const CHAR8 Narrow[] = {static_cast<CHAR8>(0xE9), 0};
  CHAR16 Buffer[16];
  UINTN Count = FormatIntoWide(Buffer, sizeof(Buffer), "%s%c%a", Wide, 0x1234, Narrow);
  EXPECT_EQ(std::u16string(Buffer, Count), (std::u16string{0x0141, 0x20AC, 0x1234, 0x00E9}));

  // The 8-bit output keeps only the low bytes.
  CHAR8 Ascii[16];
  // Cutting to the low byte turns 0x0141 into 0x41, 0x20AC into 0xAC and 0x1234 into 0x34.
  Count = FormatIntoAscii(Ascii, sizeof(Ascii), "%s%c", Wide, 0x1234);
  EXPECT_EQ(std::string(Ascii, Count), "\x41\xAC\x34");
}

TEST_F(FormatChecks, SixteenBitSizeIsHalvedBytes) {
  CHAR16 Buffer[8];
  // 7 bytes are 3 characters: two of text and the terminator.
  EXPECT_EQ(FormatIntoWide(Buffer, 7, "abcdef"), 2u);
  EXPECT_EQ(std::u16string(Buffer, 3), (std::u16string{u'a', u'b', 0}));
  // One byte halves to zero characters, so there is no room even for a terminator and the result
  // is 0.
  EXPECT_EQ(FormatIntoWide(Buffer, 1, "abcdef"), 0u);
}

TEST_F(FormatChecks, OddSixteenBitBufferAssertsThenFormatsAsUsual) {
  // The alignment makes Bytes + 1 certain to be odd. Without it the array itself might start at an
  // odd address and the assertion would not fire.
  alignas(2) UINT8 Bytes[16] = {};
  auto *Odd = reinterpret_cast<CHAR16 *>(Bytes + 1);
  // The assertion is recorded but does not end the call: 8 bytes are four characters, enough for
  // the text and its terminator. With the low byte first, 'o' lands in byte 1, 'k' in byte 3 and
  // the terminator starts at byte 5.
  EXPECT_EQ(FormatIntoWide(Odd, 8, "ok"), 2u);
  EXPECT_EQ(AssertionDescriptions(),
            (std::vector<std::string>{"(((UINTN) (StartOfBuffer)) & 0x01) == 0"}));
  EXPECT_EQ(Bytes[1], 'o');
  EXPECT_EQ(Bytes[2], 0);
  EXPECT_EQ(Bytes[3], 'k');
  EXPECT_EQ(Bytes[5], 0);
}

// A null string counts as length 0 without an assertion, and when no zero is found within the
// limit, the limit itself is the result.
TEST_F(FormatChecks, AsciiStrnLenSLooksAtNoMoreThanMaxSize) {
  EXPECT_EQ(AsciiStrnLenS(nullptr, 5), 0u);
  EXPECT_EQ(AsciiStrnLenS("abc", 0), 0u);
  EXPECT_EQ(AsciiStrnLenS("abc", 2), 2u);
  EXPECT_EQ(AsciiStrnLenS("abc", 10), 3u);
  // Every start within a word and every length around a word's end.
  alignas(8) CHAR8 Text[40];
  // Start 6 with length 3 puts the terminator at index 9, past the word boundary at 8. The highest
  // index used is 7 + 19 = 26, well inside the array.
  for (UINTN Start = 0; Start < 8; Start++) {
    for (UINTN Length = 0; Length < 20; Length++) {
      // Refilled on each pass, because the zero left by the previous length would end the string
      // too early.
      std::memset(Text, 'x', sizeof(Text));
      Text[Start + Length] = 0;
      EXPECT_EQ(AsciiStrnLenS(Text + Start, 100), Length) << Start << " " << Length;
      // Here the terminator may lie beyond the limit of 5, possibly in the same word. It must then
      // be ignored and 5 returned.
      EXPECT_EQ(AsciiStrnLenS(Text + Start, 5), Length < 5 ? Length : 5) << Start << " " << Length;
    }
  }
}

// Strings and formats whose last byte ends a page, with no page after it:
// the reads of whole words and sixteen-byte blocks must stay inside the page.
class PageEnd {
 public:
  // Maps two neighbouring pages and takes all access away from the second, so a read even one byte
  // past the first page faults instead of passing unnoticed.
  PageEnd() {
    Size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *Pages =
        mmap(nullptr, Size_ * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Base_ = static_cast<CHAR8 *>(Pages);
    mprotect(Base_ + Size_, Size_, PROT_NONE);
  }
  // Both pages came from one mapping and are released together, so pointers from Place end with
  // this object.
  ~PageEnd() { munmap(Base_, Size_ * 2); }
  // Text (with its terminator when Terminated) placed to end at the page end.
  const CHAR8 *Place(const std::string &Text, bool Terminated = true) {
    // With a 4096-byte page, a terminated text of 5 characters starts at offset 4090 and its zero
    // sits at 4095, the last readable byte. Later calls overwrite the same tail, so a returned
    // pointer is good only until the next Place.
    CHAR8 *At = Base_ + Size_ - Text.size() - (Terminated ? 1 : 0);
    std::memcpy(At, Text.data(), Text.size());
    if (Terminated) At[Text.size()] = 0;
    return At;
  }

 private:
  // Asked from the system at run time, since protection works on whole pages and their size varies
  // between hosts.
  size_t Size_;
  CHAR8 *Base_;
};

// Because the end is fixed, changing the length from 0 to 39 moves the start through every offset
// within a sixteen-byte block.
TEST_F(FormatChecks, ReadsStopAtThePageThatEndsTheString) {
  PageEnd Page;
  for (UINTN Length = 0; Length < 40; Length++) {
    // For length 0 the unterminated text begins at the inaccessible page itself, so a limit of 0
    // must mean no read at all.
    std::string Text(Length, 'q');
    // Unterminated, the last byte before the missing page.
    EXPECT_EQ(AsciiStrnLenS(Page.Place(Text, false), Length), Length);
    // The limit reaches far past the page, so the terminator alone has to stop the scan.
    EXPECT_EQ(AsciiStrnLenS(Page.Place(Text), 1000), Length);
    CHAR8 Buffer[64];
    UINTN Count = FormatIntoAscii(Buffer, sizeof(Buffer), "%a|", Page.Place(Text));
    EXPECT_EQ(std::string(Buffer, Count), Text + "|");
    // Now the text is the format itself, which exercises the copying of plain characters. The next
    // call ends the format in a directive, so the parser has to stop there as well.
    Count = FormatIntoAscii(Buffer, sizeof(Buffer), Page.Place(Text));
    EXPECT_EQ(std::string(Buffer, Count), Text);
    Count = FormatIntoAscii(Buffer, sizeof(Buffer), Page.Place(Text + "%d"), 7);
    EXPECT_EQ(std::string(Buffer, Count), Text + "7");
  }
}

// Looks at the last byte of each slot, so a name may be at most one character shorter than its
// slot. A longer name needs a larger slot size.
TEST_F(FormatChecks, StatusNameSlotsAreZeroPadded) {
  // Every slot ends in zeros, so a name never runs into the next slot.
  for (const auto &Name : StatusWarningNames) EXPECT_EQ(Name[STATUS_WARNING_NAME_SIZE - 1], 0);
  for (const auto &Name : StatusErrorNames) EXPECT_EQ(Name[STATUS_ERROR_NAME_SIZE - 1], 0);
}

}  // namespace
