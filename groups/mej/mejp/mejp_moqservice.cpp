#include <mejp_moqservice.h>

namespace mejp {

MoqService::~MoqService() = default;

}  // namespace mejp
