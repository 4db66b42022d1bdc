// UTF-8 validation (kemb::Utf8Util) and UTF-8/UTF-16/UTF-32 conversion
// (kemb::CharConvertUtf16) on fuzzed bytes, read as UTF-8, as UTF-16 units
// and as UTF-32 code points.  The validators agree with each other and with
// the converters; valid text round-trips exactly; whatever is converted
// comes out valid (each invalid sequence replaced); the buffer forms write
// within their capacity, NUL-terminated, a prefix of the full conversion,
// and report the counts of it.
//
// Input: a byte choosing a buffer capacity, one choosing the error byte,
// then the text.

#include <fuzz_input.h>

#include <kemb_charconvertutf16.h>
#include <kemb_utf8util.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace fuzz_utf {

namespace {

using Convert = kemb::CharConvertUtf16;
using kemb::Utf8Util;

// The number of code points of `utf16` when every surrogate is paired.
std::size_t codePoints(std::u16string_view utf16)
{
    std::size_t count = 0;
    for (char16_t unit : utf16) {
        count += !(unit >= 0xDC00 && unit <= 0xDFFF);
    }
    return count;
}

void checkUtf8Validation(std::string_view text)
{
    const char          *invalid = nullptr;
    const std::ptrdiff_t count   = Utf8Util::numCharactersIfValid(&invalid, text);
    const bool           valid   = Utf8Util::isValid(text);
    FUZZ_CHECK(valid == (count >= 0));

    // Sequence by sequence: the same verdict, count and first failure.
    const char    *position     = text.data();
    const char    *end          = text.data() + text.size();
    const char    *firstInvalid = nullptr;
    std::ptrdiff_t decoded      = 0;
    while (position < end) {
        const char        *start = position;
        const std::int32_t code  = Utf8Util::decodeSequence(&position, end);
        FUZZ_CHECK(position > start && position <= end && position - start <= 5);
        if (Utf8Util::k_INVALID == code) {
            firstInvalid = firstInvalid ? firstInvalid : start;
        }
        else {
            FUZZ_CHECK(code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF));
            FUZZ_CHECK(position - start == (code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4));
        }
        ++decoded;
    }
    if (valid) {
        FUZZ_CHECK(!firstInvalid && decoded == count);
    }
    else {
        FUZZ_CHECK(firstInvalid && firstInvalid == invalid);
    }
    const std::size_t raw = Utf8Util::numCharactersRaw(text);
    FUZZ_CHECK(raw <= text.size() && (text.empty() || raw > 0));
}

void checkUtf8ToUtf16(std::string_view text, std::size_t capacity)
{
    std::u16string wide;
    const int      rc    = Convert::utf8ToUtf16(&wide, text);
    const bool     valid = Utf8Util::isValid(text);
    FUZZ_CHECK(rc == (valid ? 0 : int(Convert::k_INVALID_INPUT)));
    FUZZ_CHECK(Convert::utf16BufferLength(text) == wide.size() + 1);

    std::string back;
    FUZZ_CHECK(0 == Convert::utf16ToUtf8(&back, wide));
    FUZZ_CHECK(Utf8Util::isValid(back));
    if (valid) {
        FUZZ_CHECK(back == text);
        FUZZ_CHECK(std::ptrdiff_t(codePoints(wide)) == Utf8Util::numCharactersIfValid(nullptr, text));
    }

    // The buffer form, into exactly `capacity` units.
    std::unique_ptr<char16_t[]> buffer(new char16_t[capacity]);
    std::size_t                 written = 99999, read = 99999;
    const int bufferRc = Convert::utf8ToUtf16(buffer.get(), capacity, text, &written, &read);
    FUZZ_CHECK(written <= capacity);
    if (0 == capacity) {
        FUZZ_CHECK(Convert::k_OUTPUT_TRUNCATED == bufferRc && 0 == written && 0 == read);
        return;
    }
    FUZZ_CHECK(written >= 1 && 0 == buffer[written - 1]);
    FUZZ_CHECK(0 == wide.compare(0, written - 1, buffer.get(), written - 1));
    if (bufferRc & Convert::k_OUTPUT_TRUNCATED) {
        FUZZ_CHECK(written - 1 < wide.size() && read <= text.size());
    }
    else {
        FUZZ_CHECK(written == wide.size() + 1 && read == text.size() + 1);
        FUZZ_CHECK(bufferRc == rc);
    }
}

void checkUtf16ToUtf8(std::u16string_view wide, std::size_t capacity, char errorByte)
{
    std::string narrow;
    const int   rc = Convert::utf16ToUtf8(&narrow, wide, errorByte);
    FUZZ_CHECK(0 == rc || Convert::k_INVALID_INPUT == rc);
    FUZZ_CHECK(Convert::utf8BufferLength(wide, errorByte) == narrow.size() + 1);
    if (!(errorByte & 0x80)) {
        FUZZ_CHECK(Utf8Util::isValid(narrow));
    }
    if (0 == rc) {
        std::u16string back;
        FUZZ_CHECK(0 == Convert::utf8ToUtf16(&back, narrow));
        FUZZ_CHECK(back == wide);
    }

    std::unique_ptr<char[]> buffer(new char[capacity]);
    std::size_t             written = 99999, read = 99999;
    const int bufferRc = Convert::utf16ToUtf8(buffer.get(), capacity, wide, &written, &read, errorByte);
    FUZZ_CHECK(written <= capacity);
    if (0 == capacity) {
        FUZZ_CHECK(Convert::k_OUTPUT_TRUNCATED == bufferRc && 0 == written && 0 == read);
        return;
    }
    FUZZ_CHECK(written >= 1 && 0 == buffer[written - 1]);
    FUZZ_CHECK(0 == narrow.compare(0, written - 1, buffer.get(), written - 1));
    if (bufferRc & Convert::k_OUTPUT_TRUNCATED) {
        FUZZ_CHECK(written - 1 < narrow.size() && read <= wide.size());
    }
    else {
        FUZZ_CHECK(written == narrow.size() + 1 && read == wide.size() + 1);
        FUZZ_CHECK(bufferRc == rc);
    }
}

void checkUnitByUnit(const std::u16string &wide)
{
    const std::u16string terminated(wide.c_str());   // up to the first 0
    std::string          narrow("x");
    std::size_t          units = 0;
    Convert::appendUtf16UnitsAsUtf8(&narrow, terminated.c_str(), &units);
    FUZZ_CHECK(units == terminated.size() + 1);
    std::size_t expected = 1;
    for (char16_t unit : terminated) {
        expected += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
    FUZZ_CHECK(narrow.size() == expected && 'x' == narrow[0]);
}

void checkUtf32(const std::string &bytes)
{
    std::u32string points;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        char32_t point;
        std::memcpy(&point, bytes.data() + i, 4);
        point &= 0x1FFFFF;   // beyond 0x10FFFF, but not by much
        if (0 == point) {
            break;
        }
        points.push_back(point);
    }
    std::string narrow;
    const int   rc = Convert::convertUtf32ToUtf8(&narrow, points.c_str());
    FUZZ_CHECK(Utf8Util::isValid(narrow));
    FUZZ_CHECK(Utf8Util::numCharactersIfValid(nullptr, narrow) == std::ptrdiff_t(points.size()));
    bool allValid = true;
    for (char32_t point : points) {
        allValid = allValid && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
    }
    FUZZ_CHECK(rc == (allValid ? 0 : int(Convert::k_INVALID_INPUT)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const int         capacityChoice = in.takeByte();
    const char        errorByte      = char(in.takeByte() & 0x7F);
    const std::string text           = in.takeRest();

    // A capacity around the size of the result, so that truncation lands
    // anywhere in it.
    const std::size_t capacity = capacityChoice % (text.size() + 3);
    checkUtf8Validation(text);
    checkUtf8ToUtf16(text, capacity);

    std::u16string wide(text.size() / 2, u'\0');
    std::memcpy(wide.data(), text.data(), wide.size() * 2);
    checkUtf16ToUtf8(wide, capacity * 2, errorByte);
    checkUnitByUnit(wide);
    checkUtf32(text);
    return 0;
}

}  // namespace fuzz_utf
