#ifndef INCLUDED_LAZP_FILETRANSFERSERVICE
#define INCLUDED_LAZP_FILETRANSFERSERVICE

// The protocol of the host's file transfers: downloads, uploads and copies
// between two URLs.
//
// Thread safety: as each implementation states.
//
//   kyrma::ManagedPtr<lazp::FileTransferReader> reader;
//   service->get(&reader, "https://host/file", lazp::TransferOptions());
//   reader->read(65536, onData);

#include <kyrma_managedptr.h>

#include <functional>
#include <string_view>

namespace lazp {

class FileTransferReader;
class FileTransferWriter;
struct TransferOptions;

class FileTransferService {
  public:
    // (status, message).
    typedef std::function<void(int, std::string_view)> TransferCallback;

    // (progress, total).
    typedef std::function<void(int, int)> ProgressCallback;

    FileTransferService() = default;
    FileTransferService(const FileTransferService &) = delete;
    FileTransferService &operator=(const FileTransferService &) = delete;

    virtual ~FileTransferService();

    // Starts downloading `url`; `*reader` receives the reading session.
    virtual int get(kyrma::ManagedPtr<FileTransferReader> *reader,
                    std::string_view                       url,
                    const TransferOptions                 &options) = 0;

    // Starts uploading to `url`; `*writer` receives the writing session.
    virtual int put(kyrma::ManagedPtr<FileTransferWriter> *writer,
                    std::string_view                       url,
                    const TransferOptions                 &options) = 0;

    // Copies `sourceUrl` to `destUrl`.
    virtual int transfer(std::string_view        sourceUrl,
                         std::string_view        destUrl,
                         const TransferCallback &onComplete,
                         const ProgressCallback &onProgress) = 0;
};

}  // namespace lazp

#endif
