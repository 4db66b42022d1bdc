#include <tucp_archive.h>

namespace tucp {

Archive::~Archive() = default;

}  // namespace tucp
