#ifndef INCLUDED_EPHB_HUDSERVICEGUARD
#define INCLUDED_EPHB_HUDSERVICEGUARD

// Holds one service registered with a network interface under a URL and
// unregisters it when released, replaced or destroyed.  The guard keeps
// what it was given even when the interface refused the registration, so
// that a later release still tries to unregister it (the interface then
// logs "Service not registered" and fails, which the guard ignores).  No
// unregistration is attempted for an empty URL.
//
// Thread safety: one thread at a time per guard.
//
//   ephb::HudServiceGuard guard;
//   guard.registerService(interface, "hv://svc/hudstats", service);
//   ...
//   guard.release();

#include <memory>
#include <string>
#include <string_view>

namespace hudp {
class Interface;
class Service;
}

namespace ephb {

class HudServiceGuard {
  public:
    HudServiceGuard() = default;
    HudServiceGuard(const HudServiceGuard &)            = delete;
    HudServiceGuard &operator=(const HudServiceGuard &) = delete;

    // `release()`.
    virtual ~HudServiceGuard();

    // Releases a service held before, then holds `service` and registers
    // it with `interface` (not owned; outlives the registration) under
    // `url`, sharing its ownership.  Returns the interface's result (0 on
    // success), unchanged.
    int registerService(hudp::Interface                      *interface,
                        std::string_view                      url,
                        const std::shared_ptr<hudp::Service> &service);

    // Unregisters the held service (unless its URL is empty) and gives it
    // back; empty when none was held.
    std::shared_ptr<hudp::Service> release();

    const std::string &url() const { return d_url; }

  private:
    hudp::Interface               *d_interface_p = nullptr;
    std::string                    d_url;
    std::shared_ptr<hudp::Service> d_service;
};

}  // namespace ephb

#endif
