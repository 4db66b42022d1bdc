#include <sqea_service.h>

namespace sqea {

Service::Service(std::shared_ptr<sqei::ServiceImpl> impl)
: d_impl(std::move(impl))
{
}

}  // namespace sqea
