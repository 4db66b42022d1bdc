/*
 * Plays the host's side of file transfers in memory, so that a test can decide how each step ends.
 * The service makes one reader or writer per accepted request, in the mode set at that moment;
 * `read` and `write` then answer through `run` or park the callback for `answerHeld`. Each reader
 * and writer has its own mutex and lets go of it before calling back, since a callback may start
 * the next step on the same object. The service itself takes no lock.
 */
#include <gawa_testfiletransfer.h>

#include <lazp_transferoptions.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace gawa {
namespace {

// Has finished `work` when it returns, in either branch, so callers may capture their locals by
// reference. An exception from `work` reaches the caller when inline, but ends the process when it
// leaves the thread.
void run(TestAnswerMode mode, const std::function<void()> &work)
{
    if (mode == TestAnswerMode::e_THREAD) {
        std::thread(work).join();
    }
    else {
        work();
    }
}

std::string bytesOf(const kuwb::Blob &blob)
{
    std::string bytes(std::size_t(blob.length()), '\0');
    kuwb::BlobUtil::copyOut(bytes.data(), blob, blob.length());
    return bytes;
}

}  // close unnamed namespace

// ---- TestTransferWriter

TestTransferWriter::TestTransferWriter(TestAnswerMode mode)
: d_mode(mode)
{
}

// Records the chunk whatever the answer will be, and returns 0 even for a chunk set to fail: the
// failure travels through the callback alone.
int TestTransferWriter::write(const kuwb::Blob &data, bool eof, const WriteCallback &callback)
{
    int         status = 0;
    std::string text;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Compared before the chunk is added, so the size is this chunk's index: after `failAt(2,
        // ...)` the third write fails. The initial -1 matches no size.
        if (int(d_chunks.size()) == d_failIndex) {
            status = d_failStatus;
            text   = d_failText;
        }
        d_chunks.push_back({bytesOf(data), eof});
        if (d_mode == TestAnswerMode::e_HELD) {
            // The failure set by `failAt` is not used in this mode; `answerHeld` brings its own
            // status and text.
            d_held = callback;
            return 0;
        }
    }
    // The guard's scope has ended: a callback that calls `write` or `chunks` would otherwise
    // deadlock on the non-recursive mutex.
    run(d_mode, [&] { callback(status, text); });
    return 0;
}

void TestTransferWriter::failAt(int index, int status, std::string text)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_failIndex  = index;
    d_failStatus = status;
    d_failText   = std::move(text);
}

void TestTransferWriter::answerHeld(int status, const std::string &text)
{
    WriteCallback callback;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Empties the slot before the call, so that a write made by the callback can park its own
        // callback there. A write must be held at this point.
        callback.swap(d_held);
    }
    std::thread([&] { callback(status, text); }).join();
}

void TestTransferWriter::forget()
{
    // Declared ahead of the guard and so destroyed after it: whatever the callback owns is
    // released with the mutex unlocked.
    WriteCallback callback;
    std::lock_guard<std::mutex> guard(d_mutex);
    callback.swap(d_held);
}

std::vector<TestTransferWriter::Chunk> TestTransferWriter::chunks() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_chunks;
}

std::string TestTransferWriter::bytes() const
{
    std::string all;
    // `chunks` locks and returns a copy; holding the mutex here as well would deadlock.
    for (const Chunk &chunk : chunks()) {
        all += chunk.d_bytes;
    }
    return all;
}

// ---- TestTransferReader

TestTransferReader::TestTransferReader(std::string content, int size, TestAnswerMode mode)
: d_content(std::move(content))
, d_size(size)
, d_mode(mode)
{
}

int TestTransferReader::read(int maxBytes, const ReadCallback &callback)
{
    // A held read is neither counted nor given data yet; `answer` settles both once `answerHeld`
    // runs.
    if (d_mode == TestAnswerMode::e_HELD) {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_held    = callback;
        d_heldMax = maxBytes;
        return 0;
    }
    run(d_mode, [&] { answer(callback, maxBytes); });
    return 0;
}

// Delivers the next piece. Content of 5000 bytes read with a maximum of 2000 comes as 2000, 2000
// and 1000 bytes, the third flagged last. Empty content gives an empty blob flagged last on the
// first read.
void TestTransferReader::answer(const ReadCallback &callback, int maxBytes)
{
    kuwb::Blob  data;
    bool        isLast = false;
    int         status = 0;
    std::string text;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Failing reads count too, but leave `d_offset` alone: the next read delivers the piece
        // this one would have.
        if (d_reads++ == d_failIndex) {
            status = d_failStatus;
            text   = d_failText;
        }
        else {
            const std::size_t n = std::min(std::size_t(maxBytes), d_content.size() - d_offset);
            std::string       piece = d_content.substr(d_offset, n);
            // A `shared_ptr<char>` would use plain `delete` by itself, so the array form is named.
            // The extra byte stays outside the blob, whose buffer is given length `n`.
            auto buffer = std::shared_ptr<char>(new char[n + 1], std::default_delete<char[]>());
            std::copy(piece.begin(), piece.end(), buffer.get());
            if (n > 0) {
                data.appendDataBuffer(kuwb::BlobBuffer(buffer, int(n)));
            }
            d_offset += n;
            isLast = d_offset == d_content.size();
        }
    }
    callback(data, isLast, status, text);
}

void TestTransferReader::failAt(int index, int status, std::string text)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_failIndex  = index;
    d_failStatus = status;
    d_failText   = std::move(text);
}

void TestTransferReader::answerHeld()
{
    ReadCallback callback;
    int          maxBytes = 0;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        callback.swap(d_held);
        maxBytes = d_heldMax;
    }
    std::thread([&] { answer(callback, maxBytes); }).join();
}

void TestTransferReader::forget()
{
    ReadCallback callback;
    std::lock_guard<std::mutex> guard(d_mutex);
    callback.swap(d_held);
}

int TestTransferReader::numReads() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_reads;
}

// ---- TestFileTransferService

int TestFileTransferService::get(kyrma::ManagedPtr<lazp::FileTransferReader> *reader,
                                 std::string_view                             url,
                                 const lazp::TransferOptions                 &options)
{
    // Recorded ahead of the refusal, so refused requests show in `requests()` too; `*reader` is
    // then left untouched.
    d_requests.push_back({"get", std::string(url), "", options.fileSize});
    if (d_getAnswer != 0) {
        return d_getAnswer;
    }
    // Content, size and mode are taken now; later setter calls affect later readers only.
    d_reader        = std::make_shared<TestTransferReader>(d_content, d_size, d_mode);
    d_reader->d_url = url;
    d_readers.push_back(d_reader);
    *reader = kyrma::ManagedPtrUtil::share<lazp::FileTransferReader>(d_reader);
    return 0;
}

int TestFileTransferService::put(kyrma::ManagedPtr<lazp::FileTransferWriter> *writer,
                                 std::string_view                             url,
                                 const lazp::TransferOptions                 &options)
{
    d_requests.push_back({"put", std::string(url), "", options.fileSize});
    if (d_putAnswer != 0) {
        return d_putAnswer;
    }
    d_writer = std::make_shared<TestTransferWriter>(d_mode);
    d_writers.push_back(d_writer);
    *writer  = kyrma::ManagedPtrUtil::share<lazp::FileTransferWriter>(d_writer);
    return 0;
}

int TestFileTransferService::transfer(std::string_view        sourceUrl,
                                      std::string_view        destUrl,
                                      const TransferCallback &onComplete,
                                      const ProgressCallback &onProgress)
{
    d_requests.push_back({"transfer", std::string(sourceUrl), std::string(destUrl), 0});
    if (d_transferAnswer != 0) {
        return d_transferAnswer;
    }
    // Only accepted transfers are kept, so an index here can differ from the one in `requests()`:
    // after one `get`, the first transfer is request 1 but transfer 0.
    d_transfers.emplace_back(onComplete, onProgress);
    return 0;
}

void TestFileTransferService::progress(std::size_t index, int done, int total)
{
    // A copy, because the callback may start another transfer, and growing the vector would
    // invalidate a reference into it. An index out of range throws `std::out_of_range`.
    const ProgressCallback callback = d_transfers.at(index).second;
    std::thread([&] { callback(done, total); }).join();
}

void TestFileTransferService::complete(std::size_t index, int status, const std::string &message)
{
    const TransferCallback callback = d_transfers.at(index).first;
    std::thread([&] { callback(status, message); }).join();
}

void TestFileTransferService::forgetCallbacks()
{
    d_transfers.clear();
    // Goes through every reader made, not just the latest, as an earlier one may still hold a
    // callback.
    for (const auto &reader : d_readers) {
        reader->forget();
    }
    for (const auto &writer : d_writers) {
        writer->forget();
    }
    d_readers.clear();
    d_writers.clear();
    d_reader.reset();
    d_writer.reset();
}

}  // namespace gawa
