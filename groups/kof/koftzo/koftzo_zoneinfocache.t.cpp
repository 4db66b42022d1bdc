/*
 * Tests the cache against a scripted loader whose answer depends on the id alone, with a log
 * handler that collects error texts. The cases cover reuse of a loaded zone, the reported code and
 * log text of each kind of failure, and two threads asking for one new id. Loader call counts show
 * whether an answer came from the cache, and a test allocator shows that zones are freed. The
 * loader's gate lets the threaded test stop a load midway.
 */
#include <koftzo_zoneinfocache.h>

#include <koftzo_loader.h>
#include <koftzo_zoneinfo.h>

#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kyrma_testallocator.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using koftzo::LocalTimeDescriptor;
using koftzo::Zoneinfo;
using koftzo::ZoneinfoCache;

std::mutex               g_logMutex;
std::vector<std::string> g_errors;

// Keeps records at ERROR or a lower number. For "bad", isWellFormed logs a WARN before the cache
// logs its ERROR; the filter drops the first, so the test can expect exactly one text.
void captureError(int severity, const char *, int, const char *text)
{
    std::lock_guard<std::mutex> guard(g_logMutex);
    if (severity <= kyrs::LogSeverity::e_ERROR) {
        g_errors.push_back(text);
    }
}

// The time isWellFormed demands of a first transition, so a zone with this single transition
// passes.
const std::int64_t k_FIRST =
               kemt::EpochUtil::convertToSeconds(kemt::Datetime(1, 1, 1));

// Answers by id: "good/..." loads a well-formed zone, "bad" an empty one,
// "other" one carrying another id, "broken" returns 7, anything else 1.
// A gate, when closed, holds a load until it is opened.
class ScriptedLoader : public koftzo::Loader {
  public:
    int loadTimeZone(Zoneinfo *result, const char *id) override
    {
        // Counted before the gate, so a load that is still held already shows in the total.
        ++d_calls;
        {
            std::unique_lock<std::mutex> lock(d_mutex);
            d_entered = true;
            d_changed.notify_all();
            // Waiting releases d_mutex, which lets open() take it and change the flag.
            d_changed.wait(lock, [this] { return d_open; });
        }
        const std::string name(id);
        if (name.rfind("good/", 0) == 0) {
            result->addTransition(k_FIRST,
                                  LocalTimeDescriptor(3600, false, "CET"));
            result->setIdentifier(id);
            return 0;                                                 // RETURN
        }
        // An id without transitions: the loader reports success, and the cache has to turn that
        // into -1.
        if (name == "bad") {
            result->setIdentifier(id);
            return 0;                                                 // RETURN
        }
        // Has to be well formed, or the cache would refuse it before comparing "another" with
        // "other".
        if (name == "other") {
            result->addTransition(k_FIRST,
                                  LocalTimeDescriptor(0, false, "UTC"));
            result->setIdentifier("another");
            return 0;                                                 // RETURN
        }
        // Fills part of the zone before failing, so the discard also has to free what a failed
        // load left behind.
        if (name == "broken") {
            result->addTransition(k_FIRST,
                                  LocalTimeDescriptor(0, false, "UTC"));
            return 7;                                                 // RETURN
        }
        return 1;
    }

    void close() { std::lock_guard<std::mutex> g(d_mutex); d_open = false; }
    void open()
    {
        std::lock_guard<std::mutex> g(d_mutex);
        d_open = true;
        d_changed.notify_all();
    }
    // Returns at once if a load has already begun; d_entered is not set back, so it marks the
    // first load only.
    void waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        d_changed.wait(lock, [this] { return d_entered; });
    }

    std::atomic<int>        d_calls{0};
    std::mutex              d_mutex;
    std::condition_variable d_changed;
    bool                    d_open    = true;
    bool                    d_entered = false;
};

class CacheTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        g_errors.clear();
        d_previous = kyrs::Log::setMessageHandler(&captureError);
    }
    void TearDown() override { kyrs::Log::setMessageHandler(d_previous); }
    kyrs::Log::MessageHandler d_previous;
};

TEST_F(CacheTest, LoadsOnceAndReturnsTheSameObject)
{
    kyrma::TestAllocator ta;
    ScriptedLoader       loader;
    {
        ZoneinfoCache cache(&loader, &ta);
        EXPECT_EQ(nullptr, cache.lookupZoneinfo("good/A"));
        // 99 is none of the codes the loader or cache gives here, so an `rc` left unwritten would
        // show.
        int rc = 99;
        const Zoneinfo *a = cache.getZoneinfo(&rc, "good/A");
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(0, rc);
        EXPECT_EQ("good/A", a->identifier());
        EXPECT_EQ(&ta, a->allocator()) << "built with the cache's allocator";
        rc = 99;
        EXPECT_EQ(a, cache.getZoneinfo(&rc, "good/A"));
        EXPECT_EQ(0, rc);
        EXPECT_EQ(a, cache.lookupZoneinfo("good/A"));
        EXPECT_EQ(1, loader.d_calls);

        const Zoneinfo *b = cache.getZoneinfo(&rc, "good/B");
        ASSERT_NE(nullptr, b);
        EXPECT_NE(a, b);
        EXPECT_EQ(a, cache.lookupZoneinfo("good/A"));
        // The loader would accept "good/", and it is a prefix of both cached ids; null shows that
        // lookup compares whole ids and does not load.
        EXPECT_EQ(nullptr, cache.lookupZoneinfo("good/"));
        EXPECT_EQ(2, loader.d_calls);
        EXPECT_TRUE(g_errors.empty());
    }
    // Checked outside the inner scope, after the cache's destructor has released the zones it
    // kept.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST_F(CacheTest, FailuresAreReportedAndNeverCached)
{
    struct Case {
        int         line;
        const char *id;
        int         rc;
        const char *error;   // null: nothing logged
    } cases[] = {
        {__LINE__, "unknown", 1, nullptr},
        {__LINE__, "bad", -1,
         "Loaded zone info object for bad is not well-formed"},
        {__LINE__, "other", -1,
         "Loaded time zone id another does not match request id: other"},
        {__LINE__, "broken", 7,
         "Unexpected error code loading time zone broken : 7"},
    };
    kyrma::TestAllocator ta;
    ScriptedLoader       loader;
    ZoneinfoCache        cache(&loader, &ta);
    for (const Case &c : cases) {
        // The second attempt must reach the loader again and give the same code and text; a
        // remembered failure would leave the call count unchanged.
        for (int attempt = 0; attempt < 2; ++attempt) {
            g_errors.clear();
            const int calls = loader.d_calls;
            int rc = 99;
            EXPECT_EQ(nullptr, cache.getZoneinfo(&rc, c.id))
                << "line " << c.line;
            EXPECT_EQ(c.rc, rc) << "line " << c.line;
            EXPECT_EQ(calls + 1, loader.d_calls)
                << "line " << c.line << ": a failure is not cached";
            if (c.error) {
                ASSERT_EQ(1u, g_errors.size()) << "line " << c.line;
                EXPECT_EQ(c.error, g_errors[0]) << "line " << c.line;
            }
            else {
                EXPECT_TRUE(g_errors.empty()) << "line " << c.line;
            }
            EXPECT_EQ(nullptr, cache.lookupZoneinfo(c.id));
        }
    }
    // The cache is still alive here, so its destructor cannot have done the freeing.
    EXPECT_EQ(0, ta.numBlocksInUse()) << "discarded zones are freed";
}

// Holds the first load at the gate while a second thread asks for the same id. The second waits
// for the lock, then finds the stored zone, so both get one pointer from one load.
TEST_F(CacheTest, ConcurrentRequestsForOneIdLoadOnce)
{
    ScriptedLoader loader;
    ZoneinfoCache  cache(&loader);
    // Must precede the first thread, or its load could finish before the second one starts.
    loader.close();

    const Zoneinfo *results[2] = {nullptr, nullptr};
    int             codes[2]   = {99, 99};
    std::thread first([&] { results[0] = cache.getZoneinfo(&codes[0],
                                                           "good/X"); });
    loader.waitUntilEntered();   // the first holds the write lock, loading
    std::atomic<bool> started{false};
    std::thread second([&] {
        started = true;
        results[1] = cache.getZoneinfo(&codes[1], "good/X");
    });
    // `started` is set just before the second request, so it proves that the thread runs, not that
    // it is blocked yet. If it comes late, it finds the zone cached and the expectations still
    // hold.
    while (!started) {
        std::this_thread::yield();
    }
    // Give the second thread time to block on the lock behind the load.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Has to come before the joins: the first thread cannot finish while the gate is closed.
    loader.open();
    first.join();
    second.join();

    EXPECT_EQ(1, loader.d_calls);
    ASSERT_NE(nullptr, results[0]);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(0, codes[0]);
    EXPECT_EQ(0, codes[1]);
}

}  // close unnamed namespace
