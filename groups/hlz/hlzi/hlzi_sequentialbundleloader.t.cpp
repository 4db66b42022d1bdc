/*
 * Runs chains of scripted loaders and checks which loaders were asked, what the requester's
 * callback received and which records were logged. Each test lends its own test loaders to a
 * chain, starts a request with a callback that fills a shared record, then drives the loaders by
 * joining their threads or completing parked requests. Loaders are declared before the chain,
 * because the chain only borrows them and must be destroyed first. Several tests also read the
 * test allocator after the chain is gone, to show that every block was given back.
 */
#include <hlzi_sequentialbundleloader.h>

#include <hlzi_memorybundle.h>
#include <hlzi_testbundleloader.h>

#include <hlzt_bundledescriptor.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace hlzi_sequentialbundleloader_test {
namespace {

using hlzi::TestBundleLoader;

// The tests count INFO records at the observer, so the threshold is put as low as TRACE. It also
// gives weight to the synchronous test, which expects no record: there, silence must come from the
// chain and not from filtering.
kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// What the callbacks of one request received.
struct Answer {
    std::mutex  mutex;
    int         calls  = 0;
    int         status = 99;
    std::string message;
    std::string descriptor;
    bool        hasBundle = false;
};

// The callback holds a share of the record, so a late call still writes to live memory even if the
// test has let go of its own share. Message and descriptor are copied into strings, because the
// arguments are only relied on during the call. An empty descriptor is recorded as "//".
hlzp::BundleLoader::LoadCallback recorder(const std::shared_ptr<Answer> &a)
{
    return [a](int status, std::string_view message,
               kyrma::ManagedPtr<hlzp::Bundle> *bundle,
               const hlzt::BundleDescriptor    &descriptor) {
        std::lock_guard<std::mutex> guard(a->mutex);
        ++a->calls;
        a->status     = status;
        a->message    = message;
        a->descriptor = descriptor.name() + "/" + descriptor.version() + "/"
                        + descriptor.origin();
        // A failing answer passes a null pointer here, so the pointer is tested before the managed
        // pointer behind it.
        a->hasBundle  = bundle && *bundle;
    };
}

// The number of calls so far, read under the lock of the thread that may
// still be calling.
int callsOf(Answer &a)
{
    std::lock_guard<std::mutex> guard(a.mutex);
    return a.calls;
}

class SequentialBundleLoaderTest : public ::testing::Test {
  protected:
    // The manager is given the observer's address, so the observer must be declared first: it is
    // then built before the manager and destroyed after it.
    SequentialBundleLoaderTest()
    : d_manager(&d_observer, everyRecord())
    {
    }

    // Counts the records that match in category, severity and whole text. The observer isn't
    // cleared within a test, so the count covers everything logged since the test began.
    int infoRecords(const std::string &message)
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            n += p.category == "HLZI.SEQUENTIALBUNDLELOADER"
                 && p.severity == kivl_Severity::e_INFO
                 && p.message == message;
        }
        return n;
    }

    kivl_TestObserver    d_observer;
    kivl_LoggerManager   d_manager;
    kyrma::TestAllocator d_ta;
};

// The name and version asked for by the tests, "app" and "2.3", appear joined by a dash. The same
// text is expected in the callback and in the log.
const char k_NONE_FOUND[] =
    "Could not find the bundle 'app-2.3' in any configured bundle loader, "
    "verify that the loader configuration is correct.";

TEST_F(SequentialBundleLoaderTest, EmptyChainAnswersNotFoundThroughCallback)
{
    {
        // The chain lives in an inner block so that its memory has been returned when the
        // allocator is checked below.
        hlzi::SequentialBundleLoader chain(&d_ta);
        auto answer = std::make_shared<Answer>();
        int  id     = -1;
        EXPECT_EQ(0, chain.loadBundle(nullptr, "app", "2.3",
                                      recorder(answer), &id));
        EXPECT_NE(-1, id) << "the id is written even so";
        // Reading the record without its lock is fine here, since the callback has already run on
        // this thread, inside the call.
        EXPECT_EQ(1, answer->calls);
        EXPECT_EQ(-1, answer->status);
        EXPECT_EQ(k_NONE_FOUND, answer->message);
        EXPECT_EQ("//", answer->descriptor);
        EXPECT_FALSE(answer->hasBundle);
        EXPECT_EQ(1, infoRecords(k_NONE_FOUND));
        EXPECT_EQ(0, chain.numOutstandingRequests());
        chain.cancelRequest(id);  // completed: nothing happens
        chain.cancelRequest(12345);
    }
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

// Each row lists the loaders of one chain with their answers, then the expected status, message
// and number of loaders asked. In the second row the answers -1, -2 "A", -1, -2 "B" give -2 with
// "[A, B]": the not-found messages n1 and n2 leave no trace, and all four loaders are asked.
TEST_F(SequentialBundleLoaderTest, OutcomesOfAChain)
{
    typedef TestBundleLoader T;
    struct Step {
        T::Mode     mode;
        int         status;
        const char *message;
    };
    struct Row {
        const char       *label;
        std::vector<Step> steps;
        int               status;
        const char       *message;
        int               asked;  // loaders asked, from the first
    };
    const std::string failed =
        "Could not find the bundle 'app-2.3' without failing to load, errors: ";
    const Row rows[] = {
        {"all not found",
         {{T::e_WITHIN_CALL, -1, "x"}, {T::e_LATER, -1, "y"}},
         -1, k_NONE_FOUND, 2},
        {"failures collected in order",
         {{T::e_WITHIN_CALL, -1, "n1"},
          {T::e_LATER, -2, "A"},
          {T::e_OWN_THREAD, -1, "n2"},
          {T::e_WITHIN_CALL, -2, "B"}},
         -2, "[A, B]", 4},
        {"refusals are skipped and never recorded",
         {{T::e_REFUSE, -2, "r1"}, {T::e_REFUSE, -1, "r2"},
          {T::e_LATER, -2, "C"}},
         -2, "[C]", 3},
        {"other statuses pass over",
         {{T::e_WITHIN_CALL, -7, "odd"}},
         -1, k_NONE_FOUND, 1},
        {"first success stops the chain",
         {{T::e_LATER, 0, ""}, {T::e_WITHIN_CALL, 0, ""}},
         0, "", 1},
        {"success after failures",
         {{T::e_WITHIN_CALL, -2, "A"}, {T::e_OWN_THREAD, 0, ""},
          {T::e_WITHIN_CALL, 0, ""}},
         0, "", 2},
    };
    for (const Row &row : rows) {
        // Declared outside the chain's block, because the chain borrows these loaders and their
        // lists of questions are read after it has gone.
        std::vector<std::unique_ptr<T> > loaders;
        auto                             answer = std::make_shared<Answer>();
        {
            hlzi::SequentialBundleLoader chain(&d_ta);
            for (const Step &step : row.steps) {
                loaders.push_back(std::make_unique<T>(step.mode));
                // The delivered version 2.4.0 differs from the requested 2.3, so the descriptor
                // check below proves that the loader's descriptor reaches the callback, not one
                // built from the request.
                loaders.back()->setAnswer(step.status, step.message, nullptr,
                                          "2.4.0", "origin");
                chain.addLoader(loaders.back()->lend());
            }
            EXPECT_EQ(int(row.steps.size()), chain.numLoaders());
            int id = -1;
            EXPECT_EQ(0, chain.loadBundle(&d_ta, "app", "2.3",
                                          recorder(answer), &id));
            // Drive the loaders that answer later, in chain order, until
            // the request is over.
            for (int round = 0; round < 10 && callsOf(*answer) == 0; ++round) {
                for (auto &loader : loaders) {
                    loader->joinThreads();
                    loader->completeAll();
                }
            }
            EXPECT_EQ(0, chain.numOutstandingRequests()) << row.label;
        }
        EXPECT_EQ(1, answer->calls) << row.label;
        EXPECT_EQ(row.status, answer->status) << row.label;
        // Records of earlier rows are still in the observer, so expecting exactly one works
        // because each failing row has its own text, "[A, B]" or "[C]". The not-found text comes
        // up in two rows and is not counted here.
        if (row.status == -2) {
            EXPECT_EQ(failed + row.message, answer->message) << row.label;
            EXPECT_EQ(1, infoRecords(failed + row.message)) << row.label;
        }
        else {
            EXPECT_EQ(row.message, answer->message) << row.label;
        }
        if (row.status == 0) {
            EXPECT_TRUE(answer->hasBundle) << row.label;
            EXPECT_EQ("app/2.4.0/origin", answer->descriptor) << row.label;
        }
        // The first loaders up to the expected number are asked exactly once, those that refuse
        // included, and the rest not at all. With a success in first place, loader 0 is asked once
        // and loader 1 never.
        for (int i = 0; i < int(loaders.size()); ++i) {
            EXPECT_EQ(i < row.asked ? 1u : 0u, loaders[i]->asked().size())
                << row.label << ", loader " << i;
        }
    }
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

// The first loader fails within the call, so the request is already waiting at the second one when
// loadBundle returns. The cancel must therefore carry the second loader's id to the second loader.
TEST_F(SequentialBundleLoaderTest, CancelReachesTheLoaderBeingAsked)
{
    TestBundleLoader first(TestBundleLoader::e_WITHIN_CALL);
    TestBundleLoader second(TestBundleLoader::e_LATER);
    first.setAnswer(-2, "A");
    hlzi::SequentialBundleLoader chain(&d_ta);
    chain.addLoader(first.lend());
    chain.addLoader(second.lend());

    auto answer = std::make_shared<Answer>();
    int  id     = -1;
    chain.loadBundle(nullptr, "app", "2.3", recorder(answer), &id);
    ASSERT_EQ(1, second.numOutstanding());
    EXPECT_EQ(1, chain.numOutstandingRequests());

    chain.cancelRequest(id);
    EXPECT_EQ(1, second.numCancelledOutstanding());
    EXPECT_EQ(0, chain.numOutstandingRequests());
    chain.cancelRequest(id);  // already gone: not forwarded again
    // One id in the list after two cancels shows that the second cancel stopped at the chain.
    EXPECT_EQ(1u, second.cancelled().size());
    EXPECT_EQ(0, answer->calls);
}

TEST_F(SequentialBundleLoaderTest, LateAnswersOfCancelledRequestsAreDropped)
{
    // The cancel loses its race with the loader, whose answer still comes.
    TestBundleLoader later(TestBundleLoader::e_LATER);
    later.setAnswer(0);
    later.setIgnoreCancel(true);
    TestBundleLoader next(TestBundleLoader::e_WITHIN_CALL);
    hlzi::SequentialBundleLoader chain(&d_ta);
    chain.addLoader(later.lend());
    chain.addLoader(next.lend());

    // Each status would lead somewhere else if the request were still alive: 0 to the callback, -1
    // and -2 to the next loader. Both paths must be closed after the cancel.
    for (int status : {0, -1, -2}) {
        later.setAnswer(status, "late");
        auto answer = std::make_shared<Answer>();
        int  id     = -1;
        chain.loadBundle(nullptr, "app", "2.3", recorder(answer), &id);
        chain.cancelRequest(id);
        // The count of 1 proves that the late answer was really delivered to the chain, so the
        // checks below don't pass for lack of an answer.
        EXPECT_EQ(1, later.completeAll());
        EXPECT_EQ(0, answer->calls) << status;
        EXPECT_TRUE(next.asked().empty()) << status;
    }
}

TEST_F(SequentialBundleLoaderTest, CancelWhileTheFirstLoadersAnswerInTheCall)
{
    TestBundleLoader             first(TestBundleLoader::e_WITHIN_CALL);
    TestBundleLoader             second(TestBundleLoader::e_WITHIN_CALL);
    hlzi::SequentialBundleLoader chain(&d_ta);
    int                          id = -1;
    first.setAnswer(-1);
    // The hook runs inside the chain's loadBundle and reads the id at that moment. It works only
    // because the chain has written the id before asking; otherwise the hook would cancel -1 and
    // the second loader would be asked.
    first.setOnLoad([&] { chain.cancelRequest(id); });
    chain.addLoader(first.lend());
    chain.addLoader(second.lend());

    auto answer = std::make_shared<Answer>();
    chain.loadBundle(nullptr, "app", "2.3", recorder(answer), &id);
    EXPECT_EQ(0, answer->calls);
    EXPECT_TRUE(second.asked().empty());
    EXPECT_EQ(0, chain.numOutstandingRequests());
}

// The added loader would answer 0 within the call, so a request that wrongly reached it would end
// with 0 instead of -1.
TEST_F(SequentialBundleLoaderTest, LoadersAddedLaterAreNotAskedByEarlierRequests)
{
    TestBundleLoader first(TestBundleLoader::e_LATER);
    TestBundleLoader added(TestBundleLoader::e_WITHIN_CALL);
    first.setAnswer(-1);
    hlzi::SequentialBundleLoader chain(&d_ta);
    chain.addLoader(first.lend());

    auto answer = std::make_shared<Answer>();
    chain.loadBundle(nullptr, "app", "2.3", recorder(answer), nullptr);
    chain.addLoader(added.lend());
    // The answering thread is joined before this returns, so the record can be read without its
    // lock.
    first.completeAll();
    EXPECT_EQ(-1, answer->status);
    EXPECT_TRUE(added.asked().empty());
}

TEST_F(SequentialBundleLoaderTest, DestructionCancelsEveryOutstandingRequest)
{
    TestBundleLoader later(TestBundleLoader::e_LATER);
    later.setAnswer(0);
    auto a1 = std::make_shared<Answer>(), a2 = std::make_shared<Answer>();
    {
        hlzi::SequentialBundleLoader chain(&d_ta);
        chain.addLoader(later.lend());
        chain.loadBundle(nullptr, "app", "1", recorder(a1), nullptr);
        chain.loadBundle(nullptr, "lib", "2", recorder(a2), nullptr);
        EXPECT_EQ(2, chain.numOutstandingRequests());
    }
    EXPECT_EQ(2, later.numCancelledOutstanding());
    // The cancels took both requests out of the loader, so nothing is left to answer, although the
    // loader was set to succeed.
    EXPECT_EQ(0, later.completeAll());
    EXPECT_EQ(0, a1->calls + a2->calls);
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

// Even rounds answer from a free-running thread, odd rounds from a thread that finishes before
// loadBundle returns. In the odd case the chain has already moved on to the last loader when the
// first one writes its own id, 1001. That late id must not replace the id of the loader now being
// asked, or the cancel would miss it.
TEST_F(SequentialBundleLoaderTest, AnswersFromOtherThreadsHandOverSafely)
{
    // The first loaders answer from their own threads, possibly before
    // their `loadBundle` has returned; the request then waits at the last.
    // A cancel must always reach the loader the request waits at.
    for (int i = 0; i < 50; ++i) {
        const TestBundleLoader::Mode mode = i % 2 ? TestBundleLoader::e_RACING
                                                  : TestBundleLoader::e_OWN_THREAD;
        TestBundleLoader fast(mode);
        TestBundleLoader later(TestBundleLoader::e_LATER);
        fast.setAnswer(-2, "fast");
        {
            hlzi::SequentialBundleLoader chain(&d_ta);
            chain.addLoader(fast.lend());
            chain.addLoader(later.lend());
            auto answer = std::make_shared<Answer>();
            int  id     = -1;
            chain.loadBundle(nullptr, "app", "2.3", recorder(answer), &id);
            // In the even rounds the last loader is asked on this thread, so without the join the
            // next check could run too early.
            fast.joinThreads();
            ASSERT_EQ(1, later.numOutstanding()) << "iteration " << i;
            chain.cancelRequest(id);
            ASSERT_EQ(1, later.numCancelledOutstanding()) << "iteration " << i;
            EXPECT_EQ(0, answer->calls);
        }
    }
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

// The number asked shows where the chain stopped: {-2, 0, 0} gives 0 after two loaders, as the
// success outweighs the earlier failure, while {-1, -2, -1} has to ask all three before it gives
// -2.
TEST_F(SequentialBundleLoaderTest, SynchronousLoads)
{
    struct Row {
        std::vector<int> statuses;
        int              result;
        int              asked;
    };
    const Row rows[] = {
        {{}, -1, 0},
        {{-1, -1}, -1, 2},
        {{-1, -2, -1}, -2, 3},
        {{-2, 0, 0}, 0, 2},
        {{0, -2}, 0, 1},
    };
    for (const Row &row : rows) {
        std::vector<std::unique_ptr<TestBundleLoader> > loaders;
        hlzi::SequentialBundleLoader                    chain(&d_ta);
        for (int status : row.statuses) {
            loaders.push_back(std::make_unique<TestBundleLoader>());
            loaders.back()->setAnswer(status, "", nullptr, "", "sync");
            chain.addLoader(loaders.back()->lend());
        }
        kyrma::ManagedPtr<hlzp::Bundle> bundle;
        hlzt::BundleDescriptor          descriptor;
        EXPECT_EQ(row.result, chain.loadBundleSync(&bundle, &descriptor,
                                                   nullptr, "app", "2.3"));
        EXPECT_EQ(row.result == 0, bool(bundle));
        // The descriptor starts empty and must stay so when no loader succeeds.
        EXPECT_EQ(row.result == 0 ? "sync" : "", descriptor.origin());
        int asked = 0;
        for (auto &loader : loaders) {
            asked += int(loader->askedSync().size());
            // A synchronous load must not fall back on the asynchronous call.
            EXPECT_TRUE(loader->asked().empty());
        }
        EXPECT_EQ(row.asked, asked);
    }
    EXPECT_EQ(0, d_observer.numPublications()) << "nothing is logged";
}

}  // namespace
}  // close namespace hlzi_sequentialbundleloader_test
