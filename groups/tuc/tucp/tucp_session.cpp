#include <tucp_session.h>

namespace tucp {

Session::~Session() = default;

}  // namespace tucp
