#include <vusp_urlloader.h>

namespace vusp {

UrlLoader::~UrlLoader() = default;

}  // namespace vusp
