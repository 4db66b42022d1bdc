#include <vusa_dialoghelper.h>

namespace vusa {

DialogHelper::~DialogHelper() = default;

}  // namespace vusa
