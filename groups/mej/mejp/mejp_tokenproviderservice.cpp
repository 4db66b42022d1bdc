#include <mejp_tokenproviderservice.h>

namespace mejp {

TokenProviderService::~TokenProviderService() = default;

}  // namespace mejp
