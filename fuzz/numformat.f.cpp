// Number-format strings (NumFormat::Formatter and NumFormat::formatNumber)
// with a fuzzed format, value and buffer size.  Whatever parses formats
// within the buffer: the text is terminated inside it and, on success,
// padded to the buffer size less one (at most 199 characters), less up to
// the suffix's length when the x option writes the suffix over the spaces
// that end the number, but for the bare infinities of formatNumber; on
// failure the value is left alone and the buffer holds what fits of "X".
//
// Input: eight bytes of a double, two bytes for the buffer size, a byte of
// flags, then the format.

#include <fuzz_input.h>

#include <numformat_formatter.h>
#include <numformat_iformattercache.h>
#include <numformat_numformat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace fuzz_numformat {

namespace {

// The characters a format's text may fall short of the padded length: the
// suffix's, when the x option writes it over the spaces ending the number.
int shortfall(const NumFormat::Formatter &formatter)
{
    return formatter.extra() > 0 ? int(formatter.suffix().size()) : 0;
}

// Checks the text in `buffer` of `size` bytes after a format call that
// returned `ok`, with `before` and `after` the value around the call and
// `slack` the format's `shortfall`.
void checkText(const char *buffer, int size, bool ok, double before, double after, bool nulInFormat,
               int slack)
{
    const std::size_t length = strnlen(buffer, std::size_t(size));
    FUZZ_CHECK(length < std::size_t(size));
    if (ok && nulInFormat) {
        // A prefix or suffix may hold the NUL, which then ends the text
        // early (callers cut formats at their first NUL).
    }
    else if (ok) {
        const int expected = size - 1 < NumFormat::Formatter::k_MAX_SIZE - 1
                                 ? size - 1
                                 : NumFormat::Formatter::k_MAX_SIZE - 1;
        FUZZ_CHECK(int(length) <= expected && int(length) + slack >= expected);
        // Scaling may take a huge value to an infinity, which then shows.
        FUZZ_CHECK(std::isfinite(after) || std::isnan(after) || std::strstr(buffer, "Inf"));
    }
    else {
        FUZZ_CHECK(0 == std::memcmp(&before, &after, sizeof before) || std::isnan(before));
        FUZZ_CHECK(length <= 1 && (0 == length || 'X' == buffer[0]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const double      value      = in.takeDouble();
    const int         bufferSize = in.takeInRange(1, 260);
    const bool        utf8       = in.takeBool();
    const std::string format     = in.takeRest();

    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    if (auto formatter = NumFormat::Formatter::parse(format, utf8)) {
        double    shown = value;
        const bool ok   = formatter->format(buffer.get(), shown, bufferSize);
        checkText(buffer.get(), bufferSize, ok, value, shown, format.find('\0') != std::string::npos,
                  shortfall(*formatter));
    }

    // Through the process-wide cache, which keeps every format it parses:
    // forget this one again, so that fuzzing does not grow it without end.
    const std::string terminated(format.c_str());
    double            shown = value;
    const bool        ok = NumFormat::formatNumber(buffer.get(), terminated.c_str(), &shown, bufferSize);
    if (bufferSize < 2) {
        FUZZ_CHECK(!ok);
    }
    else if (ok && std::isinf(value)) {
        // Infinities are written bare, without padding.
        FUZZ_CHECK(0 == std::strcmp(buffer.get(), value < 0 ? "-Inf" : "Inf"));
    }
    else {
        // The cache parses with UTF-8 fractions; an empty format is "n|d0".
        const auto parsed = NumFormat::Formatter::parse(terminated.empty() ? "n|d0" : terminated, true);
        checkText(buffer.get(), bufferSize, ok, value, shown, false, parsed ? shortfall(*parsed) : 0);
    }
    NumFormat::formatterCache()->remove(terminated);
    return 0;
}

}  // namespace fuzz_numformat
