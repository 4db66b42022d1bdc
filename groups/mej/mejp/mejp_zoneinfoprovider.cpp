#include <mejp_zoneinfoprovider.h>

namespace mejp {

ZoneinfoProvider::~ZoneinfoProvider() = default;

}  // namespace mejp
