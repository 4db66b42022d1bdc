/*
 * Places decorating objects between a caller and a wrapped network interface. Calls go down
 * through a DecoratingRequester built around the wrapped requester, while events come back up
 * through a handler that swaps a wrapped session for the decorating session found in its
 * correlator. One constant copy of the decorations, made in the constructor, is shared with the
 * requesters.
 */
#include <hudi_decoratinginterface.h>

#include <hudi_decoratingclientsession.h>
#include <hudi_decoratingrequester.h>
#include <hudi_decorations.h>

#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudp_service.h>

#include <kyrs_assert.h>

#include <functional>
#include <utility>
#include <vector>

namespace hudi {
namespace {

// What the wrapped requester calls: hands the caller each event of a
// session with the decorating session held in that session's correlator.
struct DecoratingEventHandler {
    hudp::Interface::EventCallback callback;

    void operator()(const std::vector<hudt::Event> &events) const
    {
        std::vector<hudt::Event> copy;
        for (std::size_t i = 0; i < events.size(); ++i) {
            hudp::ClientSession *session = events[i].session;
            // Events without a session, or whose session's correlator holds no object, keep their
            // session. The cast below relies on DecoratingRequester::openSession having stored a
            // DecoratingClientSession there.
            if (!session || !session->correlator().isObject()) {
                continue;
            }
            // Copied at the first swap only, so a list with nothing to swap is passed on uncopied,
            // and the wrapped requester's own list is never modified.
            if (copy.empty()) {
                copy = events;
            }
            copy[i].session =
                static_cast<DecoratingClientSession *>(session->correlator().object().get());
        }
        // Calling an empty std::function throws, so the events are dropped here if the assertion's
        // handler returned.
        if (!callback) {
            return;   // refused where the requester was created
        }
        callback(copy.empty() ? events : copy);
    }
};

}  // namespace

DecoratingInterface::DecoratingInterface(hudp::Interface   *wrapped,
                                         const Decorations &decorations,
                                         kyrma::Allocator  *allocator)
: d_wrapped_p(wrapped)
, d_decorations(std::make_shared<const Decorations>(decorations))
, d_allocator_p(allocator)
{
}

DecoratingInterface::~DecoratingInterface() = default;

kyrma::ManagedPtr<hudp::Requester> DecoratingInterface::createRequester(
                                                          const EventCallback &callback)
{
    KYRS_ASSERT_OPT(callback);
    kyrma::ManagedPtr<hudp::Requester> wrapped =
        d_wrapped_p->createRequester(DecoratingEventHandler{callback});
    if (!wrapped) {
        return nullptr;
    }
    return kyrma::ManagedPtrUtil::make<DecoratingRequester>(d_allocator_p, d_decorations,
                                                            std::move(wrapped), d_allocator_p);
}

int DecoratingInterface::registerService(std::string_view                 url,
                                         kyrma::ManagedPtr<hudp::Service> service,
                                         const hudt::RegistrationOptions &options)
{
    return d_wrapped_p->registerService(url, std::move(service), options);
}

int DecoratingInterface::unregisterService(hudp::Service *service, std::string_view url)
{
    return d_wrapped_p->unregisterService(service, url);
}

}  // namespace hudi
