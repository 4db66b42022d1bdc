/*
 * Exercises konpcre_RegEx through its public calls and, once, the PCRE library directly. A test
 * prepares a pattern, matches a subject and compares the result code: 0 for a match, -1 for no
 * match or an error, 1 when a match or stack limit stopped the search. Spans come back as offset
 * and length. The stack tests run the match on a thread of chosen stack size, because the outcome
 * depends on the calling thread's stack and not only on the object. The last tests cover where
 * memory comes from and the sharing of one prepared object between threads.
 */
#include <konpcre_regex.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <pcre.h>
#include <pthread.h>

namespace {

// Offset and length, not begin and end: {5, 3} covers bytes 5 to 7. A group that took no part in
// the match is {-1, 0}.
typedef std::pair<int, int> Span;

// Runs `job` on a new thread with a stack of `stackSize` bytes.
void runWithStack(std::size_t stackSize, const std::function<void()> &job)
{
    pthread_attr_t attributes;
    ASSERT_EQ(0, pthread_attr_init(&attributes));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, stackSize));
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create
    // expects, so the job travels through the void pointer argument instead.
    auto      entry = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    // A failed ASSERT returns from this helper only and the calling test goes on, which is why
    // callers preset their results to 99.
    ASSERT_EQ(0, pthread_create(&thread, &attributes, entry,
                                const_cast<std::function<void()> *>(&job)));
    // The join must come before the return: the job and the variables it captures by reference
    // live in the caller's frame.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(RegExTest, MatchesAndReportsTheWholeMatch)
{
    const struct {
        const char *pattern;
        const char *subject;
        int         result;
        Span        span;
    } cases[] = {
        {"b+", "abbbc", 0, {1, 3}},
        {"^abc$", "abc", 0, {0, 3}},
        {"x", "abc", -1, {}},
        {"", "abc", 0, {0, 0}},
        {"\\d{4}-\\d{2}", "on 2024-05-01", 0, {3, 7}},
        {"(?i)HELLO", "say hello", 0, {4, 5}},
    };
    for (const auto &c : cases) {
        konpcre_RegEx re;
        ASSERT_EQ(0, re.prepare(nullptr, nullptr, c.pattern, 0)) << c.pattern;
        // No row expects -7, so a successful match that forgot to write the span would show up.
        Span      span(-7, -7);
        const int length = static_cast<int>(strlen(c.subject));
        EXPECT_EQ(c.result, re.match(&span, c.subject, length)) << c.pattern;
        EXPECT_EQ(c.result, re.match(c.subject, length)) << c.pattern;
        // The span is compared only after a match; for the row with result -1 its contents are
        // left open.
        if (c.result == 0) {
            EXPECT_EQ(c.span, span) << c.pattern;
        }
    }
}

TEST(RegExTest, StartOffsetAndNullSubject)
{
    konpcre_RegEx re;
    ASSERT_EQ(0, re.prepare(nullptr, nullptr, "a", 0));
    Span span;
    // The search starts at offset 1 and so passes over the first 'a', yet the reported offset
    // still counts from the start of the subject, giving 2 and not 1.
    EXPECT_EQ(0, re.match(&span, "a-a", 3, 1));
    EXPECT_EQ(Span(2, 1), span);
    // An offset equal to the length is allowed; there is just no character left for "a" to match.
    EXPECT_EQ(-1, re.match(&span, "a-a", 3, 3));
    EXPECT_EQ(-1, re.match(&span, "a-a", 3, 4));   // bad offset: an error

    EXPECT_EQ(-1, re.match(nullptr, 0));           // "a" needs a character
    ASSERT_EQ(0, re.prepare(nullptr, nullptr, "^$", 0));
    EXPECT_EQ(0, re.match(&span, nullptr, 0));     // the empty subject
    EXPECT_EQ(Span(0, 0), span);
}

TEST(RegExTest, CompileFailureReportsTextAndOffset)
{
    konpcre_RegEx re;
    ASSERT_EQ(0, re.prepare(nullptr, nullptr, "ok", 0));
    std::pmr::string message;
    int              offset = -1;
    // The object already holds "ok", so this also checks that a failed prepare drops the earlier
    // pattern. The reported offset 4 is the end of "ab(c", where the closing parenthesis was still
    // awaited.
    EXPECT_EQ(-1, re.prepare(&message, &offset, "ab(c", 0));
    EXPECT_FALSE(re.isPrepared());
    EXPECT_NE(std::string::npos, message.find("missing )")) << message;
    EXPECT_EQ(4, offset);
    EXPECT_EQ(-1, re.match("abc", 3));   // the old pattern is gone
    EXPECT_EQ(0, re.numSubpatterns());

    // The outputs are optional.
    EXPECT_EQ(-1, re.prepare(nullptr, nullptr, "*", 0));
    EXPECT_EQ(0, re.prepare(nullptr, nullptr, "c", 0));
    EXPECT_TRUE(re.isPrepared());
    EXPECT_EQ("c", re.pattern());
}

TEST(RegExTest, SubPatterns)
{
    konpcre_RegEx re;
    // Only capturing parentheses count, hence 3. In "name-1.2.3=value" the first group initially
    // takes "name-", then gives the '-' back so that the optional part can match "-1.2.3" before
    // the '='.
    ASSERT_EQ(0, re.prepare(nullptr, nullptr,
                            "([a-z-]*)(?:-([\\d\\.]*))?=(.*)", 0));
    EXPECT_EQ(3, re.numSubpatterns());
    std::pmr::vector<Span> groups;
    EXPECT_EQ(0, re.match(&groups, "name-1.2.3=value", 16));
    EXPECT_EQ((std::pmr::vector<Span>{{0, 16}, {0, 4}, {5, 5}, {11, 5}}),
              groups);

    // Without a '-' the second group stays unset. It keeps its place as {-1, 0}, so the value is
    // still found at index 3.
    EXPECT_EQ(0, re.match(&groups, "name=value", 10));
    EXPECT_EQ((std::pmr::vector<Span>{{0, 10}, {0, 4}, {-1, 0}, {5, 5}}),
              groups);

    // No match: the vector is left as it was.
    ASSERT_EQ(0, re.prepare(nullptr, nullptr, "(x)(?:z)?(y)?", 0));
    EXPECT_EQ(2, re.numSubpatterns());
    // The four entries come from the earlier pattern, although the current one would give three.
    EXPECT_EQ(-1, re.match(&groups, "abc", 3));
    EXPECT_EQ(4u, groups.size());

    // A trailing unset group is still reported.
    EXPECT_EQ(0, re.match(&groups, "x", 1));
    EXPECT_EQ((std::pmr::vector<Span>{{0, 1}, {0, 1}, {-1, 0}}), groups);
}

TEST(RegExTest, Utf8Flag)
{
    konpcre_RegEx re;
    ASSERT_EQ(0, re.prepare(nullptr, nullptr, "^.$",
                            konpcre_RegEx::k_FLAG_UTF8));
    // 0x800 is the value of PCRE's own PCRE_UTF8 option.
    EXPECT_EQ(0x800, re.flags());
    EXPECT_EQ(0, re.match("\xC3\xA9", 2));       // one character
    EXPECT_EQ(-1, re.match("\xC3", 1));           // invalid UTF-8: an error
    ASSERT_EQ(0, re.prepare(nullptr, nullptr, "^.$", 0));
    // Without the flag '.' takes a single byte, so the same two bytes no longer fit between '^'
    // and '$'.
    EXPECT_EQ(-1, re.match("\xC3\xA9", 2));      // two bytes
}

TEST(RegExTest, CatastrophicPatternStopsAtTheMatchLimit)
{
    konpcre_RegEx re;
    EXPECT_EQ(10000000, re.matchLimit());
    re.setMatchLimit(100000);
    // The nested repeats can divide a word of n letters in 2^(n-1) ways, and the final '!' makes
    // every division fail at '$'. The lowered limit ends the search early with 1, which callers
    // can tell from a plain -1.
    ASSERT_EQ(0, re.prepare(nullptr, nullptr, "^(\\w+\\s?)*$", 0));
    const std::string subject =
        "an ordinary looking sentence that ends badly!";
    EXPECT_EQ(1, re.match(subject.data(), static_cast<int>(subject.size())));
}

TEST(RegExTest, DefaultMatchLimitAppliesToNewObjects)
{
    // The default is shared by the whole process, so it is put back before the check. The object
    // took 1234 when it was constructed and keeps it after the default changes.
    const int saved = konpcre_RegEx::defaultMatchLimit();
    konpcre_RegEx::setDefaultMatchLimit(1234);
    konpcre_RegEx re;
    konpcre_RegEx::setDefaultMatchLimit(saved);
    EXPECT_EQ(1234, re.matchLimit());
}

// A long subject would make the library recurse once or twice per
// character on the machine stack: far beyond a 1 MiB thread stack.
TEST(RegExTest, LongSubjectOnASmallStackGivesTheLimitResult)
{
    konpcre_RegEx re;
    ASSERT_EQ(0, re.prepare(nullptr, nullptr, "^(a|b)*$", 0));
    const std::string huge(1 << 20, 'a');
    const std::string modest(100, 'a');
    for (std::size_t stack : {std::size_t(256) << 10, std::size_t(1) << 20}) {
        // 99 is no result the checks accept for the huge subject, so a job that did not run is
        // noticed.
        int hugeResult = 99, modestResult = 99;
        runWithStack(stack, [&] {
            hugeResult   = re.match(huge.data(), static_cast<int>(huge.size()));
            modestResult = re.match(modest.data(),
                                    static_cast<int>(modest.size()));
        });
        EXPECT_EQ(1, hugeResult) << stack;
        // Sanitizer run-times keep large thread-local state on the thread's
        // stack; the smaller stack then has too little left to be sure.
        if (stack >= (std::size_t(1) << 20)) {
            EXPECT_EQ(0, modestResult) << stack;
        }
        else {
            EXPECT_NE(-1, modestResult) << stack;
        }
    }
}

TEST(RegExTest, LargerStacksAllowDeeperMatches)
{
    konpcre_RegEx re;
    ASSERT_EQ(0, re.prepare(nullptr, nullptr, "^(a|b)*$", 0));
    // At roughly 1 KB per character this needs more than the 1 MiB stack and less than the 64 MiB
    // one. The same object serves both runs, so only the thread's stack makes the difference.
    const std::string subject(20000, 'a');   // about 20 MB of recursion
    int small = 99, large = 99;
    runWithStack(1 << 20, [&] {
        small = re.match(subject.data(), static_cast<int>(subject.size()));
    });
    runWithStack(std::size_t(64) << 20, [&] {
        large = re.match(subject.data(), static_cast<int>(subject.size()));
    });
    EXPECT_EQ(1, small);
    EXPECT_EQ(0, large);
}

TEST(RegExTest, LibraryMemoryComesFromTheObjectsAllocator)
{
    // Declared outside the inner block so that the object is destroyed before the final counts are
    // checked.
    kyrma::TestAllocator ta;
    {
        konpcre_RegEx re(&ta);
        EXPECT_EQ(&ta, re.allocator());
        ASSERT_EQ(0, re.prepare(nullptr, nullptr, "(\\w+)@(\\w+)", 0));
        // Baseline taken after prepare; the match below must bring the count back to this number.
        const auto blocks = ta.numBlocksInUse();
        EXPECT_LE(1, blocks);   // the compiled pattern
        for (std::size_t size : ta.allocationSizes()) {
            EXPECT_EQ(0u, size % 8) << size;   // the aligning allocator
        }

        std::pmr::vector<Span> groups;
        EXPECT_EQ(0, re.match(&groups, "mail bob@example.com", 20));
        EXPECT_EQ(Span(5, 3), groups[1]);
        EXPECT_EQ(blocks, ta.numBlocksInUse());   // per-call memory freed

        re.clear();
        EXPECT_FALSE(re.isPrepared());
        EXPECT_EQ("", re.pattern());
        EXPECT_EQ(0, re.flags());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(RegExTest, OtherUsersOfTheLibraryGetThePlainHeap)
{
    konpcre_RegEx re;   // installs the hooks
    const char *error  = nullptr;
    int         offset = 0;
    pcre       *code   = pcre_compile("a+b", 0, &error, &offset, nullptr);
    ASSERT_NE(nullptr, code);
    // PCRE uses two thirds of the vector for offsets and the rest as workspace, so three ints hold
    // just the whole match. The return value 1 means that one pair was set.
    int ovector[3];
    EXPECT_EQ(1, pcre_exec(code, nullptr, "xaab", 4, 0, 0, ovector, 3));
    pcre_free(code);
}

TEST(RegExTest, MatchesFromManyThreadsAtOnce)
{
    kyrma::TestAllocator ta;
    konpcre_RegEx        re(&ta);
    ASSERT_EQ(0, re.prepare(nullptr, nullptr, "(\\d+)-(\\d+)", 0));
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the vector is read after the joins, so no lock
    // is needed.
    std::vector<int>         failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&re, &failures, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string subject =
                    "id " + std::to_string(t) + "-" + std::to_string(i);
                std::pmr::vector<Span> groups;
                // For t = 2 and i = 17 the subject is "id 2-17", and the second group must read
                // "17". The groups vector is local to the thread; only the prepared object and its
                // allocator are shared.
                if (re.match(&groups, subject.data(),
                             static_cast<int>(subject.size())) != 0 ||
                    groups.size() != 3 ||
                    subject.substr(groups[2].first, groups[2].second) !=
                        std::to_string(i)) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(4, 0), failures);
}

}  // close unnamed namespace
