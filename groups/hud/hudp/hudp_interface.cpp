/*
 * Implements the short registerService by forwarding, with default options, to the overload that
 * implementations must supply.
 */
#include <hudp_interface.h>

#include <hudp_service.h>

#include <utility>

namespace hudp {

Interface::~Interface() = default;

int Interface::registerService(std::string_view url, kyrma::ManagedPtr<Service> service)
{
    return registerService(url, std::move(service), hudt::RegistrationOptions());
}

}  // namespace hudp
