/*
 * Routes close(message) through the virtual close(), so one override serves both forms.
 */
#include <hudp_serversession.h>

namespace hudp {

ServerSession::~ServerSession() = default;

void ServerSession::close(const hudt::Message &)
{
    close();
}

}  // namespace hudp
