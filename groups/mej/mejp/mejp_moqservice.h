#ifndef INCLUDED_MEJP_MOQSERVICE
#define INCLUDED_MEJP_MOQSERVICE

// The data-model broker service of a context: the broker handle for a set
// of broker options (one broker per equal options while handles to it are
// held), and the installation of a broker of the caller's own (a test
// broker) for options.
//
// A handle is a managed pointer to the broker; releasing it gives up the
// holder's share of what keeps the broker with the service.  An empty
// handle means there is no broker.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `brokerFor`, `setBroker`.
//
// Thread safety: the script thread (handles are released there too).
//
//   a_moqme::BrokerOptions options;
//   options.setZoneId("NY");
//   mejp::MoqBrokerHandle broker = service->brokerFor(options);

#include <kyrma_managedptr.h>

#include <memory>

namespace a_moqme {
class Broker;
class BrokerOptions;
}

namespace mejp {

// What names a broker: the machine that overrides the default one and the
// zone; both empty by default.
typedef a_moqme::BrokerOptions MoqBrokerOptions;

// A broker as its users hold it; made by the service.
typedef kyrma::ManagedPtr<a_moqme::Broker> MoqBrokerHandle;

class MoqService {
  public:
    virtual ~MoqService();

    // A handle to the broker for `options`; empty when there is none.
    virtual MoqBrokerHandle brokerFor(const MoqBrokerOptions &options) = 0;

    // Makes `broker` the broker of later requests for `options` and
    // returns a handle to it.
    virtual MoqBrokerHandle setBroker(
                          const MoqBrokerOptions                 &options,
                          const std::shared_ptr<a_moqme::Broker> &broker) = 0;
};

}  // namespace mejp

#endif
