#include <wybhud_usermessagecontext.h>

#include <wybhud_messageconversionutil.h>

#include <hudt_message.h>
#include <hudt_request.h>

#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kivl_logstream.h>
#include <kuwb_blob.h>

#include <algorithm>
#include <utility>

KIVL_LOG_SET_CATEGORY("WYB.HUD.USERMESSAGECONTEXT");

namespace wybhud {

UserMessageContext::UserMessageContext(int                                 kind,
                                       std::uint32_t                       sessionId,
                                       std::uint32_t                       requestId,
                                       std::string_view                    url,
                                       wybip::WybHandler                  *router,
                                       wybip::WybHandler                  *sender,
                                       kuwb::BlobBufferFactory            *factory,
                                       std::shared_ptr<UserMessageContext> parent,
                                       CloseCallback                       closeCallback,
                                       kyrma::Allocator                   *allocator)
: d_kind(kind)
, d_closeCallback(std::move(closeCallback))
, d_factory_p(factory)
, d_sessionId(sessionId)
, d_requestId(requestId)
, d_router_p(router)
, d_sender_p(sender)
, d_parent(std::move(parent))
, d_allocator_p(allocator)
{
    if (url.size() <= k_INLINE_URL) {
        std::copy(url.begin(), url.end(), d_inlineUrl);
        d_url = std::string_view(d_inlineUrl, url.size());
    }
    else {
        d_longUrl.assign(url.data(), url.size());
        d_url = d_longUrl;
    }
}

UserMessageContext::~UserMessageContext() = default;

void UserMessageContext::releaseShare(void *, void *context)
{
    UserMessageContext *self = static_cast<UserMessageContext *>(context);
    // The slot is free again before the reference goes, which may be the
    // last one: nothing of the context is touched after it.
    std::shared_ptr<UserMessageContext> last = std::move(self->d_share);
    self->d_shareTaken.store(false, std::memory_order_release);
}

void UserMessageContext::setCorrelator(const hudt::Correlator &correlator)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_correlator = correlator;
}

hudt::Correlator UserMessageContext::correlator()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_correlator;
}

const hudt::Correlator &UserMessageContext::correlator() const
{
    return d_correlator;
}

void UserMessageContext::markClosed()
{
    d_closed = true;
    if (d_closeCallback) {
        CloseCallback callback;
        callback.swap(d_closeCallback);
        callback();
    }
}

void UserMessageContext::send(kuwb::Blob *message)
{
    d_router_p->handleMessage(d_sender_p, nullptr, message);
}

void UserMessageContext::sendResponse(const hudt::Message &message, bool isFinal)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    if (d_closed) {
        return;
    }
    if (isFinal) {
        markClosed();
    }
    kuwb::Blob out(d_factory_p, d_allocator_p);
    const int  rc = MessageConversionUtil::buildMessage(
        &out, wybp::MessageHeader::e_RESPONSE, d_sessionId, d_requestId, "",
        wybp::MessageHeader::e_SUCCESS, isFinal ? wybp::MessageHeader::e_FINAL : 0, message,
        d_factory_p, d_allocator_p);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Response cannot be written, not sent.  Ret: " << rc
                       << ", Url: " << d_url;
        return;
    }
    send(&out);
}

void UserMessageContext::sendMessage(const hudt::Message &message)
{
    sendResponse(message, false);
}

void UserMessageContext::close()
{
    close(hudt::Message());
}

void UserMessageContext::close(const hudt::Message &message)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    if (d_closed) {
        return;
    }
    markClosed();
    kuwb::Blob options(d_factory_p, d_allocator_p), payloads(d_factory_p, d_allocator_p);
    kuwb::Blob out(d_factory_p, d_allocator_p);
    int        rc = MessageConversionUtil::toBlobs(&options, &payloads, message);
    if (rc == 0) {
        switch (d_kind) {
          case e_REQUEST:
            rc = wybp::MessageUtil::buildMessage(
                &out, wybp::MessageHeader::e_CANCEL_RESPONSE, d_sessionId, d_requestId, "",
                wybp::MessageHeader::e_REQUEST_CANCELLED, 0, options, payloads);
            break;
          case e_SESSION:
            rc = wybp::MessageUtil::buildMessage(&out, wybp::MessageHeader::e_CANCEL_RESPONSE,
                                                 d_sessionId, 0, "",
                                                 wybp::MessageHeader::e_SESSION_CLOSED, 0,
                                                 options, payloads);
            break;
          default:
            rc = wybp::MessageUtil::buildCancelRequest(&out, d_sessionId, 0);
        }
    }
    if (rc != 0) {
        // The close still reaches the client, without the elements.
        KIVL_LOG_ERROR << "Close message cannot be written, closing without it.  Ret: " << rc
                       << ", Url: " << d_url;
        out.removeAll();
        if (d_kind == e_REQUEST || d_kind == e_SESSION) {
            wybp::MessageUtil::buildCancelResponse(
                &out, d_sessionId, d_kind == e_REQUEST ? d_requestId : 0,
                d_kind == e_REQUEST ? wybp::MessageHeader::e_REQUEST_CANCELLED
                                    : wybp::MessageHeader::e_SESSION_CLOSED);
        }
        else {
            wybp::MessageUtil::buildCancelRequest(&out, d_sessionId, 0);
        }
    }
    send(&out);
}

bool UserMessageContext::isCanceled()
{
    return d_closed;
}

bool UserMessageContext::isClosed()
{
    return d_closed;
}

std::shared_ptr<hudp::ServerSession> UserMessageContext::serverSession()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_parent;
}

int UserMessageContext::sendRequest(const hudt::Request &request)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    if (d_closed) {
        return -1;
    }
    std::uint16_t flags = request.doNotReply ? wybp::MessageHeader::e_ONE_WAY : 0;
    std::uint32_t requestId;
    if (request.doNotReply) {
        requestId = d_nextRequestId++;
    }
    else if (request.correlator.isUnset()) {
        requestId                 = d_nextRequestId++;
        d_requestsById[requestId] = request.correlator;
    }
    else {
        const auto entry = d_requestsByCorrelator.emplace(request.correlator, 0);
        if (!entry.second) {
            KIVL_LOG_WARN << "Correlator (" << request.correlator
                          << ") is already in use.  Dropping request.";
            return -1;
        }
        requestId                 = d_nextRequestId++;
        entry.first->second       = requestId;
        d_requestsById[requestId] = request.correlator;
    }
    if (d_sessionId != 0 && requestId == 1) {
        flags |= wybp::MessageHeader::e_NEW_SESSION;
    }
    kuwb::Blob out(d_factory_p, d_allocator_p);
    const int  rc = MessageConversionUtil::buildMessage(&out, wybp::MessageHeader::e_REQUEST,
                                                        d_sessionId, requestId, d_url, 0, flags,
                                                        request.message, d_factory_p,
                                                        d_allocator_p);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Request cannot be written, not sent.  Ret: " << rc
                       << ", Url: " << d_url;
        return rc;
    }
    return d_router_p->handleMessage(d_sender_p, nullptr, &out);
}

void UserMessageContext::cancelRequest(const hudt::Correlator &correlator)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    if (d_closed) {
        return;
    }
    const auto found = d_requestsByCorrelator.find(correlator);
    if (found == d_requestsByCorrelator.end()) {
        return;
    }
    const std::uint32_t requestId = found->second;
    d_requestsByCorrelator.erase(found);
    d_requestsById.erase(requestId);
    kuwb::Blob out(d_factory_p, d_allocator_p);
    wybp::MessageUtil::buildCancelRequest(&out, d_sessionId, requestId);
    send(&out);
}

void UserMessageContext::closeContext()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    markClosed();
}

}  // namespace wybhud
