// vibm::CommandLineUtil::split, which turns a script's joined command line
// into the child's words.  Any text splits without failing.  Round trip:
// words taken from the input, each quoted by the Windows rules (the
// program without quotes, wrapped when it has blanks; later words with
// their backslashes before quotes doubled), joined with blanks, split back
// into the same words.
//
// Input: the bytes to split, then the same bytes cut into words at 0x01.

#include <fuzz_input.h>

#include <vibm_commandlineutil.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_windows_commandline {

namespace {

bool needsQuotes(const std::string &word)
{
    return word.empty() || word.find_first_of(" \t\"") != std::string::npos;
}

std::string quoteProgram(std::string word)
{
    std::string plain;
    for (char c : word) {
        if (c != '"') {
            plain += c;
        }
    }
    return needsQuotes(plain) ? "\"" + plain + "\"" : plain;
}

std::string quoteArgument(const std::string &word)
{
    if (!needsQuotes(word)) {
        return word;
    }
    std::string quoted = "\"";
    std::size_t slashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            quoted.append(2 * slashes + 1, '\\');
        }
        else {
            quoted.append(slashes, '\\');
        }
        slashes = 0;
        quoted += c;
    }
    quoted.append(2 * slashes, '\\');
    return quoted + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto        words = vibm::CommandLineUtil::split(text);
    for (const auto &word : words) {
        FUZZ_CHECK(word.size() <= text.size());
    }

    std::vector<std::string> expected;
    std::string              current;
    for (char c : text) {
        if (c == '\x01') {
            expected.push_back(current);
            current.clear();
        }
        else {
            current += c;
        }
    }
    expected.push_back(current);
    std::string line;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i == 0) {
            std::string plain;
            for (char c : expected[0]) {
                if (c != '"') {
                    plain += c;
                }
            }
            expected[0] = plain;
            line        = quoteProgram(plain);
        }
        else {
            line += ' ' + quoteArgument(expected[i]);
        }
    }
    const auto back = vibm::CommandLineUtil::split(line);
    FUZZ_CHECK(back.size() == expected.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        FUZZ_CHECK(std::string(back[i]) == expected[i]);
    }
    return 0;
}

}  // namespace fuzz_windows_commandline
