// The diagnostics launcher's splitter and normaliser on any bytes: every
// word is 1 to 256 characters without a blank or a tab, the words are the
// input's runs of other characters cut every 256 characters, "-c" and "-u"
// are dropped and "-u" is appended as the rules say, and the joined line
// holds the words separated by single blanks.
//
// Input: the command line, all of it.

#include <fuzz_input.h>

#include <pxdiagnosticsapp_launcher.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_pxdiagnosticsapp_command_line {

namespace {

// The words of `line`, found the plain way: separators first, then cut.
std::vector<std::string> referenceWords(std::string_view line)
{
    std::vector<std::string> words;
    std::string              run;
    auto flush = [&]() {
        for (std::size_t i = 0; i < run.size(); i += 256) {
            words.push_back(run.substr(i, 256));
        }
        run.clear();
    };
    for (char c : line) {
        if (' ' == c || '\t' == c) {
            flush();
        }
        else {
            run += c;
        }
    }
    flush();
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    typedef pxdiagnosticsapp::Launcher Launcher;

    Launcher::WordList words;
    Launcher::parseCommandLine(&words, line);
    const std::vector<std::string> reference = referenceWords(line);
    FUZZ_CHECK(words.size() == reference.size() + 1);
    FUZZ_CHECK(words[0] == "PxDiagnostics.exe");
    for (std::size_t i = 1; i < words.size(); ++i) {
        FUZZ_CHECK(std::string_view(words[i]) == reference[i - 1]);
        FUZZ_CHECK(!words[i].empty() && words[i].size() <= 256);
    }

    Launcher::WordList arguments;
    Launcher::overrideArguments(&arguments, words);
    std::vector<std::string> expected = {"PxDiagnostics.exe"};
    bool                     sawC = false;
    for (const std::string &word : reference) {
        sawC = sawC || "-c" == word;
        if ("-c" != word && "-u" != word) {
            expected.push_back(word);
        }
    }
    if (!sawC) {
        expected.push_back("-u");
    }
    FUZZ_CHECK(arguments.size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(std::string_view(arguments[i]) == expected[i]);
    }

    std::pmr::string joined;
    Launcher::composeCommandLine(&joined, arguments);
    std::string expectedLine;
    for (const std::string &word : expected) {
        expectedLine += (expectedLine.empty() ? "" : " ") + word;
    }
    FUZZ_CHECK(std::string_view(joined) == expectedLine);
    FUZZ_CHECK(std::string_view::npos == std::string_view(joined).find("  "));
    FUZZ_CHECK(' ' != joined.back());
    return 0;
}

}  // namespace fuzz_pxdiagnosticsapp_command_line
