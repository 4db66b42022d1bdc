/*
 * Defines the writing protocol's virtual destructor out of line, which gives its vtable one home.
 */
#include <tucp_archivewriter.h>

namespace tucp {

ArchiveWriter::~ArchiveWriter() = default;

}  // namespace tucp
