#include <lazp_filetransferreader.h>

namespace lazp {

FileTransferReader::~FileTransferReader() = default;

}  // namespace lazp
