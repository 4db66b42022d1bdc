#ifndef INCLUDED_GAWA_FILETRANSFER
#define INCLUDED_GAWA_FILETRANSFER

// The script class "FileTransfer": moves data between local files or
// script blobs and the host's file-transfer service.
// - `upload(path, url, handler)`, `uploadBlob(blob, url, handler)`;
// - `download(url, path, handler)` (a new file), `downloadBlob(url,
//   handler)` (a new blob);
// - `transfer(source, destination, handler)`, done by the host.
// A failure found before a transfer starts throws (texts below); after
// that the handler gets one-entry maps: {"progress": fraction} for each
// non-final step, then one {"complete": "complete" or the new blob} or
// {"error": text}.  Uploads and downloads go in 4096-byte steps, each run
// on the script thread on its own; a progress event is posted before the
// next step, an error before the clean-up.
//
// The source of `upload` is opened read-only with a shared lock on its
// first byte (held until the transfer lets the file go); `download`
// creates its file exclusively (an existing path or link is never
// overwritten or followed) and removes it after a reader error, or when
// the service refuses the reader.  An upload whose source yields fewer
// bytes than its size at the start ends with "source file shrank during
// upload"; a destination that refuses bytes ends a download with "could
// not write to destination file".
//
// Disposal and destruction detach the managed dispatcher: no step, event
// or handler call runs afterwards, and such transfers end without an
// event.  Each running transfer's handler is reported to the collector.
//
// Thread safety: script thread, except the writers', readers' and host's
// callbacks (any thread), which only hand over to the script thread.
//
//   auto object = gawa::FileTransfer::create(engine, allocator, service,
//                                            blobFactory, &dispatcher);

#include <zuki_adaptedobject.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <set>
#include <streambuf>
#include <string>
#include <string_view>

namespace gaxa {
class Blob;
}
namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace lazp {
class FileTransferReader;
class FileTransferService;
class FileTransferWriter;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace zukt {
class Blueprint;
}

namespace gawa {

class FileTransfer : public zuki::AdaptedObject<FileTransfer, FileTransfer> {
  public:
    // Bytes per step.
    static constexpr int k_CHUNK = 4096;

    // Over `service`, with buffers from `blobBufferFactory` and steps on
    // the script thread of `eventDispatcher`; none is owned, all outlive
    // the adapter.
    FileTransfer(zukp::Engine              *engine,
                 lazp::FileTransferService *service,
                 kuwb::BlobBufferFactory   *blobBufferFactory,
                 mefp::EventDispatcher     *eventDispatcher,
                 kyrma::Allocator          *allocator = nullptr);

    ~FileTransfer() override;

    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine              *engine,
                                                        kyrma::Allocator          *allocator,
                                                        lazp::FileTransferService *service,
                                                        kuwb::BlobBufferFactory   *blobBufferFactory,
                                                        mefp::EventDispatcher     *eventDispatcher);

    // ---- script members
    kemd::Datum upload(kemd::ManagedDatum *result,
                       std::string_view    sourcePath,
                       std::string_view    url,
                       zukp::ScriptObject *handler);
    kemd::Datum uploadBlob(kemd::ManagedDatum *result,
                           gaxa::Blob         *blob,
                           std::string_view    url,
                           zukp::ScriptObject *handler);
    kemd::Datum download(kemd::ManagedDatum *result,
                         std::string_view    url,
                         std::string_view    destinationPath,
                         zukp::ScriptObject *handler);
    kemd::Datum downloadBlob(kemd::ManagedDatum *result, std::string_view url, zukp::ScriptObject *handler);
    void        transfer(kemd::ManagedDatum *result,
                         std::string_view    source,
                         std::string_view    destination,
                         zukp::ScriptObject *handler);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- zukp::GarbageCollectable and zukp::Disposable
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *refs) override;
    void dispose() override;

    // The number of running transfers.
    std::size_t numRunning() const { return d_scriptHandlers.size(); }

  private:
    // What one upload carries from step to step.
    struct Upload {
        zukp::ScriptObject                        *handler;
        std::int64_t                               total;
        std::int64_t                               sent;
        std::shared_ptr<std::streambuf>            source;
        std::shared_ptr<lazp::FileTransferWriter>  writer;
    };

    // Makes the "complete" value of a download (empty: the string).
    typedef std::function<kyrma::ManagedPtr<zukp::ScriptObject>()> ResultMaker;

    // What one download carries from step to step.
    struct Download {
        zukp::ScriptObject                        *handler;
        std::int64_t                               counted;
        std::function<void()>                      cleanup;   // may be empty
        ResultMaker                                result;
        std::shared_ptr<std::streambuf>            sink;
        std::shared_ptr<lazp::FileTransferReader>  reader;
    };

    // Script thread steps.
    void uploadNextChunk(const Upload &upload);
    void downloadNextChunk(const Download &download);
    void startUpload(zukp::ScriptObject                              *handler,
                     std::int64_t                                     total,
                     std::shared_ptr<std::streambuf>                  source,
                     kyrma::ManagedPtr<lazp::FileTransferWriter>     &writer);
    void startDownload(zukp::ScriptObject                          *handler,
                       std::function<void()>                        cleanup,
                       ResultMaker                                  result,
                       std::shared_ptr<std::streambuf>              sink,
                       kyrma::ManagedPtr<lazp::FileTransferReader> &reader);

    typedef std::shared_ptr<mefm::ManagedEventDispatcher> Dispatcher;

    // Any thread: hand an event to the script thread through `dispatcher`
    // (never touching `self`, which only the posted step uses).
    static void postError(const Dispatcher &dispatcher, FileTransfer *self, zukp::ScriptObject *handler,
                          std::string_view text);
    static void postProgress(const Dispatcher &dispatcher, FileTransfer *self, zukp::ScriptObject *handler,
                             double done, double total);
    static void postComplete(const Dispatcher &dispatcher, FileTransfer *self, zukp::ScriptObject *handler,
                             const ResultMaker &result);

    // Any thread: the writer's and reader's answers.
    static void onChunkWritten(const Dispatcher &dispatcher, FileTransfer *self, const Upload &upload,
                               bool isLast, int status, std::string_view text);
    static void onChunkRead(const Dispatcher &dispatcher, FileTransfer *self, Download download,
                            const kuwb::Blob &data, bool isLast, int status, std::string_view text);

    // Script thread: calls `handler` with {key: value}; a final event ends
    // its transfer.
    void deliver(zukp::ScriptObject *handler, const char *key, const kemd::Datum &value, bool final);

    lazp::FileTransferService                     *d_service_p;
    kuwb::BlobBufferFactory                       *d_blobBufferFactory_p;
    Dispatcher                                     d_eventDispatcher;
    std::pmr::multiset<zukp::ScriptObject *>       d_scriptHandlers;
};

}  // namespace gawa

#endif
