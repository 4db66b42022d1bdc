/*
 * Drives file and blob transfers as chains of small steps that alternate between the script thread
 * and the service's callbacks. An entry method checks its arguments, obtains a reader or writer
 * from the service, wraps the local end as a std::streambuf and registers the handler; a step then
 * moves one chunk, and the answer to it posts the next step through the managed dispatcher. The
 * state of a transfer travels by value in the callbacks, whose shared pointers keep the stream and
 * the reader or writer alive between steps. The adapter itself holds just the dispatcher and the
 * multiset of handlers, which must gain an entry when a transfer starts and lose one at its final
 * event. Callbacks may outlive the adapter, so they capture the dispatcher and leave the adapter
 * pointer to posted steps.
 */
#include <gawa_filetransfer.h>

#include <gaxa_blob.h>

#include <lazp_filetransferreader.h>
#include <lazp_filetransferservice.h>
#include <lazp_filetransferwriter.h>
#include <lazp_transferoptions.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kemb_utf8util.h>
#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kems_fdstreambuf.h>
#include <kems_filesystemutil.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <unistd.h>

namespace gawa {
namespace {

KIVL_LOG_SET_CATEGORY("GAWA.FILETRANSFER");

typedef kems::FilesystemUtil Fs;

// The index counts script arguments from 0 and leaves out the leading `result` parameter: in
// upload(result, sourcePath, url, handler) the handler is arguments[2], while downloadBlob, with
// no local path, has it at arguments[1].
const char k_EXPECTED_HANDLER[]      = "arguments[2]: expected function";
const char k_EXPECTED_BLOB_HANDLER[] = "arguments[1]: expected function";

// A null handler gives false before kind() is reached, so callers need no null check of their own.
bool isFunction(const zukp::ScriptObject *handler)
{
    return handler && handler->kind() == zukp::ScriptObject::e_FUNCTION;
}

// Records the error in `result` and hands back its datum, so that an entry method can fail in a
// single return statement; transfer, which returns nothing, ignores the value.
const kemd::Datum &fail(kemd::ManagedDatum *result, const char *text)
{
    zuku::CallUtil::setUnspecifiedError(result, text);
    return result->datum();
}

// A blob copy and the stream buffer reading it, in one block.
struct BlobSource {
    // Must stay declared before `buffer`: members are built in declaration order and `buffer` is
    // given the address of `blob`. Destruction runs the other way round, so the blob also outlasts
    // its reader.
    kuwb::Blob            blob;
    kuwb::InBlobStreamBuf buffer;
    explicit BlobSource(const kuwb::Blob &source)
    : blob(source)
    , buffer(&blob)
    {
    }
};

// A new blob and the stream buffer filling it, in one block.
struct BlobSink {
    // Declared first for the same reason as in BlobSource: `buffer` keeps writing through a
    // pointer to this member.
    kuwb::Blob             blob;
    kuwb::OutBlobStreamBuf buffer;
    BlobSink(kuwb::BlobBufferFactory *factory, kyrma::Allocator *allocator)
    : blob(factory, allocator)
    , buffer(&blob)
    {
    }
};

// The source of a file upload: plain reads of a descriptor it owns.  Not
// a mapped reader: other processes may shorten the file meanwhile, and a
// mapped window over a lost part would end the process.  Closing the
// descriptor releases the lock taken on it.
class FileSource : public std::streambuf {
  public:
    // Takes over `fd`: from here on the destructor closes it, and the caller must not.
    explicit FileSource(Fs::FileDescriptor fd)
    : d_fd(fd)
    {
    }
    // A copy would hold the same descriptor and close it a second time, by when the number could
    // belong to another file.
    FileSource(const FileSource &)            = delete;
    FileSource &operator=(const FileSource &) = delete;
    ~FileSource() override { Fs::close(d_fd); }

  protected:
    // Repeats read() until `count` bytes are there, since a single call may return fewer: for 4096
    // bytes, 4000 and then 96 still make a full chunk. End of file and read errors both just end
    // the loop, and the caller learns of them from the short count. No other read function is
    // overridden, so this source works through sgetn() and not through single-character reads.
    std::streamsize xsgetn(char *buffer, std::streamsize count) override
    {
        std::streamsize done = 0;
        while (done < count) {
            const ssize_t n = ::read(d_fd, buffer + done, std::size_t(count - done));
            // A signal interrupted the read before it moved anything; the same request is simply
            // made again.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += n;
        }
        return done;
    }

  private:
    Fs::FileDescriptor d_fd;
};

// Removes what a failed download left at `path`.
void removePath(const std::string &path)
{
    if (Fs::isDirectory(path)) {
        Fs::removeEmptyDirectory(path);
    }
    else {
        Fs::removeFile(path);
    }
}

// Writes all of `data` into `sink` and flushes it; whether it took all.
bool writeAll(std::streambuf *sink, const kuwb::Blob &data)
{
    // The blob's length, not the sum of its buffer sizes, decides how much is written, because the
    // last buffer may be only partly used. With a length of 5000 in buffers of 4096 bytes, the
    // loop writes 4096 and then 904.
    int left = data.length();
    for (int i = 0; left > 0 && i < data.numDataBuffers(); ++i) {
        const int n = std::min(left, data.buffer(i).size());
        if (sink->sputn(data.buffer(i).data(), n) != n) {
            return false;
        }
        left -= n;
    }
    // Flushing here makes a write error that buffering would delay show up with the chunk that
    // caused it. An empty blob skips the loop but is still flushed.
    return sink->pubsync() == 0;
}

// The object of `managed`, now shared, released as `managed` would have.
template <class TYPE>
std::shared_ptr<TYPE> toShared(kyrma::ManagedPtr<TYPE> &managed)
{
    // release() yields the object together with its deleter and gives up ownership; handing both
    // to the shared pointer means the object is still destroyed the way its creator arranged.
    auto released = managed.release();
    return std::shared_ptr<TYPE>(released.first, released.second);
}

}  // close unnamed namespace

// Uses this->allocator() rather than the parameter, which defaults to null. The dispatcher is held
// by shared pointer because callbacks kept by readers and writers may need it after the adapter
// has gone.
FileTransfer::FileTransfer(zukp::Engine              *engine,
                           lazp::FileTransferService *service,
                           kuwb::BlobBufferFactory   *blobBufferFactory,
                           mefp::EventDispatcher     *eventDispatcher,
                           kyrma::Allocator          *allocator)
: AdaptedObject(engine, nullptr, allocator)
, d_service_p(service)
, d_blobBufferFactory_p(blobBufferFactory)
, d_scriptHandlers(mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_scriptHandlers"))
{
    // One tagged allocator supplies both the shared block and the memory the dispatcher itself
    // asks for, so all of it is counted under one name.
    kyrma::Allocator *dispatcherAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_eventDispatcher");
    d_eventDispatcher = std::allocate_shared<mefm::ManagedEventDispatcher>(
        std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(dispatcherAllocator), eventDispatcher,
        dispatcherAllocator);
}

// After an earlier dispose() this detaches a second time, so detach() has to accept a dispatcher
// that is already detached.
FileTransfer::~FileTransfer()
{
    // Continuations still held by writers and readers keep the dispatcher;
    // nothing they post runs on this freed adapter.
    mefm::ManagedEventDispatcher::detach(d_eventDispatcher->data().get());
}

// The tagged allocator is used twice, to allocate the adapter and as its constructor argument, so
// the object and its members draw on the same one.
kyrma::ManagedPtr<zukp::ScriptObject> FileTransfer::create(zukp::Engine              *engine,
                                                           kyrma::Allocator          *allocator,
                                                           lazp::FileTransferService *service,
                                                           kuwb::BlobBufferFactory   *blobBufferFactory,
                                                           mefp::EventDispatcher     *eventDispatcher)
{
    kyrma::Allocator *own = mefma::TaggedAllocatorUtil::allocatorFor(allocator, "FileTransfer");
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<FileTransfer>(own, engine, service, blobBufferFactory,
                                                          eventDispatcher, own));
}

// ---- uploads

kemd::Datum FileTransfer::upload(kemd::ManagedDatum *result,
                                 std::string_view    sourcePath,
                                 std::string_view    url,
                                 zukp::ScriptObject *handler)
{
    // Checked before anything is opened, so a bad handler leaves nothing to undo.
    if (!isFunction(handler)) {
        return fail(result, k_EXPECTED_HANDLER);
    }
    const Fs::FileDescriptor fd = Fs::open(sourcePath, Fs::e_OPEN, Fs::e_READ_ONLY);
    if (fd == Fs::k_INVALID_FD) {
        return fail(result, "source file does not exist");
    }
    // The lock belongs to this open of the file: closing it (when the last
    // step lets the source go) releases it.
    if (Fs::tryLock(fd) != 0) {
        // No FileSource owns the descriptor yet, so this path has to close it by hand.
        Fs::close(fd);
        return fail(result, "could not lock source file");
    }
    std::shared_ptr<std::streambuf> source =
        std::allocate_shared<FileSource>(std::pmr::polymorphic_allocator<FileSource>(allocator()), fd);
    lazp::TransferOptions description(allocator());
    // Measured after the lock is taken. The same number goes to the service and, as the total, to
    // startUpload.
    description.fileSize = Fs::getFileSize(sourcePath);
    kyrma::ManagedPtr<lazp::FileTransferWriter> writer;
    // The pointer is tested as well as the status, because uploadNextChunk calls through the
    // writer without a check.
    if (d_service_p->put(&writer, url, description) != 0 || !writer) {
        return fail(result, "failed to upload");   // `source` closes the file
    }
    startUpload(handler, description.fileSize, std::move(source), writer);
    return result->datum();
}

kemd::Datum FileTransfer::uploadBlob(kemd::ManagedDatum *result,
                                     gaxa::Blob         *blob,
                                     std::string_view    url,
                                     zukp::ScriptObject *handler)
{
    if (!isFunction(handler)) {
        return fail(result, k_EXPECTED_HANDLER);
    }
    lazp::TransferOptions description(allocator());
    description.fileSize = blob->data()->length();
    kyrma::ManagedPtr<lazp::FileTransferWriter> writer;
    if (d_service_p->put(&writer, url, description) != 0 || !writer) {
        return fail(result, "failed to upload");
    }
    // The copy shares the blob's buffers; it has no factory, so it cannot
    // grow.
    const kuwb::Blob            &bytes = *blob->data();
    std::shared_ptr<BlobSource>  block = std::allocate_shared<BlobSource>(
        std::pmr::polymorphic_allocator<BlobSource>(allocator()), bytes);
    // An aliasing pointer: it points at the buffer but owns the whole block, so the blob copy
    // lives as long as the stream that reads it, even after `block` goes out of scope.
    std::shared_ptr<std::streambuf> source(block, &block->buffer);
    // The total comes from the copy that will be read, not from the script's blob, which the
    // script can still change while the upload runs.
    startUpload(handler, block->blob.length(), std::move(source), writer);
    return result->datum();
}

void FileTransfer::startUpload(zukp::ScriptObject                          *handler,
                               std::int64_t                                 total,
                               std::shared_ptr<std::streambuf>              source,
                               kyrma::ManagedPtr<lazp::FileTransferWriter> &writer)
{
    // Must come before the first chunk: uploadNextChunk can deliver a final error directly, and
    // deliver() takes the handler out again. Inserted afterwards, the entry would stay for a
    // transfer that has already ended.
    d_scriptHandlers.insert(handler);
    // A negative size counts as 0, which leads to a single empty write marked as last.
    Upload upload{handler, std::max<std::int64_t>(total, 0), 0, std::move(source),
                  toShared(writer)};
    uploadNextChunk(upload);
}

// Sends one chunk and returns; onChunkWritten decides what follows. A total of 10000 goes out as
// 4096, 4096 and 1808 bytes. The last chunk is the one that covers all that remains, so a total of
// 8192 takes two writes with no empty one after them, and a total of 0 takes one empty write
// without reading the source.
void FileTransfer::uploadNextChunk(const Upload &upload)
{
    const std::int64_t remaining = upload.total - upload.sent;
    // The minimum is taken in 64 bits and narrowed afterwards; it is at most k_CHUNK, so it fits
    // an int however large the file is.
    const int          chunk     = int(std::min<std::int64_t>(remaining, k_CHUNK));
    const bool         isLast    = remaining == chunk;
    char               bytes[k_CHUNK];
    const std::streamsize got = chunk > 0 ? upload.source->sgetn(bytes, chunk) : 0;
    if (got != chunk) {
        // The total was fixed at the start: short chunks would send a file
        // that is neither the old nor the new one.
        KIVL_LOG_ERROR << "upload source yielded " << got << " of " << chunk << " bytes";
        // Delivered directly rather than posted, since this already runs on the script thread. No
        // write follows, so the chain ends here.
        deliver(upload.handler, "error",
                kemd::Datum::createStringRef(std::string_view("source file shrank during upload"), nullptr),
                true);
        return;
    }
    kuwb::Blob data(d_blobBufferFactory_p, allocator());
    kuwb::BlobUtil::appendBytes(&data, bytes, chunk);
    // The callback needs state of its own, as `upload` may be gone when the answer comes. `sent`
    // already includes this chunk, but it is reported only if the write succeeds.
    Upload next = upload;
    next.sent += chunk;
    // Copied out of the adapter so that the callback never reads a member: it may run on another
    // thread, after the adapter has been destroyed.
    const Dispatcher dispatcher = d_eventDispatcher;
    FileTransfer    *self       = this;
    upload.writer->write(data, isLast, [dispatcher, self, next, isLast](int status, std::string_view text) {
        onChunkWritten(dispatcher, self, next, isLast, status, text);
    });
}

void FileTransfer::onChunkWritten(const Dispatcher &dispatcher,
                                  FileTransfer     *self,
                                  const Upload     &upload,
                                  bool              isLast,
                                  int               status,
                                  std::string_view  text)
{
    // Here any nonzero status is a failure, unlike in onChunkRead, where only negative ones are.
    if (status != 0) {
        postError(dispatcher, self, upload.handler, text);
    }
    else if (isLast) {
        postComplete(dispatcher, self, upload.handler, ResultMaker());
    }
    else {
        // With a total of 10000 the handler sees 0.4096 and 0.8192; the last chunk brings
        // "complete" in place of 1.0.
        postProgress(dispatcher, self, upload.handler, double(upload.sent), double(upload.total));
        // Posted rather than called, because this may be any thread while the next chunk belongs
        // on the script thread. It also keeps a long file from nesting one call per chunk when a
        // writer answers at once.
        dispatcher->dispatch([self, upload] { self->uploadNextChunk(upload); });
    }
}

// ---- downloads

kemd::Datum FileTransfer::download(kemd::ManagedDatum *result,
                                   std::string_view    url,
                                   std::string_view    destinationPath,
                                   zukp::ScriptObject *handler)
{
    if (!isFunction(handler)) {
        return fail(result, k_EXPECTED_HANDLER);
    }
    // Gives the common case its message early; the exclusive open below is what actually decides.
    if (Fs::exists(destinationPath)) {
        return fail(result, "destination file already exists");
    }
    if (!kemb::Utf8Util::isValid(destinationPath)) {
        KIVL_LOG_ERROR << "download destination is not UTF-8";
        return fail(result, "could not open file for writing");
    }
    // Created exclusively: a file or link made since the check above is
    // neither overwritten nor followed.
    const Fs::FileDescriptor fd = Fs::open(destinationPath, Fs::e_CREATE, Fs::e_READ_WRITE);
    if (fd == Fs::k_INVALID_FD) {
        // errno is read straight after the open, before another call can change it. EEXIST means
        // that the path appeared after the check above.
        return fail(result, errno == EEXIST ? "destination file already exists"
                                            : "could not open file for writing");
    }
    // `destinationPath` is only a view of the caller's text, whereas the clean-up can run long
    // after this method has returned, so it captures a string of its own.
    const std::string path(destinationPath);
    lazp::TransferOptions description(allocator());
    kyrma::ManagedPtr<lazp::FileTransferReader> reader;
    if (d_service_p->get(&reader, url, description) != 0 || !reader) {
        Fs::close(fd);
        Fs::removeFile(path);   // else every retry would find it there
        return fail(result, "failed to download");
    }
    std::shared_ptr<std::streambuf> sink = std::allocate_shared<kems::FdStreamBuf>(
        std::pmr::polymorphic_allocator<kems::FdStreamBuf>(allocator()), fd, true, true, true, allocator());
    // The empty ResultMaker makes postComplete send the string "complete".
    startDownload(handler, [path] { removePath(path); }, ResultMaker(), std::move(sink), reader);
    return result->datum();
}

kemd::Datum FileTransfer::downloadBlob(kemd::ManagedDatum *result, std::string_view url, zukp::ScriptObject *handler)
{
    if (!isFunction(handler)) {
        return fail(result, k_EXPECTED_BLOB_HANDLER);
    }
    lazp::TransferOptions description(allocator());
    kyrma::ManagedPtr<lazp::FileTransferReader> reader;
    if (d_service_p->get(&reader, url, description) != 0 || !reader) {
        return fail(result, "failed to download");
    }
    // Owned jointly by the sink, which fills the blob, and by the result maker, which reads it
    // once the download is done.
    std::shared_ptr<BlobSink> block = std::allocate_shared<BlobSink>(
        std::pmr::polymorphic_allocator<BlobSink>(allocator()), d_blobBufferFactory_p, allocator());
    // Captured as plain pointers so that the maker needs no access to the adapter. It is run
    // inside a posted step, which means the script object is created on the script thread.
    zukp::Engine     *engine    = this->engine();
    kyrma::Allocator *allocator = this->allocator();
    ResultMaker       maker     = [engine, allocator, block] {
        kyrma::ManagedPtr<zukp::ScriptObject> object = gaxa::Blob::create(engine, nullptr, allocator);
        *gaxa::Blob::fromObject(object.get())->data() = block->blob;   // shares the buffers
        return object;
    };
    // No clean-up is passed, as a failed blob download leaves nothing on disk; onChunkRead tests
    // for that before using it.
    startDownload(handler, std::function<void()>(), std::move(maker),
                  std::shared_ptr<std::streambuf>(block, &block->buffer), reader);
    return result->datum();
}

void FileTransfer::startDownload(zukp::ScriptObject                          *handler,
                                 std::function<void()>                        cleanup,
                                 ResultMaker                                  result,
                                 std::shared_ptr<std::streambuf>              sink,
                                 kyrma::ManagedPtr<lazp::FileTransferReader> &reader)
{
    // Registered before the first read, so the entry exists by the time a final event looks for
    // it.
    d_scriptHandlers.insert(handler);
    Download download{handler, 0, std::move(cleanup), std::move(result), std::move(sink),
                      toShared(reader)};
    downloadNextChunk(download);
}

// Asks for one chunk. The next request is made only after onChunkRead has stored this one, so
// writes to the sink never overlap and stay in order. The captured copy of `download` shares the
// reader and the sink, which keeps both alive until the answer arrives.
void FileTransfer::downloadNextChunk(const Download &download)
{
    const Dispatcher dispatcher = d_eventDispatcher;
    FileTransfer    *self       = this;
    download.reader->read(k_CHUNK, [dispatcher, self, download](const kuwb::Blob &data, bool isLast, int status,
                                                                std::string_view text) {
        onChunkRead(dispatcher, self, download, data, isLast, status, text);
    });
}

// Takes `download` by value because it advances the count and moves the clean-up out, while the
// copy in the callback is const. The bytes are written at once, on the calling thread, as `data`
// is only borrowed for the call.
void FileTransfer::onChunkRead(const Dispatcher &dispatcher,
                               FileTransfer     *self,
                               Download          download,
                               const kuwb::Blob &data,
                               bool              isLast,
                               int               status,
                               std::string_view  text)
{
    // A refused write is turned into a negative status so that it shares the reader's error path,
    // clean-up included. Writing comes before the `isLast` test because the last answer can carry
    // bytes too.
    if (status >= 0 && !writeAll(download.sink.get(), data)) {
        KIVL_LOG_ERROR << "download destination refused " << data.length() << " bytes";
        status = -1;
        text   = "could not write to destination file";
    }
    if (status < 0) {
        postError(dispatcher, self, download.handler, text);
        if (download.cleanup) {
            // The sink (and its file) goes first, then what it left.
            std::function<void()> cleanup = std::move(download.cleanup);
            download.sink.reset();
            dispatcher->dispatch(cleanup);
        }
        return;
    }
    download.counted += data.length();
    if (isLast) {
        postComplete(dispatcher, self, download.handler, download.result);
        return;
    }
    // -1 stands for an unknown size: progress is then left out, but the download goes on. With a
    // size of 16384, the first 4096 bytes report 0.25.
    const int size = download.reader->fileSize();
    if (size != -1) {
        postProgress(dispatcher, self, download.handler, double(download.counted), double(size));
    }
    dispatcher->dispatch([self, download] { self->downloadNextChunk(download); });
}

// ---- host-side transfers

void FileTransfer::transfer(kemd::ManagedDatum *result,
                            std::string_view    source,
                            std::string_view    destination,
                            zukp::ScriptObject *handler)
{
    if (!isFunction(handler)) {
        fail(result, k_EXPECTED_HANDLER);
        return;
    }
    const Dispatcher dispatcher = d_eventDispatcher;
    FileTransfer    *self       = this;
    // The callbacks carry the dispatcher and the raw handler and do nothing but post events. The
    // host moves the data, so there are no steps or streams here.
    const int        rc         = d_service_p->transfer(
        source, destination,
        [dispatcher, self, handler](int status, std::string_view message) {
            if (status == 0) {
                postComplete(dispatcher, self, handler, ResultMaker());
            }
            else {
                postError(dispatcher, self, handler, message);
            }
        },
        [dispatcher, self, handler](int done, int total) {
            postProgress(dispatcher, self, handler, double(done), double(total));
        });
    if (rc != 0) {
        fail(result, "failed to transfer");
        return;
    }
    // Registered only once the service has accepted the transfer, so a refused one leaves no entry
    // that no final event would remove.
    d_scriptHandlers.insert(handler);
}

// ---- events

void FileTransfer::postError(const Dispatcher   &dispatcher,
                             FileTransfer       *self,
                             zukp::ScriptObject *handler,
                             std::string_view    text)
{
    // The text is copied into the closure because the view may not outlast the callback. The datum
    // merely refers to that copy, which lives until deliver() has returned.
    dispatcher->dispatch([self, handler, message = std::string(text)] {
        self->deliver(handler, "error", kemd::Datum::createStringRef(std::string_view(message), nullptr), true);
    });
}

void FileTransfer::postProgress(const Dispatcher   &dispatcher,
                                FileTransfer       *self,
                                zukp::ScriptObject *handler,
                                double              done,
                                double              total)
{
    // Divided as doubles, so a total of 0 gives NaN or infinity, where an integer division would
    // be undefined.
    const double fraction = done / total;   // 0/0: NaN
    dispatcher->dispatch(
        [self, handler, fraction] { self->deliver(handler, "progress", kemd::Datum::createDouble(fraction), false); });
}

void FileTransfer::postComplete(const Dispatcher   &dispatcher,
                                FileTransfer       *self,
                                zukp::ScriptObject *handler,
                                const ResultMaker  &result)
{
    dispatcher->dispatch([self, handler, result] {
        // An empty maker means that there is no object to hand over, as for uploads, file
        // downloads and host transfers.
        if (!result) {
            self->deliver(handler, "complete", kemd::Datum::createStringRef(std::string_view("complete"), nullptr),
                          true);
            return;
        }
        // Owns the new object while the handler runs, and `value` merely presents it as a datum.
        // `value` is declared later and so is destroyed first, before the object is released.
        const kyrma::ManagedPtr<zukp::ScriptObject> object = result();
        kemd::ManagedDatum                          value(self->allocator());
        value.adopt(zuku::DatumUtil::createScriptObject(object.get()));
        self->deliver(handler, "complete", value.datum(), true);
    });
}

// Builds the one-entry map in a stack arena, so the map lives only as long as this call. The
// handler is taken out of the set after it has run, which keeps it reported to the collector
// meanwhile.
void FileTransfer::deliver(zukp::ScriptObject *handler, const char *key, const kemd::Datum &value, bool final)
{
    kemma::LocalSequentialAllocator<256> arena;
    kemd::DatumMapBuilder                builder(1, &arena);
    builder.pushBack(key, value);
    const kemd::Datum map = builder.commit();
    zuku::CallUtil::callFunction(handler, 1, nullptr, &map, &arena);
    if (final) {
        // Erasing by iterator removes one entry; erasing by value would remove every equal one. If
        // one function serves two downloads, the first to finish must leave the other's entry in
        // place.
        const auto it = d_scriptHandlers.find(handler);
        // The handler may have disposed of the adapter during the call, which empties the set, so
        // the entry can be missing here.
        if (it != d_scriptHandlers.end()) {
            d_scriptHandlers.erase(it);
        }
    }
}

// Appends to whatever `refs` already holds. A function serving two transfers is listed twice.
void FileTransfer::getReferences(std::pmr::vector<zukp::ScriptObject *> *refs)
{
    // One by one: GCC 12 at -O1 with value-range propagation misreads the
    // distance a range insert of a multiset computes as a loop of 2^61 steps.
    for (zukp::ScriptObject *object : d_scriptHandlers) {
        refs->push_back(object);
    }
}

void FileTransfer::dispose()
{
    // Makes repeated calls harmless: the steps below run once.
    if (isDisposed()) {
        return;
    }
    // Detached before the set is cleared: the handlers stop being reported to the collector after
    // that, and a step still to come would call one through its raw pointer.
    mefm::ManagedEventDispatcher::detach(d_eventDispatcher->data().get());
    d_scriptHandlers.clear();
    AdaptedObject::dispose();
}

// The strings are the names that scripts call; the bound signatures set the argument order, so
// moving a handler parameter also means changing the index in its error text.
void FileTransfer::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("FileTransfer");
    blueprint->addMethod("upload", bindAdapterMethod(&FileTransfer::upload));
    blueprint->addMethod("uploadBlob", bindAdapterMethod(&FileTransfer::uploadBlob));
    blueprint->addMethod("download", bindAdapterMethod(&FileTransfer::download));
    blueprint->addMethod("downloadBlob", bindAdapterMethod(&FileTransfer::downloadBlob));
    blueprint->addMethod("transfer", bindAdapterMethod(&FileTransfer::transfer));
}

}  // namespace gawa
