#include <mefp_archivereader.h>

namespace mefp {

ArchiveReader::~ArchiveReader() = default;

}  // namespace mefp
