#include <kyrs_violationrecorder.h>

#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyrs::Assert;
using kyrs::ViolationRecorder;
using Texts = std::vector<std::string>;

// The tests call the installed handler directly rather than fail a check:
// a failed check that returns also moves the process-wide failure count,
// which kyrs_assert.t.cpp expects to find at zero.  The one test that goes
// through `KYRS_ASSERT_OPT` runs in a child process.

void fail(const char *text, const char *file = "here.cpp", int line = 1)
{
    Assert::violationHandler()(text, file, line);
}

int g_outsideCalls = 0;

void outsideHandler(const char *, const char *, int)
{
    ++g_outsideCalls;
}

TEST(ViolationRecorderTest, RecordsWhileItLivesThenRestoresThePrevious)
{
    const Assert::ViolationHandler original =
                                Assert::setViolationHandler(&outsideHandler);
    g_outsideCalls = 0;
    Assert::ViolationHandler recording;
    {
        ViolationRecorder recorder;
        recording = Assert::violationHandler();
        EXPECT_NE(&outsideHandler, recording);
        EXPECT_EQ(0, recorder.count());
        EXPECT_TRUE(recorder.texts().empty());

        fail("a < b", "one.cpp", 10);
        fail("b", nullptr, 20);
        fail(nullptr, "two.cpp", 30);
        EXPECT_EQ(3, recorder.count());
        EXPECT_EQ((Texts{"a < b", "b", ""}), recorder.texts());
        EXPECT_EQ((Texts{"one.cpp", "", "two.cpp"}), recorder.files());
        EXPECT_EQ(0, g_outsideCalls) << "the previous handler is not called";
    }
    EXPECT_EQ(&outsideHandler, Assert::violationHandler());

    // A violation whose handler was read while the recorder lived, but
    // that arrives after it ended, goes to the handler installed now.
    recording("late", "late.cpp", 40);
    EXPECT_EQ(1, g_outsideCalls);

    Assert::setViolationHandler(original);
}

TEST(ViolationRecorderTest, AnInnerRecorderInterruptsTheOuterOne)
{
    const Assert::ViolationHandler original = Assert::violationHandler();
    {
        ViolationRecorder outer;
        fail("first");
        {
            ViolationRecorder inner;
            fail("second");
            {
                ViolationRecorder innermost;
                EXPECT_EQ(0, innermost.count());
            }
            fail("third");
            EXPECT_EQ((Texts{"second", "third"}), inner.texts());
            EXPECT_EQ((Texts{"first"}), outer.texts());
        }
        fail("fourth");
        EXPECT_EQ((Texts{"first", "fourth"}), outer.texts());
        EXPECT_EQ(2, outer.count());
    }
    EXPECT_EQ(original, Assert::violationHandler());
}

TEST(ViolationRecorderTest, RecordsViolationsOfOtherThreads)
{
    const int         k_THREADS    = 8;
    const int         k_VIOLATIONS = 500;
    ViolationRecorder recorder;
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < k_THREADS; ++t) {
            threads.emplace_back([] {
                for (int i = 0; i < k_VIOLATIONS; ++i) {
                    fail("on a worker", "worker.cpp", i);
                }
            });
        }
        for (int i = 0; i < k_VIOLATIONS; ++i) {
            EXPECT_LE(0, recorder.count());  // reads while workers write
            fail("on main", "main.cpp", i);
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ((k_THREADS + 1) * k_VIOLATIONS, recorder.count());
    const Texts texts = recorder.texts();
    const Texts files = recorder.files();
    ASSERT_EQ(texts.size(), files.size());
    int onWorkers = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == "on a worker") {
            ++onWorkers;
            EXPECT_EQ("worker.cpp", files[i]) << i;
        }
        else {
            EXPECT_EQ("on main", texts[i]) << i;
            EXPECT_EQ("main.cpp", files[i]) << i;
        }
    }
    EXPECT_EQ(k_THREADS * k_VIOLATIONS, onWorkers);
}

// Fails a real check under a recorder, reports what it saw, and exits with
// 0 only if execution went on after the check and the default handler was
// back afterwards.
void failACheckUnderARecorder()
{
    int after = 0;
    {
        ViolationRecorder recorder;
        KYRS_ASSERT_OPT(after > 0);
        ++after;
        const Texts texts = recorder.texts();
        const Texts files = recorder.files();
        std::fprintf(stderr, "recorded: %d [%s] in [%s]\n", recorder.count(),
                     texts.empty() ? "" : texts[0].c_str(),
                     files.empty() ? "" : files[0].c_str());
    }
    const bool restored = &Assert::failByAbort == Assert::violationHandler();
    std::_Exit(after == 1 && restored ? 0 : 1);
}

TEST(ViolationRecorderDeathTest, AFailedCheckIsRecordedAndReturns)
{
    EXPECT_EXIT(failACheckUnderARecorder(), testing::ExitedWithCode(0),
                "recorded: 1 \\[after > 0\\] in "
                "\\[kyrs_violationrecorder.t.cpp\\]");
}

}  // close unnamed namespace
