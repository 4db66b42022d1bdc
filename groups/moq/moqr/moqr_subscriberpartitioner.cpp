#include <moqr_subscriberpartitioner.h>

namespace moqr {

// The two instances every model uses, built once here.
template class SubscriberPartitioner<moqip::Subscriber2 *>;
template class SubscriberPartitioner<std::pair<moqip::Subscriber2 *, std::uint32_t>>;

}  // namespace moqr
