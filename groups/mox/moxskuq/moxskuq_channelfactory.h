#ifndef INCLUDED_MOXSKUQ_CHANNELFACTORY
#define INCLUDED_MOXSKUQ_CHANNELFACTORY

// The messaging channel factory on the classic session pool.  It parses
// TCP endpoint URIs, listens and connects through the session pool, wraps
// every classic channel into a `moxskuq::Channel`, passes it through the
// request's decorator, and turns the session pool's events into factory
// events ("CHANNEL_UP", "CONNECT_ATTEMPT_FAILED", "CONNECT_FAILED",
// "ACCEPT_FAILED") and channel notifications (down, watermarks).  It warns
// when a request's connections near `maxConnections` of its configuration
// and logs the session-limit error at most once per 5 seconds.
//
// A listener binds the URI's host (resolved to IPv4), the wildcard address
// only when the host is empty or "0.0.0.0".  Messages start with "(" +
// name + ") " when the name is not empty; log category
// "MOXSKUQ.CHANNELFACTORY".
//
// Requires: request handles are released before the factory is destroyed;
// the settings (`setHostnameLookup`, `setDomainSuffix`, `setClock`) are
// made before `start`.
//
// Thread safety: every operation from any thread.  Callbacks and decorator
// calls run on the session pool's threads without the factory's lock.
//
//   moxskuq::ChannelFactory factory("bus", config);
//   factory.start();
//   factory.connect(&handle, onEvent, &pool, "tcp://broker:5000", options,
//                   nullptr);

#include <moxskuq_channel.h>

#include <moxsc_channelfactory.h>

#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_sessionfactory.h>
#include <kuqmt_sessionpool.h>
#include <kuqso_socketoptions.h>
#include <kyrmt_mutex.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kyrma { class Allocator; }
namespace kuwb { class BlobBufferFactory; }
class kuqmt_AsyncChannel;
class kuqmt_Session;

namespace moxskuq {

class DummyKuqmtSessionFactory;

class ChannelFactory : public moxsc::ChannelFactory {
  public:
    // The printed name of a session pool session state
    // ("SessionPool: SESSION_UP" ...; "(* UNKNOWN: <value> *)").
    static std::string sessionStateName(int state);

    ChannelFactory(const std::string                    &name,
                   const kuqmt_ChannelPoolConfiguration &configuration,
                   kyrma::Allocator                     *basicAllocator =
                                                                      nullptr);
    ChannelFactory(const std::string                    &name,
                   kuwb::BlobBufferFactory              *blobBufferFactory,
                   const kuqmt_ChannelPoolConfiguration &configuration,
                   kyrma::Allocator                     *basicAllocator =
                                                                      nullptr);
    ChannelFactory(const std::string                    &name,
                   kuwb::BlobBufferFactory              *blobBufferFactory,
                   const kuqmt_ChannelPoolConfiguration &configuration,
                   const kuqso_SocketOptions            &socketOptions,
                   int                                   sourceId,
                   kyrma::Allocator                     *basicAllocator =
                                                                      nullptr);

    ChannelFactory(const ChannelFactory &) = delete;
    ChannelFactory &operator=(const ChannelFactory &) = delete;

    // Stops the factory, then the session pool.
    ~ChannelFactory() override;

    // Starts the session pool: its result.
    int start() override;

    // Stops the session pool and forgets every request.
    void stop() override;

    // -1 for an invalid URI (nothing logged) or a host that does not
    // resolve; otherwise the session pool's result.
    int listen(Handle                   *handle,
               const Callback           &callback,
               moxsc::ChannelDecorator  *decorator,
               const std::string        &endpoint,
               std::shared_ptr<void>     userData) override;

    int connect(Handle                      *handle,
                const Callback              &callback,
                moxsc::ChannelDecorator     *decorator,
                const std::string           &endpoint,
                const moxsc::ConnectOptions &options,
                std::shared_ptr<void>        userData) override;

    // Replaces how peers' host names are found (default: the system's).
    void setHostnameLookup(const HostnameLookup &lookup);

    // The domain suffix cut from peers' host names (such as
    // ".corp.example"); empty (the default) cuts nothing.
    void setDomainSuffix(const std::string &suffix);

    // Replaces the nanosecond clock of the session-limit throttle
    // (default: the high-resolution timer).
    void setClock(const std::function<std::int64_t()> &clock);

    // The address a listener of `handle` (from `listen`) is bound to: 0,
    // or -1.
    int getServerAddress(kuqso_IPv4Address *result,
                         const Handle      &handle) const;

    // Open requests.
    int numRequests() const;

    const std::string &name() const { return d_name; }
    int sourceId() const { return d_sourceId; }

    // The classic session pool's callbacks (public for tests that play
    // the pool's part).
    void poolStateCallback(int state, int source, void *userData);
    void sessionStateCallback(int                    requestId,
                              const Callback        &callback,
                              int                    state,
                              int                    poolHandle,
                              kuqmt_Session         *session,
                              void                  *userData);

  private:
    friend class DummyKuqmtSessionFactory;

    struct Record {
        Callback              d_callback;
        std::shared_ptr<void> d_userData;
        std::unordered_map<kuqmt_AsyncChannel *, std::shared_ptr<Channel>>
                              d_channels;
        bool                  d_isConnect = false;
        int                   d_poolHandle = 0;
    };
    typedef std::shared_ptr<Record>                   RecordPtr;
    typedef std::shared_ptr<DummyKuqmtSessionFactory> SessionFactoryPtr;

    int request(Handle                      *handle,
                const Callback              &callback,
                moxsc::ChannelDecorator     *decorator,
                const std::string           &endpoint,
                const moxsc::ConnectOptions *options,
                std::shared_ptr<void>        userData);
    void forget(int requestId);
    // Keeps `factory` while the session pool holds sessions of it; the
    // caller holds the lock.
    void retireIfInUse(const SessionFactoryPtr &factory);
    void closeRequest(int poolHandle);
    RecordPtr findRecord(int requestId) const;

    void allocateSession(const SessionFactoryPtr                   &factory,
                         const std::shared_ptr<kuqmt_AsyncChannel> &channel,
                         const kuqmt_SessionFactory::Callback      &callback);
    void allocationDone(const SessionFactoryPtr                &factory,
                        kuqmt_AsyncChannel                     *classic,
                        const kuqmt_SessionFactory::Callback   &callback,
                        const moxsc::Status                    &status,
                        kyrma::ManagedPtr<moxsc::Channel>      *channel);
    void deallocateSession(const SessionFactoryPtr &factory,
                           kuqmt_Session           *session);
    void countConnections(DummyKuqmtSessionFactory *factory, int delta);
    std::string named() const;

    kyrma::Allocator                     *d_allocator_p;
    std::string                           d_name;
    kuqmt_ChannelPoolConfiguration        d_config;
    kuqso_SocketOptions                   d_socketOptions;
    bool                                  d_hasSocketOptions;
    int                                   d_sourceId;
    std::atomic<bool>                     d_started;
    HostnameLookup                        d_lookup;
    std::string                           d_domainSuffix;
    std::function<std::int64_t()>         d_clock;
    mutable kyrmt::Mutex                  d_mutex;
    std::map<int, RecordPtr>              d_requests;
    std::map<int, int>                    d_index;
    std::unordered_map<int, SessionFactoryPtr> d_sessionFactories;
    // Session factories of ended requests whose sessions the session pool
    // still holds (it calls them to deallocate).
    std::vector<SessionFactoryPtr>        d_retired;
    std::atomic<int>                      d_nextRequestId;
    std::atomic<std::int64_t>             d_throttleCount;
    std::atomic<std::int64_t>             d_throttleWindowStart;
    kuqmt_SessionPool                     d_sessionPool;
};

}  // namespace moxskuq

#endif
