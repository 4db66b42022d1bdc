#include <mejp_tokenprovider.h>

namespace mejp {

TokenProvider::~TokenProvider() = default;

}  // namespace mejp
