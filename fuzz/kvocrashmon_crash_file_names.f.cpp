// The crash monitor's name rules on any text: the scan's pairing of
// "crash-*" files (a ".log" or ".dmp" ending after the last "." that is
// not the first character, letters A to Z in any case) against an
// independent reading, the base name being the name before that "."; and
// a client's base name reduced to its last component, which never holds a
// separator and ends the name.

#include <fuzz_input.h>

#include <kvocrashmon/crashmon/crashmon_dumpcallback.h>
#include <kvocrashmon/crashmon/crashmon_housekeeping.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_kvocrashmon_crash_file_names {

namespace {

char lowerAscii(char c)
{
    return 'A' <= c && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string name(reinterpret_cast<const char *>(data), size);

    std::string_view base;
    bool             isLog = false;
    const bool       taken = kvocrashmon::crashmon::Housekeeping::classifyCrashFileName(name, &base, &isLog);
    const std::size_t dot  = name.rfind('.');
    std::string       ending;
    if (std::string::npos != dot && dot > 0) {
        for (std::size_t i = dot; i < name.size(); ++i) {
            ending += lowerAscii(name[i]);
        }
    }
    const bool expected = ".log" == ending || ".dmp" == ending;
    FUZZ_CHECK(taken == expected);
    if (taken) {
        FUZZ_CHECK(base == std::string_view(name).substr(0, dot));
        FUZZ_CHECK(isLog == (".log" == ending));
    }

    const std::string_view last = kvocrashmon::crashmon::DumpCallback::lastComponent(name);
    FUZZ_CHECK(std::string_view::npos == last.find_first_of("\\/:"));
    FUZZ_CHECK(last.size() <= name.size());
    FUZZ_CHECK(std::string_view(name).substr(name.size() - last.size()) == last);
    FUZZ_CHECK(last.size() == name.size() || std::string_view("\\/:").find(name[name.size() - last.size() - 1]) !=
                                                   std::string_view::npos);
    return 0;
}

}  // namespace fuzz_kvocrashmon_crash_file_names
