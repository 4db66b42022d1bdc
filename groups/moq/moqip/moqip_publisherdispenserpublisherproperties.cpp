#include <moqip_publisherdispenserpublisherproperties.h>

namespace moqip {

PublisherDispenserPublisherProperties::~PublisherDispenserPublisherProperties() = default;

}  // namespace moqip
