// Regular expressions over PCRE2 (kemb::Pcre2Regex) with a fuzzed pattern
// and subject, and a small match limit so that a hostile pattern ends in
// the limit's result rather than in a long search.  The match forms agree
// with each other; a match gives views inside the subject; a pattern that
// compiles compiles again to the same results.
//
// Input: a byte of flags, then the pattern, a NUL byte, and the subject.

#include <fuzz_input.h>

#include <kemb_pcre2regex.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_pcre2regex {

namespace {

constexpr unsigned int k_MATCH_LIMIT = 20000;

// Checks the match results of a prepared `regex` on `subject`; returns the
// result of `match`.
int checkMatch(const kemb::Pcre2Regex &regex, const std::string &subject)
{
    const int rc = regex.match(subject.data(), subject.size());
    FUZZ_CHECK(0 == rc || 1 == rc || -1 == rc);

    std::pmr::vector<std::string_view> parts;
    parts.emplace_back("untouched");
    const int substringsRc = regex.matchSubstrings(&parts, subject.data(), subject.size());
    FUZZ_CHECK(rc == substringsRc);
    if (0 != rc) {
        FUZZ_CHECK(1 == parts.size() && "untouched" == parts[0]);
        return rc;
    }
    FUZZ_CHECK(!parts.empty());
    for (std::string_view part : parts) {
        if (part.data()) {
            FUZZ_CHECK(part.data() >= subject.data());
            FUZZ_CHECK(part.data() + part.size() <= subject.data() + subject.size());
        }
    }
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const int         flags   = in.takeByte() & kemb::Pcre2Regex::k_FLAG_JIT;
    const std::string pattern = in.takeUntil('\0');
    const std::string subject = in.takeRest();

    kemb::Pcre2Regex regex;
    regex.setMatchLimit(k_MATCH_LIMIT);
    const int rc = regex.prepare(pattern.c_str(), flags);
    FUZZ_CHECK(0 == rc || -1 == rc);
    FUZZ_CHECK((0 == rc) == regex.isPrepared());
    if (flags) {
        FUZZ_CHECK(-1 == rc && -1 == regex.match(subject.data(), subject.size()));
        return 0;
    }
    if (0 != rc) {
        FUZZ_CHECK(-1 == regex.match(subject.data(), subject.size()));
        return 0;
    }
    FUZZ_CHECK(std::string_view(pattern) == std::string_view(regex.pattern()));
    const int first = checkMatch(regex, subject);

    kemb::Pcre2Regex again;
    again.setMatchLimit(k_MATCH_LIMIT);
    FUZZ_CHECK(0 == again.prepare(regex.pattern().c_str(), 0));
    FUZZ_CHECK(first == checkMatch(again, subject));

    regex.clear();
    FUZZ_CHECK(!regex.isPrepared() && -1 == regex.match(subject.data(), subject.size()));
    return 0;
}

}  // namespace fuzz_pcre2regex
