#include <mejp_tokenreceiver.h>

namespace mejp {

TokenReceiver::~TokenReceiver() = default;

}  // namespace mejp
