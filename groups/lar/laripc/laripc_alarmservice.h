#ifndef INCLUDED_LARIPC_ALARMSERVICE
#define INCLUDED_LARIPC_ALARMSERVICE

// Raises alarms at the host: a text and a numeric code sent as JSON to
// "local://alarmservice", fire and forget (answers are ignored, a failure
// to deliver is not reported).  The simple requester is given by the host
// environment after construction; until then an alarm is only logged.
//
// Thread safety: `raise` from any thread once the requester is set;
// `setRequester` before the first `raise`.
//
//   laripc::AlarmService alarms(factory);
//   alarms.setRequester(std::make_shared<ephb::SimpleRequester>(interface, factory));
//   alarms.raise("bundle load failed", 44);

#include <lazp_alarmservice.h>

#include <memory>

namespace ephb {
class SimpleRequester;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace laripc {

class AlarmService : public lazp::AlarmService {
  public:
    // `factory` (not owned) makes the alarm messages.
    explicit AlarmService(kuwb::BlobBufferFactory *factory,
                          kyrma::Allocator        *basicAllocator = nullptr);
    ~AlarmService() override;

    void setRequester(const std::shared_ptr<ephb::SimpleRequester> &requester);

    // Sends {"alarmcode": code as a number, "alarmstring": text}; without a
    // requester logs ERROR "Alarm Service not started".
    void raise(std::string_view text, int code) override;

  private:
    kuwb::BlobBufferFactory                *d_factory_p;
    kyrma::Allocator                       *d_allocator_p;
    std::shared_ptr<ephb::SimpleRequester>  d_requester;
};

}  // namespace laripc

#endif
