#include <tukp_tableobserver.h>

namespace tukp {

TableObserver::~TableObserver() = default;

}  // namespace tukp
