// Regular expressions over classic PCRE (konpcre_RegEx) with a fuzzed
// pattern, subject, start offset and UTF-8 flag, and a small match limit
// (the recursion limit is always on), so that a hostile pattern ends in the
// limit's result rather than in a long search or a deep recursion.  The
// match forms agree; a match lies inside the subject, after the start
// offset; the groups are as many as the pattern has and each lies inside
// the subject or is unset.
//
// Input: a byte of flags, a byte choosing the start offset, then the
// pattern, a NUL byte, and the subject.

#include <fuzz_input.h>

#include <konpcre_regex.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_konpcre_regex {

namespace {

constexpr int k_MATCH_LIMIT = 20000;

bool inside(std::pair<int, int> range, int length, int from)
{
    return range.first >= from && range.second >= 0 && range.first + range.second <= length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const int         flags   = in.takeBool() ? konpcre_RegEx::k_FLAG_UTF8 : 0;
    const int         start   = in.takeByte();
    const std::string pattern = in.takeUntil('\0');
    const std::string subject = in.takeRest();
    const int         length  = int(subject.size());

    konpcre_RegEx    regex;
    regex.setMatchLimit(k_MATCH_LIMIT);
    std::pmr::string message("untouched");
    int              offset = -7;
    const int        rc     = regex.prepare(&message, &offset, pattern.c_str(), flags);
    FUZZ_CHECK(0 == rc || -1 == rc);
    FUZZ_CHECK((0 == rc) == regex.isPrepared());
    if (0 != rc) {
        FUZZ_CHECK("untouched" != message && offset >= 0 && offset <= int(pattern.size()));
        FUZZ_CHECK(-1 == regex.match(subject.data(), length));
        return 0;
    }

    const int plain = regex.match(subject.data(), length);
    FUZZ_CHECK(0 == plain || 1 == plain || -1 == plain);

    std::pair<int, int> whole(-5, -5);
    FUZZ_CHECK(plain == regex.match(&whole, subject.data(), length));
    if (0 == plain) {
        FUZZ_CHECK(inside(whole, length, 0));
    }

    std::pmr::vector<std::pair<int, int>> groups;
    FUZZ_CHECK(plain == regex.match(&groups, subject.data(), length));
    if (0 == plain) {
        FUZZ_CHECK(int(groups.size()) == regex.numSubpatterns() + 1);
        FUZZ_CHECK(groups[0] == whole);
        for (const std::pair<int, int> &group : groups) {
            FUZZ_CHECK(std::make_pair(-1, 0) == group || inside(group, length, 0));
        }
    }
    else {
        FUZZ_CHECK(groups.empty());
    }

    const int from = length ? start % (length + 1) : 0;
    std::pair<int, int> later(-5, -5);
    const int laterRc = regex.match(&later, subject.data(), length, from);
    FUZZ_CHECK(0 == laterRc || 1 == laterRc || -1 == laterRc);
    if (0 == laterRc) {
        // A lookbehind may look before the start offset, but the match
        // itself begins at or after it.
        FUZZ_CHECK(inside(later, length, from));
    }
    return 0;
}

}  // namespace fuzz_konpcre_regex
