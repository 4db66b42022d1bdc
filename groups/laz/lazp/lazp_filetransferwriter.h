#ifndef INCLUDED_LAZP_FILETRANSFERWRITER
#define INCLUDED_LAZP_FILETRANSFERWRITER

// The protocol of writing one file uploaded through the host.
//
// Thread safety: as each implementation states.
//
//   writer->write(blob, true, [](int status, std::string_view message) {});

#include <functional>
#include <string_view>

namespace kuwb {
class Blob;
}

namespace lazp {

class FileTransferWriter {
  public:
    // (status, message).
    typedef std::function<void(int, std::string_view)> WriteCallback;

    FileTransferWriter() = default;
    FileTransferWriter(const FileTransferWriter &) = delete;
    FileTransferWriter &operator=(const FileTransferWriter &) = delete;

    virtual ~FileTransferWriter();

    // Queues `data` (the last piece when `eof`): 0 accepted, -1 refused.
    virtual int write(const kuwb::Blob   &data,
                      bool                eof,
                      const WriteCallback &callback) = 0;
};

}  // namespace lazp

#endif
