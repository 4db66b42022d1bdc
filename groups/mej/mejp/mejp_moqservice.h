#ifndef INCLUDED_MEJP_MOQSERVICE
#define INCLUDED_MEJP_MOQSERVICE

// The data-model broker service of a context: the broker handle for a set
// of broker options (one handle per equal options), and the installation
// of a broker of the caller's own (a test broker) for options.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `brokerFor`, `setBroker`.
//
// Thread safety: the script thread.
//
//   mejp::MoqBrokerOptions options;
//   options.zoneId = "NY";
//   std::shared_ptr<mejp::MoqBrokerHandle> broker = service->brokerFor(options);

#include <memory>
#include <string>

namespace mejp {

// A broker connection as its users hold it; made by the service.
class MoqBrokerHandle;

// What names a broker: the machine that overrides the default one and the
// zone; both empty by default.
struct MoqBrokerOptions {
    std::string machineOverride;
    std::string zoneId;

    friend bool operator==(const MoqBrokerOptions &,
                           const MoqBrokerOptions &) = default;
};

class MoqService {
  public:
    virtual ~MoqService();

    // The handle for `options`, made on first request.
    virtual std::shared_ptr<MoqBrokerHandle> brokerFor(
                                       const MoqBrokerOptions &options) = 0;

    // Makes `broker` the handle for `options` and returns it.
    virtual std::shared_ptr<MoqBrokerHandle> setBroker(
                             const MoqBrokerOptions                  &options,
                             const std::shared_ptr<MoqBrokerHandle> &broker)
                                                                         = 0;
};

}  // namespace mejp

#endif
