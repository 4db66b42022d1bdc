// The recorder's control file ("<application>.merecord": a count and one
// option word) and its option words, on any bytes.  The reader agrees with
// a reference, the standard input stream reading an int and then a string
// from the same text; what it reads, written back counted down, reads
// again as the count less one and the same word; the option word selects
// the level of a plain case-blind comparison with the three words.  The
// same bytes as a file read as the text does (or are refused past the
// size bound), and counting the file down leaves it as promised: deleted
// at 1, rewritten one less above, untouched at 0 or less.

#include <mejm_recorder.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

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

const std::string &filePath()
{
    static const std::string s_path =
        "/tmp/fuzz_mejm_controlfile." + std::to_string(::getpid()) + ".merecord";
    return s_path;
}

std::string fileContents(const std::string &path)
{
    std::ifstream     in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void checkTheFile(std::string_view text)
{
    const std::string &path = filePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
    }
    mejm::Recorder::ControlFile fromFile;
    const int rc = mejm::Recorder::readControlFile(&fromFile, path);
    if (text.size() > std::size_t(mejm::Recorder::k_MAX_CONTROL_FILE_SIZE)) {
        FUZZ_CHECK(rc == -2);
        std::remove(path.c_str());
        return;
    }
    mejm::Recorder::ControlFile fromText;
    FUZZ_CHECK(rc == mejm::Recorder::parseControlFile(&fromText, text));
    if (rc == 0) {
        FUZZ_CHECK(fromFile.count == fromText.count);
        FUZZ_CHECK(fromFile.word == fromText.word);
        FUZZ_CHECK(0 == mejm::Recorder::advanceControlFile(path, fromFile));
        if (fromFile.count == 1) {
            FUZZ_CHECK(::access(path.c_str(), F_OK) != 0);
        }
        else if (fromFile.count > 1) {
            FUZZ_CHECK(fileContents(path)
                       == std::to_string(fromFile.count - 1) + " "
                              + fromFile.word);
        }
        else {
            FUZZ_CHECK(fileContents(path) == text);
        }
    }
    std::remove(path.c_str());
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    checkAgainstStream(text);
    checkTheFile(text);
    return 0;
}

}  // close namespace fuzz_mejm_controlfile
