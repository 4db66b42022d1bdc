#include <lazp_connector.h>

namespace lazp {

Connector::~Connector() = default;

}  // namespace lazp
