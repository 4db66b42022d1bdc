// The recorder's control file ("<application>.merecord": a count and one
// option word) and its option words, on any bytes.  The reader agrees with
// a reference, the standard input stream reading an int and then a string
// from the same text; what it reads, written back counted down, reads
// again as the count less one and the same word; the option word selects
// the level of a plain case-blind comparison with the three words.

#include <mejm_recorder.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace fuzz_mejm_controlfile {

namespace {

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return lower;
}

void checkAgainstStream(std::string_view text)
{
    mejm::Recorder::ControlFile control;
    const int rc = mejm::Recorder::parseControlFile(&control, text);

    std::istringstream in{std::string(text)};
    int                count = 0;
    std::string        word;
    const bool         streamRead = bool(in >> count >> word);
    FUZZ_CHECK((rc == 0) == streamRead);
    if (rc != 0) {
        return;
    }
    FUZZ_CHECK(control.count == count);
    FUZZ_CHECK(control.word == word);

    if (control.count > 1) {
        const std::string rewritten =
                       std::to_string(control.count - 1) + " " + control.word;
        mejm::Recorder::ControlFile again;
        FUZZ_CHECK(0 == mejm::Recorder::parseControlFile(&again, rewritten));
        FUZZ_CHECK(again.count == control.count - 1);
        FUZZ_CHECK(again.word == control.word);
    }

    bool       debug    = true;
    const int  level    = mejm::Recorder::levelForOptions(control.word, &debug);
    const std::string w = lowerCase(control.word);
    const int  expected = w == "debug" || w == "serialization" ? 2
                        : w == "profiling"                     ? 3
                                                               : 0;
    FUZZ_CHECK(level == expected);
    FUZZ_CHECK(debug == (expected == 0 || w == "debug"));
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    checkAgainstStream(std::string_view(reinterpret_cast<const char *>(data),
                                        size));
    return 0;
}

}  // close namespace fuzz_mejm_controlfile
