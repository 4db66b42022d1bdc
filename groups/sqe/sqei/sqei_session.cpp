/*
 * Puts the parts of one broker session together and runs them as a unit. A start raises the
 * started flag, starts the session pool and then the broker session, and last asks the pool to
 * connect; when one of these steps fails, the flag is cleared and the step's result returned. A
 * stop turns reconnection off, stops the broker session, waits for the channel to go and then
 * stops the pool. When the negotiator reports a refused connection, the same stop steps run on a
 * thread kept in `d_refusalStop`, which later calls join before doing their own work.
 */
#include <sqei_session.h>

#include <moxs_persistentappsession.h>
#include <moxs_persistentsession.h>
#include <moxsc_channel.h>
#include <moxsc_channelfactory.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_defaultallocator.h>

#include <sstream>

namespace sqei {

KIVL_LOG_SET_CATEGORY("SQE.I.SESSION");

namespace {

const int k_SESSION_BUFFER_SIZE = 1024;

// Writes to `owned` only when the configuration brings no factory, so `owned` stays null for a
// borrowed one. `owned` must already be constructed, which holds because
// `d_ownedBlobBufferFactory` is declared before `d_blobBufferFactory_p`.
kuwb::BlobBufferFactory *sessionOwnFactory(
    const SessionConfig                      &config,
    std::unique_ptr<kuwb::BlobBufferFactory> *owned,
    kyrma::Allocator                         *allocator)
{
    if (config.blobBufferFactory) {
        return config.blobBufferFactory;
    }
    *owned = std::make_unique<kuwb::PooledBlobBufferFactory>(
        k_SESSION_BUFFER_SIZE, allocator);
    return owned->get();
}

}  // namespace

Session::Session(moxsc::ChannelFactory *channelFactory,
                 const SessionConfig   &config,
                 const EventHandler    &eventHandler,
                 kyrma::Allocator      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_blobBufferFactory_p(
      sessionOwnFactory(config, &d_ownedBlobBufferFactory, d_allocator_p))
, d_config(config)
, d_negotiator(d_blobBufferFactory_p, d_config.connectRequest,
               [this] { onConnectionRefused(); }, d_allocator_p)
, d_brokerSession(eventHandler, d_blobBufferFactory_p,
                  d_config.brokerSessionConfig, d_allocator_p)
, d_pool(channelFactory, &d_negotiator,
         [this](moxs::PersistentAppSession               *session,
                moxs::PersistentSessionPool::SessionState state) {
             onSessionState(session, state);
         },
         d_config.poolOptions, d_allocator_p)
, d_isStarted(false)
{
    // The negotiator is built before the broker session, so it can be given the pointer only here,
    // before `start` makes any connection.
    d_negotiator.setBrokerSession(&d_brokerSession);
}

Session::Session(kyrma::ManagedPtr<moxsc::ChannelFactory> channelFactory,
                 const SessionConfig                     &config,
                 const EventHandler                      &eventHandler,
                 kyrma::Allocator                        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_blobBufferFactory_p(
      sessionOwnFactory(config, &d_ownedBlobBufferFactory, d_allocator_p))
, d_config(config)
, d_negotiator(d_blobBufferFactory_p, d_config.connectRequest,
               [this] { onConnectionRefused(); }, d_allocator_p)
, d_brokerSession(eventHandler, d_blobBufferFactory_p,
                  d_config.brokerSessionConfig, d_allocator_p)
, d_pool(
      [this](moxs::PersistentAppSession               *session,
             moxs::PersistentSessionPool::SessionState state) {
          onSessionState(session, state);
      },
      d_config.poolOptions, d_allocator_p, std::move(channelFactory),
      // The negotiator stays a member: the pool's pointer releases nothing.
      kyrma::ManagedPtr<moxs::PersistentSessionNegotiator>(
          &d_negotiator, kyrma::ManagedPtrDeleter()))
, d_isStarted(false)
{
    d_negotiator.setBrokerSession(&d_brokerSession);
}

Session::~Session()
{
    joinRefusalStop();
    if (d_isStarted) {
        stop();
    }
}

int Session::start()
{
    // A refusal's stop from the previous run may still be at work; once joined, it cannot tear
    // down the parts about to be started.
    joinRefusalStop();
    {
        std::ostringstream identity;
        identity << d_config.connectRequest;
        KIVL_LOG_INFO << " ..::: START :::..\n"
                      << "Identity: " << identity.str();
    }
    // The flag is set before anything can connect: a broker's refusal may
    // stop the session on another thread before `start` returns, and that
    // stop must find the session started and leave it stopped.
    bool stopped = false;
    // Of overlapping starts one swaps false for true and goes on; the others return -1 without
    // touching the parts.
    if (!d_isStarted.compare_exchange_strong(stopped, true)) {
        KIVL_LOG_ERROR << "Session is already STARTED";
        return -1;
    }
    // A stop leaves reconnection disabled in the pool, so each start has to turn it on again.
    d_pool.setReconnectDisabled(false);
    int rc = d_pool.start();
    if (0 != rc) {
        KIVL_LOG_ERROR << "Failed to start sessionPool [rc: " << rc << "]";
        d_isStarted = false;
        return rc;
    }
    rc = d_brokerSession.start();
    if (0 != rc) {
        KIVL_LOG_ERROR << "Failed to start brokerSession [rc: " << rc << "]";
        d_pool.stop();
        d_isStarted = false;
        return rc;
    }
    const std::vector<std::string> &uris = d_config.brokerUris;
    if (uris.empty()) {
        // The pool cannot serve an empty list: refused here.
        rc = -3;
    }
    else if (1 == uris.size()) {
        rc = d_pool.connect(uris[0]);
    }
    else {
        // Each address gets one attempt, with an interval of one second, in place of the
        // configured pool options.
        rc = d_pool.connect(uris, 1, kyrs::TimeInterval(1, 0));
    }
    if (0 != rc) {
        std::ostringstream list;
        list << "[";
        for (std::size_t i = 0; i < uris.size(); ++i) {
            list << (i ? ", " : "") << uris[i];
        }
        list << "]";
        KIVL_LOG_ERROR << "Failed to connect to broker at '" << list.str()
                       << "' [rc: " << rc << "]";
        d_isStarted = false;
        return rc;
    }
    return 0;
}

void Session::stop()
{
    joinRefusalStop();
    stopParts();
}

void Session::stopParts()
{
    // A refusal's stop and a caller's stop can overlap; the later one waits here and then repeats
    // the steps.
    std::lock_guard<std::mutex> guard(d_stopLock);
    KIVL_LOG_INFO << " ..::: STOP (SYNC) :::..";
    d_isStarted = false;
    // Comes before the disconnect, or the pool could answer the closing channel with a new
    // connection.
    d_pool.setReconnectDisabled(true);
    d_brokerSession.stop();
    // The broker's disconnect answer closes the channel, whose end is
    // reported on its own thread: let that finish first.
    d_brokerSession.waitForChannelGone(d_config.brokerSessionConfig.stopTimeout);
    d_pool.stop();
}

void Session::stopAsync()
{
    KIVL_LOG_INFO << " ..::: STOP (ASYNC) :::..";
    // The started flag stays set, so `start` returns -1 until a `stop` has cleared it.
    d_pool.setReconnectDisabled(true);
    d_brokerSession.disconnect();
}

void Session::onSessionState(moxs::PersistentAppSession               *session,
                             moxs::PersistentSessionPool::SessionState state)
{
    std::string peer;
    if (session && session->session() && session->session()->channel()) {
        peer = session->session()->channel()->peerUri();
    }
    KIVL_LOG_INFO << "Session with " << peer << " is now "
                  << (moxs::PersistentSessionPool::SESSION_UP == state
                          ? "UP"
                          : "DOWN");
}

void Session::onConnectionRefused()
{
    std::lock_guard<std::mutex> guard(d_refusalLock);
    if (d_refusalStop.joinable()) {
        return;  // a stop is already on its way; the next start joins it
    }
    d_refusalStop = std::thread([this] { stopParts(); });
}

void Session::joinRefusalStop()
{
    // The handle moves out under the lock and is joined outside it, so a refusal reported
    // meanwhile does not block on the lock. A second caller then finds no joinable thread and
    // returns without waiting.
    std::thread stopping;
    {
        std::lock_guard<std::mutex> guard(d_refusalLock);
        // A thread cannot join itself, so a call made from the stop's own thread returns here.
        if (!d_refusalStop.joinable() ||
            d_refusalStop.get_id() == std::this_thread::get_id()) {
            return;
        }
        stopping.swap(d_refusalStop);
    }
    stopping.join();
}

}  // namespace sqei
