#include <lazp_filetransferwriter.h>

namespace lazp {

FileTransferWriter::~FileTransferWriter() = default;

}  // namespace lazp
