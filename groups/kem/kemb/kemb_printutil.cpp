/*
 * Formats indentation, dumps, hexadecimal text, addresses and durations straight onto a caller's
 * stream, gathering longer output in small local buffers written piece by piece. Both hexDump
 * overloads feed one HexDumper, which keeps an incomplete line between add calls and therefore has
 * to be finished last. The boolean and address printers change stream flags, put them back, and
 * leave the newline to endLine, which decides it from the sign of spacesPerLevel. No state
 * outlives a call.
 */
#include <kemb_printutil.h>

#include <cstdint>
#include <cstdio>

namespace kemb {
namespace {

const char k_SPACES[] = "                                        ";  // 40
const int  k_NUM_SPACES = sizeof k_SPACES - 1;

const char k_HEX_DIGITS[] = "0123456789ABCDEF";

// The character shown for each byte in the right column of a dump.
char printable(unsigned char byte)
{
    // 127 (DEL) falls just outside the range, and byte 0xFF arrives as 255, not -1, because the
    // parameter is unsigned.
    return byte >= 32 && byte <= 126 ? char(byte) : '.';
}

// Accumulates the bytes of a dump, emitting a line every 16 bytes.
class HexDumper {
  public:
    explicit HexDumper(std::ostream &stream)
    : d_stream(stream), d_offset(0), d_count(0) {}

    void add(const char *data, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i) {
            // Stored unsigned so that the shift by 4 in flush yields a digit index from 0 to 15.
            d_line[d_count++] = static_cast<unsigned char>(data[i]);
            // Flushing as soon as the line is full keeps d_count below 16 between calls, so the
            // next store stays inside d_line.
            if (d_count == k_LINE) {
                flush();
            }
        }
    }

    // Writes the last, partial line, if any.
    void finish()
    {
        // No destructor does this, so a caller that skips finish loses up to 15 bytes. A zero
        // count means empty input or an exact multiple of 16; flushing then would add a blank
        // line.
        if (d_count) {
            flush();
        }
    }

  private:
    enum { k_LINE = 16 };

    void flush()
    {
        // "%6d:   " + 16 x 2 digits + 4 group spaces + "    |" + 16 + "|\n"
        char text[80];
        int  n = std::snprintf(text, sizeof text, "%6lld:   ",
                               static_cast<long long>(d_offset));
        // The bound also keeps the rest inside the buffer: 40 + 32 digits + 4 spaces is 76 of 80
        // characters.
        if (n < 0 || n > 40) {   // offsets beyond 40 digits do not exist
            n = 0;
        }
        // Covers all 16 positions even on a short line, so that the character column stays
        // aligned: with 4 bytes held, 12 positions become 24 blanks.
        for (int i = 0; i < k_LINE; ++i) {
            if (i < d_count) {
                text[n++] = k_HEX_DIGITS[d_line[i] >> 4];
                text[n++] = k_HEX_DIGITS[d_line[i] & 0xF];
            }
            else {
                text[n++] = ' ';
                text[n++] = ' ';
            }
            if (i % 4 == 3) {
                text[n++] = ' ';
            }
        }
        d_stream.write(text, n);
        n = 0;
        for (const char c : {' ', ' ', ' ', ' ', '|'}) {
            text[n++] = c;
        }
        for (int i = 0; i < k_LINE; ++i) {
            text[n++] = i < d_count ? printable(d_line[i]) : ' ';
        }
        text[n++] = '|';
        text[n++] = '\n';
        d_stream.write(text, n);
        // Has to come before the reset below, which clears the number of bytes just written.
        d_offset += d_count;
        d_count   = 0;
    }

    std::ostream  &d_stream;
    std::size_t    d_offset;
    int            d_count;
    unsigned char  d_line[k_LINE];
};

}  // close unnamed namespace

void PrintUtil::writeIndent(std::ostream &stream, int numSpaces)
{
    // 100 spaces go out as 40, 40 and 20.
    while (numSpaces > 0) {
        const int chunk = numSpaces < k_NUM_SPACES ? numSpaces : k_NUM_SPACES;
        stream.write(k_SPACES, chunk);
        numSpaces -= chunk;
    }
}

void PrintUtil::indent(std::ostream &stream, int level, int spacesPerLevel)
{
    // The sign of spacesPerLevel matters for line ends alone, so its magnitude is used here: level
    // 2 with -4 gives 8 spaces.
    if (level > 0) {
        writeIndent(stream, level * (spacesPerLevel < 0 ? -spacesPerLevel
                                                        : spacesPerLevel));
    }
}

void PrintUtil::endLine(std::ostream &stream, int spacesPerLevel)
{
    if (spacesPerLevel >= 0) {
        stream << '\n';
    }
}

// Printable bytes are written in whole runs: a run goes out when a byte needing an escape turns up
// or the input ends. A backslash is printable and passes through unchanged.
void PrintUtil::printEscapedBytes(std::ostream &stream,
                                  const char   *data,
                                  std::size_t   length)
{
    const char *run = data;   // start of the bytes not yet written
    const char *end = data + length;
    for (const char *p = data; p < end; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (byte >= 32 && byte < 127) {
            continue;
        }
        stream.write(run, p - run);
        // Four characters without a terminating NUL, so they need write with a length, not the
        // stream operator.
        const char escape[4] = {'\\', 'x', k_HEX_DIGITS[byte >> 4],
                                k_HEX_DIGITS[byte & 0xF]};
        stream.write(escape, 4);
        run = p + 1;
    }
    stream.write(run, end - run);
}

void PrintUtil::printHex(std::ostream &stream, const char *begin,
                         const char *end)
{
    const int k_CHUNK = 512;
    char      text[k_CHUNK];
    int       n = 0;
    for (const char *p = begin; p < end; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        text[n++] = k_HEX_DIGITS[byte >> 4];
        text[n++] = k_HEX_DIGITS[byte & 0xF];
        // Digits come in pairs and the size is even, so n hits 512 exactly, after 256 bytes. An
        // odd size would let n step past the end.
        if (n == k_CHUNK) {
            stream.write(text, n);
            n = 0;
        }
    }
    // The remainder, possibly empty: 300 bytes leave 600 - 512 = 88 digits.
    stream.write(text, n);
}

void PrintUtil::hexDump(std::ostream &stream, const char *data,
                        std::size_t length)
{
    HexDumper dumper(stream);
    dumper.add(data, length);
    dumper.finish();
}

void PrintUtil::hexDump(std::ostream  &stream,
                        const Segment *segments,
                        std::size_t    numSegments)
{
    HexDumper dumper(stream);
    // A line may span segments, because the dumper holds the partial line; finishing inside the
    // loop would cut it at a segment's end.
    for (std::size_t i = 0; i < numSegments; ++i) {
        dumper.add(segments[i].first, segments[i].second);
    }
    dumper.finish();
}

void PrintUtil::printBoolAlpha(std::ostream &stream, bool value,
                               int spacesPerLevel)
{
    const std::ios_base::fmtflags flags = stream.flags();
    stream << std::boolalpha << value;
    stream.flags(flags);
    endLine(stream, spacesPerLevel);
}

void PrintUtil::printHexAddress(std::ostream &stream, const void *pointer,
                                int spacesPerLevel)
{
    if (pointer) {
        const std::ios_base::fmtflags flags = stream.flags();
        // Printed as an integer because the library's own format for a void pointer is
        // implementation-defined.
        stream << std::hex << std::showbase
               << reinterpret_cast<std::uintptr_t>(pointer);
        stream.flags(flags);
    }
    else {
        stream << "NULL";
    }
    endLine(stream, spacesPerLevel);
}

void PrintUtil::printQuoted(std::ostream &stream, std::string_view text)
{
    stream << '"';
    stream.write(text.data(), std::streamsize(text.size()));
    stream << '"';
}

void PrintUtil::printDuration(std::ostream &stream, long long nanoseconds, int precision)
{
    struct Unit {
        unsigned long long size;
        const char        *name;
    };
    // Has to stay in ascending order: the search below stops at the first unit that is too large.
    static const Unit k_UNITS[] = {
        {1ULL, "ns"},
        {1000ULL, "us"},
        {1000ULL * 1000, "ms"},
        {1000ULL * 1000 * 1000, "s"},
        {60ULL * 1000 * 1000 * 1000, "m"},
        {3600ULL * 1000 * 1000 * 1000, "h"},
        {86400ULL * 1000 * 1000 * 1000, "d"},
        {604800ULL * 1000 * 1000 * 1000, "w"},
    };
    // The magnitude as unsigned, so that the most negative count works too.
    const unsigned long long count = nanoseconds < 0 ? 0ULL - (unsigned long long)nanoseconds
                                                     : (unsigned long long)nanoseconds;
    std::size_t unit = 0;
    // For 90 s the search climbs to m and stops, since 90 s is below one hour. The bound on unit
    // leaves larger counts in weeks.
    while (unit + 1 < sizeof k_UNITS / sizeof k_UNITS[0] && count >= k_UNITS[unit + 1].size) {
        ++unit;
    }
    const unsigned long long size = k_UNITS[unit].size;
    char buffer[64];
    // snprintf keeps the digits decimal even if the stream is set to hexadecimal.
    std::snprintf(buffer, sizeof buffer, "%s%llu", nanoseconds < 0 ? "-" : "", count / size);
    stream << buffer;
    if (unit > 0 && precision > 0) {
        // Digit by digit: the remainder stays below the unit, so ten times
        // it never overflows, whatever the precision.
        stream << '.';
        unsigned long long rest = count % size;
        for (int digit = 0; digit < precision; ++digit) {
            rest *= 10;
            // For 1234567 ns the size is 1000000 and rest starts at 234567. Ten times that is
            // 2345670, giving digit 2 and rest 345670, then 3 and 4: "1.234 ms".
            stream << char('0' + rest / size);
            rest %= size;
        }
    }
    stream << ' ' << k_UNITS[unit].name;
}

}  // namespace kemb
