#ifndef INCLUDED_SQEI_SERVICE
#define INCLUDED_SQEI_SERVICE

// The user's handle on an open message-bus service: a shared pointer to
// the service implementation (`ServiceImpl`, built with the broker
// session's services), empty when the service was not found.  Copies share
// the implementation; the service's operations are reached through
// `impl()`.
//
//   sqei::Service service = session.getService("//kvo/mbus/quotes");
//   if (!service.isValid()) { ... }

#include <memory>
#include <utility>

namespace sqei {

class ServiceImpl;

class Service {
  public:
    Service() = default;
    explicit Service(std::shared_ptr<ServiceImpl> impl)
    : d_impl(std::move(impl))
    {
    }

    bool isValid() const { return bool(d_impl); }
    explicit operator bool() const { return isValid(); }

    const std::shared_ptr<ServiceImpl> &impl() const { return d_impl; }

    friend bool operator==(const Service &lhs, const Service &rhs)
    {
        return lhs.d_impl == rhs.d_impl;
    }

  private:
    std::shared_ptr<ServiceImpl> d_impl;
};

}  // namespace sqei

#endif
