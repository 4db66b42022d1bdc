// The readers of dates and times typed as text: DATEVALUE, TIMEVALUE,
// ISO8601TODATE, ISO8601TOTIME, ISO8601TODATETIME and FROMISO8601 of the
// expression language, and the worksheet's "timevalue" and ISO 8601
// functions, on random bytes.  Checks:
// - every result is a value of the reader's kind or error 1 ("#VALUE!");
// - a value read, written by TOISO8601 (six fraction digits, none when
//   the fraction is zero, as the ISO readers take 24:00) and read again by
//   FROMISO8601, is the same value;
// - the worksheet function computes what the built-in computes (a time as
//   an interval of the same microseconds), and fails exactly when it fails;
// - nothing leaks: the runtime's and the calls' blocks all go back.
//
// Input: a byte choosing the reader, then the text.

#include <fuzz_input.h>

#include <jatx_arena.h>
#include <jatx_datetimetext.h>
#include <jatx_functionrecord.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <ryhzx_timetextfunctions.h>
#include <ryhzx_value.h>

#include <ryhzx_runtime.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <kyrma_testallocator.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_expr_datetext {

namespace {

using jatx::DatetimeText;
using kemd::Datum;

struct Reader {
    jatx::HandlerFunction builtin;
    int                   kind;       // of the value it reads
    ryhzx::Prim           worksheet;  // null: no worksheet function
};

const Reader k_READERS[] = {
    {&DatetimeText::dateValue, Datum::e_DATE, nullptr},
    {&DatetimeText::timeValue, Datum::e_TIME, ryhzx::TimeTextFunctions::timeValue},
    {&DatetimeText::iso8601ToDate, Datum::e_DATE,
     ryhzx::TimeTextFunctions::iso8601ToDate},
    {&DatetimeText::iso8601ToTime, Datum::e_TIME,
     ryhzx::TimeTextFunctions::iso8601ToTime},
    {&DatetimeText::iso8601ToDatetime, Datum::e_DATETIME,
     ryhzx::TimeTextFunctions::iso8601ToDatetime},
    {&DatetimeText::fromIso8601, -1, ryhzx::TimeTextFunctions::fromIso8601},
};
const int k_NUM_READERS = int(sizeof k_READERS / sizeof *k_READERS);

bool isTemporal(int type)
{
    return type == Datum::e_DATE || type == Datum::e_TIME
           || type == Datum::e_DATETIME;
}

bool sameValue(const Datum &a, const Datum &b)
{
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
      case Datum::e_DATE: return a.theDateSerial() == b.theDateSerial();
      case Datum::e_TIME:
        return a.theTime().microsecondsFromMidnight()
               == b.theTime().microsecondsFromMidnight();
      default:
        return a.theDatetime().checkedRepresentation()
               == b.theDatetime().checkedRepresentation();
    }
}

// TOISO8601 of `value`, read back by FROMISO8601.
void checkRoundTrip(const Datum &value, jatx::Arena *arena)
{
    std::int64_t fraction = 0;
    if (value.type() == Datum::e_TIME) {
        fraction = value.theTime().microsecondsFromMidnight() % 1000000;
    }
    else if (value.type() == Datum::e_DATETIME) {
        fraction = value.theDatetime().microsecondsOfDay() % 1000000;
    }
    Datum args[2] = {value, Datum::createDouble(fraction ? 6 : 0)};
    DatetimeText::toIso8601(args, value.type() == Datum::e_DATE ? 1 : 2, arena);
    FUZZ_CHECK(jatx::ValueUtil::effectiveType(args[0])
               == jatx::Value::e_STATIC_TEXT);
    DatetimeText::fromIso8601(args, 1, arena);
    FUZZ_CHECK(sameValue(value, args[0]));
}

// The worksheet function on the same text agrees with the built-in.
void checkWorksheet(const Reader &reader, const std::string &text,
                    const Datum &builtin)
{
    kyrma::TestAllocator allocator;
    {
        ryhzx::Runtime runtime(&allocator);
        ryhzx::Value    argument;
        argument.setText(runtime.createString(text.data(), text.size()));
        ryhzx::Value result;
        const int    rc = reader.worksheet(&result, "", true, &argument, 1,
                                           &runtime, &allocator);
        FUZZ_CHECK((rc != 0) == result.isError());
        FUZZ_CHECK((rc != 0) == (builtin.type() == Datum::e_ERROR));
        switch (builtin.type()) {
          case Datum::e_DATE:
            FUZZ_CHECK(result.kind() == ryhzx::Value::e_DATE);
            FUZZ_CHECK(result.date().serialDate() == builtin.theDateSerial());
            break;
          case Datum::e_TIME: {
            FUZZ_CHECK(result.kind() == ryhzx::Value::e_INTERVAL);
            const kemt::DatetimeInterval interval = result.interval();
            FUZZ_CHECK(interval.days() * kemt::DatetimeInterval::k_MICROSECONDS_PER_DAY
                           + interval.microseconds()
                       == builtin.theTime().microsecondsFromMidnight());
            break;
          }
          case Datum::e_DATETIME:
            FUZZ_CHECK(result.kind() == ryhzx::Value::e_DATETIME);
            FUZZ_CHECK(result.datetime().checkedRepresentation()
                       == builtin.theDatetime().checkedRepresentation());
            break;
          default:
            break;
        }
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const Reader     &reader = k_READERS[in.takeInRange(0, k_NUM_READERS - 1)];
    const std::string text   = in.takeRest();

    jatx::Arena arena;
    Datum       args[1] = {Datum::copyString(text, &arena)};
    reader.builtin(args, 1, &arena);
    const int type = args[0].type();
    if (type == Datum::e_ERROR) {
        FUZZ_CHECK(args[0].theError().code() == jatx::Value::e_VALUE);
    }
    else {
        FUZZ_CHECK(reader.kind < 0 ? isTemporal(type) : type == reader.kind);
        checkRoundTrip(args[0], &arena);
    }
    if (reader.worksheet) {
        checkWorksheet(reader, text, args[0]);
    }
    return 0;
}

}  // namespace fuzz_expr_datetext
