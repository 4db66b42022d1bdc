/*
 * Turns a calendar into a binary record and its base64 text, and back. Writing goes from toString
 * through toRecord to the encoder; reading goes from fromString through decodeBase64Prefix to
 * fromRecord, where readRecord fills a separate calendar that replaces the caller's once the
 * checks have passed. Writer and reader must keep the same field order and widths: dates, weekend
 * byte, two counts, offsets, code indexes, codes. A value the reader refuses must not be produced
 * by the writer.
 */
#include <gaxa_calendarstringutil.h>

#include <koncs_calendar.h>
#include <koncs_packedcalendar.h>
#include <konx_instream.h>
#include <konx_outstream.h>

#include <kemb_base64encoder.h>
#include <kemb_base64parser.h>
#include <kemsb_fixedmeminstreambuf.h>
#include <kemsb_memoutstreambuf.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrs_assert.h>

#include <vector>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.CALENDARSTRINGUTIL");

const int k_MAX_SERIAL  = koncs_PackedCalendar::k_MAX_SERIAL;
const int k_LINE_LENGTH = 76;

bool isValidSerial(int serial) { return 1 <= serial && serial <= k_MAX_SERIAL; }

// The weekend days written: those of the first transition when it holds from
// the start of time, else none.
unsigned char writtenWeekend(const koncs_PackedCalendar &packed)
{
    const koncs_PackedCalendar::WeekendDaysTransitions &t =
                                               packed.weekendDaysTransitions();
    if (t.empty() || t.front().date != 1) {
        return 0;
    }
    // Bit 0 is masked off because readRecord refuses a weekend byte that has it set.
    return static_cast<unsigned char>(t.front().weekdays & 0xFE);
}

// Reads the record into `*result` (empty on entry); false at the first
// short read or failed check, naming it in `*why`.
bool readRecord(koncs_PackedCalendar *result,
                konx::InStream       &in,
                const char          **why)
{
    int first = 0;
    int last  = 0;
    if (!in.getInt24(first).getInt24(last)) {
        *why = "short record";
        return false;
    }
    if (!isValidSerial(first) || !isValidSerial(last)) {
        *why = "date out of range";
        return false;
    }
    // A first date after the last is accepted in one form, 3652061 and 1, the pair that an empty
    // calendar is written with.
    const bool empty = first > last;
    if (empty && (first != k_MAX_SERIAL || last != 1)) {
        *why = "first date after last date";
        return false;
    }
    unsigned char weekend = 0;
    int           numHolidays = 0;
    int           numCodes    = 0;
    if (!in.getUint8(weekend).getLength(numHolidays).getLength(numCodes)) {
        *why = "short record";
        return false;
    }
    if (weekend & 1) {
        *why = "weekend byte with bit 0 set";
        return false;
    }
    // Zero days for the empty calendar makes a holiday count above 0 fail below. January 1st to
    // 10th gives 10 days, hence at most 10 holidays and offsets 0 to 9.
    const int numDays = empty ? 0 : last - first + 1;
    if (numHolidays < 0 || numHolidays > numDays) {
        *why = "holiday count out of range";
        return false;
    }
    if (numCodes < 0 || (numHolidays == 0 && numCodes != 0)) {
        *why = "code count out of range";
        return false;
    }

    // The vectors grow only with bytes that arrived: a short text that
    // announces a large count fails after its data, not before.
    std::vector<int> offsets;
    for (int i = 0; i < numHolidays; ++i) {
        int offset;
        if (!in.getInt32(offset)) {
            *why = "short record";
            return false;
        }
        // An equal offset is refused as well, since it would name the same day twice.
        if (offset < 0 || offset >= numDays
            || (i > 0 && offset <= offsets.back())) {
            *why = "holiday offsets out of order or range";
            return false;
        }
        offsets.push_back(offset);
    }
    std::vector<int> indexes;
    for (int i = 0; i < numHolidays; ++i) {
        int index;
        if (!in.getInt32(index)) {
            *why = "short record";
            return false;
        }
        // Indexes may repeat, which leaves a holiday without codes: 0, 0, 2 with three codes makes
        // an empty run, then codes 0 and 1, then code 2. The first must be 0, or the codes before
        // it would belong to no holiday.
        if (index < 0 || index > numCodes || (i == 0 && index != 0)
            || (i > 0 && index < indexes.back())) {
            *why = "code indexes out of order or range";
            return false;
        }
        indexes.push_back(index);
    }

    if (!empty) {
        result->changeRange(first, last);
    }
    // A zero byte adds no weekend set, so the list of transitions stays empty.
    if (weekend) {
        result->addToWeekend(weekend);
    }
    std::vector<int> codes;
    for (int c = 0; c < numCodes; ++c) {
        int code;
        if (!in.getInt32(code)) {
            *why = "short record";
            return false;
        }
        codes.push_back(code);
    }
    // Codes rise within each holiday's run; a run ends where a later code
    // index begins, and its first code is free.
    for (std::size_t h = 0; h < offsets.size(); ++h) {
        const int begin = indexes[h];
        const int end   = h + 1 < indexes.size() ? indexes[h + 1] : numCodes;
        // Starting at begin + 1 leaves the step between two runs unchecked: 5, 6, -1 passes when
        // -1 opens a new run.
        for (int c = begin + 1; c < end; ++c) {
            if (codes[c] <= codes[c - 1]) {
                *why = "holiday codes out of order";
                return false;
            }
        }
    }
    for (std::size_t h = 0; h < offsets.size(); ++h) {
        const int begin = indexes[h];
        const int end   = h + 1 < indexes.size() ? indexes[h + 1] : numCodes;
        result->appendHoliday(offsets[h], codes.data() + begin, end - begin);
    }
    return true;
}

}  // close unnamed namespace

std::string CalendarStringUtil::toRecord(const koncs_Calendar &calendar)
{
    const koncs_PackedCalendar &packed = calendar.packedCalendar();
    KYRS_ASSERT(isValidSerial(packed.firstDate()));
    KYRS_ASSERT(isValidSerial(packed.lastDate()));

    kemsb::MemOutStreamBuf buffer;
    konx::OutStream        out(&buffer);
    // With both counts below 128 the record takes 9 + 8H + 4C bytes, for example 17 for one
    // holiday without codes.
    out.putInt24(packed.firstDate());
    out.putInt24(packed.lastDate());
    out.putUint8(writtenWeekend(packed));
    out.putLength(packed.numHolidays());
    out.putLength(packed.numHolidayCodes());
    for (int i = 0; i < packed.numHolidays(); ++i) {
        out.putInt32(packed.holidayDate(i) - packed.firstDate());
    }
    for (int i = 0; i < packed.numHolidays(); ++i) {
        out.putInt32(packed.holidayCodesIndex(i));
    }
    for (int i = 0; i < packed.numHolidays(); ++i) {
        for (const int *p = packed.beginHolidayCodes(i);
             p != packed.endHolidayCodes(i); ++p) {
            out.putInt32(*p);
        }
    }
    // The length is passed because the record can hold zero bytes, which would cut short a string
    // built from the pointer alone.
    return std::string(buffer.data(), buffer.length());
}

std::string CalendarStringUtil::toString(const koncs_Calendar &calendar)
{
    const std::string         record = toRecord(calendar);
    const kemb::Base64Encoder encoder(k_LINE_LENGTH);
    std::string               text(encoder.encodedLength(record.size()), '\0');
    encoder.encode(text.data(), record.data(), record.size());
    return text;
}

std::string CalendarStringUtil::decodeBase64Prefix(std::string_view text)
{
    std::string bytes;
    // An upper bound, as four characters give at most three bytes: 12 characters reserve 9.
    bytes.reserve((text.size() + 3) / 4 * 3);
    // The parser stops for good at the first character it refuses; what it
    // emitted so far is kept and its verdict on the end is not needed.
    kemb::Base64Parser<std::string> parser;
    parser.beginParse(&bytes);
    parser.pushCharacters(text.data(), text.data() + text.size());
    return bytes;
}

int CalendarStringUtil::fromRecord(koncs_Calendar   *calendar,
                                   std::string_view  record)
{
    kemsb::FixedMemInStreamBuf buffer(record.data(), record.size());
    konx::InStream             in(&buffer);
    // Reading into a separate object is what leaves *calendar untouched on failure. It takes the
    // allocator of *calendar, so that both sides of the swap below use the same one.
    koncs_PackedCalendar       result(calendar->allocator());
    const char                *why = "";
    if (!readRecord(&result, in, &why)) {
        KIVL_LOG_DEBUG << "Calendar text not read: " << why;
        return -1;                                                    // RETURN
    }
    calendar->swapPacked(&result);
    return 0;
}

int CalendarStringUtil::fromString(koncs_Calendar   *calendar,
                                   std::string_view  text)
{
    // Kept in a local because fromRecord reads the bytes through a view and does not own them.
    const std::string record = decodeBase64Prefix(text);
    return fromRecord(calendar, record);
}

}  // namespace gaxa
