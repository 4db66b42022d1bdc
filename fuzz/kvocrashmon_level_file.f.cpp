// The crash monitor's level-file reader: every line of any text either is
// refused or gives a category without blanks and one of the eight
// severities, and only lines that start with "KIVL " in any case and whose
// selector names the application or "*" are taken; a taken line, written
// again with the selector "*", reads back the same.
//
// Input: the first byte chooses the application name ("kvocrashmon" or
// "other"), the rest is the file, cut at newlines.

#include <fuzz_input.h>

#include <kvocrashmon/pvuu/pvuu_loggersingletonutil.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <strings.h>

namespace fuzz_kvocrashmon_level_file {

namespace {

bool isSeverity(int level)
{
    return 0 <= level && level <= 224 && 0 == level % 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    typedef kvocrashmon::pvuu::LoggerSingletonUtil Util;
    FuzzInput              in(data, size);
    const std::string_view application = in.takeBool() ? "kvocrashmon" : "other";
    const std::string      text        = in.takeRest();
    std::string_view       rest(text);
    while (!rest.empty()) {
        const std::size_t      newline = rest.find('\n');
        const std::string_view line    = rest.substr(0, newline);
        rest = std::string_view::npos == newline ? std::string_view() : rest.substr(newline + 1);

        std::string category = "unchanged";
        int         level    = -1;
        if (0 != Util::parseLevelLine(&category, &level, line, application)) {
            FUZZ_CHECK("unchanged" == category && -1 == level);
            continue;
        }
        FUZZ_CHECK(5 <= line.size() && 0 == ::strncasecmp(line.data(), "KIVL ", 5));
        FUZZ_CHECK(!category.empty());
        FUZZ_CHECK(std::string::npos == category.find_first_of(" \t\r"));
        FUZZ_CHECK(isSeverity(level));

        // Written again with the selector "*", it reads back the same.
        static const char *const k_NAMES[] = {"OFF", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "NONE"};
        std::string again;
        int         againLevel = -1;
        FUZZ_CHECK(0 == Util::parseLevelLine(&again, &againLevel,
                                             "kivl *::" + category + " " + k_NAMES[level / 32], application));
        FUZZ_CHECK(again == category && againLevel == level);
    }
    return 0;
}

}  // namespace fuzz_kvocrashmon_level_file
