#include <kemd_datumjsonwriter.h>

#include <kofjsn_printutil.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_iso8601configuration.h>
#include <kemt_iso8601util.h>
#include <kemt_time.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace kemd {
namespace {

// What `writeQuotedString` writes for each byte: 0 the byte itself, 'u' the
// \u00XX form, any other character c the two bytes '\\' c.
struct EscapeTable {
    char code[256];

    constexpr EscapeTable()
    : code()
    {
        for (int c = 0; c < 0x20; ++c) {
            code[c] = 'u';
        }
        code[0x7F] = 'u';
        code['\b'] = 'b';
        code['\t'] = 't';
        code['\n'] = 'n';
        code['\f'] = 'f';
        code['\r'] = 'r';
        code['"']  = '"';
        code['\\'] = '\\';
    }
};
constexpr EscapeTable k_ESCAPES;

constexpr char k_HEX[] = "0123456789abcdef";

}  // namespace

// Gathers the text of one operation in a small buffer and hands it to the
// stream buffer in as few calls as possible.
class DatumJsonWriter::Output {
  public:
    explicit Output(std::ostream &stream)
    : d_stream(stream)
    , d_buffer_p(stream.rdbuf())
    {}
    Output(const Output &)            = delete;
    Output &operator=(const Output &) = delete;

    void put(char c)
    {
        if (d_length == k_SIZE) {
            flush();
        }
        d_text[d_length++] = c;
    }

    void append(const char *text, std::size_t length)
    {
        if (length > k_SIZE - d_length) {
            flush();
            if (length >= k_SIZE) {
                send(text, length);
                return;
            }
        }
        std::memcpy(d_text + d_length, text, length);
        d_length += length;
    }

    void append(std::string_view text) { append(text.data(), text.size()); }

    void spaces(long long count)
    {
        while (count > 0) {
            if (d_length == k_SIZE) {
                flush();
            }
            const std::size_t n =
                std::min<std::size_t>(std::size_t(count), k_SIZE - d_length);
            std::memset(d_text + d_length, ' ', n);
            d_length += n;
            count -= (long long)n;
        }
    }

    // Writes `text` as `writeQuotedString` describes: plain runs are
    // copied whole.
    void quoted(std::string_view text)
    {
        put('"');
        const char *p   = text.data();
        const char *end = p + text.size();
        while (p != end) {
            const char *run = p;
            while (p != end
                   && !k_ESCAPES.code[static_cast<unsigned char>(*p)]) {
                ++p;
            }
            append(run, std::size_t(p - run));
            if (p == end) {
                break;
            }
            const unsigned char c    = static_cast<unsigned char>(*p++);
            const char          code = k_ESCAPES.code[c];
            if (d_length > k_SIZE - 6) {
                flush();
            }
            d_text[d_length++] = '\\';
            if (code == 'u') {
                d_text[d_length++] = 'u';
                d_text[d_length++] = '0';
                d_text[d_length++] = '0';
                d_text[d_length++] = k_HEX[c >> 4];
                d_text[d_length++] = k_HEX[c & 0xF];
            }
            else {
                d_text[d_length++] = code;
            }
        }
        put('"');
    }

    // Hands over what was gathered.  Called before anything else writes to
    // the stream and at the end of every operation.
    void flush()
    {
        if (d_length) {
            send(d_text, d_length);
            d_length = 0;
        }
    }

    std::ostream &stream() { return d_stream; }

  private:
    static constexpr std::size_t k_SIZE = 256;

    void send(const char *text, std::size_t length)
    {
        if (!d_buffer_p
            || d_buffer_p->sputn(text, std::streamsize(length))
                   != std::streamsize(length)) {
            d_stream.setstate(std::ios_base::badbit);
        }
    }

    std::ostream   &d_stream;
    std::streambuf *d_buffer_p;
    std::size_t     d_length = 0;
    char            d_text[k_SIZE];
};

DatumJsonWriter::DatumJsonWriter(std::ostream     &stream,
                                 int               spacesPerLevel,
                                 int               style,
                                 kyrma::Allocator *basicAllocator)
: d_stream_p(&stream)
, d_spacesPerLevel(spacesPerLevel)
, d_style(style)
, d_deepStates(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

DatumJsonWriter::~DatumJsonWriter() = default;

void DatumJsonWriter::writeLineStart(Output &out)
{
    if (d_lineUsed != 0) {
        out.put('\n');
        d_lineUsed = 0;
    }
    const long long width =
        d_spacesPerLevel < 0 ? -(long long)d_spacesPerLevel : d_spacesPerLevel;
    out.spaces(width * d_level);
    d_lineUsed = (long long)d_spacesPerLevel * d_level;
}

void DatumJsonWriter::writeSeparation(Output &out)
{
    if (d_state == e_AFTER_NAME) {
        return;
    }
    if (!d_first) {
        out.put(',');
    }
    if (d_style >= 0) {
        writeLineStart(out);
    }
}

void DatumJsonWriter::pushState(State next)
{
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
    if (d_depth < k_INLINE_DEPTH) {
        d_state = State(d_inlineStates[d_depth]);
    }
    else {
        d_state = State(d_deepStates.back());
        d_deepStates.pop_back();
    }
    if (d_state == e_AFTER_NAME) {
        d_state = e_EXPECTING_NAME;
    }
}

void DatumJsonWriter::openObject()
{
    Output out(*d_stream_p);
    writeSeparation(out);
    out.put('{');
    out.flush();
    ++d_lineUsed;
    ++d_level;
    d_first = true;
    pushState(e_EXPECTING_NAME);
}

void DatumJsonWriter::openArray()
{
    Output out(*d_stream_p);
    writeSeparation(out);
    out.put('[');
    out.flush();
    ++d_lineUsed;
    ++d_level;
    d_first = true;
    pushState(e_IN_ARRAY);
}

void DatumJsonWriter::closeObject()
{
    Output out(*d_stream_p);
    --d_level;
    if (d_style >= 0 && d_state != e_AFTER_NAME) {
        writeLineStart(out);
    }
    out.put('}');
    out.flush();
    ++d_lineUsed;
    d_first = false;
    popState();
}

void DatumJsonWriter::closeArray()
{
    Output out(*d_stream_p);
    --d_level;
    if (d_style >= 0 && d_state != e_AFTER_NAME) {
        writeLineStart(out);
    }
    out.put(']');
    out.flush();
    ++d_lineUsed;
    d_first = false;
    popState();
}

void DatumJsonWriter::writeMemberName(std::string_view name)
{
    Output out(*d_stream_p);
    if (!d_first) {
        out.put(',');
    }
    if (d_style >= 0 && d_state != e_AFTER_NAME) {
        writeLineStart(out);
    }
    d_first = false;
    out.quoted(name);
    out.put(':');
    out.flush();
    ++d_lineUsed;
    d_state = e_AFTER_NAME;
}

void DatumJsonWriter::writeNull()
{
    Output out(*d_stream_p);
    if (!d_first && d_state != e_AFTER_NAME) {
        out.put(',');
    }
    out.append("null", 4);
    out.flush();
    ++d_lineUsed;
    endValue();
}

void DatumJsonWriter::writeInteger(int value)
{
    Output out(*d_stream_p);
    writeSeparation(out);
    char          digits[12];
    char         *p         = digits + sizeof digits;
    std::uint32_t magnitude = value < 0 ? 0U - std::uint32_t(value)
                                        : std::uint32_t(value);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) {
        *--p = '-';
    }
    out.append(p, std::size_t(digits + sizeof digits - p));
    out.flush();
    endValue();
}

void DatumJsonWriter::writeBoolean(bool value)
{
    Output out(*d_stream_p);
    writeSeparation(out);
    out.append(value ? std::string_view("true") : std::string_view("false"));
    out.flush();
    endValue();
}

int DatumJsonWriter::writeDouble(double value)
{
    if (!std::isfinite(value)) {
        return -1;
    }
    Output out(*d_stream_p);
    writeSeparation(out);
    char      text[kofjsn::PrintUtil::k_DOUBLE_BUFFER_SIZE];
    const int length =
        kofjsn::PrintUtil::formatDouble(text, value, k_DOUBLE_PRECISION);
    out.append(text, std::size_t(length));
    out.flush();
    endValue();
    return 0;
}

void DatumJsonWriter::writeString(std::string_view value)
{
    Output out(*d_stream_p);
    writeSeparation(out);
    out.quoted(value);
    out.flush();
    endValue();
}

namespace {

// ISO 8601 text with milliseconds and '.', as the datum printer writes it.
kemt::Iso8601Configuration millisecondConfiguration()
{
    kemt::Iso8601Configuration config;
    config.setFractionalSecondPrecision(3);
    return config;
}

}  // namespace

void DatumJsonWriter::writeDate(const kemt::Date &value)
{
    Output out(*d_stream_p);
    writeSeparation(out);
    out.flush();
    char      text[kemt::Iso8601Util::k_MAX_STRLEN];
    const int length = kemt::Iso8601Util::generateDate(text, value);
    kofjsn::PrintUtil::printString(*d_stream_p, text, std::size_t(length));
    endValue();
}

void DatumJsonWriter::writeTime(const kemt::Time &value)
{
    Output out(*d_stream_p);
    writeSeparation(out);
    out.flush();
    char      text[kemt::Iso8601Util::k_MAX_STRLEN];
    const int length = kemt::Iso8601Util::generateTime(
                                          text, value, millisecondConfiguration());
    kofjsn::PrintUtil::printString(*d_stream_p, text, std::size_t(length));
    endValue();
}

void DatumJsonWriter::writeDatetime(const kemt::Datetime &value)
{
    Output out(*d_stream_p);
    writeSeparation(out);
    out.flush();
    char      text[kemt::Iso8601Util::k_MAX_STRLEN];
    const int length = kemt::Iso8601Util::generateDatetime(
                                          text, value, millisecondConfiguration());
    kofjsn::PrintUtil::printString(*d_stream_p, text, std::size_t(length));
    endValue();
}

void DatumJsonWriter::writeInterval(const kemt::DatetimeInterval &value)
{
    Output out(*d_stream_p);
    writeSeparation(out);
    char text[32];
    int  length = value.printToBuffer(text, int(sizeof text));
    if (length > int(sizeof text) - 1) {
        length = int(sizeof text) - 1;   // never: the text is at most 27
    }
    out.put('"');
    out.append(text, std::size_t(length));
    out.put('"');
    out.flush();
    endValue();
}

void DatumJsonWriter::writeQuotedString(std::ostream    &stream,
                                        std::string_view text)
{
    Output out(stream);
    out.quoted(text);
    out.flush();
}

}  // namespace kemd
