/*
 * Defines the reading protocol's virtual destructor out of line, which gives its vtable one home.
 */
#include <tucp_archivereader.h>

namespace tucp {

ArchiveReader::~ArchiveReader() = default;

}  // namespace tucp
