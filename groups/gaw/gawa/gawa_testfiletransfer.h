#ifndef INCLUDED_GAWA_TESTFILETRANSFER
#define INCLUDED_GAWA_TESTFILETRANSFER

// A stand-in for the host's file-transfer service in tests of its users.
// Writers record the chunks they are given; readers hand out a fixed
// content in pieces of at most the size asked for.  Each answers through
// its callback inline, from a thread of its own (joined before the call
// returns, as a host-link thread would deliver), or not at all until the
// test calls `answerHeld` (`Mode`).  The service records what it was asked
// and refuses with the answers the test sets.
//
// Thread safety: one transfer at a time per reader or writer, as the
// service promises; the records are read by the test between steps.
//
//   gawa::TestFileTransferService service;
//   service.setReaderContent(std::string(5000, 'x'), 5000);
//   ... the code under test downloads ...
//   EXPECT_EQ(2u, service.reader()->numReads());

#include <lazp_filetransferreader.h>
#include <lazp_filetransferservice.h>
#include <lazp_filetransferwriter.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gawa {

enum class TestAnswerMode { e_INLINE, e_THREAD, e_HELD };

class TestTransferWriter : public lazp::FileTransferWriter {
  public:
    struct Chunk {
        std::string d_bytes;
        bool        d_isLast;
    };

    explicit TestTransferWriter(TestAnswerMode mode);

    int write(const kuwb::Blob &data, bool eof, const WriteCallback &callback) override;

    // Chunk `index` (0-based) answers `status` with `text`; others 0.
    void failAt(int index, int status, std::string text);

    // Answers the held callback (mode e_HELD) with `status` from a thread.
    void answerHeld(int status, const std::string &text);

    // Drops a held callback without calling it.
    void forget();

    std::vector<Chunk> chunks() const;
    std::string        bytes() const;   // all chunks joined

  private:
    TestAnswerMode     d_mode;
    mutable std::mutex d_mutex;
    std::vector<Chunk> d_chunks;
    int                d_failIndex = -1;
    int                d_failStatus = 0;
    std::string        d_failText;
    WriteCallback      d_held;
};

class TestTransferReader : public lazp::FileTransferReader {
  public:
    // Hands out `content`; announces `size` (-1: unknown).
    TestTransferReader(std::string content, int size, TestAnswerMode mode);

    int         read(int maxBytes, const ReadCallback &callback) override;
    int         fileSize() override { return d_size; }
    void        cancel() override {}
    std::string url() override { return d_url; }

    // Read `index` (0-based) answers `status` (negative) with `text`.
    void failAt(int index, int status, std::string text);

    // Answers the held read (mode e_HELD) with the next piece, from a
    // thread.
    void answerHeld();

    // Drops a held callback without calling it.
    void forget();

    int numReads() const;

    std::string d_url;

  private:
    void answer(const ReadCallback &callback, int maxBytes);

    std::string        d_content;
    int                d_size;
    TestAnswerMode     d_mode;
    mutable std::mutex d_mutex;
    std::size_t        d_offset = 0;
    int                d_reads  = 0;
    int                d_failIndex = -1;
    int                d_failStatus = 0;
    std::string        d_failText;
    ReadCallback       d_held;
    int                d_heldMax = 0;
};

class TestFileTransferService : public lazp::FileTransferService {
  public:
    struct Request {
        std::string  d_operation;   // "get", "put", "transfer"
        std::string  d_url;         // the source of a transfer
        std::string  d_destination; // transfer only
        std::int64_t d_fileSize = 0;
    };

    int get(kyrma::ManagedPtr<lazp::FileTransferReader> *reader,
            std::string_view                             url,
            const lazp::TransferOptions                 &options) override;
    int put(kyrma::ManagedPtr<lazp::FileTransferWriter> *writer,
            std::string_view                             url,
            const lazp::TransferOptions                 &options) override;
    int transfer(std::string_view        sourceUrl,
                 std::string_view        destUrl,
                 const TransferCallback &onComplete,
                 const ProgressCallback &onProgress) override;

    // What the next readers hand out, and how readers and writers answer.
    void setReaderContent(std::string content, int size) { d_content = std::move(content), d_size = size; }
    void setMode(TestAnswerMode mode) { d_mode = mode; }
    void setAnswers(int get, int put, int transfer) { d_getAnswer = get, d_putAnswer = put, d_transferAnswer = transfer; }

    // The latest reader and writer handed out (null: none yet).
    std::shared_ptr<TestTransferReader> reader() const { return d_reader; }
    std::shared_ptr<TestTransferWriter> writer() const { return d_writer; }

    // The callbacks of transfer `index`; calls them from a thread.
    void progress(std::size_t index, int done, int total);
    void complete(std::size_t index, int status, const std::string &message);

    // Drops the kept transfer callbacks and those that readers and writers
    // hold (which may hold the readers and writers in turn).
    void forgetCallbacks();

    const std::vector<Request> &requests() const { return d_requests; }

  private:
    std::vector<Request>                                            d_requests;
    std::vector<std::pair<TransferCallback, ProgressCallback>>      d_transfers;
    std::shared_ptr<TestTransferReader>                             d_reader;
    std::shared_ptr<TestTransferWriter>                             d_writer;
    std::vector<std::shared_ptr<TestTransferReader>>                d_readers;
    std::vector<std::shared_ptr<TestTransferWriter>>                d_writers;
    std::string                                                     d_content;
    int                                                             d_size = -1;
    TestAnswerMode                                                  d_mode = TestAnswerMode::e_INLINE;
    int d_getAnswer = 0, d_putAnswer = 0, d_transferAnswer = 0;
};

}  // namespace gawa

#endif
