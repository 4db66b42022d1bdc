/*
 * Converts text between UTF-8 and UTF-16, and from UTF-32 to UTF-8, into caller buffers or into
 * `std` and `pmr` strings. The UTF-8/UTF-16 conversions pair a decoder with an encoder and hand
 * both to two shared loops, one that counts units and one that writes them. The string forms count
 * first, size the string to that, then write, so both passes must use the same pair. Invalid
 * characters do not stop a conversion: they are replaced (or dropped, for a zero error byte) and
 * reported as a bit in the status. Appending UTF-16 units and converting UTF-32 have loops of
 * their own, and the appending one reports no status.
 */
#include <kemb_charconvertutf16.h>

#include <kemb_utf8util.h>

#include <cstdint>
#include <cstring>

namespace kemb {
namespace {

// The value both decoders return in place of a code point; the loops and encoders compare against
// it before treating the value as a character.
const std::int32_t k_INVALID = Utf8Util::k_INVALID;

// Decodes the UTF-16 character at `*position` (before `end`) and advances
// past it; a lone surrogate gives k_INVALID.
std::int32_t decodeUtf16(const char16_t **position, const char16_t *end)
{
    const char16_t *p    = *position;
    const char16_t  unit = *p++;
    std::int32_t    result;
    if (unit < 0xD800 || unit > 0xDFFF) {
        result = unit;
    }
    else if (unit <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
        // Each surrogate carries 10 bits: D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, plus
        // 0x10000 = U+1F600.
        result = 0x10000 + (((unit & 0x3FF) << 10) | (*p++ & 0x3FF));
    }
    else {
        // Only the one unit is consumed, so whatever follows a lone high surrogate is decoded on
        // its own: D800 0041 gives k_INVALID, then 'A'.
        result = k_INVALID;
    }
    *position = p;
    return result;
}

// Writes the UTF-16 form of `codePoint` (k_INVALID: '?') to `units`;
// returns the number of units.
int encodeUtf16(char16_t *units, std::int32_t codePoint)
{
    if (codePoint == k_INVALID) {
        units[0] = u'?';
        return 1;
    }
    if (codePoint < 0x10000) {
        units[0] = char16_t(codePoint);
        return 1;
    }
    // The reverse of the pairing in `decodeUtf16`: U+1F600 leaves v = 0xF600, whose upper bits
    // 0x3D give D83D and whose lower ten, 0x200, give DE00.
    const std::uint32_t v = std::uint32_t(codePoint) - 0x10000;
    units[0] = char16_t(0xD800 | (v >> 10));
    units[1] = char16_t(0xDC00 | (v & 0x3FF));
    return 2;
}

// Writes the UTF-8 form of the valid code point `codePoint` to `bytes`;
// returns the number of bytes.
int encodeUtf8(char *bytes, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        bytes[0] = char(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        bytes[0] = char(0xC0 | (codePoint >> 6));
        bytes[1] = char(0x80 | (codePoint & 0x3F));
        return 2;
    }
    // Surrogates are not filtered here and would come out as three bytes, so callers must have
    // replaced them. U+20AC gives E2 82 AC.
    if (codePoint < 0x10000) {
        bytes[0] = char(0xE0 | (codePoint >> 12));
        bytes[1] = char(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = char(0x80 | (codePoint & 0x3F));
        return 3;
    }
    bytes[0] = char(0xF0 | (codePoint >> 18));
    bytes[1] = char(0x80 | ((codePoint >> 12) & 0x3F));
    bytes[2] = char(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[3] = char(0x80 | (codePoint & 0x3F));
    return 4;
}

// The UTF-8 form of a decoded UTF-16 character (k_INVALID: `errorByte`,
// or nothing for 0); returns the number of bytes.
int encodeUtf8OrError(char *bytes, std::int32_t codePoint, char errorByte)
{
    if (codePoint == k_INVALID) {
        // The byte is stored even when it is 0; the returned count of 0 makes the caller ignore
        // it.
        bytes[0] = errorByte;
        return errorByte ? 1 : 0;
    }
    return encodeUtf8(bytes, std::uint32_t(codePoint));
}

// Converts [begin, end) into `buffer` of `capacity` units, character by
// character: `decode` reads one character (k_INVALID when invalid) and
// advances, `encode` writes its units and returns their number.  Rules,
// counts and result as for the buffer forms of CharConvertUtf16.
template <class IN, class OUT, class DECODE, class ENCODE>
int convertToBuffer(OUT         *buffer,
                    std::size_t  capacity,
                    const IN    *begin,
                    const IN    *end,
                    std::size_t *numUnitsWritten,
                    std::size_t *numUnitsRead,
                    DECODE       decode,
                    ENCODE       encode)
{
    std::size_t written = 0;
    std::size_t read    = 0;
    int         status  = 0;
    // Without room even for the NUL the buffer is left untouched, both counts are 0, and
    // truncation is reported even for empty input.
    if (capacity == 0) {
        status = CharConvertUtf16::k_OUTPUT_TRUNCATED;
    }
    else {
        const IN *p = begin;
        while (p < end) {
            // Decoding advances a copy, so a character that does not fit stays unread and `p`
            // still points at its start.
            const IN          *next      = p;
            const std::int32_t codePoint = decode(&next, end);
            OUT                units[4];
            const int          n = encode(units, codePoint);
            // The extra 1 reserves the NUL's place. With capacity 4, a three-byte character fits
            // at the start (0 + 3 + 1) but not after one byte (1 + 3 + 1). A character is written
            // whole or not at all, and one that encodes to nothing always fits.
            if (written + n + 1 > capacity) {
                status |= CharConvertUtf16::k_OUTPUT_TRUNCATED;
                break;
            }
            // Set only after the fit test, so an invalid character left unread is not reported.
            if (codePoint == k_INVALID) {
                status |= CharConvertUtf16::k_INVALID_INPUT;
            }
            std::memcpy(buffer + written, units, std::size_t(n) * sizeof(OUT));
            written += n;
            p = next;
        }
        // The fit test kept one unit free, so this store is within `capacity`; the written count
        // includes the NUL.
        buffer[written++] = 0;
        // Reaching the end counts the input's terminator as read too: all of "abc" gives 4, a stop
        // after "ab" gives 2.
        read = std::size_t(p - begin) + (p == end ? 1 : 0);
    }
    if (numUnitsWritten) {
        *numUnitsWritten = written;
    }
    if (numUnitsRead) {
        *numUnitsRead = read;
    }
    return status;
}

// The number of units that `convertToBuffer` writes for [p, end) with room
// for all of them, the terminating NUL included.
template <class IN, class OUT, class DECODE, class ENCODE>
std::size_t convertedLength(const IN *p,
                            const IN *end,
                            DECODE    decode,
                            ENCODE    encode)
{
    std::size_t count = 1;
    OUT         scratch[4];
    while (p < end) {
        // `decode` moves `p` forward, which is what ends the loop; the encoded units are thrown
        // away and only their number is kept.
        count += encode(scratch, decode(&p, end));
    }
    return count;
}

// Shared by the `std` and `pmr` overloads; replaces what `*result` held.
template <class STRING>
int utf8ToUtf16String(STRING *result, std::string_view utf8)
{
    // Sized exactly by the counting pass, so the conversion never
    // reallocates; then cut to the units written (the NUL not counted).
    result->resize(CharConvertUtf16::utf16BufferLength(utf8));
    std::size_t written;
    const int status = CharConvertUtf16::utf8ToUtf16(result->data(),
                                                     result->size(),
                                                     utf8,
                                                     &written);
    // `written` is at least 1, because the counted length includes the NUL, so the subtraction
    // cannot wrap.
    result->resize(written - 1);
    return status;
}

// Works as `utf8ToUtf16String` does. `errorByte` must reach both passes, since it affects the
// length: 'a', a lone surrogate and 'b' need 4 bytes with '?' but 3 with 0.
template <class STRING>
int utf16ToUtf8String(STRING *result, std::u16string_view utf16,
                      char errorByte)
{
    result->resize(CharConvertUtf16::utf8BufferLength(utf16, errorByte));
    std::size_t written;
    const int status = CharConvertUtf16::utf16ToUtf8(result->data(),
                                                     result->size(),
                                                     utf16,
                                                     &written,
                                                     nullptr,
                                                     errorByte);
    result->resize(written - 1);
    return status;
}

// Encodes each unit by itself and never joins surrogates: D83D DE00 becomes the six bytes ED A0 BD
// ED B8 80, not the four of U+1F600. `utf16` must end with a zero unit; existing contents of
// `*result` are kept.
template <class STRING>
void appendUnits(STRING *result, const char16_t *utf16, std::size_t *numUnits)
{
    // Staged through a local buffer that is flushed whenever fewer than 6
    // bytes remain, so the string grows in few steps.
    const std::size_t k_BUFFER_SIZE = 1024;
    char              buffer[k_BUFFER_SIZE];
    std::size_t       used  = 0;
    std::size_t       count = 0;
    for (; utf16[count]; ++count) {
        // Checked before writing; a unit needs at most 3 bytes, so it cannot overrun the buffer.
        if (k_BUFFER_SIZE - used < 6) {
            result->append(buffer, used);
            used = 0;
        }
        const std::uint32_t unit = utf16[count];
        if (unit < 0x80) {
            buffer[used++] = char(unit);
        }
        else if (unit < 0x800) {
            buffer[used++] = char(0xC0 | (unit >> 6));
            buffer[used++] = char(0x80 | (unit & 0x3F));
        }
        else {
            buffer[used++] = char(0xE0 | (unit >> 12));
            buffer[used++] = char(0x80 | ((unit >> 6) & 0x3F));
            buffer[used++] = char(0x80 | (unit & 0x3F));
        }
    }
    // Flushes what the loop left behind; the loop itself flushes only when space runs short.
    result->append(buffer, used);
    if (numUnits) {
        *numUnits = count + 1;
    }
}

// Bytes of the UTF-8 form of one UTF-32 value; '?' (one byte) for a value
// that has none.
std::size_t utf32Size(std::uint32_t value)
{
    if (value < 0x80) {
        return 1;
    }
    if (value < 0x800) {
        return 2;
    }
    // Has to come before the 0xFFFF test, whose range includes the surrogates and would count 3
    // bytes for a '?'.
    if (value >= 0xD800 && value <= 0xDFFF) {
        return 1;
    }
    if (value <= 0xFFFF) {
        return 3;
    }
    return value <= 0x10FFFF ? 4 : 1;
}

// Measures, then writes through a raw pointer, so `utf32Size` must agree with the write loop on
// every value. `utf32` must end with a zero value.
template <class STRING>
int utf32ToUtf8String(STRING *result, const char32_t *utf32)
{
    // Starts with one spare byte that the last resize cuts off: 'a', U+20AC and a surrogate
    // measure 1 + 1 + 3 + 1 = 6 and leave 5.
    std::size_t size = 1;
    for (const char32_t *p = utf32; *p; ++p) {
        size += utf32Size(*p);
    }
    result->resize(size);
    char *out    = result->data();
    int   status = 0;
    for (const char32_t *p = utf32; *p; ++p) {
        const std::uint32_t value = *p;
        // Keeps values that have no UTF-8 form away from `encodeUtf8`, which does not check for
        // them.
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            *out++  = '?';
            status |= CharConvertUtf16::k_INVALID_INPUT;
        }
        else {
            out += encodeUtf8(out, value);
        }
    }
    result->resize(std::size_t(out - result->data()));
    return status;
}

}  // close unnamed namespace

                            // ----------------
                            // UTF-8 to UTF-16
                            // ----------------

std::size_t CharConvertUtf16::utf16BufferLength(std::string_view utf8)
{
    // At least 1, for the NUL; passed as the capacity for the same input, it rules out truncation.
    return convertedLength<char, char16_t>(utf8.data(),
                                           utf8.data() + utf8.size(),
                                           &Utf8Util::decodeSequence,
                                           &encodeUtf16);
}

int CharConvertUtf16::utf8ToUtf16(char16_t         *buffer,
                                  std::size_t       capacity,
                                  std::string_view  utf8,
                                  std::size_t      *numUnitsWritten,
                                  std::size_t      *numBytesRead)
{
    return convertToBuffer(buffer, capacity, utf8.data(),
                           utf8.data() + utf8.size(), numUnitsWritten,
                           numBytesRead, &Utf8Util::decodeSequence,
                           &encodeUtf16);
}

int CharConvertUtf16::utf8ToUtf16(std::u16string *result,
                                  std::string_view utf8)
{
    return utf8ToUtf16String(result, utf8);
}

int CharConvertUtf16::utf8ToUtf16(std::pmr::u16string *result,
                                  std::string_view     utf8)
{
    return utf8ToUtf16String(result, utf8);
}

                            // ----------------
                            // UTF-16 to UTF-8
                            // ----------------

std::size_t CharConvertUtf16::utf8BufferLength(std::u16string_view utf16,
                                               char                errorByte)
{
    // The lambda binds `errorByte`, as the shared loop calls its encoder with only a buffer and a
    // code point. It must encode as the one in the buffer form of `utf16ToUtf8` does, or the
    // measured size would be wrong.
    return convertedLength<char16_t, char>(
        utf16.data(), utf16.data() + utf16.size(), &decodeUtf16,
        [errorByte](char *bytes, std::int32_t codePoint) {
            return encodeUtf8OrError(bytes, codePoint, errorByte);
        });
}

int CharConvertUtf16::utf16ToUtf8(char                *buffer,
                                  std::size_t          capacity,
                                  std::u16string_view  utf16,
                                  std::size_t         *numBytesWritten,
                                  std::size_t         *numUnitsRead,
                                  char                 errorByte)
{
    return convertToBuffer(
        buffer, capacity, utf16.data(), utf16.data() + utf16.size(),
        numBytesWritten, numUnitsRead, &decodeUtf16,
        [errorByte](char *bytes, std::int32_t codePoint) {
            return encodeUtf8OrError(bytes, codePoint, errorByte);
        });
}

int CharConvertUtf16::utf16ToUtf8(std::string         *result,
                                  std::u16string_view  utf16,
                                  char                 errorByte)
{
    return utf16ToUtf8String(result, utf16, errorByte);
}

int CharConvertUtf16::utf16ToUtf8(std::pmr::string    *result,
                                  std::u16string_view  utf16,
                                  char                 errorByte)
{
    return utf16ToUtf8String(result, utf16, errorByte);
}

void CharConvertUtf16::appendUtf16UnitsAsUtf8(std::string    *result,
                                              const char16_t *utf16,
                                              std::size_t    *numUnits)
{
    appendUnits(result, utf16, numUnits);
}

void CharConvertUtf16::appendUtf16UnitsAsUtf8(std::pmr::string *result,
                                              const char16_t   *utf16,
                                              std::size_t      *numUnits)
{
    appendUnits(result, utf16, numUnits);
}

                            // ----------------
                            // UTF-32 to UTF-8
                            // ----------------

int CharConvertUtf16::convertUtf32ToUtf8(std::string    *result,
                                         const char32_t *utf32)
{
    return utf32ToUtf8String(result, utf32);
}

int CharConvertUtf16::convertUtf32ToUtf8(std::pmr::string *result,
                                         const char32_t   *utf32)
{
    return utf32ToUtf8String(result, utf32);
}

}  // namespace kemb
