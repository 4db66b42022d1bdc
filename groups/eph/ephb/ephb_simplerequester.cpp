#include <ephb_simplerequester.h>

#include <laze_hudmessageutil.h>

#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_message.h>
#include <hudt_request.h>

#include <kyrma_defaultallocator.h>

#include <memory>

namespace ephb {

namespace {

typedef SimpleRequester::ResponseCallback Callback;

// The callback a correlator carries, or null.
std::shared_ptr<Callback> callbackOf(const hudt::Correlator &correlator)
{
    if (!correlator.isObject()) {
        return nullptr;
    }
    return std::static_pointer_cast<Callback>(correlator.object());
}

}  // namespace

SimpleRequester::SimpleRequester(hudp::Interface         *interface,
                                 kuwb::BlobBufferFactory *factory,
                                 kyrma::Allocator        *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_handler([this](const hudt::Event &event) { onResponse(event); },
            SimpleHudEventHandler::EventFunction(),
            [this](const hudt::Event &event) { onRequestClosed(event); },
            d_allocator_p)
, d_requester(interface->createRequester(d_handler.callback()))
, d_factory_p(factory)
{
}

SimpleRequester::~SimpleRequester()
{
    // The requester first: once it is gone no event reaches the handler.
    d_requester.reset();
}

void SimpleRequester::request(std::string_view        url,
                              std::string_view        bytes,
                              std::string_view        contentType,
                              const ResponseCallback &callback)
{
    hudt::Request request{hudt::Correlator(), hudt::Message(d_allocator_p)};
    laze::HudMessageUtil::addPayload(&request.message, bytes, d_factory_p,
                                     d_allocator_p, contentType);
    sendRequest(url, request, callback);
}

void SimpleRequester::request(std::string_view        url,
                              const kemd::Datum      &document,
                              int                     format,
                              const ResponseCallback &callback)
{
    hudt::Request request{hudt::Correlator(), hudt::Message(d_allocator_p)};
    laze::HudMessageUtil::addPayload(&request.message, document, d_factory_p,
                                     format, d_allocator_p);
    sendRequest(url, request, callback);
}

void SimpleRequester::sendRequest(std::string_view        url,
                                  const hudt::Request    &request,
                                  const ResponseCallback &callback)
{
    hudt::Request tagged(request);
    tagged.correlator = hudt::Correlator(std::allocate_shared<Callback>(
        std::pmr::polymorphic_allocator<Callback>(d_allocator_p), callback));
    // A refusal shows later as REQUEST_CLOSED, if at all: the routing
    // layer has logged it.
    d_requester->sendRequest(url, tagged);
}

void SimpleRequester::onResponse(const hudt::Event &event)
{
    const std::shared_ptr<Callback> callback = callbackOf(event.correlator);
    if (callback && *callback) {
        (*callback)(true, event.message, event.isFinal);
    }
}

void SimpleRequester::onRequestClosed(const hudt::Event &event)
{
    const std::shared_ptr<Callback> callback = callbackOf(event.correlator);
    if (callback && *callback) {
        (*callback)(false, hudt::Message(d_allocator_p), true);
    }
}

}  // namespace ephb
