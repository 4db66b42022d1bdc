#ifndef INCLUDED_LAZP_FILETRANSFERREADER
#define INCLUDED_LAZP_FILETRANSFERREADER

// The protocol of reading one file downloaded through the host, piece by
// piece.
//
// Thread safety: as each implementation states.
//
//   reader->read(65536, [](const kuwb::Blob &data, bool isFinal,
//                          int status, std::string_view message) { ... });

#include <functional>
#include <string>
#include <string_view>

namespace kuwb {
class Blob;
}

namespace lazp {

class FileTransferReader {
  public:
    // (data, whether it is the last, status, message).
    typedef std::function<void(const kuwb::Blob &, bool, int,
                               std::string_view)>
        ReadCallback;

    FileTransferReader() = default;
    FileTransferReader(const FileTransferReader &) = delete;
    FileTransferReader &operator=(const FileTransferReader &) = delete;

    virtual ~FileTransferReader();

    // Asks for up to `maxBytes`: 0 accepted, -1 refused.
    virtual int read(int maxBytes, const ReadCallback &callback) = 0;

    // The size the host reported, or -1 before it did.
    virtual int fileSize() = 0;

    virtual void cancel() = 0;

    // A copy of the URL being read.
    virtual std::string url() = 0;
};

}  // namespace lazp

#endif
