#ifndef INCLUDED_TUCA_XSDARCHIVE
#define INCLUDED_TUCA_XSDARCHIVE

// The trace archive: turns what a recording session reports (the header,
// and the begin, arguments and end of every call) into archive items
// (nyqt_archiveitem.h) and writes them through an archive writer on a
// writer thread of its own.  The recording thread only takes a pooled
// message node per report, stamps it with the raw counter of
// `kyrs::HighResolutionTimer` and appends it to a pending batch; cookies,
// items, conversions to nanoseconds, encoding and file output all happen on
// the writer thread.
//
// What the archive holds: function cookies from 1, one per distinct
// (function name, function type) pair, each registered by a function
// registration before its first call; argument cookies from 0, one per
// distinct argument or member name, each registered before the first
// function data that uses it; a call A containing B gives call A, call B,
// return B, return A.  A batch goes to the writer thread when the
// outermost call ends and when the archive is destroyed, so nothing of a
// call is written before the outermost call around it has ended (or the
// archive is destroyed: open calls are then written without their returns).
//
// When the writer thread cannot be started (logged at ERROR), the writer
// is released at once and every report is still accepted, but nothing is
// written.  When a write fails (logged at ERROR, once), the archive writes
// nothing more, since everything behind a torn item would be unreadable;
// the reports are still taken and recycled.
//
// Requires: the function names given to `begin` outlive the archive; the
// argument writers of a call are released (nested ones first) before its
// `end`.
// Thread safety: the four operations, the argument writers and `flush` on
// one recording thread; the archive writer is used on the writer thread
// only.
//
//   tuca::XsdArchive archive(std::move(writer), allocator);
//   archive.writeHeader("MEJ.1.1", now);
//   archive.begin(7, "insertRows", nyqt::FunctionType::e_PROFILER);
//   archive.argumentWriter()->writeRange("rows", {5, 2});
//   archive.end();   // the batch goes to the writer thread

#include <tucp_archive.h>

#include <nyqt_argumentnameregistry.h>

#include <kemma_concurrentmultipoolallocator.h>
#include <kezc_queue.h>
#include <kyrmt_threadutil.h>

#include <kyrma_managedptr.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace nyqt {
class ArchiveItem;
}
namespace tucp {
class ArchiveWriter;
}

namespace tuca {

class XsdArchive : public tucp::Archive {
  public:
    typedef nyqt::ArgumentNameRegistry ArgumentNameRegistry;

    // An archive over `writer` (taken over) whose memory comes from
    // `basicAllocator` (null: the default allocator), with its writer
    // thread started.
    explicit XsdArchive(kyrma::ManagedPtr<tucp::ArchiveWriter> writer,
                        kyrma::Allocator *basicAllocator = nullptr);
    XsdArchive(const XsdArchive &)            = delete;
    XsdArchive &operator=(const XsdArchive &) = delete;

    // Hands the last batch (open calls included) to the writer thread,
    // waits for it to write everything, releases the writer, then frees
    // every node, item and list.
    ~XsdArchive() override;

    // The header item: `version`, `startLocalTime` with offset 0, the
    // monotonic time now in nanoseconds, frequency 1000000000.  It travels
    // with the next batch.
    void writeHeader(std::string_view      version,
                     const kemt::Datetime &startLocalTime) override;

    void begin(int         instanceCookie,
               const char *functionName,
               int         functionType) override;

    // A writer of the open call's arguments; its release adds them to the
    // pending batch as one function data item.
    kyrma::ManagedPtr<tucp::ArgumentWriter> argumentWriter() override;

    // Closes the innermost call; the batch goes to the writer thread when
    // no call is open any more.
    void end() override;

    // Hands the pending batch to the writer thread (or, without one, back
    // to the pool), then takes back the nodes the writer thread is done
    // with.
    void flush();

    // Whether the writer thread runs.
    bool isRunning() const { return d_running; }

    // The call depth: begins less ends so far.
    int depth() const { return d_depth; }

  private:
    struct Message;
    struct Chunk;
    struct ArgumentsHolder;
    struct SpareHolder;

    // A node of `kind` at the tail of the pending batch.
    Message *append(int kind);

    // A free node, from the free list or a chunk.
    Message *takeNode();

    // Frees the item or list a node of a batch that is not written holds.
    void discardPayloads(Message *head);

    // The deleter of an argument writer's holder.
    static void releaseArguments(void *, void *holder);

    // The writer thread's loop, until the stop node.
    void writerThread();

    // Writes `item` unless a write has failed; logs the first failure.
    void write(const nyqt::ArchiveItem &item);

    kyrma::Allocator                      *d_allocator_p;
    kemma::ConcurrentMultipoolAllocator    d_shared;   // both threads
    kyrma::ManagedPtr<tucp::ArchiveWriter> d_writer;
    kyrmt::ThreadUtil::Handle              d_thread;
    bool                                   d_running;
    bool                                   d_writeFailed;   // writer thread
    int                                    d_depth;

    // The recording thread's own: pending batch, free list, chunks, spare
    // argument writer blocks.
    Message     *d_pendingHead_p;
    Message     *d_pendingTail_p;
    Message     *d_free_p;
    Message     *d_chunkNext_p;
    Message     *d_chunkEnd_p;
    Chunk       *d_chunks_p;
    int          d_nextChunkSize;
    SpareHolder *d_spareHolders_p;

    // The nodes and argument writer blocks the writer thread is done with;
    // the flag tells the recording thread, without the lock, whether there
    // are any.
    std::mutex        d_handBackMutex;
    Message          *d_handBackHead_p;
    Message          *d_handBackTail_p;
    SpareHolder      *d_handBackHoldersHead_p;
    SpareHolder      *d_handBackHoldersTail_p;
    std::atomic<bool> d_handedBack;

    kezc_Queue d_queue;   // batch heads, to the writer thread
};

}  // namespace tuca

#endif
