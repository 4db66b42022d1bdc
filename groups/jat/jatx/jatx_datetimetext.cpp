/*
 * Converts between text and date, time and datetime values for the expression functions. Each
 * handler takes its argument from `args[0]` and leaves a value or an error in that same slot.
 * Typed text goes to `parseDateText` or `parseTimeText`, which cut it with `splitFields` into
 * views of the caller's bytes, turn the pieces into integers and leave the final range check to
 * the kemt setters. ISO 8601 text passes `readText` and then goes whole to `kemt::Iso8601Util`.
 * `toIso8601` checks its value and precision first, then formats into a buffer of the evaluation
 * allocator.
 */
#include <jatx_datetimetext.h>

#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemb_numericparseutil.h>
#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemt_currenttime.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_iso8601configuration.h>
#include <kemt_iso8601util.h>
#include <kemt_time.h>

#include <kyrma_defaultallocator.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace jatx {
namespace datetimetext_detail {
namespace {

using kemd::Datum;

// The longest texts TOISO8601 writes, with their NUL: YYYY-MM-DD,
// hh:mm:ss.ffffff and YYYY-MM-DDThh:mm:ss.ffffff.
const int k_DATE_BUFFER     = 11;
// The clock takes 8 characters, the point 1, the digits 6 and the NUL 1. A datetime puts 11 more
// in front (the date and 'T'), so a higher precision would mean enlarging both buffers.
const int k_TIME_BUFFER     = 16;
const int k_DATETIME_BUFFER = 27;

// Plain comparisons keep the locale out of it, and bytes above 127, negative where `char` is
// signed, are simply not digits.
bool isTextDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isTextLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The result is a view into the bytes of `text` and lives no longer than they do.
std::string_view trimmed(std::string_view text)
{
    const char *begin = text.data();
    const char *end   = begin + text.size();
    kemb::StringUtil::trim(begin, end);
    return std::string_view(begin, std::size_t(end - begin));
}

// Reads all of `field` as a decimal integer within 32 bits (an optional
// sign, then digits).  The field is copied so that the reader, which needs
// a NUL, never runs past it.
bool readWholeInt(std::string_view field, int *value)
{
    const std::string text(field);
    const char       *end;
    std::int64_t      result;
    // The `end` test demands the whole field: "2x" stops the reader at the 'x' and an embedded NUL
    // stops it there, so both are refused. The bounds make the cast to `int` exact, and `*value`
    // is written only on success.
    if (0 != kemb::NumericParseUtil::parseSignedInteger(&end, &result,
                                                        text.c_str(), 10,
                                                        INT_MIN, INT_MAX)
        || end != text.c_str() + text.size()) {
        return false;
    }
    *value = int(result);
    return true;
}

// The text of `args[0]`, which must be text (else its error or error 1 in
// `args[0]`), as the ISO 8601 readers take it: at most INT_MAX bytes.
bool readText(Datum *args, std::string_view *text)
{
    if (!ValueUtil::isText(args[0])) {
        if (args[0].type() != Datum::e_ERROR) {
            args[0] = ValueUtil::makeError(Value::e_VALUE);
        }
        return false;
    }
    *text = ValueUtil::stringValue(args[0]);
    // The ISO readers take the length as an `int`, so the callers' `int(text.size())` is exact
    // only up to this limit.
    if (text->size() > std::size_t(INT_MAX)) {
        args[0] = ValueUtil::makeError(Value::e_VALUE);
        return false;
    }
    return true;
}

// `*result` becomes the DATE, TIME or DATETIME that `parse` reads from all
// of `text`, else error 1.
void readIsoDate(Datum *result, std::string_view text)
{
    // `text` is read in full before `*result` is assigned. The order matters because the handlers
    // pass the text of `args[0]` with `&args[0]` as the destination.
    kemt::Date date;
    *result = 0 == kemt::Iso8601Util::parseDate(&date, text.data(), int(text.size()))
                  ? Datum::createDate(date)
                  : ValueUtil::makeError(Value::e_VALUE);
}

void readIsoTime(Datum *result, std::string_view text)
{
    kemt::Time time;
    *result = 0 == kemt::Iso8601Util::parseTime(&time, text.data(), int(text.size()))
                  ? Datum::createTime(time)
                  : ValueUtil::makeError(Value::e_VALUE);
}

void readIsoDatetime(Datum *result, std::string_view text,
                     kyrma::Allocator *allocator)
{
    kemt::Datetime datetime;
    *result = 0 == kemt::Iso8601Util::parseDatetime(&datetime, text.data(),
                                                    int(text.size()))
                  ? Datum::createDatetime(datetime, allocator)
                  : ValueUtil::makeError(Value::e_VALUE);
}

// A block of `size` bytes of the evaluation allocator (null: the default
// allocator), which keeps it as long as the evaluation's other results.
char *evaluationBuffer(kyrma::Allocator *allocator, int size)
{
    void *block = kyrma::DefaultAllocator::orDefault(allocator)->allocate(size);
    // A null block becomes an exception here, so callers write to the buffer without testing it.
    if (!block) {
        throw std::bad_alloc();
    }
    return static_cast<char *>(block);
}

// A static-text result of the `length` bytes written into `buffer`.
Datum bufferText(char *buffer, int length)
{
    // `length` leaves out the NUL, so `buffer` needs at least `length + 1` bytes. The datum is
    // given the pointer and no length, so this NUL is what ends the text.
    buffer[length] = '\0';
    return Datum::createUdt(buffer, Value::e_STATIC_TEXT);
}

bool isSerialInRange(int serial)
{
    return serial >= kemt::Date::k_MIN_SERIAL
           && serial <= kemt::Date::k_MAX_SERIAL;
}

// Indexed by month - 1. The first three letters differ for all twelve, even June and July or March
// and May, which lets `parseMonthName` settle on three bytes.
const char *const k_MONTH_NAMES[12] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

}  // close unnamed namespace
}  // close namespace datetimetext_detail

void DatetimeText::dateValue(kemd::Datum      *args,
                             int,
                             kyrma::Allocator *allocator)
{
    // After a true return `args[0]` is read as text below; after a false one the handler ends and
    // `args[0]` is the result as it stands.
    if (!ValueUtil::toNumber(&args[0], &args[0], ValueUtil::k_ANY_TEXT,
                             allocator)) {
        return;
    }
    kemt::Date date;
    // The reader is done with the view of `args[0]` before the slot is overwritten, and `date` is
    // used only if it returned true.
    args[0] = parseDateText(&date, ValueUtil::stringValue(args[0]))
                  ? kemd::Datum::createDate(date)
                  : ValueUtil::makeError(Value::e_VALUE);
}

void DatetimeText::timeValue(kemd::Datum      *args,
                             int,
                             kyrma::Allocator *allocator)
{
    if (!ValueUtil::toNumber(&args[0], &args[0], ValueUtil::k_ANY_TEXT,
                             allocator)) {
        return;
    }
    kemt::Time time;
    args[0] = parseTimeText(&time, ValueUtil::stringValue(args[0]))
                  ? kemd::Datum::createTime(time)
                  : ValueUtil::makeError(Value::e_VALUE);
}

void DatetimeText::toIso8601(kemd::Datum      *args,
                             int               count,
                             kyrma::Allocator *allocator)
{
    using namespace datetimetext_detail;
    using kemd::Datum;
    // `x` is the result slot itself, so assigning to it replaces the argument. Whatever is still
    // needed of the argument must be read before that.
    Datum    &x    = args[0];
    const int type = x.type();
    if (type == Datum::e_DATE) {
        const kemt::Date date = x.theDate();
        // The mere presence of a second argument decides; its value is not looked at, even when it
        // is an error.
        if (count > 1) {
            x = ValueUtil::makeError(Value::e_NAME);
        }
        else if (!isSerialInRange(date.serialDate())) {
            x = ValueUtil::makeError(Value::e_VALUE);
        }
        else {
            char *buffer = evaluationBuffer(allocator, k_DATE_BUFFER);
            // 2020-01-02 is 10 characters, so the NUL lands in `buffer[10]`, the last of the 11
            // bytes.
            x = bufferText(buffer, kemt::Iso8601Util::generateDate(buffer, date));
        }
        return;
    }
    if (type != Datum::e_TIME && type != Datum::e_DATETIME) {
        if (type != Datum::e_ERROR) {
            x = ValueUtil::makeError(Value::e_VALUE);
        }
        return;
    }
    int precision = 3;
    // With one argument `args[1]` is not read and the precision stays 3. `toInt` gets `&x` so that
    // its failure leaves an error as the result.
    if (count > 1 && !ValueUtil::toInt(&x, args[1], &precision)) {
        return;
    }
    // Checked before anything is written: the buffers hold 6 digits.
    if (precision < 0 || precision > 6
        || (type == Datum::e_DATETIME
            && !isSerialInRange(x.theDatetime().serialDate()))) {
        x = ValueUtil::makeError(Value::e_VALUE);
        return;
    }
    kemt::Iso8601Configuration config;
    config.setFractionalSecondPrecision(precision);
    if (type == Datum::e_TIME) {
        char *buffer = evaluationBuffer(allocator, k_TIME_BUFFER);
        x = bufferText(buffer,
                       kemt::Iso8601Util::generateTime(buffer, x.theTime(), config));
    }
    else {
        char *buffer = evaluationBuffer(allocator, k_DATETIME_BUFFER);
        x = bufferText(buffer, kemt::Iso8601Util::generateDatetime(
                                   buffer, x.theDatetime(), config));
    }
}

void DatetimeText::iso8601ToDate(kemd::Datum *args, int, kyrma::Allocator *)
{
    std::string_view text;
    // After a false return `args[0]` already holds the error, so nothing is left to do.
    if (datetimetext_detail::readText(args, &text)) {
        datetimetext_detail::readIsoDate(&args[0], text);
    }
}

void DatetimeText::iso8601ToTime(kemd::Datum *args, int, kyrma::Allocator *)
{
    std::string_view text;
    if (datetimetext_detail::readText(args, &text)) {
        datetimetext_detail::readIsoTime(&args[0], text);
    }
}

void DatetimeText::iso8601ToDatetime(kemd::Datum      *args,
                                     int,
                                     kyrma::Allocator *allocator)
{
    std::string_view text;
    if (datetimetext_detail::readText(args, &text)) {
        datetimetext_detail::readIsoDatetime(&args[0], text, allocator);
    }
}

void DatetimeText::fromIso8601(kemd::Datum      *args,
                               int,
                               kyrma::Allocator *allocator)
{
    std::string_view text;
    if (!datetimetext_detail::readText(args, &text)) {
        return;
    }
    const std::size_t n = text.size();
    // The length test must come first: it guarantees that bytes 2 and 4 exist, as `string_view`
    // indexing does not check. The shape only picks a reader, which still judges the whole text.
    if (n > 7 && text[2] == ':') {
        datetimetext_detail::readIsoTime(&args[0], text);
    }
    else if (n > 7 && text[4] == '-') {
        // Length separates the two: 2020-01-02 has 10 bytes and goes to the date reader,
        // 2020-01-02T03:04:05 has 19 and goes to the datetime reader.
        if (n <= 16) {
            datetimetext_detail::readIsoDate(&args[0], text);
        }
        else {
            datetimetext_detail::readIsoDatetime(&args[0], text, allocator);
        }
    }
    else {
        args[0] = ValueUtil::makeError(Value::e_VALUE);
    }
}

bool DatetimeText::parseDateText(kemt::Date *result, std::string_view text)
{
    using datetimetext_detail::isTextDigit;
    std::string_view fields[3];
    const int        count = splitFields(fields, 3, text, '/');
    // `splitFields` also counts pieces it has no room for, so 12/25/2020/1 comes back as 4 and is
    // refused here.
    if (count < 2 || count > 3) {
        return false;
    }
    int  values[3];
    bool numeric[3];
    int  lastName = -1;  // the field of the last month name
    for (int i = 0; i < count; ++i) {
        // The first byte decides between number and name. "+25" is thus tried as a month name and
        // refused, although `readWholeInt` would take the sign; an empty field fails the same way.
        numeric[i] = !fields[i].empty() && isTextDigit(fields[i][0]);
        if (numeric[i]) {
            if (!datetimetext_detail::readWholeInt(fields[i], &values[i])) {
                return false;
            }
        }
        else if (0 == (values[i] = parseMonthName(fields[i]))) {
            return false;
        }
        else {
            lastName = i;
        }
    }
    int year, month, day;
    // A four-character first field is a year only when it is a number:
    // "June/5/20" is a month name, not the year 6.
    if (count == 3 && numeric[0]
        && (values[0] >= 100 || fields[0].size() == 4)) {
        // 2020/12/25 gets here by its value, 0099/12/25 by its four characters. In 2020/Dec/25
        // `values[1]` is already 12, so a name needs no case of its own.
        year  = values[0];
        month = values[1];
        day   = values[2];
    }
    else {
        // Past this test a third field is known to be a number, so `values[2]` can be taken as a
        // year.
        if (lastName == 2) {
            return false;
        }
        // 25/Dec/2020 has `lastName` 1, giving month 12 and day 25. dec/25/20 has 0 and 12/25/2020
        // has -1, and both take the first field as the month.
        month = lastName == 1 ? values[1] : values[0];
        day   = lastName == 1 ? values[0] : values[1];
        if (count == 2) {
            // With two fields `values[2]` was never set and must not be read.
            year = kemt::CurrentTime::utc().year();
        }
        else {
            const int y = values[2];
            // 29 gives 2029, 30 gives 1930 and 1776 stays. The length test keeps "0020" as the
            // year 20, whereas "020" gives 2020.
            year = y >= 100 || fields[2].size() == 4 ? y
                   : y >= 30                         ? 1900 + y
                                                     : 2000 + y;
        }
    }
    // Month and day get their range check only here: 25/12/2020 arrives as month 25 and 2/30/2020
    // as day 30, and both fail.
    return 0 == result->setYearMonthDayIfValid(year, month, day);
}

bool DatetimeText::parseTimeText(kemt::Time *result, std::string_view text)
{
    // The clock part runs to the first letter, the designator from it.
    std::size_t letter = 0;
    // For "9:05 pm" this stops at 5, the 'p'. Without a letter it stops at the size, and the whole
    // text is the clock part.
    while (letter < text.size() && !datetimetext_detail::isTextLetter(text[letter])) {
        ++letter;
    }
    // -1 means no designator; 0 and 1 are the half-days that the hour step below multiplies by 12.
    int meridiem = -1;
    if (letter < text.size()) {
        meridiem = parseMeridiem(text.substr(letter));
        if (meridiem < 0) {
            return false;
        }
    }
    std::string_view pieces[3];
    const int        count = splitFields(pieces, 3, text.substr(0, letter), ':');
    if (count < 2 || count > 3) {
        return false;
    }
    // The zeros stand for a second or fraction that the text leaves out.
    int fields[5] = {};  // hour, minute, second, millisecond, microsecond
    if (!datetimetext_detail::readWholeInt(pieces[0], &fields[0])
        || !datetimetext_detail::readWholeInt(pieces[1], &fields[1])) {
        return false;
    }
    if (count == 3) {
        std::string_view seconds[2];
        const int        parts = splitFields(seconds, 2, pieces[2], '.');
        // "15." has one part and means 15 whole seconds, "1.2.3" has three and is refused, and a
        // blank piece has none and is refused too.
        if (parts < 1 || parts > 2
            || !datetimetext_detail::readWholeInt(seconds[0], &fields[2])) {
            return false;
        }
        if (parts == 2) {
            // Six digits, padded with '0'; the rest is not looked at.
            char digits[6] = {'0', '0', '0', '0', '0', '0'};
            // The cap keeps the copy within `digits`. "25" leaves 250000, so 250 ms and 0 us;
            // "1234567" leaves 123456, so 123 ms and 456 us.
            std::memcpy(digits, seconds[1].data(),
                        seconds[1].size() < 6 ? seconds[1].size() : 6);
            if (!datetimetext_detail::readWholeInt(std::string_view(digits, 3),
                                                   &fields[3])
                || !datetimetext_detail::readWholeInt(
                    std::string_view(digits + 3, 3), &fields[4])) {
                return false;
            }
        }
    }
    // The range test must precede the arithmetic, or 24:00 PM would pass as 12:00. The remainder
    // turns 12 into 0 first: 12 PM gives 0 + 12 = 12 and 9 PM gives 9 + 12 = 21.
    if (meridiem >= 0) {
        if (fields[0] < 1 || fields[0] > 12) {
            return false;
        }
        fields[0] = fields[0] % 12 + 12 * meridiem;
    }
    return 0 == result->setTimeIfValid(fields[0], fields[1], fields[2],
                                       fields[3], fields[4]);
}

int DatetimeText::splitFields(std::string_view *fields,
                              int               maxFields,
                              std::string_view  text,
                              char              separator)
{
    int         count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        // `npos` must not reach `end + 1` below: it would wrap to 0 and the loop would start over
        // without end.
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // Pieces beyond `maxFields` are counted but not stored, so callers compare the count with
        // their limit before they trust the fields.
        if (count < maxFields) {
            fields[count] =
                datetimetext_detail::trimmed(text.substr(start, end - start));
        }
        ++count;
        // In "10:30:" the second piece ends at 5, so `start` becomes 6, the size, and the loop
        // ends with 2 pieces.
        start = end + 1;
    }
    return count;
}

int DatetimeText::parseMonthName(std::string_view field)
{
    for (int month = 1; month <= 12; ++month) {
        const char *name = datetimetext_detail::k_MONTH_NAMES[month - 1];
        // Only a field of exactly three bytes may abbreviate. "Sept" has four, is compared with
        // all of "September" and fails.
        const bool  match =
            field.size() == 3
                ? kemb::StringUtil::areEqualCaseless(name, 3, field.data(), 3)
                : field.size() > 3
                      && kemb::StringUtil::areEqualCaseless(name, field.data(),
                                                            field.size());
        if (match) {
            return month;
        }
    }
    return 0;
}

int DatetimeText::parseMeridiem(std::string_view text)
{
    const std::string_view word = datetimetext_detail::trimmed(text);
    // The whole trimmed word must match, so "AMX" and "p.m." fall through to -1.
    if (kemb::StringUtil::areEqualCaseless("AM", word.data(), word.size())) {
        return 0;
    }
    if (kemb::StringUtil::areEqualCaseless("PM", word.data(), word.size())) {
        return 1;
    }
    return -1;
}

}  // namespace jatx
