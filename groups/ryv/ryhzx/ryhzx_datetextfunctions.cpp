/*
 * Turns worksheet text into date and datetime values in stages: the text is normalised, cut into
 * pieces at its separators, and the pieces are read as numbers or month names. The two handlers at
 * the end fetch argument 0, run the parser and set a result only after the kemt validity checks
 * accept the parts. A datetime is normalised once as a whole and then cut at the "T", so the date
 * and time readers get views of the same string. That string must outlive the reading, because the
 * pieces point into it.
 */
#include <ryhzx_datetextfunctions.h>

#include <ryhzx_argumentutil.h>

#include <kemt_currenttime.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_dateutil.h>
#include <kemt_time.h>

#include <kemma_localsequentialallocator.h>

#include <kyrma_defaultallocator.h>

#include <cstdint>

namespace ryhzx {
namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'
           || c == '\r';
}

bool isSeparator(char c)
{
    // The hyphen is needed here although `normalize` writes it as "/": its look-ahead tests the
    // raw text, so in "2015 - 01" the first blank is dropped because a "-" follows it.
    return c == '-' || c == '/' || c == ':';
}

// Changes ASCII letters alone, whatever the locale; other bytes come back as they are and so match
// only themselves.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Reads a base-10 integer from the start of `text` as `strtol` would:
// leading white space, a sign, digits; the value clamped to 32 bits.
// Returns how many bytes were read (0 when no digit follows).
std::size_t readInteger(int *value, std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digits = i;
    std::int64_t      magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Once the value has passed 2^32, further digits are consumed but not added: the result
        // will be clamped anyway, and the product stays far below the 64-bit limit. "99999999999"
        // stops growing at 9999999999, gives INT32_MAX and still counts all 11 bytes as read.
        if (magnitude <= INT64_C(1) << 32) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
        ++i;
    }
    // A lone sign or a run of blanks counts as nothing read, even though `i` has moved past it.
    if (i == digits) {
        *value = 0;
        return 0;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    *value = signedValue > INT32_MAX   ? INT32_MAX
             : signedValue < INT32_MIN ? INT32_MIN
                                       : int(signedValue);
    return i;
}

// Whether all of `text` reads as an integer (the empty text reads as 0).
bool readWhole(int *value, std::string_view text)
{
    // The empty text passes because 0 bytes read equals size 0, while "-" fails with 0 against 1.
    // The empty field in "1//2015" thus becomes day 0, which the validity check refuses.
    return readInteger(value, text) == text.size();
}

// The month (1 to 12) that `piece` is a prefix of, or 0.
int monthOfName(std::string_view piece)
{
    // An empty piece would match January here, and "ma" would match March before May. `readDate`
    // keeps both away: it takes an empty piece as a number and asks for three bytes in a name.
    // From three letters on, a prefix found in both rows names the same month in both.
    for (const auto &names : DateTextUtil::s_monthNames) {
        for (int m = 0; m < 12; ++m) {
            const std::string_view name(names[m]);
            if (piece.size() > name.size()) {
                continue;
            }
            std::size_t i = 0;
            while (i < piece.size()
                   && lowerAscii(piece[i]) == lowerAscii(name[i])) {
                ++i;
            }
            if (i == piece.size()) {
                return m + 1;
            }
        }
    }
    return 0;
}

// One piece of the date as a number, whether written in digits or as a month name. The flag is
// kept because the position of a name helps to decide the order of the fields.
struct Field {
    int  value;
    bool isMonthName;
};

// Reads the fields of the normalised date text `normal`.
bool readDate(std::string_view  normal,
              int              *year,
              int              *month,
              int              *day,
              kyrma::Allocator *allocator)
{
    kemma::LocalSequentialAllocator<256> scratch(allocator);
    std::pmr::vector<std::string_view> pieces(&scratch);
    DateTextUtil::split(&pieces, normal, "/");
    if (pieces.size() != 2 && pieces.size() != 3) {
        return false;
    }
    Field fields[3] = {};
    bool  sawMonthName = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (readWhole(&fields[i].value, pieces[i])) {
            continue;
        }
        // A second name is refused even when both are real months, so at most one field carries
        // the flag when the order is chosen below.
        if (pieces[i].size() < 3 || sawMonthName) {
            return false;
        }
        fields[i].value = monthOfName(pieces[i]);
        if (fields[i].value == 0) {
            return false;
        }
        fields[i].isMonthName = sawMonthName = true;
    }
    // Two numbers are read month first, and a name in second place swaps them: "12/25", "Dec/25"
    // and "25/Dec" all give month 12, day 25.
    const bool dayFirst = fields[1].isMonthName && !fields[0].isMonthName;
    if (pieces.size() == 2) {
        *year  = kemt::CurrentTime::utc().year();
        *day   = dayFirst ? fields[0].value : fields[1].value;
        *month = dayFirst ? fields[1].value : fields[0].value;
        return true;
    }
    // A first field of 1900 or more is the year, unless the third is a month name. "2015/Jan/05"
    // goes to the other branch, "5-Jan-2015" is read here with the day first, and "1899/1/5" gives
    // month 1899, which the handlers refuse.
    if (fields[0].value < 1900 || fields[2].isMonthName) {
        *day   = dayFirst ? fields[0].value : fields[1].value;
        *month = dayFirst ? fields[1].value : fields[0].value;
        *year  = fields[2].value;
    }
    else {
        *year  = fields[0].value;
        *month = fields[1].value;
        *day   = fields[2].value;
    }
    // Only a year in third place can be this small, since the other order needs 1900 or more. 29
    // becomes 2029, 30 becomes 1930 and 0 becomes 2000.
    if (*year < 100) {
        *year += *year >= 30 ? 1900 : 2000;
    }
    return true;
}

// A text's normal form (`DateTextUtil::normalize`) in scratch memory that
// the readers of its parts use too.
struct NormalDateText {
    // Must stay declared before `text`: members are destroyed in reverse order, so the string is
    // gone before the memory it uses.
    kemma::LocalSequentialAllocator<512> scratch;
    std::pmr::string                     text;

    NormalDateText(std::string_view raw, kyrma::Allocator *allocator)
    : scratch(kyrma::DefaultAllocator::orDefault(allocator))
    , text(&scratch)
    {
        DateTextUtil::normalize(&text, raw);
    }
};

}  // namespace

// Both rows must keep calendar order, since `monthOfName` adds 1 to the column index to get the
// month.
const char *const DateTextUtil::s_monthNames[2][12] = {
    {"January", "February", "March", "April", "May", "June", "July",
     "August", "September", "October", "November", "December"},
    {"Enero", "Febrero", "Marzo", "Abril", "Mayo", "Junio", "Julio",
     "Agosto", "Septiembre", "Octubre", "Noviembre", "Diciembre"}};

void DateTextUtil::normalize(std::pmr::string *out, std::string_view text)
{
    // Leading blanks are recognised against this size and not against 0, so text already in `*out`
    // has no influence, and `out->back()` below is a character added by this call.
    const std::size_t start = out->size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!isSpace(c)) {
            out->push_back(c == '-' ? '/' : c);
            continue;
        }
        // A blank survives only between two ordinary characters.
        if (out->size() == start) {
            continue;
        }
        const char last = out->back();
        // In a run of blanks each one but the last sees another blank next and is dropped. The
        // test for the end of the text has to come before the reads of `text[i + 1]`.
        if (isSpace(last) || isSeparator(last) || i + 1 == text.size()
            || isSpace(text[i + 1]) || isSeparator(text[i + 1])) {
            continue;
        }
        out->push_back(c);
    }
}

void DateTextUtil::split(std::pmr::vector<std::string_view> *out,
                         std::string_view                    text,
                         std::string_view                    separator)
{
    std::size_t from = 0;
    for (;;) {
        // An empty separator would be found at `from` every time and the loop would never end, so
        // it counts as not found and the whole text is one piece.
        const std::size_t at = separator.empty()
                                   ? std::string_view::npos
                                   : text.find(separator, from);
        if (at == std::string_view::npos) {
            out->push_back(text.substr(from));
            return;
        }
        out->push_back(text.substr(from, at - from));
        // After a separator at the very end `from` equals the size, where `substr` still gives an
        // empty view as the last piece.
        from = at + separator.size();
    }
}

bool DateTextUtil::parseDate(std::string_view  text,
                             int              *year,
                             int              *month,
                             int              *day,
                             kyrma::Allocator *allocator)
{
    NormalDateText normal(text, allocator);
    return readDate(normal.text, year, month, day, &normal.scratch);
}

bool DateTextUtil::parseTime(std::string_view  text,
                             int              *hour,
                             int              *minute,
                             int              *second,
                             int              *millisecond,
                             kyrma::Allocator *allocator)
{
    kemma::LocalSequentialAllocator<512> scratch(
        kyrma::DefaultAllocator::orDefault(allocator));
    std::pmr::vector<std::string_view> pieces(&scratch);
    split(&pieces, text, ":");
    if (pieces.size() < 3) {
        return false;
    }
    int h = 0, m = 0, s = 0, ms = 0;
    // The hour has no upper limit here: "25:00:00" is read, and `kemt::Time::isValid` refuses it
    // in the handler.
    if (!readWhole(&h, pieces[0]) || h < 0 || !readWhole(&m, pieces[1])
        || m < 0 || m > 59) {
        return false;
    }
    std::pmr::vector<std::string_view> seconds(&scratch);
    split(&seconds, pieces[2], ".");
    if (seconds.size() > 2 || !readWhole(&s, seconds[0]) || s < 0 || s > 59) {
        return false;
    }
    if (seconds.size() == 2) {
        const std::string_view fraction = seconds[1];
        const std::size_t      used     = readInteger(&ms, fraction);
        // The number must be followed by the end, or by a "+" after at least one digit. In
        // "123+0500" reading stops at index 3 and the rest is dropped, so the offset does not
        // shift the time. Testing for the end first keeps the index in range.
        const bool ended = used == fraction.size()
                           || (used > 0 && fraction[used] == '+');
        if (!ended || ms < 0 || ms > 999) {
            return false;
        }
    }
    *hour        = h;
    *minute      = m;
    *second      = s;
    *millisecond = ms;
    return true;
}

// The date is written before the time is read, so a bad time returns false with the year, month
// and day already set.
bool DateTextUtil::parseDatetime(std::string_view  text,
                                 int              *year,
                                 int              *month,
                                 int              *day,
                                 int              *hour,
                                 int              *minute,
                                 int              *second,
                                 int              *millisecond,
                                 kyrma::Allocator *allocator)
{
    NormalDateText normal(text, allocator);
    const std::size_t t = normal.text.find('T');
    if (t == std::pmr::string::npos) {
        return false;
    }
    const std::string_view whole(normal.text);
    // The date part is read as it stands: a blank before the "T" stays.
    return readDate(whole.substr(0, t), year, month, day, &normal.scratch)
           && parseTime(whole.substr(t + 1), hour, minute, second,
                        millisecond, &normal.scratch);
}

RYHZX_HANDLER(DateTextFunctions, dateValue)
{
    string text;
    if (!ArgumentUtil::getText(&text, result, 0, name, details, arguments,
                               count, runtime)) {
        return -1;
    }
    int year = 0, month = 0, day = 0;
    // The order matters: the parts are checked only after a successful read, and the `Date` below
    // is built only from checked parts.
    if (!DateTextUtil::parseDate(arguments[0].textView(), &year, &month, &day,
                                 temporary)
        || !kemt::DateUtil::isValidYearMonthDay(year, month, day)) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, "failed to parse date");
    }
    result->setDate(kemt::Date(year, month, day));
    return 0;
}

RYHZX_HANDLER(DateTextFunctions, datetimeValue)
{
    string text;
    if (!ArgumentUtil::getText(&text, result, 0, name, details, arguments,
                               count, runtime)) {
        return -1;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int millisecond = 0;
    // Date and time are checked apart: "2015-02-30T01:00:00" parses but fails the first check, and
    // "2015-01-05T24:00:01" fails the second, while 24:00:00 passes.
    if (!DateTextUtil::parseDatetime(arguments[0].textView(), &year, &month,
                                     &day, &hour, &minute, &second,
                                     &millisecond, temporary)
        || !kemt::DateUtil::isValidYearMonthDay(year, month, day)
        || !kemt::Time::isValid(hour, minute, second, millisecond)) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, "failed to parse datetime");
    }
    result->setDatetime(kemt::Datetime(year, month, day, hour, minute, second,
                                       millisecond));
    return 0;
}

}  // namespace ryhzx
