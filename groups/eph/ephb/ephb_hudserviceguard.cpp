#include <ephb_hudserviceguard.h>

#include <hudp_interface.h>
#include <hudp_service.h>

#include <kyrma_managedptr.h>

namespace ephb {

namespace {

// The managed pointer's deleter: drops the shared reference it holds.
void dropReference(void *, void *reference)
{
    delete static_cast<std::shared_ptr<hudp::Service> *>(reference);
}

}  // namespace

HudServiceGuard::~HudServiceGuard()
{
    release();
}

int HudServiceGuard::registerService(
                           hudp::Interface                      *interface,
                           std::string_view                      url,
                           const std::shared_ptr<hudp::Service> &service)
{
    release();
    d_interface_p = interface;
    d_url.assign(url);
    d_service = service;
    // The interface owns its pointer through a shared reference: the
    // service lives as long as either side keeps it.
    kyrma::ManagedPtr<hudp::Service> shared;
    if (service) {
        shared = kyrma::ManagedPtr<hudp::Service>(
            service.get(), new std::shared_ptr<hudp::Service>(service),
            &dropReference);
    }
    return interface->registerService(url, std::move(shared));
}

std::shared_ptr<hudp::Service> HudServiceGuard::release()
{
    std::shared_ptr<hudp::Service> service = std::move(d_service);
    d_service.reset();
    if (service && !d_url.empty()) {
        d_interface_p->unregisterService(service.get(), d_url);
        d_url.clear();
    }
    return service;
}

}  // namespace ephb
