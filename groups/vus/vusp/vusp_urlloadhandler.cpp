#include <vusp_urlloadhandler.h>

namespace vusp {

UrlLoadHandler::~UrlLoadHandler() = default;

}  // namespace vusp
