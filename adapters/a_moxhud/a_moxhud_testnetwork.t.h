/*
 * Lets channel-factory tests run against a real in-process network while staying able to force
 * failures and watch results. A test builds a Network, whose constructor starts the router and the
 * event manager and then stacks the interface core and the wrapping interface on top of them.
 * Calls go down through the wrapper to the core, and events come back up through it, being counted
 * after the inner callback returns. Callbacks arrive on other threads, so the shared state sits
 * behind mutexes or atomics, and tests poll it with waitUntil. The recorders hand out callbacks
 * that capture their own address, so they must outlive the factory or channel that uses them.
 */
#ifndef INCLUDED_A_MOXHUD_TESTNETWORK_T
#define INCLUDED_A_MOXHUD_TESTNETWORK_T

// Test support of the channel-factory tests: the real in-process network
// interface (router manager, interface core on a timer event manager), a
// thread pool and a scheduler for the factory, a wrapping interface that
// can make opens fail and counts what passes, and small recorders of
// factory callbacks and channel data.

#include <a_moxhud_channelfactory.h>

#include <moxsc_channel.h>
#include <moxsc_channelstateobserver.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requestcontext.h>
#include <hudp_requester.h>
#include <hudp_serversession.h>
#include <hudp_service.h>
#include <hudt_event.h>
#include <hudt_message.h>
#include <hudt_request.h>

#include <wybhud_interfacecore.h>
#include <wybr_routermanager.h>

#include <kemmt_eventscheduler.h>
#include <kemmt_threadpool.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_tcptimereventmanager.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_sharedptrutil.h>
#include <kyrmt_threadattributes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace a_moxhud_test {

// Waits (bounded) until `predicate` holds; other threads change the state.
template <class PREDICATE>
bool waitUntil(PREDICATE predicate)
{
    // A steady clock keeps the 20 second limit unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The predicate is tested before the deadline, so a condition that already holds returns true
    // without sleeping. It runs on the waiting thread with no lock held here, so it must do its
    // own locking or read atomics.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::string text(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

inline kuwb::Blob blobOf(kuwb::BlobBufferFactory *factory, const std::string &bytes)
{
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), static_cast<int>(bytes.size()));
    return blob;
}

// Forwards to a wrapped interface; opens fail with `openResult` when it is
// not 0; counts session closes reaching services and SESSION_CLOSED
// events reaching requesters (after they were handed on), and keeps the
// requester callback and the last client session opened.
class WrappingInterface : public hudp::Interface {
  public:
    // The wrapped interface is borrowed: it has to outlive this object and the requesters made
    // through it.
    explicit WrappingInterface(hudp::Interface *wrapped) : d_wrapped_p(wrapped) {}

    // A nonzero value is returned by openSession as it stands, without calling the wrapped
    // requester; setting 0 again restores normal opens. Being atomic, it can be changed while the
    // factory's threads are running.
    std::atomic<int>         openResult{0};
    std::atomic<int>         registerResult{0};
    std::atomic<int>         sessionsClosedAtServices{0};
    std::atomic<int>         sessionClosedEvents{0};
    // Guards requesterCallback, lastSession and d_services. Tests that read the first two should
    // hold it, because they are written on whichever thread calls in.
    std::mutex               lock;
    EventCallback            requesterCallback;
    hudp::ClientSession     *lastSession = nullptr;

    // Stores the caller's own callback but gives the wrapped interface a counting one. A test that
    // invokes requesterCallback directly therefore reaches the factory without changing
    // sessionClosedEvents.
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &callback) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            requesterCallback = callback;
        }
        auto forward = [this, callback](const std::vector<hudt::Event> &events) {
            // The caller's callback runs before the count goes up, so once a test sees the new
            // count, the factory has finished handling that batch of events.
            callback(events);
            for (const hudt::Event &e : events) {
                // The comparison adds 1 or 0: a batch of three events with one SESSION_CLOSED
                // raises the count by 1.
                sessionClosedEvents += hudt::EventType::e_SESSION_CLOSED == e.type;
            }
        };
        return kyrma::ManagedPtrUtil::make<Requester>(
            nullptr, this, d_wrapped_p->createRequester(forward));
    }

    using hudp::Interface::registerService;
    int registerService(std::string_view                 url,
                        kyrma::ManagedPtr<hudp::Service> service,
                        const hudt::RegistrationOptions &options) override
    {
        // A forced failure returns before anything is recorded or registered. The service was
        // passed by value, so it is released on this path unless the caller's argument still
        // shares it.
        if (const int rc = registerResult.load()) {
            return rc;
        }
        // The address must be taken before the move below empties the managed pointer; it is the
        // key by which unregisterService finds the wrapper again.
        hudp::Service *original = service.get();
        // Ownership of the wrapper is shared between d_services and the interface it is registered
        // with, so neither side can leave the other with a dangling pointer.
        auto           wrapper  = std::make_shared<Service>(this, std::move(service));
        {
            std::lock_guard<std::mutex> guard(lock);
            d_services[original] = wrapper;
        }
        return d_wrapped_p->registerService(url, kyrma::ManagedPtrUtil::share(wrapper), options);
    }

    // Callers know their service by its own address, while the wrapped interface knows the
    // wrapper, so the address is translated through d_services. An address that is not in the map
    // gives -1, and the wrapped interface is not called.
    int unregisterService(hudp::Service *service, std::string_view url) override
    {
        std::shared_ptr<Service> wrapper;
        {
            std::lock_guard<std::mutex> guard(lock);
            auto found = d_services.find(service);
            if (found == d_services.end()) {
                return -1;
            }
            // This local reference keeps the wrapper alive after its map entry is erased, until
            // the wrapped interface has returned. The lock is released before that call, so
            // callbacks made during it can take the lock.
            wrapper = found->second;
            d_services.erase(found);
        }
        return d_wrapped_p->unregisterService(wrapper.get(), url);
    }

  private:
    struct Requester : hudp::Requester {
        WrappingInterface                  *d_owner_p;
        kyrma::ManagedPtr<hudp::Requester>  d_wrapped;
        Requester(WrappingInterface *owner, kyrma::ManagedPtr<hudp::Requester> wrapped)
        : d_owner_p(owner), d_wrapped(std::move(wrapped))
        {
        }
        void cancelRequest(const hudt::Correlator &c) override { d_wrapped->cancelRequest(c); }
        int  openSession(kyrma::ManagedPtr<hudp::ClientSession> *result,
                         const hudt::Correlator                 &correlator,
                         std::string_view                        url) override
        {
            // On a forced failure neither the result nor lastSession is touched.
            if (const int rc = d_owner_p->openResult.load()) {
                return rc;
            }
            const int rc = d_wrapped->openSession(result, correlator, url);
            std::lock_guard<std::mutex> guard(d_owner_p->lock);
            // A borrowed pointer: it is valid as long as the holder of the result keeps the
            // session. It is stored whatever rc says, so it becomes null when the wrapped open
            // left the result empty.
            d_owner_p->lastSession = result->get();
            return rc;
        }
        int sendRequest(std::string_view url, const hudt::Request &r) override
        {
            return d_wrapped->sendRequest(url, r);
        }
    };

    struct Service : hudp::Service {
        WrappingInterface               *d_owner_p;
        kyrma::ManagedPtr<hudp::Service> d_wrapped;
        Service(WrappingInterface *owner, kyrma::ManagedPtr<hudp::Service> wrapped)
        : d_owner_p(owner), d_wrapped(std::move(wrapped))
        {
        }
        void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> c) override
        {
            d_wrapped->requestCanceled(std::move(c));
        }
        void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> s) override
        {
            // The real service handles the close first, so a test that waits for the count knows
            // that this handling is over.
            d_wrapped->sessionClosed(std::move(s));
            ++d_owner_p->sessionsClosedAtServices;
        }
        int openSession(std::string_view url, kyrma::ManagedPtr<hudp::ServerSession> s) override
        {
            return d_wrapped->openSession(url, std::move(s));
        }
        int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> c,
                          std::string_view                        url,
                          const hudt::Message                    &m) override
        {
            return d_wrapped->handleRequest(std::move(c), url, m);
        }
    };

    hudp::Interface                                      *d_wrapped_p;
    // Maps the address of each registered service to the wrapper that stands in for it.
    std::map<hudp::Service *, std::shared_ptr<Service>>   d_services;
};

// What the factory's callback saw.
struct Recorder {
    struct Call {
        int                             event;
        moxsc::Status                   status;
        int                             id;
        // Shared, because Call is copied into the list and out of at(); the channel lives as long
        // as one of those copies does.
        std::shared_ptr<moxsc::Channel> channel;
        void                           *userData;
    };

    mutable std::mutex             lock;
    std::vector<Call>              calls;
    // Read without the lock, so it has to be set before the factory can make its first callback.
    std::function<void(const Call &)> onCall;   // runs on the factory's thread

    moxsc::ChannelFactory::Callback callback()
    {
        return [this](int event, const moxsc::Status &status, void *id,
                      kyrma::ManagedPtr<moxsc::Channel> *channel, void *userData) {
            // Operation ids travel as pointer values and are turned back into numbers: an id
            // passed as the pointer value 7 is recorded as 7.
            Call call{event, status, static_cast<int>(reinterpret_cast<std::intptr_t>(id)),
                      nullptr, userData};
            // Both the pointer and the managed pointer behind it may be null, for events that
            // carry no channel. Moving out of it takes the channel over from the factory.
            if (channel && *channel) {
                call.channel = kyrma::SharedPtrUtil::toShared(std::move(*channel));
            }
            // Runs before the call is listed and outside the lock. The hook can thus use size(),
            // at() or events() without deadlock, and a test that sees the list grow knows the hook
            // has returned.
            if (onCall) {
                onCall(call);
            }
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back(call);
        };
    }
    int size() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<int>(calls.size());
    }
    Call at(int i) const
    {
        std::lock_guard<std::mutex> guard(lock);
        // The bounds check throws std::out_of_range for an index not yet recorded; a negative one
        // converts to a huge index and throws too.
        return calls.at(static_cast<std::size_t>(i));
    }
    std::vector<int> events() const
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int> result;
        for (const Call &c : calls) {
            result.push_back(c.event);
        }
        return result;
    }
};

// Reads everything a channel receives; `gate` (when set) holds the first
// delivery until opened, keeping the session's queue busy.
struct Collector {
    std::mutex              lock;
    std::condition_variable changed;
    std::string             bytes;
    int                     failures = 0;
    int                     calls    = 0;
    // Set this before attach(), so that the first delivery already finds it.
    bool                    gated    = false;
    bool                    open     = false;

    void attach(moxsc::Channel *channel)
    {
        // Asking for a single byte lets every delivery through, however short.
        channel->read(nullptr, 1,
                      [this](const moxsc::Status &status, int *needed, kuwb::Blob *data,
                             moxsc::Channel *) {
                          std::unique_lock<std::mutex> guard(lock);
                          ++calls;
                          // A failed read counts in both calls and failures, and returns without
                          // touching the data or the needed count.
                          if (!status.isSuccess()) {
                              ++failures;
                              return;
                          }
                          changed.notify_all();
                          if (gated) {
                              // The wait gives up the lock while it blocks the delivering thread,
                              // so numCalls(), get() and release() still work meanwhile. Because
                              // open stays true after release(), later deliveries pass straight
                              // through.
                              changed.wait(guard, [this] { return open; });
                          }
                          bytes += text(*data);
                          // Consumed bytes have to leave the channel's buffer, or the next
                          // delivery would bring them again: "ab" followed by "c" must end as
                          // "abc", not "ababc".
                          kuwb::BlobUtil::erase(data, 0, data->length());
                          *needed = 1;
                      },
                      kyrs::TimeInterval());
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    std::string get()
    {
        std::lock_guard<std::mutex> guard(lock);
        return bytes;
    }
    int numCalls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

// Adds up down notices without telling channels apart, so one counter shared by two channels gives
// their sum.
struct DownCounter : moxsc::ChannelStateObserver {
    std::atomic<int> downs{0};
    void onChannelDown(moxsc::Channel *, void *) override { ++downs; }
};

// The in-process network with a factory over it.
struct Network {
    // Members are destroyed in reverse order, so the observer outlives the logger manager that
    // publishes to it, and the buffer factory outlives the router and the core that hold its
    // address.
    kivl_TestObserver                      observer;
    std::unique_ptr<kivl_LoggerManager>    logging;
    kuwb::PooledBlobBufferFactory          factory{64};
    std::unique_ptr<wybr::RouterManager>   router;
    kuqmt_TcpTimerEventManager             events;
    std::unique_ptr<wybhud::InterfaceCore> core;
    std::unique_ptr<WrappingInterface>     wrapper;
    kemmt::ThreadPool                      threads{kyrmt::ThreadAttributes(), 1, 4, 1000};
    kemmt::EventScheduler                  scheduler;

    Network()
    {
        kivl_LoggerManagerConfiguration logConfig;
        // The trace thresholds let records of low severity through as well, so that count, exact
        // and find can see them in the observer.
        logConfig.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0,
                                            0);
        logging.reset(new kivl_LoggerManager(&observer, logConfig));
        wybr::RouterManagerConfig config;
        config.blobBufferFactory       = &factory;
        config.routing.numQueues       = 1;
        config.routing.timeoutsEnabled = false;
        router.reset(new wybr::RouterManager(config));
        // EXPECT_EQ records a failure but does not stop the constructor, so a failed start shows
        // up here and probably again in the steps that follow.
        EXPECT_EQ(0, router->start());
        EXPECT_EQ(0, events.enable());
        // The core hands its jobs to the event manager, which is why that is enabled first.
        core.reset(new wybhud::InterfaceCore(
            &factory, router.get(),
            [this](const std::function<void()> &job) { events.execute(job); }));
        wrapper.reset(new WrappingInterface(core.get()));
        EXPECT_EQ(0, threads.start());
        EXPECT_EQ(0, scheduler.start());
    }

    ~Network()
    {
        // The shutdown order matters: the scheduler and the pool stop first, so that no job of
        // theirs enters the network while it is taken apart. The wrapper goes before the core it
        // points to, the core before the event manager it posts to, and the router last.
        scheduler.stop();
        threads.stop();
        wrapper.reset();
        core.reset();
        events.disable();
        router->stop();
    }

    kuwb::Blob blob(const std::string &bytes) { return blobOf(&factory, bytes); }

    // Records whose message starts with `prefix` at `severity`.
    int count(const std::string &prefix, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            // Searching backwards from position 0 can match only at the start: "open" finds "open
            // failed" but not "reopen failed". An empty prefix matches every message.
            n += p.message.rfind(prefix, 0) == 0 && p.severity == severity;
        }
        return n;
    }
    // Records whose message is `message` exactly.
    int exact(const std::string &message) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.message == message;
        }
        return n;
    }
    // Gives the first match in the observer's order, or an empty string when there is none.
    std::string find(const std::string &prefix) const
    {
        for (const auto &p : observer.publications()) {
            if (p.message.rfind(prefix, 0) == 0) {
                return p.message;
            }
        }
        return std::string();
    }
};

}  // namespace a_moxhud_test

#endif
