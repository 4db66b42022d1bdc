#ifndef INCLUDED_HUDI_DECORATINGINTERFACE
#define INCLUDED_HUDI_DECORATINGINTERFACE

// Wraps a network interface so that everything its clients send carries
// the decorations: the domain on every URL, the options in front of every
// request.  Service registration passes through undecorated.  Events of
// sessions opened through the wrapper reach the caller with the decorating
// session.
//
// The event callback must be set (an always-on contract check where the
// requester is created): it runs on the wrapped interface's threads, where
// an empty one would end the process far from the mistake.
//
// Thread safety: that of the wrapped interface; the decorations are
// read-only.
//
//   hudi::Decorations decorations;
//   decorations.domain = "grid";
//   hudi::DecoratingInterface grid(&core, decorations);
//   auto requester = grid.createRequester(onEvents);

#include <hudp_interface.h>

#include <memory>

namespace hudi {

struct Decorations;

class DecoratingInterface : public hudp::Interface {
  public:
    // Over `wrapped` (not owned; outlives this and everything made from it).
    DecoratingInterface(hudp::Interface   *wrapped,
                        const Decorations &decorations,
                        kyrma::Allocator  *allocator = nullptr);
    DecoratingInterface(const DecoratingInterface &)            = delete;
    DecoratingInterface &operator=(const DecoratingInterface &) = delete;
    ~DecoratingInterface() override;

    // A decorating requester over one of the wrapped interface's; null when
    // the wrapped interface gives none.
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &callback) override;

    using hudp::Interface::registerService;
    int registerService(std::string_view                 url,
                        kyrma::ManagedPtr<hudp::Service> service,
                        const hudt::RegistrationOptions &options) override;
    int unregisterService(hudp::Service *service, std::string_view url) override;

  private:
    hudp::Interface                   *d_wrapped_p;
    std::shared_ptr<const Decorations> d_decorations;
    kyrma::Allocator                  *d_allocator_p;
};

}  // namespace hudi

#endif
