#ifndef INCLUDED_A_MOXHUD_CHANNELFACTORY
#define INCLUDED_A_MOXHUD_CHANNELFACTORY

// The messaging channel factory over the in-process network interface:
// `connect` opens a client session to a URL through a requester and makes
// a client-side `a_moxhud::Channel` of it; `listen` registers a
// `a_moxhud::ChannelFactory_Service` at a URL, whose sessions become
// server-side channels on their first request.  All work of one session
// (open, data, read time-outs, close) runs on one queue of a two-queue
// pool over the given thread pool, so it is handled one at a time and in
// order while sessions proceed in parallel; queues are taken round robin,
// the first session on queue 1.
//
// Callbacks run on the session's queue under the session record's lock
// (except CHANNEL_UP of an undecorated server channel, which runs on the
// interface's delivery thread).  Failed opens are retried `numAttempts`
// times `interval` apart: CONNECT_ATTEMPT_FAILED while attempts remain,
// then CONNECT_FAILED.  Releasing a handle ends its connection or listener
// and returns once the closes have run; released on the session's own
// queue (from its callback), it returns without waiting and the close runs
// right after the current job.  Log category "MOX.SHUD.CHANNELFACTORY".
//
// Requires: the thread pool, scheduler and interface outlive the factory;
// the owner calls `stop` before destroying it and releases every handle
// before that.
//
// Thread safety: every operation from any thread.
//
//   a_moxhud::ChannelFactory factory(&threads, &scheduler, &interface);
//   factory.start();
//   factory.connect(&handle, onEvent, nullptr, "hv://mbus", options, nullptr);

#include <moxsc_channelfactory.h>

#include <kuwb_blob.h>
#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hudp {
class Interface;
class Requester;
}  // namespace hudp
namespace hudt {
struct Event;
class Message;
}  // namespace hudt
namespace kemmt {
class EventScheduler;
class ThreadPool;
}  // namespace kemmt
namespace kuwb {
class BlobBufferFactory;
}
namespace moxu {
class AtomicValidator;
}

namespace a_moxhud {

class Channel;
class ChannelFactory;
class ChannelFactory_Service;

// One listen or connect request.
struct ChannelFactory_Handle {
    int                      d_id = 0;
    moxsc::ChannelDecorator *d_decorator = nullptr;
    moxsc::ChannelFactory::Callback d_callback;
    std::shared_ptr<void>    d_userData;

    // The opaque id handed to callbacks.
    void *idPointer() const;
};

// One network-interface session.
struct ChannelFactory_Connection {
    std::shared_ptr<ChannelFactory_Handle>  d_handle;
    std::string                             d_url;
    std::shared_ptr<moxsc::Channel>         d_channel;
    Channel                                *d_channel_p = nullptr;
    bool                                    d_closed    = false;
    int                                     d_queueId   = 0;
    std::shared_ptr<moxu::AtomicValidator>  d_validator;
    kyrmt::Mutex                            d_lock;

    virtual ~ChannelFactory_Connection();
};

// A client session with its connect options and attempts left.
struct ChannelFactory_SessionInfo : ChannelFactory_Connection {
    moxsc::ConnectOptions d_options;
    int                   d_attemptsLeft = 0;
};

// The user part of a pooled queue event: a job, or data of a session.
struct ChannelFactory_Event {
    std::shared_ptr<ChannelFactory_Connection> d_session;
    std::function<void()>                      d_job;
    kuwb::Blob                                 d_data;

    void reset();
};

class ChannelFactory : public moxsc::ChannelFactory {
  public:
    // (out blob, received message): 0 when the message was valid.
    typedef std::function<int(kuwb::Blob *, const hudt::Message &)> MessageConverter;

    // (out user data, first request message) of a new server channel.
    typedef std::function<void(kyrma::ManagedPtr<void> *, const hudt::Message &)>
        UserDataHook;

    typedef std::function<void()> Job;

    // A stopped factory over the given pool, scheduler and interface (none
    // owned).
    ChannelFactory(kemmt::ThreadPool     *threadPool,
                   kemmt::EventScheduler *eventScheduler,
                   hudp::Interface       *networkInterface,
                   kyrma::Allocator      *basicAllocator = nullptr);
    ChannelFactory(const ChannelFactory &)            = delete;
    ChannelFactory &operator=(const ChannelFactory &) = delete;

    // Does not stop the factory: the owner calls `stop` first.
    ~ChannelFactory() override;

    // Creates the requester and starts the queues: 0, r * 10 - 1 when the
    // queue pool's start gave r, or -1 (logged) without a network
    // interface.
    int start() override;

    // Ends every listener and client session, stops the queues (what was
    // queued runs first) and destroys the requester.
    void stop() override;

    // Registers a service at `endpoint`: 0, -1 when stopped, or the
    // interface's code.
    int listen(Handle                  *handle,
               const Callback          &callback,
               moxsc::ChannelDecorator *decorator,
               const std::string       &endpoint,
               std::shared_ptr<void>    userData) override;

    // Starts connecting to `endpoint`: 0 (the outcome follows through the
    // callback), or -1 when stopped.
    int connect(Handle                       *handle,
                const Callback               &callback,
                moxsc::ChannelDecorator      *decorator,
                const std::string            &endpoint,
                const moxsc::ConnectOptions  &options,
                std::shared_ptr<void>         userData) override;

    // What releasing the handle of request `id` does: 0 when a client
    // session or listener was ended, else -1.
    int cancel(int id);

    // Appends the data of every payload of `message` to `blob`, sharing
    // the buffers.  Returns 0.
    static int defaultMessageToBlob(kuwb::Blob *blob, const hudt::Message &message);

    // Replace the converter of received messages and the user-data hook
    // of new server channels; call before `start`.
    void setMessageConverter(const MessageConverter &converter);
    void setUserDataHook(const UserDataHook &hook);

    int numQueues() const;

    // The queue of client session `id`, -1 when there is none.
    int sessionQueue(int id) const;

    // Client sessions and listeners currently known.
    int numClientSessions() const;
    int numListeners() const;

  private:
    friend class ChannelFactory_Service;

    struct Imp;

    std::shared_ptr<ChannelFactory_Handle> makeHandle(const Callback          &callback,
                                                      moxsc::ChannelDecorator *decorator,
                                                      std::shared_ptr<void>    userData);
    void fillHandle(Handle *handle, int id);

    // Queue selection shared with accepted server sessions.
    int nextQueue();

    // Puts `job` on `queue`, due at `due` (zero: now), skipped once
    // `validator` (may be null) is invalidated: 0, or -1 when stopped.
    int schedule(int                                           queue,
                 const Job                                    &job,
                 const kyrs::TimeInterval                     &due,
                 const std::shared_ptr<moxu::AtomicValidator> &validator);

    // Queues `message`, converted, as data of `session`.
    void queueData(const std::shared_ptr<ChannelFactory_Connection> &session,
                   const hudt::Message                              &message);

    // Runs a semaphore job on each of `queues` and waits for all; a queue
    // the caller runs on is not waited for.
    void waitForQueues(const std::vector<int> &queues);

    void processEvent(int queue, void *event);
    void scheduleOpen(const std::shared_ptr<ChannelFactory_SessionInfo> &info,
                      const kyrs::TimeInterval                          &due);
    int  postClose(int queue, int id);
    void openClientSession(const std::shared_ptr<ChannelFactory_SessionInfo> &info);
    void failAttempt(const std::shared_ptr<ChannelFactory_SessionInfo> &info,
                     const moxsc::Status                               &status);
    void onClientChannelDecorated(const std::shared_ptr<ChannelFactory_SessionInfo> &info,
                                  const moxsc::Status                               &status,
                                  kyrma::ManagedPtr<moxsc::Channel>                 *channel);
    void completeConnect(const std::shared_ptr<ChannelFactory_SessionInfo> &info,
                         const moxsc::Status                               &status,
                         const std::shared_ptr<moxsc::Channel>             &channel);
    void onRequesterEvents(const std::vector<hudt::Event> &events);
    void closeSession(int id);
    void endListener(const std::shared_ptr<ChannelFactory_Service> &service);

    hudp::Interface                                                *d_interface_p;
    int                                                             d_sourceId;
    UserDataHook                                                    d_userDataHook;
    MessageConverter                                                d_messageConverter;
    kuwb::BlobBufferFactory                                        *d_blobBufferFactory_p;
    std::unique_ptr<Imp>                                            d_imp;
    std::shared_ptr<hudp::Requester>                                d_requester;
    bool                                                            d_stopped;
    std::map<int, std::shared_ptr<ChannelFactory_SessionInfo>>      d_clientSessions;
    std::map<int, std::shared_ptr<ChannelFactory_Service>>          d_listeners;
    std::atomic<int>                                                d_nextId;
    std::atomic<int>                                                d_nextQueue;
    mutable kyrmt::Mutex                                            d_lock;
    kyrma::Allocator                                               *d_allocator_p;
};

}  // namespace a_moxhud

#endif
