/*
 * Checks the regex through its public interface: results and captured parts, failed preparation,
 * the match limit, and memory use on the preparing thread and on others. Tests that count memory
 * declare the test allocator outside the scope of the regex or compare counts before and after, so
 * that blocks left behind show up.
 */
#include <kemb_pcre2regex.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

typedef std::pmr::vector<std::string_view> Parts;

// Group 1 is a name, group 2 an optional version after a hyphen, and group 3 whatever follows the
// equals sign.
const char k_LOADER[] = "([a-z-]*)(?:-([\\d\\.]*))?=(.*)";

// The parts as strings, with "<null>" for a null view.
std::vector<std::string> texts(const Parts &parts)
{
    std::vector<std::string> out;
    for (std::string_view p : parts) {
        // The marker keeps a null view apart from an empty one with an address, which would both
        // become the empty string.
        out.push_back(p.data() ? std::string(p) : "<null>");
    }
    return out;
}

TEST(Pcre2RegexTest, LoaderSpecifications)
{
    kemb::Pcre2Regex re;
    ASSERT_EQ(0, re.prepare(k_LOADER, 0));
    // Group 1 is greedy and first takes "name-" in "name-1.2.3=value"; no "=" can follow there, so
    // it gives the hyphen back and group 2 gets "1.2.3". In "name-=" it keeps the hyphen, group 2
    // stays unset and group 3 is empty, and both print as null. Without a match the fresh vector
    // stays empty.
    const struct {
        const char              *subject;
        int                      result;
        std::vector<std::string> parts;
    } cases[] = {
        {"name-1.2.3=value", 0, {"name-1.2.3=value", "name", "1.2.3", "value"}},
        {"name=value", 0, {"name=value", "name", "<null>", "value"}},
        {"name-=", 0, {"name-=", "name-", "<null>", "<null>"}},
        {"no equals sign", -1, {}},
    };
    for (const auto &c : cases) {
        Parts parts;
        const std::string_view subject(c.subject);
        EXPECT_EQ(c.result,
                  re.matchSubstrings(&parts, subject.data(), subject.size()))
            << c.subject;
        EXPECT_EQ(c.parts, texts(parts)) << c.subject;
        EXPECT_EQ(c.result, re.match(subject.data(), subject.size()))
            << c.subject;
        for (std::string_view p : parts) {   // views into the subject
            // A null view has no position in the subject to compare.
            if (p.data()) {
                EXPECT_GE(p.data(), subject.data());
                EXPECT_LE(p.data() + p.size(), subject.data() + subject.size());
            }
        }
    }
}

TEST(Pcre2RegexTest, NullSubjectIsTheEmptyString)
{
    kemb::Pcre2Regex re;
    ASSERT_EQ(0, re.prepare("^$", 0));
    EXPECT_EQ(0, re.match(nullptr, 0));
    ASSERT_EQ(0, re.prepare("a", 0));
    EXPECT_EQ(-1, re.match(nullptr, 0));
}

TEST(Pcre2RegexTest, PrepareFailures)
{
    kemb::Pcre2Regex re;
    // Prepared successfully first, so the checks below show that a failed prepare also drops the
    // earlier code.
    ASSERT_EQ(0, re.prepare("ok", 0));
    EXPECT_EQ(-1, re.prepare("ab(c", 0));
    EXPECT_FALSE(re.isPrepared());
    // The pattern is stored before it is compiled, so the rejected one can still be read.
    EXPECT_EQ("ab(c", re.pattern());
    EXPECT_EQ(-1, re.match("abc", 3));

    re.clear();
    EXPECT_EQ("", re.pattern());
    EXPECT_EQ(0, re.flags());
    EXPECT_EQ(-1, re.match("ok", 2));
}

TEST(Pcre2RegexTest, JustInTimeFlagAlwaysFails)
{
    kyrma::TestAllocator ta;
    {
        kemb::Pcre2Regex re(&ta);
        // The pattern itself compiles; the failure comes from setting up the match data, and the
        // block count at the end shows that the compiled code was freed.
        EXPECT_EQ(-1, re.prepare("abc", kemb::Pcre2Regex::k_FLAG_JIT));
        EXPECT_FALSE(re.isPrepared());
        EXPECT_EQ(-1, re.match("abc", 3));
        Parts parts;
        EXPECT_EQ(-1, re.matchSubstrings(&parts, "abc", 3));
        // Nor on another thread.
        EXPECT_EQ(-1, std::async(std::launch::async, [&re] {
                          return re.match("abc", 3);
                      }).get());
        // Without the flag the same object works.
        EXPECT_EQ(0, re.prepare("abc", 0));
        EXPECT_EQ(0, re.match("abc", 3));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// The optional space lets the group split a word in many ways: the 8 letters of "ordinary" alone
// in 2^7 = 128. The final "!" fits neither the group nor the end anchor, so the matcher tries the
// splits until the limit stops it.
TEST(Pcre2RegexTest, CatastrophicPatternStopsAtTheMatchLimit)
{
    kemb::Pcre2Regex re;
    EXPECT_EQ(10000000u, re.matchLimit());
    // Set before prepare, which copies the limit into the match context; set later, it would not
    // apply to these matches.
    re.setMatchLimit(100000);
    ASSERT_EQ(0, re.prepare("^(\\w+\\s?)*$", 0));
    const std::string subject =
        "an ordinary looking sentence that ends badly!";
    EXPECT_EQ(1, re.match(subject.data(), subject.size()));
    Parts parts;
    EXPECT_EQ(1, re.matchSubstrings(&parts, subject.data(), subject.size()));
    // The same limit on a thread that did not prepare the object.
    EXPECT_EQ(1, std::async(std::launch::async, [&] {
                     return re.match(subject.data(), subject.size());
                 }).get());
}

TEST(Pcre2RegexTest, ResultCodes)
{
    // Zero counts as a match like the positive codes. Only -47 and -46 have results of their own;
    // the other negative codes, no match (-1) included, give -1.
    const struct {
        int code;
        int result;
    } cases[] = {{3, 0},    {1, 0},   {0, 0},    {-1, -1},
                 {-47, 1},  {-46, 2}, {-63, -1}, {-52, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, kemb::Pcre2Regex::resultOf(c.code)) << c.code;
    }
}

TEST(Pcre2RegexTest, DefaultMatchLimitAppliesToNewObjects)
{
    const unsigned int saved = kemb::Pcre2Regex::defaultMatchLimit();
    kemb::Pcre2Regex::setDefaultMatchLimit(4321);
    kemb::Pcre2Regex re;
    // Restored at once so that later tests see the usual default; the check then also shows that
    // the object took its limit at construction.
    kemb::Pcre2Regex::setDefaultMatchLimit(saved);
    EXPECT_EQ(4321u, re.matchLimit());
}

TEST(Pcre2RegexTest, PreparingThreadMatchesWithoutAllocating)
{
    kyrma::TestAllocator ta;
    {
        kemb::Pcre2Regex re(&ta);
        ASSERT_EQ(0, re.prepare("(a+)-(\\d+)=(.*)", 0));   // no string block
        // Uses the default memory resource, not the test allocator, so the counts below cover the
        // regex alone.
        Parts parts;
        parts.reserve(8);
        // The library keeps the backtracking frames it makes on the first
        // match in the match data.
        EXPECT_EQ(0, re.matchSubstrings(&parts, "aa-1=v", 6));
        for (std::size_t size : ta.allocationSizes()) {
            EXPECT_EQ(0u, size % 8) << size;   // the aligning allocator
        }
        const auto before = ta.numAllocations();
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(0, re.matchSubstrings(&parts, "a-12=v", 6));
        }
        EXPECT_EQ(before, ta.numAllocations());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(Pcre2RegexTest, OtherThreadsGetTheSameResultsWithPerCallMemory)
{
    kyrma::TestAllocator ta;
    kemb::Pcre2Regex     re(&ta);
    ASSERT_EQ(0, re.prepare(k_LOADER, 0));
    Parts here;
    ASSERT_EQ(0, re.matchSubstrings(&here, "name-1.2.3=value", 16));

    // Counted after a match on the preparing thread, since that match may add memory that stays
    // with the cached match data.
    const auto blocks      = ta.numBlocksInUse();
    const auto allocations = ta.numAllocations();
    std::vector<std::string> there;
    // No match result has this value, so it would reveal a thread that stored nothing.
    int                      rc = 99;
    std::thread([&] {
        Parts parts;
        rc    = re.matchSubstrings(&parts, "name-1.2.3=value", 16);
        // Copied to strings because the vector ends with the thread's function; join makes both
        // results visible before they are read.
        there = texts(parts);
    }).join();
    EXPECT_EQ(0, rc);
    EXPECT_EQ(texts(here), there);
    EXPECT_LT(allocations, ta.numAllocations());   // per-call match data
    EXPECT_EQ(blocks, ta.numBlocksInUse());       // ... freed again
}

TEST(Pcre2RegexTest, ConcurrentMatchingOnPreparingAndOtherThreads)
{
    kemb::Pcre2Regex re;
    ASSERT_EQ(0, re.prepare("(\\d+)-(\\d+)", 0));
    // Failures are counted and returned, so the checks run on the main thread. Seed 2 and step 17
    // give the subject "id 2-17" and the parts "2-17", "2" and "17".
    auto work = [&re](int seed) {
        int failures = 0;
        for (int i = 0; i < 300; ++i) {
            const std::string subject =
                "id " + std::to_string(seed) + "-" + std::to_string(i);
            Parts parts;
            if (re.matchSubstrings(&parts, subject.data(), subject.size()) !=
                    0 ||
                parts.size() != 3 || parts[2] != std::to_string(i)) {
                ++failures;
            }
        }
        return failures;
    };
    std::vector<std::future<int>> others;
    for (int t = 1; t <= 3; ++t) {
        others.push_back(std::async(std::launch::async, work, t));
    }
    EXPECT_EQ(0, work(0));   // the preparing thread, at the same time
    for (auto &f : others) {
        EXPECT_EQ(0, f.get());
    }
}

TEST(Pcre2RegexTest, AllocatorFailuresBecomeResultCodes)
{
    // Let the constructor's allocations through, then fail everything:
    // prepare must report -1, not throw through the library.
    kyrma::TestAllocator ta;
    {
        kemb::Pcre2Regex re(&ta);
        ta.setAllocationLimit(0);
        // The compile request gets a null block from the allocation callback, so the library
        // returns no code.
        EXPECT_EQ(-1, re.prepare("(a)(b)(c)", 0));
        EXPECT_FALSE(re.isPrepared());
        // Lifts the limit. The contexts made by the constructor survived the failed prepare, so
        // the same object can be prepared again.
        ta.setAllocationLimit(-1);
        EXPECT_EQ(0, re.prepare("(a)(b)(c)", 0));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
