#include <hudp_requester.h>

namespace hudp {

Requester::~Requester() = default;

}  // namespace hudp
