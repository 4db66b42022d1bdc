/*
 * Carries messages both ways between one in-process library and the router. `start` builds the
 * identity option and stores the receive function before it logs on, since messages may arrive
 * from then on. Outbound, `sendToRouter` runs on the caller's thread: it filters with `mayPass`,
 * appends the identity option and calls the router. Inbound, `handleMessage` only queues a copy,
 * and `deliver` later calls the library from the dispatcher. `stop` undoes this in a fixed order:
 * refuse sends, log off, release the receive function, so that queued deliveries find nothing to
 * call.
 */
#include <larx_dllproxy.h>

#include <lazt_datumutil.h>
#include <lazt_xelvoid.h>

#include <ephwyb_routerutil.h>
#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <mefp_eventdispatcher.h>
#include <moxu_atomicvalidator.h>

#include <sstream>
#include <vector>

KIVL_LOG_SET_CATEGORY("larx.proxy");

namespace larx {

namespace {

const char k_IDENTITY_CONTENT_TYPE[] = "application/json;domain=incore";

// The routing header's size: all a trace shows of a message, since the
// rest may carry what the host hands a library (keys among it).
const int k_HEADER_BYTES = 20;

}  // namespace

DllProxy::DllProxy(wybip::WybHandler       *router,
                   kuwb::BlobBufferFactory *factory,
                   mefp::EventDispatcher   *dispatcher,
                   kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_router_p(router)
, d_factory_p(factory)
, d_dispatcher_p(dispatcher)
, d_identityOption(factory, d_allocator_p)
{
}

DllProxy::~DllProxy() = default;

int DllProxy::start(const lazt::XelvoId &identity, DllReceiveFunction receive)
{
    KIVL_LOG_DEBUG << "starting!";
    d_name = "larx-dllproxy-";
    // Without an executable the name stays the bare prefix.
    if (identity.executable) {
        d_name.append(identity.executable->data(), identity.executable->size());
    }
    const kemd::Datum map = lazt::DatumUtil::toDatum(identity, d_allocator_p);
    std::string       json;
    kemd::DatumJsonUtil::encodeToString(&json, map);
    // The datum came from `d_allocator_p` and must go back to it; `json` holds its own bytes, so
    // the datum can go first.
    kemd::Datum::destroy(map, d_allocator_p);
    kuwb::Blob data(d_factory_p, d_allocator_p);
    kuwb::BlobUtil::appendBytes(&data, json.data(), int(json.size()));
    d_identityOption.removeAll();
    wybp::MessageUtil::appendTypedOption(&d_identityOption, k_IDENTITY_CONTENT_TYPE, data);
    {
        std::lock_guard<std::mutex> guard(d_lock);
        // The shared pointer wraps a plain function pointer only to give it a lifetime: queued
        // deliveries hold it weakly, and so notice when `stop` releases it.
        d_receive = std::make_shared<DllReceiveFunction>(receive);
    }
    return ephwyb::RouterUtil::logon(d_factory_p, false, "", this, d_router_p);
}

void DllProxy::stop()
{
    KIVL_LOG_DEBUG << "stopping proxy.";
    // The library's sends on other threads go quiet first, so that all they
    // handed the router is queued ahead of the log-off, whose wait covers
    // it: one still on its way would be routed, and logged with our name,
    // after the log-off (and maybe after we are gone).
    std::call_once(d_stopping, [this] { d_sending.invalidate(); });
    // Called without `d_lock`: `handleMessage` takes that lock on the router's threads, and a
    // log-off that waits for them while holding it could deadlock.
    ephwyb::RouterUtil::logoff(this, d_router_p, d_factory_p, "-");
    std::shared_ptr<DllReceiveFunction> released;
    std::lock_guard<std::mutex>         guard(d_lock);
    released.swap(d_receive);
}

int DllProxy::handleMessage(wybip::WybHandler *, kuwb::Blob *message)
{
    KIVL_LOG_TRACE << "enqueuing message from router... " << message->length();
    if (message->length() < 100) {
        std::ostringstream dump;
        kuwb::BlobUtil::hexDump(dump, *message, 0, k_HEADER_BYTES);
        KIVL_LOG_TRACE << "\n" << dump.str();
    }
    std::weak_ptr<DllReceiveFunction> receive;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        receive = d_receive;
    }
    // The queued lambda outlives this call, so it captures a blob by value. It doesn't capture
    // `this`, and `deliver` is static, so it can run after the proxy is gone.
    const kuwb::Blob copy(*message);
    d_dispatcher_p->dispatch([receive, copy] { deliver(receive, copy); });
    return 0;
}

void DllProxy::deliver(const std::weak_ptr<DllReceiveFunction> &receive,
                       const kuwb::Blob                        &message)
{
    KIVL_LOG_TRACE << "sending from router in main thread " << message.length();
    // Held until the call returns, so a `stop` on another thread can't free the function object in
    // the middle of it.
    const std::shared_ptr<DllReceiveFunction> function = receive.lock();
    if (!function) {
        KIVL_LOG_DEBUG << "handler was deleted, dropping message";
        return;
    }
    const int                 count = message.numDataBuffers();
    std::vector<const char *> buffers(static_cast<std::size_t>(count));
    std::vector<int>          lengths(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        buffers[std::size_t(i)] = message.buffer(i).data();
        // The last buffer may be larger than the data in it. Buffers of 40, 50 and 48 bytes
        // holding 122 bytes give lengths 40, 50 and 32; the last one's size would expose 16 stray
        // bytes.
        lengths[std::size_t(i)] =
            i + 1 == count ? message.lastDataBufferLength() : message.buffer(i).size();
    }
    (*function)(buffers.data(), lengths.data(), count);
}

void DllProxy::sendToRouter(kuwb::Blob *message)
{
    // The guard spans the router call too, which is what makes `invalidate` in `stop` wait for a
    // send in progress.
    const moxu::AtomicValidatorGuard sending(&d_sending);
    if (!sending.isValid()) {
        KIVL_LOG_DEBUG << "proxy stopped: the library's message is dropped";
        return;
    }
    KIVL_LOG_TRACE << "got wire message...";
    if (!mayPass(*message)) {
        KIVL_LOG_TRACE << "...and proxy blocks it";
        return;
    }
    wybp::MessageUtil::addOption(message, d_identityOption);
    KIVL_LOG_TRACE << "...and proxy forwards it to router";
    d_router_p->handleMessage(this, message);
}

bool DllProxy::mayPass(const kuwb::Blob &message) const
{
    wybp::MessageHeader header;
    // A nonzero session or request id is enough to pass, without decoding the payload. Ids 0 and 1
    // pass; 0 and 0, or an unreadable header, go on to the command check, where a failed decode
    // means blocked.
    if (wybp::MessageUtil::loadHeader(&header, message) == 0
        && (header.sessionId != 0 || header.requestId != 0)) {
        return true;
    }
    KIVL_LOG_TRACE << "...which is a command...";
    wybi::RouterCommand command;
    if (wybi::CommandUtil::decodeCommand(&command, message) != 0) {
        return false;
    }
    if (command.isRegisterAsUrlHandlerValue() || command.isUnregisterAsUrlHandlerValue()) {
        return true;
    }
    if (command.isRegisterAsUrlHandlerResponseValue()) {
        KIVL_LOG_TRACE << "(Got register-service response)";
    }
    return false;
}

}  // namespace larx
