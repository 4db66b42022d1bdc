#include <hudp_service.h>

namespace hudp {

Service::~Service() = default;

}  // namespace hudp
