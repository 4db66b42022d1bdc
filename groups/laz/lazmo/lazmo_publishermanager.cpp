#include <lazmo_publishermanager.h>

namespace lazmo {

PublisherManager::~PublisherManager() = default;

}  // namespace lazmo
