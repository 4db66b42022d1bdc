/*
 * Turns a sequence of calls into JSON text, gathered in a fixed 2048-byte array and passed on to
 * the stream's buffer. A token writer first settles the comma and line break from `d_first`,
 * `d_state` and `d_lineUsed`, then places its text through `room` and `commit`, `put` or `append`,
 * and ends in `done`, which empties the array unless buffering is on. Opening a structure saves
 * the enclosing state and closing restores it, so opens and closes must pair up. `d_level` drives
 * the indentation, while `d_depth` counts the saved states.
 */
#include <kemd_datumjsonwriter.h>

#include <kemb_jsonescapeutil.h>
#include <kemb_numericformatutil.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_iso8601configuration.h>
#include <kemt_iso8601util.h>
#include <kemt_time.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace kemd {
namespace {

// DEL escaped as \u007f, '/' as it is.
constexpr kemb::JsonEscapeTable k_ESCAPES(false, true);

// Writes the decimal text of `value` at `p` and returns its end.  The
// magnitude is taken in `UNSIGNED` (as wide as `value`), so the most
// negative value has one too, and a 32-bit value keeps 32-bit division.
template <class UNSIGNED, class SIGNED>
char *putDecimal(char *p, SIGNED value)
{
    // Unsigned subtraction wraps, so a 32-bit -2 gives 0 - 4294967294 = 2.
    UNSIGNED magnitude = value < 0 ? UNSIGNED(0) - UNSIGNED(value)
                                   : UNSIGNED(value);
    if (value < 0) {
        *p++ = '-';
    }
    char  digits[20];
    char *d = digits + sizeof digits;
    // Digits come out lowest first, so they fill the array from its end: 305 is stored as 5, 0, 3
    // and read forward as 305. Testing after the division gives a zero its one digit.
    do {
        *--d = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (d != digits + sizeof digits) {
        *p++ = *d++;
    }
    return p;
}

}  // namespace

DatumJsonWriter::DatumJsonWriter(std::ostream     &stream,
                                 int               spacesPerLevel,
                                 int               style,
                                 kyrma::Allocator *basicAllocator)
: d_stream_p(&stream)
, d_spacesPerLevel(spacesPerLevel)
, d_style(style)
, d_deepStates(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

DatumJsonWriter::~DatumJsonWriter()
{
    try {
        writeOut();
    }
    catch (...) {
        d_stream_p->setstate(std::ios_base::badbit);
    }
}

void DatumJsonWriter::writeOut()
{
    if (d_length == 0) {
        return;
    }
    std::streambuf *const buffer = d_stream_p->rdbuf();
    const std::size_t     length = d_length;
    // Cleared before the call, so that text is not sent twice if the stream buffer throws or takes
    // less than offered; the destructor would otherwise hand it over again.
    d_length                     = 0;
    if (!buffer
        || buffer->sputn(d_buffer, std::streamsize(length))
               != std::streamsize(length)) {
        d_stream_p->setstate(std::ios_base::badbit);
    }
}

void DatumJsonWriter::endBuffering()
{
    KYRS_ASSERT(d_buffering > 0);
    // The count is tested again so that it cannot drop below zero: `done` would take a negative
    // count for buffering.
    if (d_buffering > 0 && --d_buffering == 0) {
        writeOut();
    }
}

void DatumJsonWriter::flush()
{
    // `d_buffering` stays as it is, so later operations go on gathering.
    writeOut();
}

void DatumJsonWriter::append(const char *text, std::size_t length)
{
    // Comparing with the remaining room avoids a sum that could overflow. With 2000 bytes
    // gathered, 48 more still fit, while 49 send the 2000 out first.
    if (length > k_BUFFER_SIZE - d_length) {
        writeOut();
        if (length >= k_BUFFER_SIZE) {
            // Long text goes out as it is, after what was gathered.
            std::streambuf *const buffer = d_stream_p->rdbuf();
            if (!buffer
                || buffer->sputn(text, std::streamsize(length))
                       != std::streamsize(length)) {
                d_stream_p->setstate(std::ios_base::badbit);
            }
            return;
        }
    }
    std::memcpy(d_buffer + d_length, text, length);
    d_length += length;
}

void DatumJsonWriter::spaces(long long count)
{
    // A count of zero or less writes nothing. A wide indentation goes out in pieces: 5000 spaces
    // into an empty array become 2048, 2048 and 904.
    while (count > 0) {
        if (d_length == k_BUFFER_SIZE) {
            writeOut();
        }
        const std::size_t n = std::min<std::size_t>(std::size_t(count),
                                                    k_BUFFER_SIZE - d_length);
        std::memset(d_buffer + d_length, ' ', n);
        d_length += n;
        count -= (long long)n;
    }
}

// Copies plain bytes while looking for the ones to escape, in one pass.
void DatumJsonWriter::quoted(std::string_view text)
{
    // Read as unsigned, a byte from 0x80 up stays positive even where `char` is signed.
    const unsigned char *p   = reinterpret_cast<const unsigned char *>(
                                                                 text.data());
    const unsigned char *end = p + text.size();
    put('"');
    while (p != end) {
        // Room for at least one escape (6 bytes) after the plain bytes.
        char       *q     = room(k_BUFFER_SIZE / 2);
        // `room` leaves `q` at offset 1024 or lower, below this limit of 2042, so each round
        // consumes input. The last byte handled starts at offset 2041 at the latest, and a
        // six-byte escape from there ends at 2047.
        char *const limit = d_buffer + k_BUFFER_SIZE - 6;
        while (p != end && q < limit) {
            const unsigned char c    = *p;
            const char          code = k_ESCAPES.code(c);
            ++p;
            if (!code) {
                *q++ = char(c);
                continue;
            }
            q = kemb::JsonEscapeUtil::writeEscape(q, c, code);
        }
        // Must come before the next `room`, which decides from `d_length` and may restart the
        // array from its beginning.
        commit(q);
    }
    put('"');
}

void DatumJsonWriter::writeLineStart()
{
    // A new writer starts at zero, so a pretty document does not begin with an empty line.
    if (d_lineUsed != 0) {
        put('\n');
        d_lineUsed = 0;
    }
    // Widened before the negation, because the most negative `int` has no positive counterpart;
    // the product with the level then also fits.
    const long long width =
        d_spacesPerLevel < 0 ? -(long long)d_spacesPerLevel : d_spacesPerLevel;
    spaces(width * d_level);
    d_lineUsed = (long long)d_spacesPerLevel * d_level;
}

void DatumJsonWriter::writeSeparation()
{
    // The value follows the colon directly. `d_first` is already false here, so without this
    // return a comma would come between them.
    if (d_state == e_AFTER_NAME) {
        return;
    }
    if (!d_first) {
        put(',');
    }
    if (d_style >= 0) {
        writeLineStart();
    }
}

void DatumJsonWriter::pushState(State next)
{
    // The first 48 saved states go into the writer itself and later ones into the vector; the
    // values, at most 4, fit a byte.
    if (d_depth < k_INLINE_DEPTH) {
        d_inlineStates[d_depth] = static_cast<unsigned char>(d_state);
    }
    else {
        d_deepStates.push_back(static_cast<unsigned char>(d_state));
    }
    ++d_depth;
    d_state = next;
}

void DatumJsonWriter::popState()
{
    KYRS_ASSERT(d_depth > 0);
    if (d_depth <= 0) {
        d_state = e_TOP_LEVEL;   // an unmatched close: back to the top
        return;
    }
    --d_depth;
    // Tested after the decrement, so that it picks the place `pushState` used: the 49th state was
    // saved at depth 48, in the vector, and is fetched at depth 48 again.
    if (d_depth < k_INLINE_DEPTH) {
        d_state = State(d_inlineStates[d_depth]);
    }
    else {
        d_state = State(d_deepStates.back());
        d_deepStates.pop_back();
    }
    // The structure just closed was the value of that name, so the object now waits for its next
    // name. Opening leaves this step to the close.
    if (d_state == e_AFTER_NAME) {
        d_state = e_EXPECTING_NAME;
    }
}

void DatumJsonWriter::openObject()
{
    // Done before the level and `d_first` change, since the comma and indentation of the bracket
    // belong to the enclosing structure.
    writeSeparation();
    put('{');
    // Marks the line as used even at level 0, where the indentation is zero, so that what follows
    // the bracket starts a new line.
    ++d_lineUsed;
    ++d_level;
    d_first = true;
    pushState(e_EXPECTING_NAME);
    done();
}

void DatumJsonWriter::openArray()
{
    writeSeparation();
    put('[');
    ++d_lineUsed;
    ++d_level;
    d_first = true;
    pushState(e_IN_ARRAY);
    done();
}

void DatumJsonWriter::closeObject()
{
    // Lowered first, so that the closing bracket gets the indentation of the line that opened the
    // structure.
    --d_level;
    if (d_style >= 0 && d_state != e_AFTER_NAME) {
        writeLineStart();
    }
    put('}');
    ++d_lineUsed;
    // The enclosing level now holds at least this structure, so its own flag need not have been
    // saved.
    d_first = false;
    popState();
    done();
}

void DatumJsonWriter::closeArray()
{
    --d_level;
    if (d_style >= 0 && d_state != e_AFTER_NAME) {
        writeLineStart();
    }
    put(']');
    ++d_lineUsed;
    d_first = false;
    popState();
    done();
}

void DatumJsonWriter::writeMemberName(std::string_view name)
{
    if (!d_first) {
        put(',');
    }
    if (d_style >= 0 && d_state != e_AFTER_NAME) {
        writeLineStart();
    }
    d_first = false;
    quoted(name);
    put(':');
    ++d_lineUsed;
    d_state = e_AFTER_NAME;
    done();
}

void DatumJsonWriter::writeNull()
{
    // Does without `writeSeparation`, which would add the line break. With four spaces per level,
    // a null and then a 1 in an array print as "[null,", a line feed, and the 1 after four spaces.
    if (!d_first && d_state != e_AFTER_NAME) {
        put(',');
    }
    char *p = room(4);
    std::memcpy(p, "null", 4);
    commit(p + 4);
    ++d_lineUsed;
    endValue();
    done();
}

void DatumJsonWriter::writeInteger(int value)
{
    writeSeparation();
    char *p = room(11);  // "-2147483648"
    commit(putDecimal<std::uint32_t>(p, value));
    endValue();
    done();
}

void DatumJsonWriter::writeInteger64(std::int64_t value)
{
    writeSeparation();
    char *p = room(20);  // "-9223372036854775808"
    commit(putDecimal<std::uint64_t>(p, value));
    endValue();
    done();
}

void DatumJsonWriter::writeBoolean(bool value)
{
    writeSeparation();
    char *p = room(5);
    if (value) {
        std::memcpy(p, "true", 4);
        p += 4;
    }
    else {
        std::memcpy(p, "false", 5);
        p += 5;
    }
    commit(p);
    endValue();
    done();
}

int DatumJsonWriter::writeDouble(double value)
{
    // Checked before the separation and without touching the state: after a name, the member still
    // needs a value.
    if (!std::isfinite(value)) {
        return -1;
    }
    writeSeparation();
    char *p = room(kemb::NumericFormatUtil::k_DOUBLE_BUFFER_SIZE);
    commit(p + kemb::NumericFormatUtil::formatDouble(p, value,
                                                     k_DOUBLE_PRECISION));
    endValue();
    done();
    return 0;
}

void DatumJsonWriter::writeString(std::string_view value)
{
    writeSeparation();
    quoted(value);
    endValue();
    done();
}

namespace {

// ISO 8601 text with milliseconds and '.', as the datum printer writes it.
kemt::Iso8601Configuration millisecondConfiguration()
{
    kemt::Iso8601Configuration config;
    // Digits beyond the third are cut, not rounded: 58 seconds, 123 milliseconds and 999
    // microseconds print as 58.123.
    config.setFractionalSecondPrecision(3);
    return config;
}

}  // namespace

void DatumJsonWriter::writeDate(const kemt::Date &value)
{
    char      text[kemt::Iso8601Util::k_MAX_STRLEN];
    const int length = kemt::Iso8601Util::generateDate(text, value);
    writeIsoText(text, length);
}

void DatumJsonWriter::writeTime(const kemt::Time &value)
{
    char      text[kemt::Iso8601Util::k_MAX_STRLEN];
    const int length = kemt::Iso8601Util::generateTime(
                                          text, value, millisecondConfiguration());
    writeIsoText(text, length);
}

void DatumJsonWriter::writeDatetime(const kemt::Datetime &value)
{
    char      text[kemt::Iso8601Util::k_MAX_STRLEN];
    const int length = kemt::Iso8601Util::generateDatetime(
                                          text, value, millisecondConfiguration());
    writeIsoText(text, length);
}

void DatumJsonWriter::writeIsoText(const char *text, int length)
{
    // Generated ISO text needs no escape: its quotes go around it as it is.
    writeSeparation();
    put('"');
    append(text, std::size_t(length));
    put('"');
    endValue();
    done();
}

void DatumJsonWriter::writeInterval(const kemt::DatetimeInterval &value)
{
    writeSeparation();
    char text[32];
    int  length = value.printToBuffer(text, int(sizeof text));
    if (length > int(sizeof text) - 1) {
        length = int(sizeof text) - 1;   // never: the text is at most 27
    }
    put('"');
    append(text, std::size_t(length));
    put('"');
    endValue();
    done();
}

void DatumJsonWriter::writeQuotedString(std::ostream    &stream,
                                        std::string_view text)
{
    // `quoted` does not end in `done`, hence the explicit `writeOut`. An exception from the stream
    // buffer thus reaches the caller, whereas the destructor would catch it.
    DatumJsonWriter writer(stream, 0, k_COMPACT);
    writer.quoted(text);
    writer.writeOut();
}

}  // namespace kemd
