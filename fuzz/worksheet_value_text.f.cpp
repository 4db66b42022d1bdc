// The number reader of "value" and the format checker of "format", on
// arbitrary bytes.
//
// The reader must agree with stream extraction of a double in the classic
// locale (its reference) on every text that does not begin with a blank
// (extraction skips those; the reader never sees them after cleaning), and
// the cleaned reading of "value" must never crash.  A format that the
// checker accepts must, as prepared for the C formatter, hold under the C
// formatter's own grammar at most one conversion, of c, d, e, E, f, i, o,
// u, x or X, with no flag but '0', no '*', no '$' and no length modifier;
// the "format" handler then formats it, within its 127 bytes, and nothing
// leaks.

#include <ryhzx_convertfunctions.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_value.h>

#include <ryhzx_runtime.h>

#include <kyrma_testallocator.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

namespace fuzz_worksheet_value_text {

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void checkReader(const std::string &text)
{
    double scanned = 0;
    const bool read = ryhzx::ConvertFunctions::scanNumber(&scanned, text);
    if (!text.empty() && !isBlank(text[0]) && text.find('\0') == std::string::npos) {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        double     expected = 0;
        const bool streamRead = bool(in >> expected);
        FUZZ_CHECK(streamRead == read);
        if (read) {
            FUZZ_CHECK(expected == scanned
                       || (expected != expected && scanned != scanned));
        }
    }
    double cleaned = 0;
    ryhzx::ConvertFunctions::readValue(&cleaned, text);
}

// Whether `format` holds only what the handler may pass to the C
// formatter, read as the C formatter reads a format.
bool onlyCheckedConversions(const std::string &format)
{
    int conversions = 0;
    for (std::size_t i = 0; i < format.size() && format[i]; ++i) {
        if (format[i] != '%') {
            continue;
        }
        ++i;
        while (i < format.size() && std::strchr("-+ #0'I", format[i])
               && format[i]) {
            if (format[i] != '0') {
                return false;
            }
            ++i;
        }
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            ++i;
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                ++i;
            }
        }
        if (i >= format.size() || !format[i]) {
            // The C formatter fails on a format that ends in a conversion,
            // taking no argument.
            break;
        }
        if (format[i] == '%') {
            continue;
        }
        if (!std::strchr("cCdeEfiouxX", format[i])) {
            // A byte that is no conversion of the C formatter makes it
            // print its text as it is and read on after it; one
            // that takes an argument (or a length, a '*' or a position)
            // must never get here.
            if (std::strchr("FgGaAsSpnmhlLqjztZ*$", format[i])) {
                return false;
            }
            continue;
        }
        ++conversions;
    }
    return conversions <= 1;
}

void checkFormat(FuzzInput &in, const std::string &format)
{
    if (!ryhzx::ConvertFunctions::checkFormat(format)) {
        return;
    }
    std::string prepared(2 * format.size() + 2, '\0');
    ryhzx::ConvertFunctions::prepareFormat(&prepared[0], format);
    prepared.resize(std::strlen(prepared.c_str()));
    FUZZ_CHECK(onlyCheckedConversions(prepared));
    kyrma::TestAllocator allocator;
    kyrma::TestAllocator temporary;
    {
        ryhzx::Runtime runtime(&allocator);
        ryhzx::Value    arguments[2];
        arguments[0].setText(runtime.createString(format.data(), format.size()));
        arguments[1].setNumber(in.takeDouble());
        ryhzx::Value result;
        const int    rc = ryhzx::FunctionTable::entry(ryhzx::FunctionTable::e_FORMAT)
                           .handler(&result, "format", true, arguments, 2,
                                    &runtime, in.takeBool() ? &temporary : nullptr);
        FUZZ_CHECK(rc == 0);
        FUZZ_CHECK(result.kind() == ryhzx::Value::e_TEXT);
        FUZZ_CHECK(result.textView().size() <= 127);
    }
    FUZZ_CHECK(temporary.numBlocksInUse() == 0);
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput         in(data, size);
    const std::string text = in.takeUntil('\n');
    checkReader(text);
    checkFormat(in, text);
    return 0;
}

}  // namespace fuzz_worksheet_value_text
