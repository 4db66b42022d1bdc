#include <vusp_urlredirecthandler.h>

namespace vusp {

UrlRedirectHandler::~UrlRedirectHandler() = default;

}  // namespace vusp
