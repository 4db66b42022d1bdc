/*
 * Tests the downloader against a host loader that answers only when told and a dispatcher with its
 * own worker thread. A test calls `download`, lets `complete` run the recorded callback on a
 * separate thread, then calls `drain` so that the queued completion has run before its results are
 * checked. A `Received` object collects what each callback got and on which thread, and log
 * records are compared as text. The cases cover storing and reuse, two requests for one hash,
 * failure and refusal, and destruction with a request pending.
 */
#include <a_hlzlaz_bundledownloader.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>
#include <lazp_bundleloader.h>
#include <lazt_bundle.h>
#include <mefp_eventdispatcher.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    // The tests compare TRACE and DEBUG records too, so the second threshold is lowered to TRACE.
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// A dispatcher with a thread of its own that runs events in order.
class ThreadDispatcher : public mefp::EventDispatcher {
  public:
    ThreadDispatcher()
    : d_thread([this] { run(); })
    {
    }
    ~ThreadDispatcher() override
    {
        {
            // The flag is set under the mutex so that the worker cannot check its condition, miss
            // the change and then sleep through the notification.
            std::lock_guard<std::mutex> guard(d_mutex);
            d_stop = true;
        }
        d_wake.notify_all();
        d_thread.join();
    }
    void dispatch(const Event &event) override
    {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_events.push_back(event);
            ++d_dispatched;
        }
        d_wake.notify_all();
    }
    // Waits until every event dispatched so far has run.
    void drain()
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        // An event that dispatches another raises the target before it counts as run: 1 dispatched
        // becomes 2 while 0 have run, so the wait covers both. Calling this from inside an event
        // would never return, since that event is not yet counted.
        d_idle.wait(guard, [this] { return d_ran == d_dispatched; });
    }
    std::thread::id threadId() const { return d_thread.get_id(); }

  private:
    void run()
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        for (;;) {
            d_wake.wait(guard, [this] { return d_stop || !d_events.empty(); });
            // An empty queue here means stop was asked for. Events still queued at that point are
            // run first, so destruction loses none of them.
            if (d_events.empty()) {
                return;
            }
            Event event = d_events.front();
            d_events.pop_front();
            // The event runs without the mutex, so it may itself call `dispatch`.
            guard.unlock();
            event();
            guard.lock();
            ++d_ran;
            // The mutex stays held until the next wait, and `event` is destroyed before that. A
            // drained test therefore finds the event's captures released too, which the block
            // count at the end of the first test depends on.
            d_idle.notify_all();
        }
    }

    std::mutex              d_mutex;
    std::condition_variable d_wake, d_idle;
    std::deque<Event>       d_events;
    int                     d_dispatched = 0, d_ran = 0;
    bool                    d_stop       = false;
    // Declared last so that the mutex, queue and counters exist before the thread starts to use
    // them.
    std::thread             d_thread;
};

// The host's bundle loader: refuses an empty sha as the host does (-2),
// records each request and answers it from a thread of its own when the
// test says so, with a stream over the archive bytes it knows for the sha
// or with the host's failure text.
class TestHostLoader : public lazp::BundleLoader {
  public:
    struct Request {
        std::string name, sha;
        int         major = 0, minor = 0, patch = 0;
        Callback    callback;
    };

    int loadBundle(const lazt::Bundle &bundle,
                   const Callback     &callback) override
    {
        if (!callback) {
            return -1;
        }
        // Refused before anything is recorded, so a refused request takes no index in `complete`.
        if (bundle.sha.empty()) {
            return -2;
        }
        std::lock_guard<std::mutex> guard(d_mutex);
        d_requests.push_back({std::string(bundle.name), std::string(bundle.sha),
                              bundle.version.major, bundle.version.minor,
                              bundle.version.patch, callback});
        return 0;
    }
    int reservedOperation(const void *, const void *, const void *) override
    {
        return -1;
    }

    // Answers request `i` from another thread.
    void complete(std::size_t i)
    {
        // The request is copied under the lock and its callback is run outside it. An index out of
        // range makes `at` throw.
        Request r;
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            r = d_requests.at(i);
        }
        // Capturing by reference works because the thread is joined before this returns. By then
        // the callback has handed its result to the dispatcher, so `drain` is all a test needs
        // next.
        std::thread([&] {
            kyrma::ManagedPtr<std::istream> stream;
            auto found = d_archives.find(r.sha);
            if (found != d_archives.end()) {
                stream = kyrma::ManagedPtrUtil::make<std::istringstream>(
                    nullptr, found->second);
                r.callback(&stream, std::string());
            }
            else {
                // Passes a pointer to an empty managed pointer rather than a null pointer, which
                // is the second of the two failure forms the downloader checks for.
                r.callback(&stream, "Failed to load bundle from remote service.");
            }
        }).join();
    }

    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_requests;
    }

    // Drops the recorded requests and their callbacks.
    void forget()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_requests.clear();
    }

    std::map<std::string, std::string> d_archives;

  private:
    std::mutex           d_mutex;
    std::vector<Request> d_requests;
};

// Entry n of the three vectors belongs to the same call. The callbacks fill it under `mutex`;
// tests read it without that lock, after `drain` or after a callback on their own thread.
struct Received {
    std::mutex                 mutex;
    int                        calls = 0;
    std::vector<std::istream *> streams;  // null: failed
    std::vector<std::string>   contents;
    std::vector<std::thread::id> threads;
};

hlzp::BundleDownloader::DownloadCallback receiver(
                                          const std::shared_ptr<Received> &r)
{
    return [r](kyrma::ManagedPtr<std::istream> *stream) {
        std::lock_guard<std::mutex> guard(r->mutex);
        ++r->calls;
        r->threads.push_back(std::this_thread::get_id());
        if (!stream || !*stream) {
            r->streams.push_back(nullptr);
            r->contents.emplace_back();
            return;
        }
        r->streams.push_back(stream->get());
        std::istream &in = **stream;
        // The stored stream is shared, and an earlier receiver has read it to its end. Without the
        // rewind a second receiver would read an empty string instead of "archive one".
        in.clear();
        in.seekg(0);
        r->contents.emplace_back(std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>());
    };
}

class BundleDownloaderTest : public ::testing::Test {
  protected:
    BundleDownloaderTest()
    : d_manager(&d_observer, everyRecord())
    {
        d_host.d_archives["h1"] = "archive one";
        d_host.d_archives["h2"] = "archive two";
    }

    // The records of the downloader, as "SEVERITY message".
    std::vector<std::string> records()
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category != "a_hlzlaz.bdo") {
                continue;
            }
            const char *s = p.severity == kivl_Severity::e_ERROR   ? "ERROR "
                            : p.severity == kivl_Severity::e_DEBUG ? "DEBUG "
                            : p.severity == kivl_Severity::e_TRACE ? "TRACE "
                                                                   : "OTHER ";
            result.push_back(s + p.message);
        }
        // Each call starts afresh: it returns what was logged since the previous one, and records
        // of other categories are dropped as well.
        d_observer.clear();
        return result;
    }

    // The order matters. The manager is given the observer's address, so the observer comes first;
    // the allocator precedes the dispatcher and the host, whose leftover events and callbacks may
    // hold its memory when they are destroyed.
    kivl_TestObserver    d_observer;
    kivl_LoggerManager   d_manager;
    kyrma::TestAllocator d_ta;
    ThreadDispatcher     d_dispatcher;
    TestHostLoader       d_host;
};

TEST_F(BundleDownloaderTest, DownloadThenServeFromStore)
{
    {
        a_hlzlaz::BundleDownloader downloader(&d_ta, &d_dispatcher, &d_host);
        auto first = std::make_shared<Received>();
        downloader.download(&d_ta, "app", "2.3.0", "h1", receiver(first));
        ASSERT_EQ(1u, d_host.requests().size());
        // This copy also holds the request's callback, and with it the downloader's state, so it
        // must go out of scope before the blocks are counted.
        const TestHostLoader::Request r = d_host.requests()[0];
        EXPECT_EQ("app", r.name);
        EXPECT_EQ("h1", r.sha);
        EXPECT_EQ(2, r.major);
        EXPECT_EQ(3, r.minor);
        EXPECT_EQ(0, r.patch);
        EXPECT_EQ(0, first->calls);

        d_host.complete(0);
        d_dispatcher.drain();
        ASSERT_EQ(1, first->calls);
        EXPECT_EQ("archive one", first->contents[0]);
        EXPECT_EQ(d_dispatcher.threadId(), first->threads[0]);
        EXPECT_EQ(1, downloader.numStoredStreams());
        EXPECT_EQ((std::vector<std::string>{"DEBUG Downloaded app-2.3.0",
                                            "TRACE Storing with key h1"}),
                  records());

        // The same hash again: no host request, the same stream object,
        // through the dispatcher and never within `download`.
        auto second = std::make_shared<Received>();
        // The version is "2.3" here and "2.3.0" before, so the hit shows that the hash alone is
        // the key.
        downloader.download(&d_ta, "app", "2.3", "h1", receiver(second));
        EXPECT_EQ(1u, d_host.requests().size());
        d_dispatcher.drain();
        ASSERT_EQ(1, second->calls);
        EXPECT_EQ(first->streams[0], second->streams[0]);
        EXPECT_EQ("archive one", second->contents[0]);
        EXPECT_EQ(d_dispatcher.threadId(), second->threads[0]);
        EXPECT_EQ(std::vector<std::string>{
                      "TRACE Found app-2.3 in stored streams with hash h1"},
                  records());
    }
    // The recorded callback shares the downloader's state and dispatcher, both allocated from
    // `d_ta`; until it is dropped the count cannot reach 0.
    d_host.forget();
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

TEST_F(BundleDownloaderTest, ConcurrentDownloadsOfOneHash)
{
    a_hlzlaz::BundleDownloader downloader(&d_ta, &d_dispatcher, &d_host);
    auto first  = std::make_shared<Received>();
    auto second = std::make_shared<Received>();
    downloader.download(&d_ta, "lib", "1", "h2", receiver(first));
    downloader.download(&d_ta, "lib", "1", "h2", receiver(second));
    ASSERT_EQ(2u, d_host.requests().size());  // both asked the host
    // The dispatcher runs events in order, so completing 0 and then 1 fixes which stream ends up
    // stored.
    d_host.complete(0);
    d_host.complete(1);
    d_dispatcher.drain();
    ASSERT_EQ(1, first->calls);
    ASSERT_EQ(1, second->calls);
    // The addresses cannot match by reuse: the first stream is held by its event or the store
    // until the second, already alive, replaces it.
    EXPECT_NE(first->streams[0], second->streams[0]);
    EXPECT_EQ(1, downloader.numStoredStreams());

    // The later completion replaced the stored stream.
    auto third = std::make_shared<Received>();
    downloader.download(&d_ta, "lib", "1", "h2", receiver(third));
    d_dispatcher.drain();
    ASSERT_EQ(1, third->calls);
    EXPECT_EQ(second->streams[0], third->streams[0]);
    EXPECT_EQ("archive two", third->contents[0]);
}

TEST_F(BundleDownloaderTest, Failures)
{
    a_hlzlaz::BundleDownloader downloader(&d_ta, &d_dispatcher, &d_host);
    records();

    // A hash the host does not know: null, on the dispatcher's thread.
    auto unknown = std::make_shared<Received>();
    downloader.download(&d_ta, "app", "1.0", "nope", receiver(unknown));
    d_host.complete(0);
    d_dispatcher.drain();
    ASSERT_EQ(1, unknown->calls);
    EXPECT_EQ(nullptr, unknown->streams[0]);
    EXPECT_EQ(d_dispatcher.threadId(), unknown->threads[0]);
    EXPECT_EQ(std::vector<std::string>{
                  "ERROR Failed download for app-1.0 due to Failed to load "
                  "bundle from remote service."},
              records());
    // A failure leaves nothing in the store, so another request for that hash would go to the host
    // again.
    EXPECT_EQ(0, downloader.numStoredStreams());

    // An empty hash: the host refuses; null at once, on this thread.
    auto refused = std::make_shared<Received>();
    downloader.download(&d_ta, "app", "x.y", "", receiver(refused));
    // No `drain` is needed, because the callback has already run inside `download`.
    ASSERT_EQ(1, refused->calls);
    EXPECT_EQ(nullptr, refused->streams[0]);
    EXPECT_EQ(std::this_thread::get_id(), refused->threads[0]);
    EXPECT_EQ(std::vector<std::string>{
                  "ERROR Failed to issue download for app-x.y"},
              records());
}

// The host's recorded callback keeps the detached dispatcher and the state alive, so completing it
// late touches no destroyed object, and the detached dispatcher drops the event.
TEST_F(BundleDownloaderTest, DestroyedWithDownloadInFlight)
{
    auto received = std::make_shared<Received>();
    {
        a_hlzlaz::BundleDownloader downloader(&d_ta, &d_dispatcher, &d_host);
        downloader.download(&d_ta, "app", "1", "h1", receiver(received));
    }
    d_host.complete(0);  // completes at the host after the downloader went
    d_dispatcher.drain();
    EXPECT_EQ(0, received->calls);
}

}  // close unnamed namespace
