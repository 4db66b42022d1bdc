#include <vusp_urlredirector.h>

namespace vusp {

UrlRedirector::~UrlRedirector() = default;

}  // namespace vusp
