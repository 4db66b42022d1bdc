/*
 * Gives both session interfaces their out-of-line destructors, and observers an empty default for
 * control messages.
 */
#include <moqtcp_session.h>

namespace moqtcp {

SessionEventObserver::~SessionEventObserver() = default;

void SessionEventObserver::onControlMessage(std::string_view, const moqmsg::ControlMessage &)
{
}

Session::~Session() = default;

}  // namespace moqtcp
