/*
 * Lets a test drive a session and read back what the session did. A test takes `config` from a
 * Fixture, builds a RecordingSession on it, and then compares what the engine and the session's
 * own `write` stored. `config` installs no monitor, so a test that wants the monitor's lines sets
 * one itself. The recorders append under a mutex, so calls may come from several threads. Time
 * stands still until `advance` moves it, and `eventually` waits when another thread does the work.
 */
#ifndef INCLUDED_MOQTCP_TESTSUPPORT_T
#define INCLUDED_MOQTCP_TESTSUPPORT_T

// Test support shared by the tests of this package (not in the
// library): an engine that records what reaches it, a monitor that records
// its calls, the record pools, a configuration over them, a session whose
// channel keeps what is written (and can fail), and log capture.

#include <moqtcp_pubsub2.h>
#include <moqtcp_sessionconfig.h>
#include <moqtcp_sessionpartialimp.h>

#include <moqmsg_controlmessage.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_writeutil.h>
#include <moqip_engine.h>
#include <moqip_publisherproperties.h>
#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>
#include <moqit_resolveresponse.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>
#include <moxu_symbol.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moqtcp_test {

// What reached the engine, in order.
class RecordingEngine : public moqip::Engine {
  public:
    struct Registration {
        moqip::Publisher2         *publisher;
        std::string                pattern;
        moqip::PublisherProperties properties;
    };

    // Guards the containers and the counter below. It is public and mutable so that a test can
    // hold it, even through a const engine, while it reads them and other threads still record.
    mutable std::mutex                       lock;
    std::vector<std::string>                 calls;   // "logonSubscriber", ...
    std::vector<moqit::PublisherRequest>     requests;
    std::vector<moqit::SubscriberEvent>      events;
    // Subscribe and resubscribe responses both land here in arrival order, so an element does not
    // tell which callback delivered it.
    std::vector<moqit::SubscriberResponse>   responses;
    std::vector<moqit::ResolveResponse>      resolveResponses;
    // Updates and recaps share this vector; which of the two callbacks brought an element is not
    // kept.
    std::vector<moqit::SubscriberData>       data;
    // The publisher pointers in here are stored as received and not owned, so follow one only
    // while its publisher lives.
    std::vector<Registration>                registrations;
    std::vector<Registration>                updates;
    std::vector<std::string>                 unregistrations;
    // Filled by a test before the call it is to affect. With "a.*" mapped to -3, registering "a.*"
    // returns -3 and any other pattern returns 0. The key is compared with the exact pattern text,
    // case included.
    std::map<std::string, int>               registerResults;    // name -> result (default 0)
    std::map<std::string, int>               unregisterResults;  // name -> result (default 0)
    int                                      unblacklists = 0;

    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // The managed pointer ends with this call, so the record itself is copied; the other
        // callbacks below do the same.
        requests.push_back(*request);
    }
    const char *name() const override { return "engine"; }
    bool        isBroker() const override { return true; }

    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> e) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(*e);
    }
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> r) override
    {
        std::lock_guard<std::mutex> guard(lock);
        responses.push_back(*r);
    }
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> r) override
    {
        std::lock_guard<std::mutex> guard(lock);
        responses.push_back(*r);
    }
    void onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> r) override
    {
        std::lock_guard<std::mutex> guard(lock);
        resolveResponses.push_back(*r);
    }
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> d) override
    {
        std::lock_guard<std::mutex> guard(lock);
        data.push_back(*d);
    }
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> d) override
    {
        std::lock_guard<std::mutex> guard(lock);
        data.push_back(*d);
    }

    std::int32_t registerPublisher(moqip::Publisher2                *publisher,
                                   const moxu::Symbol               &pattern,
                                   const moqip::PublisherProperties &properties) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Recorded before the result is looked up, so a registration that is made to fail still
        // shows up in `registrations`.
        registrations.push_back({publisher, std::string(pattern.str()), properties});
        const auto found = registerResults.find(std::string(pattern.str()));
        return found == registerResults.end() ? 0 : found->second;
    }
    std::int32_t updatePublisher(moqip::Publisher2                *publisher,
                                 const moxu::Symbol               &pattern,
                                 const moqip::PublisherProperties &properties) override
    {
        std::lock_guard<std::mutex> guard(lock);
        updates.push_back({publisher, std::string(pattern.str()), properties});
        return 0;
    }
    std::int32_t unregisterPublisher(moqip::Publisher2 *, const moxu::Symbol &pattern) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // As with registration, an attempt that returns a failure is recorded too.
        unregistrations.emplace_back(pattern.str());
        const auto found = unregisterResults.find(std::string(pattern.str()));
        return found == unregisterResults.end() ? 0 : found->second;
    }
    // Leaves no record, so a test cannot tell from this engine whether it was called.
    void unregisterPublisherFromAll(moqip::Publisher2 *) override {}

    void logonPublisher(moqip::Publisher2 *) override { record("logonPublisher"); }
    void logonSubscriber(moqip::Subscriber2 *) override { record("logonSubscriber"); }
    void logoffPublisher(moqip::Publisher2 *, bool graceful) override
    {
        // The flag becomes part of the text, so comparing `calls` checks both the logoff and the
        // way it was done.
        record(graceful ? "logoffPublisher graceful" : "logoffPublisher");
    }
    using moqip::Engine::logoffPublisher;
    void logoffSubscriber(moqip::Subscriber2 *) override { record("logoffSubscriber"); }
    void unblacklistPublisher(moqip::Publisher2 *) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++unblacklists;
    }

  private:
    // Takes `lock` itself, so a caller must not hold it: a std::mutex cannot be locked twice by
    // one thread.
    void record(const char *call)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.emplace_back(call);
    }
};

// Turns the name and subscription callbacks into lines of text in `calls`, so that a test compares
// strings rather than argument lists. Byte counters are kept apart, by model id, and add no line.
class RecordingMonitor : public moqtcp::SessionMonitor {
  public:
    mutable std::mutex       lock;
    std::vector<std::string> calls;
    // Handles count up from here, so a test can predict them: the first subscription gets 100, the
    // second 101.
    std::uint32_t            nextHandle = 100;
    std::map<std::uint32_t, std::shared_ptr<std::atomic<std::uint64_t>>> counters;

    void modelNameRegistered(int sessionId, std::string_view name, int group, int pid, int machine,
                             std::string_view task) override
    {
        add("registered " + std::to_string(sessionId) + " " + std::string(name) + " " + std::to_string(group)
            + " " + std::to_string(pid) + " " + std::to_string(machine) + " " + std::string(task));
    }
    void modelNamePriorityGroupSet(int sessionId, std::string_view name, int group) override
    {
        add("priority " + std::to_string(sessionId) + " " + std::string(name) + " " + std::to_string(group));
    }
    void modelNameUnregistered(int sessionId, std::string_view name) override
    {
        // The quotes keep an empty name visible: for session 7 the line is "unregistered 7 ''".
        add("unregistered " + std::to_string(sessionId) + " '" + std::string(name) + "'");
    }
    std::uint32_t subscriptionAdded(int, std::string_view, int, const moqit::ModelDescriptor &model, int,
                                    moqip::Subscriber2 *, std::uint64_t id) override
    {
        // One hold of the lock covers both the handle and its line, so handles rise in the order
        // of the lines. `add` cannot be used inside it, because it locks the same mutex.
        std::lock_guard<std::mutex> guard(lock);
        const std::uint32_t handle = nextHandle++;
        calls.push_back("added " + std::to_string(id) + " " + std::string(model.name.str()) + " -> "
                        + std::to_string(handle));
        return handle;
    }
    void subscriptionModelIdAssigned(std::uint32_t handle, const moqit::ModelDescriptor &,
                                     std::uint32_t modelId) override
    {
        add("modelId " + std::to_string(handle) + " " + std::to_string(modelId));
    }
    void subscriptionRemoved(std::uint32_t handle) override { add("removed " + std::to_string(handle)); }
    std::shared_ptr<std::atomic<std::uint64_t>> modelByteCounter(std::uint32_t modelId) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // The first request for a model id creates a null entry, which is then given a counter at
        // zero. Later requests for that id share the same counter, so their counts add up, and a
        // holder keeps it alive even after the monitor is gone.
        auto &counter = counters[modelId];
        if (!counter) {
            counter = std::make_shared<std::atomic<std::uint64_t>>(0);
        }
        return counter;
    }

    // Hands over the lines recorded since the last call and leaves the list empty, so each line is
    // returned once and a test can check one step at a time.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

  private:
    void add(std::string call)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
    }
};

// The engine, the pools and a configuration over them.
struct Fixture {
    // Declared first and so destroyed last: whatever the engine or the pools still hold from the
    // factory is released while it exists.
    kuwb::PooledBlobBufferFactory                factory{256};
    RecordingEngine                              engine;
    moqit::RecordPool<moqit::PublisherRequest>   requestPool;
    moqit::RecordPool<moqit::SubscriberEvent>    eventPool;
    moqit::RecordPool<moqit::SubscriberResponse> responsePool;
    moqit::RecordPool<moqit::ResolveResponse>    resolvePool;
    moqit::RecordPool<moqit::SubscriberData>     dataPool;
    // In nanoseconds, as the factor in `advance` shows, so the start is 1000 s. It is atomic
    // because sessions may read it on other threads while a test advances it.
    std::atomic<std::int64_t>                    clock{1000000000000LL};

    // The result points at members of this fixture, and its clock captures `this`, so the fixture
    // must stay in place and outlive the sessions built from it. Each call gives a separate object
    // that a test can adjust before building a session; all of them carry session id 7.
    moqtcp::SessionConfig config()
    {
        moqtcp::SessionConfig c;
        c.blobBufferFactory      = &factory;
        c.engine                 = &engine;
        c.publisherRequestPool   = &requestPool;
        c.subscriberEventPool    = &eventPool;
        c.subscriberResponsePool = &responsePool;
        c.resolveResponsePool    = &resolvePool;
        c.subscriberDataPool     = &dataPool;
        c.sessionId              = 7;
        c.clock                  = [this] { return clock.load(); };
        return c;
    }

    // `advance(1.5)` adds 1500000000 ns; a fraction of a nanosecond is cut off.
    void advance(double seconds) { clock += std::int64_t(seconds * 1e9); }
};

// A session whose channel keeps every message written.
class RecordingSession : public moqtcp::SessionPartialImp {
  public:
    explicit RecordingSession(const moqtcp::SessionConfig &config, std::string peer = "peer")
    : SessionPartialImp(config)
    , d_peer(std::move(peer))
    {
    }
    ~RecordingSession() override = default;

    int write(const kuwb::Blob &message) override
    {
        std::lock_guard<std::mutex> guard(d_lock);
        // A failed write keeps nothing, so `written` and `blobs` hold only messages for which the
        // session was told 0.
        if (failing) {
            return -9;
        }
        std::string bytes;
        // The flat copy is for comparing bytes, the blob for decoding in `controls`. Both are
        // appended together, so the same index means the same message.
        kuwb::BlobUtil::copyToString(&bytes, message);
        written.push_back(bytes);
        blobs.push_back(message);
        return 0;
    }
    void closeChannel() override
    {
        ++closes;
        // Read before the `stop` below can change it, so a test sees the state in which the
        // session asked for the close. A later close overwrites it.
        stateAtClose = stopState()->load();
        if (stopOnClose) {
            // Calls back into the session from inside its own close, on the same thread. With
            // `stopOnClose` off, a test has to bring about the stop itself.
            stop("Connection terminated", stopState(), true);
        }
    }
    std::string_view peerDescription() const override { return d_peer; }

    // The control messages written, decoded (undefined for other kinds).
    std::vector<moqmsg::ControlMessage> controls()
    {
        std::lock_guard<std::mutex> guard(d_lock);
        std::vector<moqmsg::ControlMessage> out;
        for (const kuwb::Blob &blob : blobs) {
            moqmsg::ControlMessage message;
            // The result is not looked at and an entry is pushed for each blob, so positions here
            // match those in `written`.
            moqmsg::HeaderUtil::readControlMessage(&message, nullptr, blob);
            out.push_back(message);
        }
        return out;
    }

    void clear()
    {
        // Both lists go under one hold of the lock, which keeps their indexes matched. The close
        // count and the state at close are kept.
        std::lock_guard<std::mutex> guard(d_lock);
        written.clear();
        blobs.clear();
    }

    // This flag and the next are plain bools, so set them while no other thread is using the
    // session.
    bool                     failing     = false;
    bool                     stopOnClose = false;
    std::atomic<int>         closes{0};
    std::atomic<int>         stateAtClose{-1};
    // The lock for these two lists is private, so read them directly only when no write can be
    // running.
    std::vector<std::string> written;
    std::vector<kuwb::Blob>  blobs;

  private:
    std::string d_peer;
    std::mutex  d_lock;
};

// A framed control message.
inline kuwb::Blob framed(const moqmsg::ControlMessage &message, kuwb::BlobBufferFactory *factory)
{
    kuwb::Blob blob(factory);
    moqmsg::WriteUtil::writeControlMessage(&blob, message, factory);
    return blob;
}

// For a logger manager that feeds a kivl_TestObserver: messages down to trace level get through,
// and `logsStartingWith` can then pick them out.
inline kivl_LoggerManagerConfiguration allLevels()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
    return c;
}

// The messages of `observer` that begin with `prefix`.
inline std::vector<std::string> logsStartingWith(const kivl_TestObserver &observer, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &m : observer.messages()) {
        // A search from position 0 backwards can match only at the very start, so this tests for
        // the prefix. An empty prefix selects every message.
        if (m.rfind(prefix, 0) == 0) {
            out.push_back(m);
        }
    }
    return out;
}

// Waits until `done` holds, the work being another thread's: false only
// when it still does not after 20 s, so that a thread the machine runs late
// is waited for, however few turns it got meanwhile.
template <class F>
bool eventually(F done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // `done` runs many times on the calling thread, so it should have no side effects and must do
    // its own locking for data that the other thread writes.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            // Asked once more, because this thread may itself have been held up between the last
            // check and the look at the clock.
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace moqtcp_test

#endif
