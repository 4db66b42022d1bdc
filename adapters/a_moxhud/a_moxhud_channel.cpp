/*
 * Carries a message channel over one network session, held as either a client session or a request
 * context. Writes copy that pointer under d_lock and send outside it, while reads go to
 * d_readManager, which deliver feeds with bytes. Closing empties both pointers, after which write
 * finds nothing to send on and returns 1.
 */
#include <a_moxhud_channel.h>

#include <hudp_clientsession.h>
#include <hudp_requestcontext.h>
#include <hudt_message.h>
#include <hudt_request.h>

#include <kemma_localsequentialallocator.h>
#include <kuwb_blob.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrmt_lockguard.h>

namespace a_moxhud {

namespace {

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

const char k_CLOSED[] = "HUD session closed";

// Callers of read and write may pass a null status when the return code is enough for them.
void fill(moxsc::Status *target, const moxsc::Status &value)
{
    if (target) {
        *target = value;
    }
}

}  // namespace

// Sets only the client session; the request context stays null, and write and closeNetworkSession
// choose their branch by which pointer is set.
Channel::Channel(kyrma::ManagedPtr<hudp::ClientSession> session,
                 const TimerFunction                   &timer,
                 const CloseFunction                   &closer,
                 const std::string                     &peerUri,
                 int                                    sourceId,
                 kyrma::Allocator                      *basicAllocator)
: d_readManager(timer, this, basicAllocator)
, d_closer(closer)
, d_clientSession(kyrma::SharedPtrUtil::toShared(std::move(session), basicAllocator))
, d_writeCounter(1)
, d_sourceId(sourceId)
, d_peerUri(peerUri)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

Channel::Channel(kyrma::ManagedPtr<hudp::RequestContext> context,
                 const TimerFunction                    &timer,
                 const CloseFunction                    &closer,
                 const std::string                      &peerUri,
                 int                                     sourceId,
                 kyrma::Allocator                       *basicAllocator)
: d_readManager(timer, this, basicAllocator)
, d_closer(closer)
, d_requestContext(kyrma::SharedPtrUtil::toShared(std::move(context), basicAllocator))
, d_writeCounter(1)
, d_sourceId(sourceId)
, d_peerUri(peerUri)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

Channel::~Channel() = default;

moxsc::Status Channel::closedStatus() const
{
    return moxsc::Status(d_sourceId, moxsc::Status::e_CONNECTION, 0, k_CLOSED);
}

int Channel::read(moxsc::Status                      *status,
                  int                                 numBytes,
                  const moxsc::Channel::ReadCallback &callback,
                  const kyrs::TimeInterval           &timeout)
{
    if (d_readManager.isClosed()) {
        fill(status, closedStatus());
        return 1;
    }
    d_readManager.read(numBytes, callback, timeout);
    fill(status, moxsc::Status());
    return 0;
}

int Channel::write(moxsc::Status *status, const kuwb::Blob &data, int)
{
    // The request lives on the stack, spilling to the allocator.
    kemma::LocalSequentialAllocator<1024> local(d_allocator_p);

    // Atomic, so concurrent writers get different numbers; a refused write uses one up too. The
    // first write takes 1 and leaves doNotReply false, the second takes 2 and sets it. Request 1
    // must stay open for replies, since the server side sends its data as responses to it.
    const std::int64_t n = d_writeCounter.fetch_add(1);
    hudt::Request      request;
    request.correlator = hudt::Correlator(n);
    request.doNotReply = 1 != n;
    request.message    = hudt::Message(&local);
    request.message.payload().emplace_back("raw", data, &local);

    std::shared_ptr<hudp::ClientSession>  session;
    std::shared_ptr<hudp::RequestContext> context;
    {
        Guard guard(&d_lock);
        session = d_clientSession;
        context = d_requestContext;
    }
    if (session) {
        session->sendRequest(request);
    }
    else if (context) {
        // Just the message travels on this side; the correlator and doNotReply go unused, and
        // false keeps the stream open for more.
        context->sendResponse(request.message, false);
    }
    else {
        fill(status, closedStatus());
        return 1;
    }
    fill(status, moxsc::Status());
    return 0;
}

void Channel::cancelRead()
{
    d_readManager.cancel();
}

void Channel::close()
{
    if (d_closer) {
        d_closer();
    }
}

void Channel::deliver(kuwb::Blob *data)
{
    d_readManager.onData(data);
}

void Channel::closeNow()
{
    // The manager closes first, so that an observer told next already sees isClosed as true and
    // has its reads refused.
    d_readManager.close();
    notifyChannelDown();
    closeNetworkSession();
    // Last: a read still waiting may be what keeps this channel alive.
    d_readManager.dropRequests();
}

void Channel::closeNetworkSession()
{
    std::shared_ptr<hudp::ClientSession>  session;
    std::shared_ptr<hudp::RequestContext> context;
    {
        Guard guard(&d_lock);
        // Swapping under the lock hands each pointer to one caller only; a later or concurrent
        // call gets two nulls and does nothing, so the peer sees a single close.
        session.swap(d_clientSession);
        context.swap(d_requestContext);
    }
    if (session) {
        session->close();
    }
    else if (context) {
        context->sendResponse(hudt::Message(), true);
    }
}

}  // namespace a_moxhud
