#ifndef INCLUDED_KUQMT_CHANNELPOOL
#define INCLUDED_KUQMT_CHANNELPOOL

// Multiplexes many TCP connections over a fixed set of event managers.
// Every connection (accepted by a server, opened by a connector or imported
// from a connected socket) becomes a `kuqmt_Channel` that lives on one
// event manager, whose dispatcher thread runs all of that channel's socket
// and timer callbacks.  The pool routes writes and read control to its
// channels by id and reports their life through the channel-state
// callback; events of servers and connectors go to the pool-state callback.
// Incoming data reaches the read callback either as a pooled buffer chain
// (`kuqmt_DataMsg`) or as a blob, as the constructor chooses.
//
// Requires: callbacks are not empty when they are due (an empty one throws
// std::bad_function_call); a pool-state callback does not call `listen`,
// `closeServer` or `connect` synchronously (two of its reports are made
// under a table lock); the pool is not destroyed on one of its own
// dispatcher threads.
//
// Thread safety: every method may be called from any thread.  Callbacks of
// a channel run on its manager's thread; pool-state callbacks on the thread
// of the server, connector or new channel concerned.  No pool lock is held
// while a channel callback runs.
//
//   kuqmt_ChannelPool pool(config, nullptr, onChannelState, onData, onPool);
//   pool.start();
//   pool.connect(1, options);   // CHANNEL_UP(channelId, 1) follows

#include <kuqmt_channelhost.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_connectoptions.h>
#include <kuqmt_listenoptions.h>

#include <kuqso_inetstreamsocketfactory.h>
#include <kuqso_ipv4address.h>
#include <kuqso_streamsocket.h>

#include <kemcc_objectcatalog.h>
#include <kemma_concurrentpoolallocator.h>
#include <kezma_pool.h>
#include <kezma_pooledbufferchainfactory.h>
#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kyrma { class Allocator; }
namespace kuwb { class Blob; class BlobBufferFactory; }
class kuqmt_Channel;
class kuqmt_DataMsg;
class kuqmt_TcpTimerEventManager;

class kuqmt_ChannelPool : public kuqmt_ChannelHost {
  public:
    // The channel events, the channel callback types and `ManagedSocket`
    // come from the base, what the channels see of their pool.

    // Pool events (first argument of the pool-state callback); 4 is never
    // raised.
    enum PoolEvents {
        ACCEPT_TIMEOUT = 0,
        ACCEPT_ERROR   = 1,
        CONNECT_ERROR  = 2,
        CHANNEL_LIMIT  = 3,
        BIND_ERROR     = 5,
        OPTIONS_ERROR  = 6
    };

    // (event, sourceId, severity)
    typedef std::function<void(int, int, int)> PoolStateChangeCallback;

    // A clock's function.
    typedef std::function<void()> ClockCallback;

    // Resolves a host name into the address part of `*result` (the port is
    // left alone): 0, or non-zero with the platform error in `*error`.
    typedef std::function<int(kuqso_IPv4Address *, const char *, int *)>
                                                                     Resolver;

    typedef kyrma::ManagedPtr<kuqso_StreamSocket> ManagedSocket;

    // Blob mode: incoming data reaches `readCallback` as a blob.  The
    // buffers of both directions come from `blobBufferFactory` when it is
    // not null (it must outlive the pool), else from factories of the
    // configured message sizes that the pool owns.  Starts the platform
    // socket layer and creates (but does not start) the event managers;
    // when time metrics are collected, measures their load once.
    kuqmt_ChannelPool(kuwb::BlobBufferFactory              *blobBufferFactory,
                      const kuqmt_ChannelPoolConfiguration &configuration,
                      kyrma::Allocator                     *basicAllocator,
                      const ChannelStateChangeCallback     &channelCallback,
                      const BlobBasedReadCallback          &readCallback,
                      const PoolStateChangeCallback        &poolCallback);

    // Pooled-chain mode: incoming data reaches `readCallback` as pooled
    // buffer chains of maxMessageSizeIn-byte buffers.
    kuqmt_ChannelPool(const kuqmt_ChannelPoolConfiguration &configuration,
                      kyrma::Allocator                     *basicAllocator,
                      const ChannelStateChangeCallback     &channelCallback,
                      const DataReadCallback               &readCallback,
                      const PoolStateChangeCallback        &poolCallback);

    kuqmt_ChannelPool(const kuqmt_ChannelPool &) = delete;
    kuqmt_ChannelPool &operator=(const kuqmt_ChannelPool &) = delete;

    // Stops the pool (a failure is logged and aborts the process), then
    // removes every channel, connector and server without reporting.
    ~kuqmt_ChannelPool();

    // --- running ---

    // Starts every manager's dispatcher thread (stack size threadStackSize).
    // 0, also when already running; on a failure the managers started
    // before are stopped again and that failure is returned.
    int start();

    // Stops every manager's dispatcher thread; channels stay.  0, also when
    // already stopped; -1 when a manager refuses (for example when called
    // on a dispatcher thread): the managers stopped before are started
    // again and the pool keeps running.
    int stop();

    // Stops as `stop` does (-1 likewise), then removes every server,
    // connector, clock and channel and discards the work queued for the
    // managers.  No `CHANNEL_DOWN` is reported for the removed channels.
    int stopAndRemoveAllChannels();

    // --- channels by id ---

    // Queues `data` (its buffers are shared, not copied: do not change its
    // bytes afterwards) for writing: 0; UNKNOWN_ID (-5) for an unknown id
    // or a channel whose write side is shut; WRITE_CHANNEL_DOWN (-3) when
    // the write side shuts meanwhile or a graceful shutdown is under way;
    // ENQUEUE_HIGHWATER (-4) or QUEUE_HIGHWATER (-2) when what is already
    // pending exceeds `enqueueWatermark` or writeQueueHighWatermark.
    int write(int channelId, const kuqmt_DataMsg &data,
              int enqueueWatermark = 0x7fffffff);
    int write(int channelId, const kuwb::Blob &data,
              int enqueueWatermark = 0x7fffffff);
    int write(int channelId, const std::shared_ptr<kuwb::Blob> &data,
              int enqueueWatermark = 0x7fffffff);

    // Shuts sides of the channel: 0 receive, 1 send, 2 both, 3 graceful
    // (receive, and send once nothing is pending).  0; 1 when every side
    // named is already shut; -1 for an unknown id.
    int shutdown(int channelId, int type);

    // Enables reading (always on the channel's thread): 0, or -1.
    int enableRead(int channelId);

    // Disables reading (at once on the channel's thread, else posted to
    // it): 0, or -1.
    int disableRead(int channelId);

    // Sets the user data handed to the channel's callbacks; unknown ids are
    // ignored.
    void setChannelContext(int channelId, void *context);

    // Sets an integer socket option: the socket's status, or 1 for an
    // unknown id.
    int setSocketOption(int option, int level, int value, int channelId);

    // The socket's local address: 0, the socket's error, or -1 for an
    // unknown id.
    int getLocalAddress(kuqso_IPv4Address *result, int channelId);

    // The peer address recorded when the channel was made: 0, or 1 for an
    // unknown id.
    int getPeerAddress(kuqso_IPv4Address *result, int channelId);

    // --- servers, connectors, imports ---

    // Listens as `options` say under `serverId`: 0; 1 when the id is in
    // use; -2 no socket; -10 options refused; -4 bind failed; -5 bound
    // address unreadable; -6 listen failed; -8 accept registration failed.
    // Negative results store the platform error in `*platformErrorCode`
    // when it is not null.
    int listen(int                        serverId,
               const kuqmt_ListenOptions &options,
               int                       *platformErrorCode = nullptr);

    // Closes the server: 0, or -1 for an unknown id.  Its channels stay.
    int closeServer(int serverId);

    // The address the server is bound to: 0, or -1 for an unknown id.
    int getServerAddress(kuqso_IPv4Address *result, int serverId);

    // Starts connecting under `connectorId`: 0; 1 when the id is in use;
    // -2 when a host name to resolve now cannot be resolved; -7 when a
    // supplied socket cannot be made non-blocking.
    int connect(int connectorId, const kuqmt_ConnectOptions &options);

    // Adopts the connected `*socket` as a channel reported with `sourceId`
    // (reading disabled, no half-open): 0, the socket taken; -1 when the
    // pool holds maxConnections channels (the socket stays with the caller).
    int import(ManagedSocket *socket, int sourceId);

    // --- clocks ---

    // Runs `callback` at the absolute time `startTime` and then every
    // `period` (0: once) on a chosen manager: 0; 1 when `clockId` is in
    // use; -1 when the manager cannot take the timer.
    int registerClock(const ClockCallback      &callback,
                      const kyrs::TimeInterval &startTime,
                      const kyrs::TimeInterval &period,
                      int                       clockId);

    // The same on the manager of `channelId`; 2 when there is no such
    // channel.
    int registerClock(const ClockCallback      &callback,
                      const kyrs::TimeInterval &startTime,
                      const kyrs::TimeInterval &period,
                      int                       clockId,
                      int                       channelId);

    // Cancels the clock; unknown ids are ignored.
    void deregisterClock(int clockId);

    // --- settings and state ---

    // Replaces the name resolution of connectors (default
    // `kuqso_ResolveUtil::getAddress`); call before connecting.
    void setResolver(const Resolver &resolver);

    // The number of channels in the pool.
    int numChannels() const;

    // The number of event managers.
    int numManagers() const { return static_cast<int>(d_managers.size()); }

    // The index of the manager the next channel would go to.
    int chooseManagerIndex() const;

    // The index of the manager of `channelId`, or -1.
    int managerIndexOf(int channelId) const;

    // True while started.
    bool isRunning() const;

    const kuqmt_ChannelPoolConfiguration &config() const { return d_config; }

    // The accept back-off after `retries` retries (0, 1, 3, 7, ...):
    // twice it plus one while below 64; then 127.
    static int nextAcceptRetryCount(int retries);

  private:
    struct ServerState;
    struct Connector;
    struct Clock;

    typedef std::shared_ptr<ServerState>         ServerPtr;
    typedef std::shared_ptr<Connector>           ConnectorPtr;

    void init();

    ChannelPtr findChannel(int channelId) const;

    kuqmt_TcpTimerEventManager *chooseManager() const;

    // Makes a channel of `socket` on `manager`; returns false (socket
    // untouched) when the table refuses it.
    bool makeChannel(ManagedSocket              *socket,
                     int                         sourceId,
                     kuqmt_TcpTimerEventManager *manager,
                     bool                        allowHalfOpen,
                     bool                        enableRead);

    ManagedSocket managedSocket(kuqso_StreamSocket *socket);

    int stopManagers();

    // Servers.
    void acceptRoutine(int serverId, const ServerPtr &server);
    void acceptRetry(int serverId, const ServerPtr &server);
    void acceptTimeout(int serverId, const ServerPtr &server);
    void closeServerState(const ServerPtr &server);

    // Connectors.
    void attempt(int connectorId, const ConnectorPtr &connector);
    void attemptTimer(int connectorId, const ConnectorPtr &connector);
    void connectCompletion(int connectorId, const ConnectorPtr &connector);
    void finishConnector(int connectorId, const ConnectorPtr &connector);
    void releaseConnectorSocket(const ConnectorPtr &connector);
    bool isAtLimit() const;
    void scheduleAttempt(int connectorId, const ConnectorPtr &connector);
    void channelFromConnector(int connectorId, const ConnectorPtr &connector);
    void removeConnector(int connectorId, const ConnectorPtr &connector);

    // Clocks.
    int registerClockOn(kuqmt_TcpTimerEventManager *manager,
                        const ClockCallback        &callback,
                        const kyrs::TimeInterval   &startTime,
                        const kyrs::TimeInterval   &period,
                        int                         clockId);
    void clockExpired(int clockId, unsigned sequence);

    // Load measurement.
    void measureLoad();
    void metricsTimer();

    void reportPool(int event, int sourceId, int severity);

    kuqmt_ChannelPoolConfiguration               d_config;
    kyrma::Allocator                            *d_allocator_p;
    kezma_Pool                                   d_channelBlocks;
    kezma_PooledBufferChainFactory               d_chainFactoryOut;
    kyrma::ManagedPtr<kuwb::BlobBufferFactory>   d_ownedBlobFactoryIn;
    kyrma::ManagedPtr<kuwb::BlobBufferFactory>   d_ownedBlobFactoryOut;
    kuwb::BlobBufferFactory                     *d_blobFactoryOut_p;
    kuqso_InetStreamSocketFactory                d_socketFactory;
    std::vector<kyrma::ManagedPtr<kuqmt_TcpTimerEventManager>> d_managers;
    std::unique_ptr<std::atomic<int>[]>          d_managerLoads;
    bool                                         d_running;
    mutable kyrmt::Mutex                         d_runningLock;
    std::map<int, ServerPtr>                     d_servers;
    kyrmt::Mutex                                 d_serversLock;
    std::map<int, ConnectorPtr>                  d_connectors;
    kyrmt::Mutex                                 d_connectorsLock;
    std::map<int, std::shared_ptr<Clock>>        d_clocks;
    kyrmt::Mutex                                 d_clocksLock;
    unsigned                                     d_clockSequence;
    PoolStateChangeCallback                      d_poolCallback;
    std::atomic<void *>                          d_metricsTimer;
    Resolver                                     d_resolver;
};

#endif
