#ifndef INCLUDED_KEMB_CHARCONVERTUTF16
#define INCLUDED_KEMB_CHARCONVERTUTF16

// Conversions between UTF-8 (the system's text) and UTF-16 (char16_t: the
// script engine's strings and other UTF-16 interfaces), plus UTF-32 to
// UTF-8.  Invalid input never stops a conversion: each invalid UTF-8
// sequence and each lone surrogate becomes one '?' (or the caller's error
// byte) and is reported in the result.
//
// UTF-8 to UTF-16: 1- to 4-byte sequences; overlong forms, surrogate values
// D800-DFFF and values above 10FFFF are invalid; a sequence cut short (by a
// byte that is not a continuation byte, or by the end) consumes its lead and
// the continuation bytes present; a stray continuation byte or a lead F8-FF
// consumes itself and up to four following continuation bytes.  Values
// above FFFF become surrogate pairs.
// UTF-16 to UTF-8: a high surrogate followed by a low one is one 4-byte
// character; any other surrogate is lone.
//
// Ranges are converted whole, embedded NULs included; a NUL-terminated text
// (a `const char *` or `const char16_t *` argument) ends at its first NUL.
// Results: 0, or a combination of `k_INVALID_INPUT` (1) and, for the
// caller-buffer forms, `k_OUTPUT_TRUNCATED` (2).
//
// Thread safety: all functions are reentrant.
//
//   std::u16string wide;
//   if (kemb::CharConvertUtf16::utf8ToUtf16(&wide, path)) { /* had '?' */ }
//   kemb::CharConvertUtf16::utf16ToUtf8(&text, wide);

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kemb {

struct CharConvertUtf16 {
    enum {
        k_INVALID_INPUT    = 1,  // an invalid sequence was replaced
        k_OUTPUT_TRUNCATED = 2   // the caller's buffer was too small
    };

    // The replacement for an invalid sequence, unless the caller names
    // another.
    static constexpr char k_ERROR_BYTE = '?';

    // ---- UTF-8 to UTF-16

    // Number of UTF-16 units that the conversion of `utf8` writes, the
    // terminating NUL included.
    static std::size_t utf16BufferLength(std::string_view utf8);

    // Converts `utf8` into `buffer` of `capacity` units, NUL-terminated.  A
    // character is written only when it and the NUL still fit; conversion
    // stops at the first that does not (`k_OUTPUT_TRUNCATED`).  A capacity
    // of 0 writes nothing and returns `k_OUTPUT_TRUNCATED` with both counts
    // 0.  When given, `numUnitsWritten` receives the units written including
    // the NUL, and `numBytesRead` the bytes consumed plus 1 for the end of
    // the input when it was reached.
    static int utf8ToUtf16(char16_t         *buffer,
                           std::size_t       capacity,
                           std::string_view  utf8,
                           std::size_t      *numUnitsWritten = nullptr,
                           std::size_t      *numBytesRead    = nullptr);

    // Replaces `*result` with the UTF-16 form of `utf8`.  Returns 0, or
    // `k_INVALID_INPUT` when an invalid sequence was replaced by '?'.
    static int utf8ToUtf16(std::u16string *result, std::string_view utf8);
    static int utf8ToUtf16(std::pmr::u16string *result,
                           std::string_view     utf8);

    // ---- UTF-16 to UTF-8

    // Number of bytes that the conversion of `utf16` writes, the
    // terminating NUL included.
    static std::size_t utf8BufferLength(std::u16string_view utf16,
                                        char errorByte = k_ERROR_BYTE);

    // Converts `utf16` into `buffer` of `capacity` bytes, NUL-terminated;
    // rules and counts as for the UTF-8 to UTF-16 buffer form
    // (`numBytesWritten` includes the NUL; `numUnitsRead` counts 1 for the
    // end of the input when it was reached).  Each lone surrogate becomes
    // `errorByte`, or nothing when `errorByte` is 0.
    static int utf16ToUtf8(char                *buffer,
                           std::size_t          capacity,
                           std::u16string_view  utf16,
                           std::size_t         *numBytesWritten = nullptr,
                           std::size_t         *numUnitsRead    = nullptr,
                           char                 errorByte = k_ERROR_BYTE);

    // Replaces `*result` with the UTF-8 form of `utf16`.  Returns 0, or
    // `k_INVALID_INPUT` when a lone surrogate was met (written as
    // `errorByte`, or dropped when it is 0).
    static int utf16ToUtf8(std::string         *result,
                           std::u16string_view  utf16,
                           char                 errorByte = k_ERROR_BYTE);
    static int utf16ToUtf8(std::pmr::string    *result,
                           std::u16string_view  utf16,
                           char                 errorByte = k_ERROR_BYTE);

    // Appends `utf16` (up to its first 0 unit) to `*result` unit by unit:
    // below 0x80 one byte, below 0x800 two, every other unit three, so that
    // surrogate halves are encoded one by one and never paired (the form
    // that clipboard and alias texts use).  When given, `numUnits` receives
    // the number of units converted + 1.
    static void appendUtf16UnitsAsUtf8(std::string    *result,
                                       const char16_t *utf16,
                                       std::size_t    *numUnits = nullptr);
    static void appendUtf16UnitsAsUtf8(std::pmr::string *result,
                                       const char16_t   *utf16,
                                       std::size_t      *numUnits = nullptr);

    // ---- UTF-32 to UTF-8

    // Replaces `*result` with the UTF-8 form of the code points of `utf32`
    // up to its first 0.  Surrogate code points and values above 0x10FFFF
    // become '?' and give `k_INVALID_INPUT`; otherwise returns 0.
    static int convertUtf32ToUtf8(std::string *result, const char32_t *utf32);
    static int convertUtf32ToUtf8(std::pmr::string *result,
                                  const char32_t   *utf32);
};

}  // namespace kemb

#endif
