/*
 * Turns a session's first request into a channel, feeds later payloads to it and tears it down.
 * With a decorator, accepting finishes in completeAccept, a job on the connection's queue; without
 * one, accept calls the listener's callback itself. Closes from the session, a canceled request,
 * the channel or shutdown are posted to that same queue and meet in closeConnection. d_lock guards
 * the connection map, while a connection's own lock guards its closed flag. Jobs hold the service
 * weakly, so it must be owned by a shared_ptr; otherwise they would do nothing.
 */
#include <a_moxhud_channelfactoryservice.h>

#include <a_moxhud_channel.h>

#include <moxsc_channeldecorator.h>
#include <moxsc_channelfactoryevent.h>
#include <moxu_atomicvalidator.h>

#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_message.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrmt_lockguard.h>

#include <memory_resource>
#include <vector>

KIVL_LOG_SET_CATEGORY("MOX.SHUD.CHANNELFACTORY");

namespace a_moxhud {

namespace {

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

}  // namespace

// The factory is held as a raw pointer and used by later calls and jobs, so it must outlive the
// service. The handle is shared, which keeps the callback and decorator available for as long as
// the service lives.
ChannelFactory_Service::ChannelFactory_Service(ChannelFactory                               *factory,
                                               const std::shared_ptr<ChannelFactory_Handle> &handle,
                                               const std::string                            &url,
                                               kyrma::Allocator *basicAllocator)
: d_factory_p(factory)
, d_handle(handle)
, d_url(url)
, d_sessionCounter(1)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ChannelFactory_Service::~ChannelFactory_Service() = default;

// Counts from the insert in accept to the erase in closeConnection: a connection still waiting for
// its decorator is included, and so is one whose close is posted but has not run.
int ChannelFactory_Service::numConnections() const
{
    Guard guard(&d_lock);
    return static_cast<int>(d_connections.size());
}

// Nothing is recorded here, so a session that closes without having sent a request has no
// correlator object and sessionClosed returns early for it.
int ChannelFactory_Service::openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>)
{
    return 0;
}

int ChannelFactory_Service::handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                                          std::string_view                        url,
                                          const hudt::Message                    &message)
{
    KIVL_LOG_TRACE << "Received HUD request." << "  Url: " << url << ", Request: " << message;
    // Taken before accept, which moves the context into the channel; the session is needed again
    // afterwards to read its correlator.
    const std::shared_ptr<hudp::ServerSession> session = context->serverSession();
    if (!session) {
        return -1;
    }
    if (session->correlator().isUnset()) {
        accept(&context, session.get(), url, message);
    }
    // Read after accept, which has just set it for a first request, so first and later requests
    // share the path below.
    const hudt::Correlator correlator = session->correlator();
    if (correlator.isObject()) {
        // The cast from a void pointer is valid because accept stores a ConnectionPtr in the
        // correlator; storing another type there would break it.
        d_factory_p->queueData(
            std::static_pointer_cast<ChannelFactory_Connection>(correlator.object()), message);
    }
    return 0;
}

void ChannelFactory_Service::accept(kyrma::ManagedPtr<hudp::RequestContext> *context,
                                    hudp::ServerSession                     *session,
                                    std::string_view                         url,
                                    const hudt::Message                     &message)
{
    ConnectionPtr connection = std::allocate_shared<ChannelFactory_Connection>(
        std::pmr::polymorphic_allocator<ChannelFactory_Connection>(d_allocator_p));
    connection->d_handle    = d_handle;
    // The url argument is a view, and the connection outlives this call, so it keeps its own copy.
    connection->d_url       = std::string(url);
    connection->d_queueId   = d_factory_p->nextQueue();
    connection->d_validator = std::allocate_shared<moxu::AtomicValidator>(
        std::pmr::polymorphic_allocator<moxu::AtomicValidator>(d_allocator_p));

    // Copied into locals so that the scheduling callback captures these values and not the
    // connection, which owns the channel the callback is given to.
    const int                                    queue     = connection->d_queueId;
    const std::shared_ptr<moxu::AtomicValidator> validator = connection->d_validator;
    ChannelFactory                              *factory   = d_factory_p;
    // The close job holds the connection weakly: the channel is reached
    // from the connection, and must not keep it alive in a cycle.
    std::weak_ptr<ChannelFactory_Connection> weak = connection;
    const int n = d_sessionCounter.fetch_add(1);
    std::shared_ptr<Channel> channel = std::allocate_shared<Channel>(
        std::pmr::polymorphic_allocator<Channel>(d_allocator_p), std::move(*context),
        [factory, queue, validator](const ChannelFactory::Job &job, const kyrs::TimeInterval &due) {
            factory->schedule(queue, job, due, validator);
        },
        [self = weak_from_this(), weak] {
            std::shared_ptr<ChannelFactory_Service> service = self.lock();
            ConnectionPtr                           strong  = weak.lock();
            if (service && strong) {
                service->postCloseConnection(strong);
            }
        },
        connection->d_url + "(" + std::to_string(n) + ")", d_factory_p->d_sourceId,
        d_allocator_p);
    // The raw pointer stays on this channel when completeAccept replaces d_channel with the
    // decorated one, so closeConnection and shutdown can still reach the network side.
    connection->d_channel_p = channel.get();
    connection->d_channel   = channel;

    // Runs before the channel is handed out, so the decorator or callback already finds the user
    // data in place. A hook that leaves userData empty attaches nothing.
    if (d_factory_p->d_userDataHook) {
        kyrma::ManagedPtr<void> userData;
        d_factory_p->d_userDataHook(&userData, message);
        if (userData) {
            channel->setUserData(std::move(userData));
        }
    }
    // Known before the decorator or the callback runs: a completion or a
    // close on the queue may come before they return.
    session->setCorrelator(hudt::Correlator(std::shared_ptr<void>(connection)));
    {
        // closeConnection ignores a connection that is not in the map, so inserting it after the
        // callback could lose an early close.
        Guard guard(&d_lock);
        d_connections[connection.get()] = connection;
    }
    if (d_handle->d_decorator) {
        // The completion captures the connection strongly, keeping the record alive until the
        // decorator reports, even if it is closed meanwhile.
        d_handle->d_decorator->decorate(
            kyrma::ManagedPtrUtil::share(std::shared_ptr<moxsc::Channel>(channel), d_allocator_p),
            [self = weak_from_this(), connection](const moxsc::Status               &status,
                                                  kyrma::ManagedPtr<moxsc::Channel> *c) {
                if (std::shared_ptr<ChannelFactory_Service> service = self.lock()) {
                    service->onChannelDecorated(connection, status, c);
                }
            },
            d_handle->d_userData.get());
    }
    else {
        kyrma::ManagedPtr<moxsc::Channel> managed =
            kyrma::ManagedPtrUtil::share(std::shared_ptr<moxsc::Channel>(channel), d_allocator_p);
        // Runs on the caller's thread, inside handleRequest and before the first payload is
        // queued.
        d_handle->d_callback(moxsc::ChannelFactoryEvent::e_CHANNEL_UP, moxsc::Status(),
                             d_handle->idPointer(), &managed, d_handle->d_userData.get());
    }
}

void ChannelFactory_Service::sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session)
{
    if (!session) {
        return;
    }
    const hudt::Correlator correlator = session->correlator();
    if (!correlator.isObject()) {
        return;
    }
    // Drops the session's reference to the connection. A second notice for the same session, such
    // as a cancel followed by a close, then finds no object and returns above.
    session->setCorrelator(hudt::Correlator());
    postCloseConnection(std::static_pointer_cast<ChannelFactory_Connection>(correlator.object()));
}

// A canceled request ends the whole connection, whichever of the session's requests it was,
// because it is handled as a close of the session.
void ChannelFactory_Service::requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> context)
{
    if (!context) {
        return;
    }
    std::shared_ptr<hudp::ServerSession> session = context->serverSession();
    if (session) {
        sessionClosed(kyrma::ManagedPtrUtil::share(session, d_allocator_p));
    }
}

void ChannelFactory_Service::onChannelDecorated(const ConnectionPtr               &connection,
                                                const moxsc::Status               &status,
                                                kyrma::ManagedPtr<moxsc::Channel> *channel)
{
    std::shared_ptr<moxsc::Channel> decorated;
    if (channel && *channel) {
        // The channel is taken over here because the job runs after this call, when the caller's
        // pointer may no longer be valid. It stays null if the decorator gave none.
        decorated = kyrma::SharedPtrUtil::toShared(std::move(*channel), d_allocator_p);
    }
    // Scheduled with no validator, so the job does not depend on the one closeConnection
    // invalidates; a completion that comes after a close is stopped by d_closed in completeAccept.
    d_factory_p->schedule(connection->d_queueId,
                          [self = weak_from_this(), connection, status, decorated] {
                              if (std::shared_ptr<ChannelFactory_Service> service = self.lock()) {
                                  service->completeAccept(connection, status, decorated);
                              }
                          },
                          kyrs::TimeInterval(), nullptr);
}

void ChannelFactory_Service::completeAccept(const ConnectionPtr                   &connection,
                                            const moxsc::Status                   &status,
                                            const std::shared_ptr<moxsc::Channel> &channel)
{
    Guard guard(&connection->d_lock);
    if (connection->d_closed) {
        return;
    }
    if (!status.isSuccess()) {
        d_handle->d_callback(moxsc::ChannelFactoryEvent::e_ACCEPT_FAILED, status,
                             d_handle->idPointer(), nullptr, d_handle->d_userData.get());
        closeConnection(connection);
        return;
    }
    // The connection now owns the decorated channel in place of the one accept stored.
    connection->d_channel = channel;
    kyrma::ManagedPtr<moxsc::Channel> managed = kyrma::ManagedPtrUtil::share(channel, d_allocator_p);
    d_handle->d_callback(moxsc::ChannelFactoryEvent::e_CHANNEL_UP, moxsc::Status(),
                         d_handle->idPointer(), &managed, d_handle->d_userData.get());
}

// May be called several times for one connection; the extra jobs end at the erase in
// closeConnection. The job's own copy of the pointer keeps the connection alive after the map and
// the session let go of it.
void ChannelFactory_Service::postCloseConnection(const ConnectionPtr &connection)
{
    d_factory_p->schedule(connection->d_queueId,
                          [self = weak_from_this(), connection] {
                              if (std::shared_ptr<ChannelFactory_Service> service = self.lock()) {
                                  service->closeConnection(connection);
                              }
                          },
                          kyrs::TimeInterval(), nullptr);
}

void ChannelFactory_Service::closeConnection(const ConnectionPtr &connection)
{
    {
        Guard guard(&d_lock);
        // The erase decides which close does the work. If a client close and shutdown both posted
        // a job, the first erases 1 entry and goes on, the second erases 0 and returns.
        if (0 == d_connections.erase(connection.get())) {
            return;
        }
    }
    connection->d_validator->invalidate();
    Guard guard(&connection->d_lock);
    connection->d_closed = true;
    if (connection->d_channel_p) {
        // Closed through the raw pointer before the reset, which may release the last reference to
        // the channel.
        connection->d_channel_p->closeNow();
        connection->d_channel.reset();
    }
}

// Unregister the service first: a connection accepted after the loop would have no close posted
// and would not be waited for.
void ChannelFactory_Service::shutdown()
{
    std::vector<int> queues;
    {
        Guard guard(&d_lock);
        for (const auto &entry : d_connections) {
            const ConnectionPtr &connection = entry.second;
            {
                Guard connectionGuard(&connection->d_lock);
                if (connection->d_channel_p && !connection->d_closed) {
                    connection->d_channel_p->closeNetworkSession();
                }
            }
            queues.push_back(connection->d_queueId);
            // Posted and not called directly, since closeConnection takes d_lock, held here, and
            // erases from the map this loop walks.
            postCloseConnection(connection);
        }
    }
    // d_lock is released by now because the close jobs need it; waiting with it held would never
    // end.
    d_factory_p->waitForQueues(queues);
}

}  // namespace a_moxhud
