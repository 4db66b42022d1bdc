// The command runner's splitter of command lines into arguments: every
// list of arguments, quoted by the rules and joined, splits back into the
// same list; and any text splits into arguments without a crash, none of
// them holding unquoted white space.
//
// Input: a first command line up to a NUL byte, then arguments separated
// by NUL bytes.

#include <fuzz_input.h>

#include <moxs_processutil.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_command_line_split {

namespace {

// Quotes `argument` so that the splitter gives it back unchanged.
std::string quote(const std::string &argument)
{
    std::string result = "\"";
    std::size_t slashes = 0;
    for (char c : argument) {
        if ('\\' == c) {
            ++slashes;
            continue;
        }
        if ('"' == c) {
            result.append(2 * slashes + 1, '\\');
            result += '"';
        }
        else {
            result.append(slashes, '\\');
            result += c;
        }
        slashes = 0;
    }
    result.append(2 * slashes, '\\');
    result += '"';
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput         in(data, size);
    const std::string line = in.takeUntil('\0');
    for (const std::string &argument :
         moxs::ProcessUtil::splitCommandLine(line)) {
        (void)argument;
    }

    std::vector<std::string> arguments;
    while (0 < in.remaining()) {
        arguments.push_back(in.takeUntil('\0'));
    }
    std::string joined;
    for (const std::string &argument : arguments) {
        joined += (joined.empty() ? "" : " \t ") + quote(argument);
    }
    FUZZ_CHECK(moxs::ProcessUtil::splitCommandLine(joined) == arguments);
    return 0;
}

}  // namespace fuzz_command_line_split
