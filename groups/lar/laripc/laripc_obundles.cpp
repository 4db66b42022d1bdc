#include <laripc_obundles.h>

#include <lazt_bundle.h>
#include <lazu_bundlemessages.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <mutex>

namespace laripc {
namespace {

KIVL_LOG_SET_CATEGORY("laripc.obu");

const std::int64_t k_REQUEST_CORRELATOR = 17;
const char         k_OBUNDLES_URL[]     = "local://obundles/getcopy";

}  // close unnamed namespace

struct OBundles::ClientSession {
    std::mutex lock;
    Callback   callback;

    explicit ClientSession(const Callback &cb) : callback(cb) {}

    // The callback, taken out (empty when it was used).
    Callback take()
    {
        std::lock_guard<std::mutex> guard(lock);
        Callback result;
        result.swap(callback);
        return result;
    }
};

namespace {

std::shared_ptr<OBundles::ClientSession> requestOf(const hudt::Event &event)
{
    if (!event.session || !event.session->correlator().isObject()) {
        return {};
    }
    return std::static_pointer_cast<OBundles::ClientSession>(event.session->correlator().object());
}

}  // close unnamed namespace

OBundles::OBundles(kuwb::BlobBufferFactory *factory, kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_handler([this](const hudt::Event &e) { onResponse(e); },
            [this](const hudt::Event &e) { onSessionClosed(e); },
            nullptr,
            d_allocator_p)
{
}

OBundles::~OBundles()
{
    d_requester.reset();
}

void OBundles::connect(hudp::Interface *interface)
{
    d_requester = interface->createRequester(d_handler.callback());
}

int OBundles::getCopy(const lazt::Bundle &bundle, const Callback &callback)
{
    if (!callback) {
        return -1;
    }
    auto state = std::make_shared<ClientSession>(callback);
    kyrma::ManagedPtr<hudp::ClientSession> session;
    d_requester->openSession(&session, hudt::Correlator(std::shared_ptr<void>(state)),
                             k_OBUNDLES_URL);
    hudt::Request request;
    request.correlator = hudt::Correlator(k_REQUEST_CORRELATOR);
    lazu::BundleMessages::buildBundleRequest(&request.message, bundle, d_factory_p,
                                             d_allocator_p);
    session->sendRequest(request);
    return 0;
}

void OBundles::onResponse(const hudt::Event &event)
{
    const std::shared_ptr<ClientSession> state = requestOf(event);
    if (!state) {
        KIVL_LOG_ERROR << "got response without session";
        return;
    }
    const Callback callback = state->take();
    if (!callback) {
        KIVL_LOG_ERROR << "Callback is null. Got multiple responses??";
        return;
    }
    bool        success = false;
    std::string text;
    if (!lazu::BundleMessages::parseCopyResponse(&success, &text, event.message)) {
        KIVL_LOG_ERROR << "parse error";
        success = false;
        text    = "parse error";
    }
    callback(success, text);
}

void OBundles::onSessionClosed(const hudt::Event &event)
{
    const std::shared_ptr<ClientSession> state = requestOf(event);
    if (!state) {
        KIVL_LOG_ERROR << "got response without session";
        return;
    }
    if (const Callback callback = state->take()) {
        callback(false, "session got closed abruptly");
    }
}

}  // namespace laripc
