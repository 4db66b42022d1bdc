#include <moqip_publisherdispenser.h>

namespace moqip {

PublisherDispenser::~PublisherDispenser() = default;

}  // namespace moqip
