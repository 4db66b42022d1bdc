#include <lazp_filetransferservice.h>

#include <lazp_filetransferreader.h>
#include <lazp_filetransferwriter.h>
#include <lazp_transferoptions.h>

#include <kuwb_blob.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Sessions and a service that answer at once: what an implementation does
// with the protocols' callbacks.
struct Reader : lazp::FileTransferReader {
    std::string d_url;
    int         d_cancels = 0;
    int read(int maxBytes, const ReadCallback &callback) override
    {
        callback(kuwb::Blob(), true, maxBytes, "done");
        return 0;
    }
    int         fileSize() override { return 42; }
    void        cancel() override { ++d_cancels; }
    std::string url() override { return d_url; }
};

struct Writer : lazp::FileTransferWriter {
    int write(const kuwb::Blob &, bool eof,
              const WriteCallback &callback) override
    {
        callback(eof ? 0 : 1, "written");
        return 0;
    }
};

template <class TYPE>
void destroy(void *object, void *)
{
    delete static_cast<TYPE *>(object);
}

struct Service : lazp::FileTransferService {
    std::string d_cacheId;
    int get(kyrma::ManagedPtr<lazp::FileTransferReader> *reader,
            std::string_view url, const lazp::TransferOptions &options) override
    {
        Reader *session = new Reader;
        session->d_url  = url;
        d_cacheId       = options.cacheId;
        *reader = kyrma::ManagedPtr<lazp::FileTransferReader>(
            session, nullptr, &destroy<Reader>);
        return 0;
    }
    int put(kyrma::ManagedPtr<lazp::FileTransferWriter> *writer,
            std::string_view, const lazp::TransferOptions &) override
    {
        *writer = kyrma::ManagedPtr<lazp::FileTransferWriter>(
            new Writer, nullptr, &destroy<Writer>);
        return 0;
    }
    int transfer(std::string_view, std::string_view,
                 const TransferCallback &onComplete,
                 const ProgressCallback &onProgress) override
    {
        onProgress(1, 1);
        onComplete(0, "");
        return 0;
    }
};

TEST(FileTransferServiceTest, CalledThroughTheProtocols)
{
    Service                     service;
    lazp::FileTransferService  &protocol = service;
    lazp::TransferOptions       options;
    options.cacheId = "item-7";

    kyrma::ManagedPtr<lazp::FileTransferReader> reader;
    EXPECT_EQ(0, protocol.get(&reader, "https://h/f", options));
    EXPECT_EQ("item-7", service.d_cacheId);
    EXPECT_EQ("https://h/f", reader->url());
    EXPECT_EQ(42, reader->fileSize());
    int status = 0;
    EXPECT_EQ(0, reader->read(7, [&](const kuwb::Blob &, bool isFinal,
                                     int code, std::string_view) {
        EXPECT_TRUE(isFinal);
        status = code;
    }));
    EXPECT_EQ(7, status);

    kyrma::ManagedPtr<lazp::FileTransferWriter> writer;
    EXPECT_EQ(0, protocol.put(&writer, "https://h/g", options));
    EXPECT_EQ(0, writer->write(kuwb::Blob(), false,
                               [&](int code, std::string_view) {
                                   status = code;
                               }));
    EXPECT_EQ(1, status);

    int progress = 0;
    EXPECT_EQ(0, protocol.transfer("a", "b",
                                   [&](int code, std::string_view) {
                                       status = code;
                                   },
                                   [&](int done, int) { progress = done; }));
    EXPECT_EQ(0, status);
    EXPECT_EQ(1, progress);
}

TEST(TransferOptionsTest, DefaultsAndCopy)
{
    kyrma::TestAllocator  allocator;
    lazp::TransferOptions options;
    EXPECT_TRUE(options.cacheId.empty());
    EXPECT_EQ(0, options.fileSize);
    EXPECT_FALSE(options.reserved3.has_value());
    options.cacheId   = "a cache id long enough to need its own memory";
    options.fileSize  = 1LL << 33;
    options.reserved3 = 5;
    {
        lazp::TransferOptions copy(options, &allocator);
        EXPECT_EQ(options.cacheId, copy.cacheId);
        EXPECT_EQ(1LL << 33, copy.fileSize);
        EXPECT_EQ(5, copy.reserved3.value());
        EXPECT_EQ(1, allocator.numBlocksInUse());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
