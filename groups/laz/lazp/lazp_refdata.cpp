#include <lazp_refdata.h>

namespace lazp {

RefData::~RefData() = default;

}  // namespace lazp
