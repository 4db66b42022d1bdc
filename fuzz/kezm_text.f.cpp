// The text readers of the aggregates (kezm_TextParser and the text-to-value
// conversions of kezm_AggregateRaw) on fuzzed text, the way scripts, files
// and codecs hand texts to aggregates.
//
// Checks: the boolean and 64-bit integer parsers agree with independent
// references on the first token; a text stored into an element of any
// scalar type either succeeds or fails with ERR_CONVERSION and leaves the
// null element null and unset; what an INT64 or BOOL element took reads
// back to the parsed value; a STRING element keeps the text; every reading
// conversion of the text (as numbers, dates, times) returns without harm.
//
// Input: one byte choosing the target type, then the text.

#include <fuzz_input.h>

#include <kezm_aggregateraw.h>
#include <kezm_errorattributes.h>
#include <kezm_textparser.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_list.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_kezm_text {

namespace {

typedef konm_ElemType T;

const int k_SCALARS[] = {T::CHAR,     T::SHORT,  T::INT,        T::INT64,
                         T::FLOAT,    T::DOUBLE, T::STRING,     T::DATETIME,
                         T::DATE,     T::TIME,   T::BOOL,       T::DATETIMETZ,
                         T::DATETZ,   T::TIMETZ, T::DECIMAL64};

std::string_view firstToken(const std::string &text)
{
    std::size_t begin = 0;
    while (begin < text.size() && kezm_TextParser::isSpace(text[begin])) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < text.size() && !kezm_TextParser::isSpace(text[end])) {
        ++end;
    }
    return std::string_view(text).substr(begin, end - begin);
}

bool equalsIgnoringCase(std::string_view token, std::string_view word)
{
    if (token.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if ('A' <= c && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

void checkParsers(const std::string &text)
{
    const std::string_view token = firstToken(text);

    bool      flag = false;
    const int boolRc = kezm_TextParser::parseValue(&flag, text.c_str());
    if (text.empty()) {
        FUZZ_CHECK(0 == boolRc && !flag);
    }
    else {
        const bool isTrue  = token == "1" || equalsIgnoringCase(token, "true");
        const bool isFalse =
            token == "0" || equalsIgnoringCase(token, "false");
        FUZZ_CHECK((0 == boolRc) == (isTrue || isFalse));
        FUZZ_CHECK(0 != boolRc || flag == isTrue);
    }

    std::int64_t value = 17;
    const int    intRc = kezm_TextParser::parseValue(&value, text.c_str());
    if (!text.empty()) {
        std::string_view digits = token;
        if (!digits.empty() && digits[0] == '+') {
            digits.remove_prefix(1);
            if (!digits.empty() && digits[0] == '-') {
                digits = "x";   // "+-1" is not a number
            }
        }
        std::int64_t reference = 0;
        const auto   result    = std::from_chars(
            digits.data(), digits.data() + digits.size(), reference);
        const bool referenceOk = !digits.empty() && result.ec == std::errc()
                              && result.ptr == digits.data() + digits.size();
        FUZZ_CHECK((0 == intRc) == referenceOk);
        FUZZ_CHECK(0 != intRc || value == reference);
    }
}

void checkStore(int type, const std::string &text)
{
    konm_List list;
    list.appendNullElement(konm_Descriptor::forType(type));
    int               nullness = 0;
    kezm_AggregateRaw raw(T::LIST, nullptr, nullptr, &list, &nullness);
    kezm_ErrorAttributes error;
    FUZZ_CHECK(0 == raw.enterFieldByIndex(&error, 0));
    FUZZ_CHECK(raw.isNull());

    const int rc = raw.storeValue(&error, std::string_view(text));
    FUZZ_CHECK(rc == 0 || rc == kezm_AggregateErrorCode::ERR_CONVERSION);
    if (rc) {
        FUZZ_CHECK(raw.isNull());
        FUZZ_CHECK(konm_Descriptor::forType(type)->isUnset(raw.data()));
        FUZZ_CHECK(!error.description().empty());
        return;
    }
    FUZZ_CHECK(!raw.isNull());
    const std::string stored(text.c_str());   // up to the first NUL
    if (type == T::STRING) {
        FUZZ_CHECK(raw.asString() == text);   // all of it, NULs included
    }
    if (type == T::INT64 && !stored.empty()) {
        std::int64_t expected = 0;
        FUZZ_CHECK(0 == kezm_TextParser::parseValue(&expected,
                                                    stored.c_str()));
        FUZZ_CHECK(raw.asInt64() == expected);
    }
    if (type == T::BOOL && !stored.empty()) {
        bool expected = false;
        FUZZ_CHECK(0 == kezm_TextParser::parseValue(&expected,
                                                    stored.c_str()));
        FUZZ_CHECK(raw.asBool() == expected);
    }
    // The text form of what was stored never fails.
    (void)raw.asString();
}

void readEverything(const std::string &text)
{
    konm_List              list;
    const std::pmr::string value(text.c_str());
    list.appendElement(&value, konm_Descriptor::forType(T::STRING));
    int               nullness = 0;
    kezm_AggregateRaw raw(T::LIST, nullptr, nullptr, &list, &nullness);
    kezm_ErrorAttributes error;
    FUZZ_CHECK(0 == raw.enterFieldByIndex(&error, 0));
    (void)raw.asBool();
    (void)raw.asShort();
    (void)raw.asInt();
    (void)raw.asInt64();
    (void)raw.asFloat();
    (void)raw.asDouble();
    (void)raw.asDate();
    (void)raw.asDateTz();
    (void)raw.asTime();
    (void)raw.asTimeTz();
    (void)raw.asDatetime();
    (void)raw.asDatetimeTz();
    FUZZ_CHECK(raw.asString() == std::string_view(value));
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput         in(data, size);
    const int         type = k_SCALARS[in.takeByte() % 15];
    const std::string text = in.takeRest();
    const std::string terminated(text.c_str());
    checkParsers(terminated);
    checkStore(type, text);
    readEverything(text);
    return 0;
}

}  // namespace fuzz_kezm_text
