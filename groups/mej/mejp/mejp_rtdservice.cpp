#include <mejp_rtdservice.h>

namespace mejp {

RtdService::~RtdService() = default;

}  // namespace mejp
