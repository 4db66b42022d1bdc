/*
 * Forwards calls to a wrapped session while one is set and the session is not closed, adding the
 * shared decorations to each request on the way. The object starts without a wrapped session:
 * setWrapped supplies it, and release drops it.
 */
#include <hudi_decoratingclientsession.h>

#include <hudi_decorations.h>

#include <hudt_request.h>

namespace hudi {

DecoratingClientSession::DecoratingClientSession(std::shared_ptr<const Decorations> decorations,
                                                 const hudt::Correlator &correlator)
: d_decorations(std::move(decorations))
, d_correlator(correlator)
{
}

DecoratingClientSession::~DecoratingClientSession()
{
    d_correlator.reset();
    d_wrapped.reset();
}

void DecoratingClientSession::cancelRequest(const hudt::Correlator &correlator)
{
    if (!d_closed && d_wrapped) {
        d_wrapped->cancelRequest(correlator);
    }
}

void DecoratingClientSession::close()
{
    if (!d_closed && d_wrapped) {
        d_wrapped->close();
    }
}

int DecoratingClientSession::sendRequest(const hudt::Request &request)
{
    if (d_closed || !d_wrapped) {
        return -1;
    }
    // Has to live until the wrapped call returns, since decorateRequest may return a reference to
    // it.
    hudt::Request copy;
    return d_wrapped->sendRequest(d_decorations->decorateRequest(&copy, request));
}

void DecoratingClientSession::setWrapped(kyrma::ManagedPtr<hudp::ClientSession> wrapped)
{
    d_wrapped = std::move(wrapped);
}

void DecoratingClientSession::release()
{
    // Set before the reset, so a call arriving while the wrapped session is torn down is already
    // turned away.
    d_closed = true;
    // The wrapped session's correlator refers to this object: releasing it
    // breaks that cycle.
    d_wrapped.reset();
}

}  // namespace hudi
