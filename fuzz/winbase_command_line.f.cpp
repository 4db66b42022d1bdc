// The process start's splitter of script-given command lines (CreateProcessW
// runs no shell: the words are the child's arguments as they are).  Any
// text splits without a crash into arguments that hold no unquoted space or
// tab; and every list of arguments, quoted by the Windows rules and joined,
// splits back into the same list.
//
// Input: a first command line up to a NUL byte, then arguments separated
// by NUL bytes (bytes widened to UTF-16 units, a few high units included).

#include <fuzz_input.h>

#include <winbase_createprocess.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_winbase_command_line {

namespace {

std::u16string widen(const std::string &bytes)
{
    std::u16string wide;
    for (unsigned char c : bytes) {
        wide.push_back(c >= 0xF0 ? char16_t(0x4E00 + c) : char16_t(c));
    }
    return wide;
}

// Quotes `argument` so that the splitter gives it back unchanged.
std::u16string quoteArgument(const std::u16string &argument)
{
    std::u16string result = u"\"";
    std::size_t    slashes = 0;
    for (char16_t c : argument) {
        if (u'\\' == c) {
            ++slashes;
            continue;
        }
        if (u'"' == c) {
            result.append(2 * slashes + 1, u'\\');
            result += u'"';
        }
        else {
            result.append(slashes, u'\\');
            result += c;
        }
        slashes = 0;
    }
    result.append(2 * slashes, u'\\');
    result += u'"';
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput            in(data, size);
    const std::u16string line = widen(in.takeUntil('\0'));
    bool                 anyQuote = line.find(u'"') != std::u16string::npos;
    for (const std::u16string &argument : winbase::CommandLine::split(line)) {
        // Without quotes in the line no argument can hold white space.
        FUZZ_CHECK(anyQuote || argument.find_first_of(u" \t") == std::u16string::npos);
        FUZZ_CHECK(anyQuote || !argument.empty());
    }

    std::vector<std::u16string> arguments;
    while (0 < in.remaining()) {
        arguments.push_back(widen(in.takeUntil('\0')));
    }
    std::u16string joined;
    for (const std::u16string &argument : arguments) {
        joined += (joined.empty() ? u"" : u" \t ") + quoteArgument(argument);
    }
    FUZZ_CHECK(winbase::CommandLine::split(joined) == arguments);
    return 0;
}

}  // namespace fuzz_winbase_command_line
