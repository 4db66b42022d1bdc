#include <moqip_publisherregistry.h>

namespace moqip {

PublisherRegistry::~PublisherRegistry() = default;

}  // namespace moqip
