#include <vusm_desktopwindowdelegate.h>

namespace vusm {

DesktopWindowDelegate::~DesktopWindowDelegate() = default;

}  // namespace vusm
