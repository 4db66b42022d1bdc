#include <lazp_filetransferservice.h>

namespace lazp {

FileTransferService::~FileTransferService() = default;

}  // namespace lazp
