// The dotted-version parser (larev::VersionUtil::parse) on fuzzed text: it
// must not crash or read past the text, and its answer must agree with the
// rules: two or three runs of characters other than '.', each starting with
// an optional sign and a digit; on false the version stays as it was.

#include <larev_versionutil.h>
#include <lazt_version.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_version_parse {

namespace {

bool startsWithNumber(const std::string &token)
{
    std::size_t at = 0;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) {
        ++at;
    }
    return at < token.size() && token[at] >= '0' && token[at] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The text ends at the first NUL, as the parser reads it.
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();

    std::vector<std::string> tokens;
    std::string              current;
    for (char c : text) {
        if (c == '.') {
            if (!current.empty()) {
                tokens.push_back(current);
            }
            current.clear();
        }
        else {
            current += c;
        }
    }
    if (!current.empty()) {
        tokens.push_back(current);
    }
    bool expected = tokens.size() == 2 || tokens.size() == 3;
    for (std::size_t i = 0; expected && i < tokens.size(); ++i) {
        expected = startsWithNumber(tokens[i]);
    }

    const lazt::Version before(-7, -8, -9);
    lazt::Version       version = before;
    const bool          parsed = larev::VersionUtil::parse(&version,
                                                           text.c_str());
    if (parsed != expected || (!parsed && !(version == before)) ||
        (parsed && tokens.size() == 2 && version.patch != 0)) {
        std::abort();
    }
    return 0;
}

}  // namespace fuzz_version_parse
