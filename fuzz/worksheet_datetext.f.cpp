// The worksheet's readers of script-given date texts and format names, on
// random bytes: "datevalue" and "datetimevalue" (`ryhzx::DateTextUtil`),
// and `ryhf::DateTimeFormatUtil::parseFormat` with the two renderers and
// the formatting function variables that use it.  Checks:
// - a handler answers 0 with a valid date or datetime, or -1 with its
//   error; a date or datetime read, written again as text, reads back the
//   same;
// - a parsed format list holds only the 45 kinds, one per name; it renders
//   a datetime exactly when it holds no interval format and an interval
//   exactly when it holds only interval formats, and no format writes more
//   than a short line;
// - the formatting variables answer a string or an error datum of code 1
//   or 4, never anything else;
// - nothing leaks.
//
// Input: a byte choosing the reader, for the formats a datetime and an
// interval (raw bits, clamped into range), then the text.

#include <fuzz_input.h>

#include <ryhf_datetimeformatutil.h>
#include <ryhf_formatfunctions.h>

#include <ryhqiv_functionvariable.h>
#include <rywqiv_namespace.h>

#include <ryhzx_datetextfunctions.h>
#include <ryhzx_value.h>

#include <ryhzx_runtime.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_dateutil.h>

#include <kyrma_testallocator.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz_worksheet_datetext {

namespace {

const std::int64_t k_US_PER_DAY = 86400000000LL;

// Calls `handler` on `text`; checks the outcome's shape and returns it.
int callHandler(ryhzx::Prim        handler,
                const std::string &text,
                ryhzx::Value      *result,
                ryhzx::Runtime    *runtime,
                kyrma::Allocator  *allocator)
{
    ryhzx::Value argument;
    argument.setText(runtime->createString(text.data(), text.size()));
    const int rc = handler(result, "f", true, &argument, 1, runtime, allocator);
    FUZZ_CHECK(rc == 0 || rc == -1);
    FUZZ_CHECK((rc != 0) == result->isError());
    return rc;
}

void checkDateValue(const std::string &text)
{
    kyrma::TestAllocator allocator;
    {
        ryhzx::Runtime runtime(&allocator);
        ryhzx::Value    result;
        if (0 != callHandler(ryhzx::DateTextFunctions::dateValue, text,
                             &result, &runtime, &allocator)) {
            return;
        }
        FUZZ_CHECK(result.kind() == ryhzx::Value::e_DATE);
        int year, month, day;
        result.date().getYearMonthDay(&year, &month, &day);
        // Written back: year first from 1900, else month first (a year of
        // at least 100 is kept as it is).
        char buffer[64];
        if (year >= 1900) {
            std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", year, month,
                          day);
        }
        else {
            std::snprintf(buffer, sizeof buffer, "%d/%d/%d", month, day, year);
        }
        if (year >= 100) {
            ryhzx::Value again;
            FUZZ_CHECK(0 == callHandler(ryhzx::DateTextFunctions::dateValue,
                                        buffer, &again, &runtime, &allocator));
            FUZZ_CHECK(again.date() == result.date());
        }
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
}

void checkDatetimeValue(const std::string &text)
{
    kyrma::TestAllocator allocator;
    {
        ryhzx::Runtime runtime(&allocator);
        ryhzx::Value    result;
        if (0 != callHandler(ryhzx::DateTextFunctions::datetimeValue, text,
                             &result, &runtime, &allocator)) {
            return;
        }
        FUZZ_CHECK(result.kind() == ryhzx::Value::e_DATETIME);
        const kemt::Datetime when = result.datetime();
        FUZZ_CHECK(when.microsecond() == 0);
        if (when.year() >= 1900) {
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "%d-%d-%dT%d:%d:%d.%d",
                          when.year(), when.month(), when.day(), when.hour(),
                          when.minute(), when.second(), when.millisecond());
            ryhzx::Value again;
            FUZZ_CHECK(0 == callHandler(ryhzx::DateTextFunctions::datetimeValue,
                                        buffer, &again, &runtime, &allocator));
            FUZZ_CHECK(again.datetime() == when);
        }
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
}

void checkFormats(const std::string           &text,
                  const kemt::Datetime         &when,
                  const kemt::DatetimeInterval &interval)
{
    kyrma::TestAllocator allocator;
    {
        ryhf::FormatList list(&allocator);
        if (0 != ryhf::DateTimeFormatUtil::parseFormat(text, &list)) {
            return;
        }
        std::size_t names = 1;
        for (char c : text) {
            names += c == '|';
        }
        FUZZ_CHECK(list.size() <= names);
        bool anyInterval = false, allInterval = true;
        for (const ryhf::FormatToken &token : list) {
            FUZZ_CHECK(token.kind < ryhf::DateTimeFormatUtil::k_NUM_FORMATS);
            const bool isInterval = ryhf::DateTimeFormatUtil::group(token.kind)
                                    == ryhf::DateTimeFormatUtil::e_INTERVAL;
            anyInterval |= isInterval;
            allInterval &= isInterval;
        }
        std::pmr::string out(&allocator);
        const int rc = ryhf::DateTimeFormatUtil::formatDatetime(&out, when, list);
        FUZZ_CHECK((rc == 0) == !anyInterval);
        if (rc == 0) {
            FUZZ_CHECK(out.size() <= list.size() * 64);
        }
        out.clear();
        const int irc =
            ryhf::DateTimeFormatUtil::formatInterval(&out, interval, list);
        FUZZ_CHECK((irc == 0) == allInterval);
        if (irc == 0) {
            FUZZ_CHECK(out.size() <= list.size() * 96);
        }
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
}

bool refuseNumbers(char *, const char *, double *, int)
{
    return false;
}

void checkVariables(const std::string           &text,
                    const kemt::Datetime         &when,
                    const kemt::DatetimeInterval &interval)
{
    kyrma::TestAllocator allocator;
    {
        rywqiv::Namespace registry(kyrma::ManagedPtr<rywqiv::Namespace::Policy>(),
                                   &allocator);
        const rywqiv::Namespace::Id id = registry.rootId();
        ryhf::FormatFunctions formats(&registry, &id, &refuseNumbers);
        kemd::ManagedDatum values[4] = {
            kemd::ManagedDatum(&allocator), kemd::ManagedDatum(&allocator),
            kemd::ManagedDatum(&allocator), kemd::ManagedDatum(&allocator)};
        values[0].adopt(kemd::Datum::createDatetime(when, &allocator));
        values[1].adopt(kemd::Datum::createDate(when.date()));
        values[2].adopt(kemd::Datum::createDatetimeInterval(interval, &allocator));
        values[3].adopt(kemd::Datum::createTime(when.time()));
        kemd::ManagedDatum format(&allocator);
        format.adopt(kemd::Datum::copyString(text, &allocator));
        for (const char *name : {"dateformat", "timeformat", "datetimeformat"}) {
            auto *variable = dynamic_cast<ryhqiv::FunctionVariable *>(
                registry.lookupVariable(id, {}, name));
            FUZZ_CHECK(variable);
            for (const kemd::ManagedDatum &value : values) {
                const kemd::Datum  args[2] = {value.datum(), format.datum()};
                kemd::ManagedDatum result(&allocator);
                const bool ok = variable->evaluate(&result, args, 2);
                const int  type = result.datum().type();
                FUZZ_CHECK(ok ? type == kemd::Datum::e_STRING
                              : type == kemd::Datum::e_ERROR);
                if (!ok) {
                    const int code = result.datum().theError().code();
                    FUZZ_CHECK(code == 1 || code == 4);
                }
            }
        }
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput   in(data, size);
    const int   reader = in.takeInRange(0, 3);
    std::string text;
    if (reader < 2) {
        text = in.takeRest();
        if (reader == 0) {
            checkDateValue(text);
        }
        else {
            checkDatetimeValue(text);
        }
        return 0;
    }
    // A datetime of the whole calendar and an interval of any sign.
    const std::uint64_t dayBits = in.takeIntegral<std::uint32_t>();
    const std::uint64_t usBits  = in.takeIntegral<std::uint64_t>();
    const kemt::Datetime when = kemt::Datetime::fromSerialAndMicroseconds(
        int(dayBits % kemt::Date::k_MAX_SERIAL) + 1,
        std::int64_t(usBits % std::uint64_t(k_US_PER_DAY)));
    kemt::DatetimeInterval interval;
    interval.setInterval(std::int64_t(std::int32_t(in.takeIntegral<std::uint32_t>())) / 2,
                         std::int64_t(in.takeIntegral<std::uint64_t>()) / 4);
    text = in.takeRest();
    if (reader == 2) {
        checkFormats(text, when, interval);
    }
    else {
        checkVariables(text, when, interval);
    }
    return 0;
}

}  // namespace fuzz_worksheet_datetext
