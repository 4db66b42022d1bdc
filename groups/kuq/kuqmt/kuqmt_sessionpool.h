#ifndef INCLUDED_KUQMT_SESSIONPOOL
#define INCLUDED_KUQMT_SESSIONPOOL

// Runs protocol sessions over pooled TCP channels.  Users never touch
// sockets: they ask the pool to connect to a host, to listen on an address
// or to adopt a connected socket, and give a session factory.  Whenever a
// channel comes up the pool asks the factory for a session over a
// `kuqmt_ChannelPoolChannel`, starts it and reports each step of its life
// through the caller's session-state callback; events of the pool as a
// whole go to the pool-state callback.  The channel pool underneath is made
// by the first `start`.
//
// Requires: the session factories and the caller's blob buffer factory
// outlive the pool; sessions let go of their channel in `stop` (see
// `kuqmt_Session`); callbacks are not empty.
//
// Thread safety: every operation from any thread.  Callbacks run on the
// channel pool's threads (on the calling thread for `stop`,
// `stopAndRemoveAllSessions`, the destructor and a factory's synchronous
// answers) with no lock of the pool or of a handle held, so they may call
// back into the pool.
//
//   kuqmt_SessionPool pool(config, onPoolState, allocator);
//   pool.start();
//   pool.connect(&handle, onSession, "host", 80, 3, interval, &factory, 0);

#include <kuqmt_channelpoolconfiguration.h>

#include <kuqso_ipv4address.h>

#include <kemcc_objectcatalog.h>
#include <kemma_concurrentpoolallocator.h>
#include <kezma_pooledbufferchainfactory.h>
#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <functional>
#include <memory>

namespace kyrma { class Allocator; }
namespace kyrs { class TimeInterval; }
namespace kuwb { class Blob; class BlobBufferFactory; }
class kuqmt_ChannelPool;
class kuqmt_ChannelPoolChannel;
class kuqmt_ConnectOptions;
class kuqmt_Session;
class kuqmt_SessionFactory;
class kuqso_IPv4Address;
class kuqso_SocketOptions;
class kuqso_StreamSocket;
class kuqso_StreamSocketFactory;

// One listener, connection request, imported socket or accepted
// connection of a session pool; shared, and ended by the pool's handle
// deleter when its last reference goes.
struct kuqmt_SessionPool_Handle {
    enum Type {
        LISTENER   = 1,
        ACCEPTED   = 2,
        CONNECTING = 3,
        IMPORTED   = 4,
        FAILED     = 5,
        ABORTED    = 6
    };

    typedef std::function<void(int, int, kuqmt_Session *, void *)>
                                                         SessionStateCallback;

    kyrmt::Mutex              d_mutex;
    SessionStateCallback      d_sessionStateCallback;
    int                       d_attemptsLeft = 0;
    int                       d_handleId = 0;      // 0: its end reported
    int                       d_type = 0;
    void                     *d_userData = nullptr;
    kuqmt_ChannelPoolChannel *d_channel = nullptr;  // owned
    kuqmt_Session            *d_session = nullptr;
    kuqmt_SessionFactory     *d_sessionFactory = nullptr;
};

class kuqmt_SessionPool {
  public:
    typedef kuqmt_SessionPool_Handle Handle;

    // Session-state events (first argument of a session-state callback).
    enum SessionState {
        SESSION_UP             = 1,
        SESSION_DOWN           = 2,
        SESSION_ALLOC_FAILED   = 3,
        SESSION_STARTUP_FAILED = 4,
        WRITE_CACHE_LOWWAT     = 5,
        WRITE_CACHE_HIWAT      = 6,
        ACCEPT_FAILED          = 7,
        CONNECT_ATTEMPT_FAILED = 8,
        CONNECT_FAILED         = 9,
        CONNECT_ABORTED        = 10
    };

    // Pool-state events besides 7 to 10 above.
    enum PoolState { SESSION_LIMIT_REACHED = 1 };

    // (event, handle, session, userData)
    typedef Handle::SessionStateCallback SessionStateCallback;

    // (event, source, userData)
    typedef std::function<void(int, int, void *)> SessionPoolStateCallback;

    // Resolves host names for connections (see kuqmt_ChannelPool).
    typedef std::function<int(kuqso_IPv4Address *, const char *, int *)>
                                                                     Resolver;

    // A pool with its own blob buffer factory of maxMessageSizeIn bytes.
    // A read timeout of exactly 30.0 seconds becomes 0 (none).
    kuqmt_SessionPool(const kuqmt_ChannelPoolConfiguration &configuration,
                      const SessionPoolStateCallback       &poolStateCallback,
                      kyrma::Allocator                     *basicAllocator =
                                                                      nullptr);

    // A pool reading into buffers of `blobBufferFactory`.
    kuqmt_SessionPool(kuwb::BlobBufferFactory              *blobBufferFactory,
                      const kuqmt_ChannelPoolConfiguration &configuration,
                      const SessionPoolStateCallback       &poolStateCallback,
                      kyrma::Allocator                     *basicAllocator =
                                                                      nullptr);

    kuqmt_SessionPool(const kuqmt_SessionPool &) = delete;
    kuqmt_SessionPool &operator=(const kuqmt_SessionPool &) = delete;

    // Stops the pool (a failure is logged and aborts the process) and
    // destroys the channel pool.
    ~kuqmt_SessionPool();

    // Makes the channel pool on the first call; starts it: its result.
    int start();

    // Stops the channel pool (its failure is returned at once), then ends
    // every handle: sessions are stopped and reported down, servers closed,
    // connections in progress reported aborted.  0.
    int stop();

    // As `stop`, but the channel pool drops every channel and server
    // (without reporting them down); sessions are stopped and reported
    // down here all the same.
    int stopAndRemoveAllSessions();

    // Connects to `hostName`:`port` (resolved at each attempt) with up to
    // `numAttempts` attempts `interval` apart (also each attempt's wait).
    // Stores the handle into `*handle` before the channel pool is asked:
    // 0, or the channel pool's refusal (1 id in use, -2 resolution
    // failed), with the handle withdrawn and never reported; -1 before the
    // first `start`.
    int connect(int                        *handle,
                const SessionStateCallback &callback,
                const char                 *hostName,
                int                         port,
                int                         numAttempts,
                const kyrs::TimeInterval   &interval,
                kuqmt_SessionFactory       *factory,
                void                       *userData,
                const kuqso_SocketOptions  *socketOptions = nullptr);

    // The same with an address.
    int connect(int                        *handle,
                const SessionStateCallback &callback,
                const kuqso_IPv4Address    &endpoint,
                int                         numAttempts,
                const kyrs::TimeInterval   &interval,
                kuqmt_SessionFactory       *factory,
                void                       *userData);

    // Listens on `endpoint` (backlog 1024): 0; -11 when `socketOptions`
    // sets reuseAddress to false; the channel pool's listen codes; -1
    // before the first `start`.  Options given get SO_REUSEADDR unless
    // they refuse it; no options set nothing.
    int listen(int                        *handle,
               const SessionStateCallback &callback,
               const kuqso_IPv4Address    &endpoint,
               kuqmt_SessionFactory       *factory,
               void                       *userData,
               const kuqso_SocketOptions  *socketOptions = nullptr);

    // Adopts the connected `socket` of `socketFactory`: 0; -1 at the
    // connection limit (the caller keeps the socket) or before the first
    // `start`.
    int import(int                        *handle,
               const SessionStateCallback &callback,
               kuqso_StreamSocket         *socket,
               kuqso_StreamSocketFactory  *socketFactory,
               kuqmt_SessionFactory       *factory,
               void                       *userData);

    // Ends `handle`: a listener closes at once; a session ends through its
    // channel going down; a connection in progress is aborted.  0, or -1
    // for an unknown handle.
    int closeHandle(int handle);

    // Replaces the name resolution of connections; call before `start`.
    void setResolver(const Resolver &resolver);

    // The channel pool (null before the first `start`): for diagnostics
    // and tests, such as the address a listener is bound to.
    kuqmt_ChannelPool *channelPool() const { return d_channelPool.get(); }

    // The configuration as the pool uses it.
    const kuqmt_ChannelPoolConfiguration &config() const { return d_config; }

    // The number of handles in the catalog.
    int numHandles() const { return d_handles.length(); }

  private:
    typedef std::shared_ptr<Handle> HandlePtr;

    HandlePtr makeHandle(int                         type,
                         const SessionStateCallback &callback,
                         void                       *userData,
                         kuqmt_SessionFactory       *factory);
    // Adds `handle` to the catalog; its id, or -1.
    int addHandle(const HandlePtr &handle);
    HandlePtr findHandle(int handleId) const;
    void withdraw(const HandlePtr &handle);

    // Enters `entry` in the catalog, stores its id in `*handle` and calls
    // `begin(id)`, the channel pool's start of the operation.  Returns -1
    // when the catalog is full, `begin`'s non-zero result (the entry
    // withdrawn, never reported) when the pool refuses, 0 otherwise.
    int startHandle(int                           *handle,
                    const HandlePtr               &entry,
                    const std::function<int(int)> &begin);
    void deleteHandle(Handle *handle);
    static int typeOf(Handle &handle);

    // Takes every handle out of the catalog, stops and reports the
    // sessions, and lets the deleters end the rest.
    void endAllHandles();

    // Channel pool callbacks.
    void channelStateCallback(int channelId, int sourceId, int event,
                              void *context);
    void blobReadCallback(int *numNeeded, kuwb::Blob *data, int channelId,
                          void *context);
    void poolStateCallback(int event, int sourceId, int severity);
    void channelUp(int channelId, int sourceId);
    void channelDown(int handleId);
    void allocationCallback(int                   handleId,
                            kuqmt_SessionFactory *factory,
                            int                   result,
                            kuqmt_Session        *session);
    void connectError(int event, int handleId);

    int connectWith(int                        *handle,
                    const SessionStateCallback &callback,
                    int                         numAttempts,
                    kuqmt_SessionFactory       *factory,
                    void                       *userData,
                    const kuqmt_ConnectOptions &options);

    kemcc::ObjectCatalog<HandlePtr>              d_handles;
    kuqmt_ChannelPoolConfiguration               d_config;
    kyrma::ManagedPtr<kuqmt_ChannelPool>         d_channelPool;
    SessionPoolStateCallback                     d_poolStateCallback;
    kemma::ConcurrentPoolAllocator               d_sharedPool;
    kezma_PooledBufferChainFactory               d_chainFactory;
    kyrma::ManagedPtr<kuwb::BlobBufferFactory>   d_ownedBlobFactory;
    kuwb::BlobBufferFactory                     *d_blobFactory_p;
    kyrma::Allocator                            *d_allocator_p;
    kyrmt::Mutex                                 d_startLock;
    Resolver                                     d_resolver;
};

#endif
