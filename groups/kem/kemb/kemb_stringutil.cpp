/*
 * Compares, searches, trims and lower-cases byte strings without using the locale. Case is folded
 * through two 256-entry tables built at compile time, which change ASCII letters and leave other
 * bytes alone. The comparisons with known lengths meet in compareRanges, while two functions walk
 * C strings directly to avoid measuring them first. Search results point into the caller's text,
 * and trimming either rewrites the buffer or just moves the caller's pointers.
 */
#include <kemb_stringutil.h>

#include <kemb_parseutil.h>

#include <array>
#include <cstring>

namespace kemb {
namespace {

typedef std::array<unsigned char, 256> CaseTable;

constexpr CaseTable makeTable(unsigned char first, unsigned char last,
                              int shift)
{
    CaseTable table{};
    for (int i = 0; i < 256; ++i) {
        // For the lower-case table 'A' (65) becomes 65 + 32 = 97, while '[' (91), just past 'Z',
        // maps to itself.
        table[i] = static_cast<unsigned char>(
                                 i >= first && i <= last ? i + shift : i);
    }
    return table;
}

constexpr CaseTable k_LOWER = makeTable('A', 'Z', 'a' - 'A');
constexpr CaseTable k_UPPER = makeTable('a', 'z', 'A' - 'a');

unsigned char at(const char *text, std::size_t index)
{
    // Where char is signed, a byte such as 0xE9 would be negative and index before the table; the
    // cast makes it 233.
    return static_cast<unsigned char>(text[index]);
}

// Returns exactly -1, 0 or 1, from the first folded bytes that differ. The ranges need no
// terminator and may contain NULs.
int compareRanges(const CaseTable &table,
                  const char      *lhs,
                  std::size_t      lhsLength,
                  const char      *rhs,
                  std::size_t      rhsLength)
{
    const std::size_t common = lhsLength < rhsLength ? lhsLength : rhsLength;
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char a = table[at(lhs, i)];
        const unsigned char b = table[at(rhs, i)];
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    // With an equal common part the shorter range is smaller: "ab" against "ABC" gives -1.
    return lhsLength < rhsLength ? -1 : lhsLength > rhsLength ? 1 : 0;
}

bool isSpace(char c)
{
    // '\t' to '\r' are the codes 9 to 13: tab, line feed, vertical tab, form feed and carriage
    // return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // close unnamed namespace

bool StringUtil::areEqualCaseless(const char *lhs, const char *rhs)
{
    return lowerCaseCmpCString(lhs, rhs) == 0;
}

bool StringUtil::areEqualCaseless(const char  *lhs,
                                  const char  *rhs,
                                  std::size_t  rhsLength)
{
    // Walk the C string only as far as the range, so that a long C string
    // is not measured in full.
    for (std::size_t i = 0; i < rhsLength; ++i) {
        // The NUL test has to come first: if the range itself held a NUL, the bytes would match
        // and the walk would run past the end of lhs.
        if (!lhs[i] || k_LOWER[at(lhs, i)] != k_LOWER[at(rhs, i)]) {
            return false;
        }
    }
    // Rejects a longer C string: "GETX" against the 3 bytes "get" passes the loop but has 'X'
    // here.
    return lhs[rhsLength] == 0;
}

bool StringUtil::areEqualCaseless(const char  *lhs,
                                  std::size_t  lhsLength,
                                  const char  *rhs,
                                  std::size_t  rhsLength)
{
    // Unequal lengths settle the answer without reading a byte.
    return lhsLength == rhsLength
        && compareRanges(k_LOWER, lhs, lhsLength, rhs, rhsLength) == 0;
}

bool StringUtil::areEqualCaseless(std::string_view lhs, std::string_view rhs)
{
    return areEqualCaseless(lhs.data(), lhs.size(), rhs.data(), rhs.size());
}

int StringUtil::lowerCaseCmp(const char  *lhs,
                             std::size_t  lhsLength,
                             const char  *rhs,
                             std::size_t  rhsLength)
{
    return compareRanges(k_LOWER, lhs, lhsLength, rhs, rhsLength);
}

int StringUtil::lowerCaseCmp(const char  *lhs,
                             const char  *rhs,
                             std::size_t  rhsLength)
{
    // strlen requires lhs to be non-null and terminated; rhs needs neither terminator nor absence
    // of NULs.
    return compareRanges(k_LOWER, lhs, std::strlen(lhs), rhs, rhsLength);
}

int StringUtil::lowerCaseCmpCString(const char *lhs, const char *rhs)
{
    for (std::size_t i = 0;; ++i) {
        const unsigned char a = k_LOWER[at(lhs, i)];
        const unsigned char b = k_LOWER[at(rhs, i)];
        if (a != b) {
            return a < b ? -1 : 1;   // a NUL (the shorter) is the smaller
        }
        // The folded bytes are equal here, and NUL is the one byte that folds to 0, so both
        // strings end together.
        if (!a) {
            return 0;
        }
    }
}

// The order can differ from lowerCaseCmp for characters between the two alphabets: '_' (95) is
// below 'a' (97) but above 'A' (65).
int StringUtil::upperCaseCmp(const char  *lhs,
                             std::size_t  lhsLength,
                             const char  *rhs,
                             std::size_t  rhsLength)
{
    return compareRanges(k_UPPER, lhs, lhsLength, rhs, rhsLength);
}

int StringUtil::upperCaseCmp(const char  *lhs,
                             const char  *rhs,
                             std::size_t  rhsLength)
{
    return compareRanges(k_UPPER, lhs, std::strlen(lhs), rhs, rhsLength);
}

int StringUtil::lowerCaseCompare(std::string_view lhs, std::string_view rhs)
{
    return compareRanges(k_LOWER, lhs.data(), lhs.size(), rhs.data(),
                         rhs.size());
}

const char *StringUtil::strstr(std::string_view text, std::string_view needle)
{
    // An empty needle is found at position 0, so the result is the start of the text.
    const std::size_t position = text.find(needle);
    return position == std::string_view::npos ? nullptr
                                              : text.data() + position;
}

const char *StringUtil::strstrCaseless(std::string_view text,
                                       std::string_view needle)
{
    if (needle.empty()) {
        return text.data();
    }
    // Without this test the unsigned subtraction below would wrap round to a huge last start.
    if (needle.size() > text.size()) {
        return nullptr;
    }
    // The last start at which the needle still fits: 5 bytes of text and a needle of 3 give 2, so
    // starts 0, 1 and 2 are tried.
    const std::size_t last = text.size() - needle.size();
    for (std::size_t start = 0; start <= last; ++start) {
        if (compareRanges(k_LOWER, text.data() + start, needle.size(),
                          needle.data(), needle.size()) == 0) {
            return text.data() + start;
        }
    }
    return nullptr;
}

// Works in place up to the NUL. No other byte folds to NUL, so the length stays the same.
void StringUtil::toLower(char *text)
{
    for (; *text; ++text) {
        *text = static_cast<char>(k_LOWER[static_cast<unsigned char>(*text)]);
    }
}

void StringUtil::trim(char *text)
{
    const char *begin = text;
    // Needs no length check, as the terminating NUL is not a space. Text of blanks alone stops
    // there, with length 0.
    while (isSpace(*begin)) {
        ++begin;
    }
    std::size_t length = std::strlen(begin);
    while (length && isSpace(begin[length - 1])) {
        --length;
    }
    // Source and target may overlap, which memcpy does not allow. For "  ab " the 2 bytes at
    // offset 2 move to the front, and the NUL goes to index 2.
    std::memmove(text, begin, length);
    text[length] = 0;
}

// Moves the two pointers inward and writes nothing to the text. A range of blanks alone ends up
// empty, with begin equal to end.
void StringUtil::trim(const char *&begin, const char *&end)
{
    while (begin < end && isSpace(*begin)) {
        ++begin;
    }
    while (end > begin && isSpace(end[-1])) {
        --end;
    }
}

void StringUtil::trim(char *&begin, char *&end)
{
    // A char * cannot bind to a const char *& parameter, so const copies are trimmed by the
    // overload above and the movement is carried back as distances, without a const_cast.
    const char *b = begin;
    const char *e = end;
    trim(b, e);
    begin += b - begin;
    end   -= end - e;
}

void StringUtil::translateEscapes(std::pmr::string *text)
{
    ParseUtil::unescapeInPlace(text);
}

}  // namespace kemb
