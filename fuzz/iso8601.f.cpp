// ISO 8601 text (kemt::Iso8601Util and kemt::Iso8601MillisecondUtil): every
// parser on fuzzed text, and the round trip of what parses.  A value read
// by a parser, generated again (with six fraction digits, and with the
// fuzzed configuration) and read back, is the same value; a value read by
// the millisecond parser round-trips through both utilities.
//
// Input: one byte of generation flags (`kemt::Iso8601Configuration`), then
// the text.

#include <fuzz_input.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_iso8601configuration.h>
#include <kemt_iso8601millisecondutil.h>
#include <kemt_iso8601util.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <cstdint>
#include <string>

namespace fuzz_iso8601 {

namespace {

using Util   = kemt::Iso8601Util;
using MsUtil = kemt::Iso8601MillisecondUtil;
using Config = kemt::Iso8601Configuration;

// Generates `value` with `generate` into a buffer of `maxLength`
// characters, checks the length, and reads it back with `parse`; returns
// the value read, which must exist.
template <class Value, class Generate, class Parse>
Value regenerate(const Value &value, int maxLength, Generate generate, Parse parse)
{
    char      buffer[64];
    const int length = generate(buffer, value);
    FUZZ_CHECK(length > 0 && length <= maxLength);
    Value again;
    FUZZ_CHECK(0 == parse(&again, buffer, length));
    return again;
}

// The round trips of one value type through `kemt::Iso8601Util`: exact with
// six fraction digits, and at least parseable with the fuzzed flags.
template <class Value, class Parse, class Generate>
void checkUtil(const std::string &text, Config fuzzed, Parse parse, Generate generate)
{
    Value value;
    if (0 != parse(&value, text.data(), int(text.size()))) {
        return;
    }
    Config exact(fuzzed);
    exact.setFractionalSecondPrecision(6);
    auto withExact = [&](char *buffer, const Value &v) { return generate(buffer, v, exact); };
    FUZZ_CHECK(value == regenerate(value, Util::k_MAX_STRLEN, withExact, parse));
    auto withFuzzed = [&](char *buffer, const Value &v) { return generate(buffer, v, fuzzed); };
    regenerate(value, Util::k_MAX_STRLEN, withFuzzed, parse);
}

// The round trips of one value type read by `kemt::Iso8601MillisecondUtil`:
// through its own generator, and through `kemt::Iso8601Util`'s.
template <class Value, class MsParse, class MsGenerate, class Parse, class Generate>
void checkMs(const std::string &text,
             bool               useZ,
             MsParse            msParse,
             MsGenerate         msGenerate,
             Parse              parse,
             Generate           generate)
{
    Value value;
    if (0 != msParse(&value, text.data(), int(text.size()))) {
        return;
    }
    auto withZ = [&](char *buffer, const Value &v) { return msGenerate(buffer, v, useZ); };
    FUZZ_CHECK(value == regenerate(value, MsUtil::k_MAX_STRLEN, withZ, msParse));
    FUZZ_CHECK(value == regenerate(value, MsUtil::k_MAX_STRLEN, withZ, parse));
    Config exact;
    exact.setFractionalSecondPrecision(6);
    auto withExact = [&](char *buffer, const Value &v) { return generate(buffer, v, exact); };
    FUZZ_CHECK(value == regenerate(value, Util::k_MAX_STRLEN, withExact, parse));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const Config      config(in.takeByte() & 0x3F);
    const bool        useZ = config.useZAbbreviationForUtc();
    const std::string text = in.takeRest();

    // Values without a zone: their generators take no flags.
    auto generateDate = [](char *b, const kemt::Date &v, const Config &) {
        return Util::generateDate(b, v);
    };
    checkUtil<kemt::Date>(text, config, Util::parseDate, generateDate);
    checkUtil<kemt::Time>(text, config, Util::parseTime, Util::generateTime);
    checkUtil<kemt::Datetime>(text, config, Util::parseDatetime, Util::generateDatetime);
    checkUtil<kemt::DateTz>(text, config, Util::parseDateTz, Util::generateDateTz);
    checkUtil<kemt::TimeTz>(text, config, Util::parseTimeTz, Util::generateTimeTz);
    checkUtil<kemt::DatetimeTz>(text, config, Util::parseDatetimeTz, Util::generateDatetimeTz);

    auto msDate = [](char *b, const kemt::Date &v, bool) { return MsUtil::generateDate(b, v); };
    auto msTime = [](char *b, const kemt::Time &v, bool) { return MsUtil::generateTime(b, v); };
    auto msDatetime = [](char *b, const kemt::Datetime &v, bool) {
        return MsUtil::generateDatetime(b, v);
    };
    checkMs<kemt::Date>(text, useZ, MsUtil::parseDate, msDate, Util::parseDate, generateDate);
    checkMs<kemt::Time>(text, useZ, MsUtil::parseTime, msTime, Util::parseTime, Util::generateTime);
    checkMs<kemt::Datetime>(text, useZ, MsUtil::parseDatetime, msDatetime, Util::parseDatetime,
                            Util::generateDatetime);
    checkMs<kemt::DateTz>(text, useZ, MsUtil::parseDateTz, MsUtil::generateDateTz,
                          Util::parseDateTz, Util::generateDateTz);
    checkMs<kemt::TimeTz>(text, useZ, MsUtil::parseTimeTz, MsUtil::generateTimeTz,
                          Util::parseTimeTz, Util::generateTimeTz);
    checkMs<kemt::DatetimeTz>(text, useZ, MsUtil::parseDatetimeTz, MsUtil::generateDatetimeTz,
                              Util::parseDatetimeTz, Util::generateDatetimeTz);
    return 0;
}

}  // namespace fuzz_iso8601
