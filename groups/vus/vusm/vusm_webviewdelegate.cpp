#include <vusm_webviewdelegate.h>

namespace vusm {

WebViewDelegate::~WebViewDelegate() = default;

}  // namespace vusm
