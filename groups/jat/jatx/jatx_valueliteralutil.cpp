/*
 * Reads a literal token by its kind: a switch strips the one-letter suffix where the kind has one
 * and hands the rest to a reader for that type. The integer readers share one 64-bit parser and
 * differ in the range they accept and the type they produce. Failures come back as error values,
 * so the caller receives a value in every case. Whatever needs memory is made with the allocator
 * of the receiving `ManagedDatum`, which then takes it over.
 */
#include <jatx_valueliteralutil.h>

#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemb_numericparseutil.h>
#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimalutil.h>

#include <cstdlib>
#include <memory_resource>
#include <string>

namespace jatx {
namespace {

using kemd::Datum;

// Malformed text and an integer out of range give this same error.
Datum badNumber()
{
    return ValueUtil::makeError(Value::e_BADNUM);
}

// Reads all of `text` as a decimal integer within 64 bits.
bool parseInteger64(std::string_view text, int base, std::int64_t *value,
                    kyrma::Allocator *allocator)
{
    // The parser reads up to a zero byte, which a view into the source text does not have, so the
    // digits are copied first.
    const ValueUtil::CString digits(text, allocator);
    const char              *end = nullptr;
    // The end check rejects trailing characters: for "12a" parsing stops at the 'a'. It comes
    // after the call because `end` is set there.
    return !text.empty()
           && 0 == kemb::NumericParseUtil::parseInt64(&end, value,
                                                      digits.c_str(), base)
           && end == digits.c_str() + digits.length();
}

Datum realValue(std::string_view text, kyrma::Allocator *allocator)
{
    const ValueUtil::CString digits(text, allocator);
    char                    *end = nullptr;
    // Overflow is no error: 1e400 is an infinity.
    const double value = std::strtod(digits.c_str(), &end);
    // Empty text needs its own test: `strtod` then leaves `end` at the start, which is also the
    // end of the empty copy, and the second test alone would accept it as 0.
    if (text.empty() || end != digits.c_str() + digits.length()) {
        return badNumber();
    }
    return Datum::createDouble(value);
}

Datum integerValue(std::string_view text, kyrma::Allocator *allocator)
{
    std::int64_t value;
    if (!parseInteger64(text, 10, &value, allocator)) {
        return badNumber();
    }
    // A DOUBLE when the double holds the integer exactly.  Doubles from
    // 2^63 up are past every int64 and must not be converted back.
    const double asDouble = double(value);
    // 9223372036854775807 rounds up to 2^63 and fails the first test, so the cast is not
    // evaluated. 9007199254740993 passes it but comes back as 9007199254740992, so it too stays an
    // INTEGER64.
    if (asDouble < 9223372036854775808.0 && std::int64_t(asDouble) == value) {
        return Datum::createDouble(asDouble);
    }
    return Datum::createInteger64(value, allocator);
}

Datum hexadecimalValue(std::string_view text, kyrma::Allocator *allocator)
{
    std::int64_t value;
    // Drops the two-character prefix, which the token must have. A bare "0x" leaves empty text and
    // so a bad number.
    if (!parseInteger64(text.substr(2), 16, &value, allocator)) {
        return badNumber();
    }
    // The digits are read as a 64-bit number, not as a 32-bit pattern: 0x80000000 is 2147483648,
    // past INT32_MAX, and becomes an INTEGER64 rather than a negative INTEGER.
    if (value >= INT32_MIN && value <= INT32_MAX) {
        return Datum::createInteger(int(value));
    }
    return Datum::createInteger64(value, allocator);
}

Datum decimalValue(std::string_view text, kyrma::Allocator *allocator)
{
    kemdfp::Decimal64 value;
    if (0 != kemdfp::DecimalUtil::parseDecimal64(&value, text)) {
        return badNumber();
    }
    return Datum::createDecimal64(value, allocator);
}

Datum integer32Value(std::string_view text, kyrma::Allocator *allocator)
{
    std::int64_t value;
    // `value` is set only when parsing succeeds, so the range tests must follow it.
    if (!parseInteger64(text, 10, &value, allocator) || value < INT32_MIN
        || value > INT32_MAX) {
        return badNumber();
    }
    return Datum::createInteger(int(value));
}

Datum integer64Value(std::string_view text, kyrma::Allocator *allocator)
{
    std::int64_t value;
    if (!parseInteger64(text, 10, &value, allocator)) {
        return badNumber();
    }
    return Datum::createInteger64(value, allocator);
}

Datum stringValue(std::string_view token, kyrma::Allocator *allocator)
{
    // Needs at least two characters, or the length would wrap around; `literalValue` checks this
    // before calling.
    const std::string_view content = token.substr(1, token.size() - 2);
    if (content.find('\\') == std::string_view::npos) {
        return Datum::copyString(content, allocator);
    }
    // Escapes are replaced in place, so this path works on a scratch string and copies the
    // outcome. Text without a backslash skips that and is copied once.
    std::pmr::string text(content, allocator);
    kemb::StringUtil::translateEscapes(&text);
    return Datum::copyString(text, allocator);
}

Datum literalValue(const Token &token, kyrma::Allocator *allocator)
{
    const std::string_view text = token.text();
    switch (token.kind) {
      case TokenKind::e_NAME:
        if (!text.empty() && (text[0] == 'N' || text[0] == 'n')) {
            return Datum::createNull();
        }
        return Datum::createBoolean(!text.empty()
                                    && (text[0] == 'T' || text[0] == 't'));
      case TokenKind::e_REAL:
        return realValue(text, allocator);
      case TokenKind::e_INTEGER:
        return integerValue(text, allocator);
      case TokenKind::e_HEXADECIMAL:
        return hexadecimalValue(text, allocator);
      case TokenKind::e_DECIMAL:
        // For a token that is only a suffix, such as "L" in the INTEGER64 case, this leaves empty
        // text, which the readers report as a bad number.
        return decimalValue(text.substr(0, text.size() - 1), allocator);
      case TokenKind::e_INTEGER32:
        return integer32Value(text.substr(0, text.size() - 1), allocator);
      case TokenKind::e_INTEGER64:
        return integer64Value(text.substr(0, text.size() - 1), allocator);
      case TokenKind::e_STRING:
        if (text.size() < 2) {
            return ValueUtil::makeError(Value::e_SYNTAX);
        }
        return stringValue(text, allocator);
      case TokenKind::e_RAW_STRING:
        // No quotes are cut off here: the token's text is already the bare content.
        return Datum::copyString(text, allocator);
      default:
        return ValueUtil::makeError(Value::e_SYNTAX);
    }
}

}  // close unnamed namespace

void ValueLiteralUtil::toDatum(const Token &token, kemd::ManagedDatum *out)
{
    // The value is made with the allocator of `out` because `adopt` passes ownership to `out`,
    // which later frees it with that same allocator.
    out->adopt(literalValue(token, out->allocator()));
}

}  // namespace jatx
