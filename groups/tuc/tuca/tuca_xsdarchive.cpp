#include <tuca_xsdarchive.h>

#include <tuca_xsdargumentwriter.h>

#include <tucp_archivewriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_archiveitemutil.h>
#include <nyqt_namedargument.h>

#include <kivl_log.h>

#include <kemma_bufferedsequentialallocator.h>
#include <kemma_multipoolallocator.h>

#include <kemt_datetimetz.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_highresolutiontimer.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <new>
#include <string_view>
#include <unordered_map>

namespace tuca {
namespace {

KIVL_LOG_SET_CATEGORY("TUCA.XSDARCHIVE");

typedef XsdArgumentWriter::Arguments Arguments;

enum Kind {
    e_STOP      = 0,
    e_ITEM      = 1,
    e_BEGIN     = 2,
    e_ARGUMENTS = 3,
    e_END       = 4
};

// Chunks of nodes grow from 16 to 1024 nodes, doubling.
const int k_FIRST_CHUNK_SIZE = 16;
const int k_LAST_CHUNK_SIZE  = 1024;

// The function table's key: the caller's name text (not copied) and the
// function type.
struct FunctionKey {
    std::string_view name;
    int              type;

    friend bool operator==(const FunctionKey &, const FunctionKey &) = default;
};

struct FunctionKeyHash {
    std::size_t operator()(const FunctionKey &key) const
    {
        return std::hash<std::string_view>()(key.name)
             ^ (std::size_t(unsigned(key.type)) * 0x9E3779B97F4A7C15ULL);
    }
};

typedef std::pmr::unordered_map<FunctionKey, int, FunctionKeyHash>
    FunctionTable;

template <class TYPE>
void destroy(TYPE *object, kyrma::Allocator *allocator)
{
    object->~TYPE();
    allocator->deallocate(object);
}

}  // namespace

struct XsdArchive::Message {
    Message *next;
    int      kind;
    int      instanceCookie;   // e_BEGIN
    union {
        nyqt::ArchiveItem *item;        // e_ITEM
        const char        *name;        // e_BEGIN
        ArgumentsHolder   *arguments;   // e_ARGUMENTS
    };
    int          type;    // e_BEGIN
    std::int64_t ticks;   // e_BEGIN, e_END
};

struct XsdArchive::Chunk {
    Chunk *next;
    // the nodes follow
};

// The block of an argument writer whose arguments are written, kept for a
// later call: the writer thread hands it back with its batch, so that a
// call takes no block from the shared pools.
struct XsdArchive::SpareHolder {
    SpareHolder *next;
};

// One small block per argument writer, from the shared pools.  The
// recording thread only logs the scalar writes into the block itself (a
// header per write, then copies of its name and text); the writer thread
// replays them into an argument writer over a list of its own, so that the
// list's values, which cost the most to make, are made there, from its own
// pools.  A call's block is all the memory its arguments take while it
// waits for the writer thread, so it stays a few cache lines.
//
// The first write of any other kind (an object, an array, a date, a datum),
// or one that no longer fits in the block, makes a second block, `Direct`,
// with the list, an argument writer over it and an arena for what the list
// holds (members, values, texts); the log is replayed into that writer on
// the spot and every later write goes straight to it.  Either way the list
// receives the same writes in the same order.
struct XsdArchive::ArgumentsHolder {
    // The room for the log, chosen so that the block is one of 256 bytes.
    static constexpr std::size_t k_LOG_SIZE = 216;

    // The capacity of a new list.
    static constexpr std::size_t k_INITIAL_CAPACITY = 4;

    // The header of one logged scalar write, 8-aligned in the log; the
    // name's bytes and a NUL (when it has a name), then the text's bytes
    // follow, each padded to 8 bytes.
    struct LoggedWrite {
        enum Op : unsigned char { e_BOOL, e_INT, e_INT64, e_DOUBLE, e_STRING };

        Op            op;
        bool          hasName;
        std::uint32_t nameLength;
        std::uint64_t bits;   // of a number; a text's length
    };

    // The list written straight to, with the arena of what it holds.
    struct Direct {
        // The arena's own room: most such calls hold a few short values.
        static constexpr std::size_t k_ARENA_SIZE = 384;

        kemma::BufferedSequentialAllocator arena;
        Arguments                          arguments;
        union {
            XsdArgumentWriter writer;   // ended when the caller releases it
        };
        alignas(void *) char buffer[k_ARENA_SIZE];   // blocks are 8-aligned

        explicit Direct(kyrma::Allocator *pools)
        : arena(buffer, sizeof buffer, pools)
        , arguments(&arena)
        {
            arguments.reserve(k_INITIAL_CAPACITY);
            ::new (&writer) XsdArgumentWriter(&arguments, &arena);
        }
        ~Direct() {}   // not used: see `ArgumentsHolder::free`
    };

    // The writer the caller holds: logs, or forwards once `direct_p` is set.
    class LoggingWriter final : public tucp::ArgumentWriter {
      public:
        explicit LoggingWriter(ArgumentsHolder *holder) : d_holder_p(holder) {}

        ~LoggingWriter() override
        {
            if (d_holder_p->direct_p) {
                d_holder_p->direct_p->writer.~XsdArgumentWriter();
            }
        }

        kyrma::ManagedPtr<tucp::ArgumentWriter> beginObject(const char *name) override
        {
            return direct().beginObject(name);
        }
        kyrma::ManagedPtr<tucp::ArgumentWriter> beginArray(const char *name) override
        {
            return direct().beginArray(name);
        }
        tucp::ArgumentWriter &writeBool(const char *name, bool value) override
        {
            return log(LoggedWrite::e_BOOL, name, value ? 1 : 0, {});
        }
        tucp::ArgumentWriter &writeInt(const char *name, int value) override
        {
            return log(LoggedWrite::e_INT, name, std::uint64_t(std::int64_t(value)), {});
        }
        tucp::ArgumentWriter &writeInt64(const char *name, std::int64_t value) override
        {
            return log(LoggedWrite::e_INT64, name, std::uint64_t(value), {});
        }
        tucp::ArgumentWriter &writeDouble(const char *name, double value) override
        {
            return log(LoggedWrite::e_DOUBLE, name, std::bit_cast<std::uint64_t>(value), {});
        }
        tucp::ArgumentWriter &writeString(const char *name, std::string_view value) override
        {
            return log(LoggedWrite::e_STRING, name, 0, value);
        }
        tucp::ArgumentWriter &writeDate(const char *name, const kemt::Date &value) override
        {
            direct().writeDate(name, value);
            return *this;
        }
        tucp::ArgumentWriter &writeTime(const char *name, const kemt::Time &value) override
        {
            direct().writeTime(name, value);
            return *this;
        }
        tucp::ArgumentWriter &writeDatetime(const char           *name,
                                            const kemt::Datetime &value) override
        {
            direct().writeDatetime(name, value);
            return *this;
        }
        tucp::ArgumentWriter &writeDatetimeInterval(
                               const char                   *name,
                               const kemt::DatetimeInterval &value) override
        {
            direct().writeDatetimeInterval(name, value);
            return *this;
        }
        tucp::ArgumentWriter &writeDatum(const char *name, const kemd::Datum &value) override
        {
            direct().writeDatum(name, value);
            return *this;
        }

      private:
        tucp::ArgumentWriter &
        log(LoggedWrite::Op op, const char *name, std::uint64_t bits, std::string_view text)
        {
            if (!d_holder_p->direct_p && !d_holder_p->append(op, name, bits, text)) {
                direct();
            }
            if (d_holder_p->direct_p) {
                replay(&d_holder_p->direct_p->writer, op, name, bits, text);
            }
            return *this;
        }

        // The argument writer, made (and the log replayed into it) first.
        XsdArgumentWriter &direct()
        {
            if (!d_holder_p->direct_p) {
                d_holder_p->startDirect();
            }
            return d_holder_p->direct_p->writer;
        }

        ArgumentsHolder *d_holder_p;
    };

    XsdArchive   *archive;
    Direct       *direct_p;   // null while the writes are logged
    LoggingWriter logger;     // ended when the caller releases it
    std::uint32_t used;       // bytes of the log
    alignas(8) char logBytes[k_LOG_SIZE];

    explicit ArgumentsHolder(XsdArchive *a)
    : archive(a)
    , direct_p(nullptr)
    , logger(this)
    , used(0)
    {
    }
    ~ArgumentsHolder() {}   // not used: see `free`

    static constexpr std::size_t padded(std::size_t size) { return (size + 7) & ~std::size_t(7); }

    // Logs one scalar write; false, with nothing logged, when it does not
    // fit in what is left of the log.
    bool append(LoggedWrite::Op op, const char *name, std::uint64_t bits, std::string_view text)
    {
        const std::size_t nameLength = name ? std::strlen(name) : 0;
        const std::size_t room       = k_LOG_SIZE - used;
        if (nameLength >= room || text.size() >= room) {
            return false;
        }
        const std::size_t nameBytes = name ? padded(nameLength + 1) : 0;
        const std::size_t size      = sizeof(LoggedWrite) + nameBytes + padded(text.size());
        if (size > room) {
            return false;
        }
        char *at = logBytes + used;
        ::new (at) LoggedWrite{op, name != nullptr, std::uint32_t(nameLength),
                               op == LoggedWrite::e_STRING ? text.size() : bits};
        if (name) {
            std::memcpy(at + sizeof(LoggedWrite), name, nameLength + 1);
        }
        if (!text.empty()) {
            std::memcpy(at + sizeof(LoggedWrite) + nameBytes, text.data(), text.size());
        }
        used += std::uint32_t(size);
        return true;
    }

    static void replay(XsdArgumentWriter *writer,
                       LoggedWrite::Op    op,
                       const char        *name,
                       std::uint64_t      bits,
                       std::string_view   text)
    {
        switch (op) {
          case LoggedWrite::e_BOOL:
            writer->writeBool(name, bits != 0);
            break;
          case LoggedWrite::e_INT:
            writer->writeInt(name, int(std::int64_t(bits)));
            break;
          case LoggedWrite::e_INT64:
            writer->writeInt64(name, std::int64_t(bits));
            break;
          case LoggedWrite::e_DOUBLE:
            writer->writeDouble(name, std::bit_cast<double>(bits));
            break;
          case LoggedWrite::e_STRING:
            writer->writeString(name, text);
            break;
        }
    }

    // Replays the logged writes, in order, into `writer`.
    void replayLog(XsdArgumentWriter *writer) const
    {
        for (std::size_t at = 0; at < used;) {
            const LoggedWrite *write = std::launder(
                reinterpret_cast<const LoggedWrite *>(logBytes + at));
            const char       *name      = write->hasName ? logBytes + at + sizeof(LoggedWrite)
                                                         : nullptr;
            const std::size_t nameBytes = write->hasName ? padded(write->nameLength + 1) : 0;
            std::string_view  text;
            if (write->op == LoggedWrite::e_STRING && write->bits != 0) {
                text = std::string_view(logBytes + at + sizeof(LoggedWrite) + nameBytes,
                                        std::size_t(write->bits));
            }
            replay(writer, write->op, name, write->bits, text);
            at += sizeof(LoggedWrite) + nameBytes + padded(text.size());
        }
    }

    // Makes the list and the argument writer over it and replays the log
    // into it.
    void startDirect()
    {
        static_assert(alignof(Direct) <= 8, "the pools' blocks are 8-aligned");
        void *block = archive->d_shared.allocate(sizeof(Direct));
        try {
            direct_p = ::new (block) Direct(&archive->d_shared);
        }
        catch (...) {
            archive->d_shared.deallocate(block);
            throw;
        }
        replayLog(&direct_p->writer);
    }

    // The list with every write in it, on the writer thread once the caller
    // has released the writer: the direct list when the writes went
    // straight to it, else `*replayed` (emptied first) with the logged
    // writes replayed into it, its memory from `allocator`.
    const Arguments &writtenArguments(Arguments *replayed, kyrma::Allocator *allocator) const
    {
        if (direct_p) {
            return direct_p->arguments;
        }
        replayed->clear();
        XsdArgumentWriter replaying(replayed, allocator);
        replayLog(&replaying);
        return *replayed;
    }

    // Ends `holder`, whose writer is gone, freeing its direct list to
    // `pools`, and returns its block as a spare.  Everything the direct list
    // holds lives in its arena, so the arena's release frees it all at
    // once, without the list's element by element destruction.
    static SpareHolder *retire(ArgumentsHolder *holder, kyrma::Allocator *pools)
    {
        if (Direct *direct = holder->direct_p) {
            direct->arena.~BufferedSequentialAllocator();
            pools->deallocate(direct);
        }
        static_assert(sizeof(SpareHolder) <= sizeof(ArgumentsHolder));
        return ::new (static_cast<void *>(holder)) SpareHolder{nullptr};
    }

    // Frees `holder`, whose writer is gone, and its block to `pools`.
    static void free(ArgumentsHolder *holder, kyrma::Allocator *pools)
    {
        pools->deallocate(retire(holder, pools));
    }
};

XsdArchive::XsdArchive(kyrma::ManagedPtr<tucp::ArchiveWriter> writer,
                       kyrma::Allocator                      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_shared(d_allocator_p)
, d_writer(std::move(writer))
, d_running(false)
, d_writeFailed(false)
, d_depth(0)
, d_pendingHead_p(nullptr)
, d_pendingTail_p(nullptr)
, d_free_p(nullptr)
, d_chunkNext_p(nullptr)
, d_chunkEnd_p(nullptr)
, d_chunks_p(nullptr)
, d_nextChunkSize(k_FIRST_CHUNK_SIZE)
, d_spareHolders_p(nullptr)
, d_handBackHead_p(nullptr)
, d_handBackTail_p(nullptr)
, d_handBackHoldersHead_p(nullptr)
, d_handBackHoldersTail_p(nullptr)
, d_handedBack(false)
, d_queue(&d_shared)
{
    if (!d_writer) {
        return;   // nothing to write to: reports are taken and dropped
    }
    const int rc =
        kyrmt::ThreadUtil::create(&d_thread, [this] { writerThread(); });
    if (rc != 0) {
        KIVL_LOGF_ERROR("the trace archive's writer thread did not start "
                        "(%d): nothing of this recording is written",
                        rc);
        d_writer.reset();
        return;
    }
    d_running = true;
}

XsdArchive::~XsdArchive()
{
    if (d_running) {
        append(e_STOP);
        flush();
        kyrmt::ThreadUtil::join(&d_thread);
        d_running = false;
        d_writer.reset();
    }
    flush();
    while (SpareHolder *spare = d_spareHolders_p) {
        d_spareHolders_p = spare->next;
        d_shared.deallocate(spare);
    }
    while (d_chunks_p) {
        Chunk *next = d_chunks_p->next;
        d_allocator_p->deallocate(d_chunks_p);
        d_chunks_p = next;
    }
}

XsdArchive::Message *XsdArchive::takeNode()
{
    if (Message *node = d_free_p) {
        d_free_p = node->next;
        return node;
    }
    if (d_chunkNext_p == d_chunkEnd_p) {
        const std::size_t size =
               sizeof(Message) + std::size_t(d_nextChunkSize) * sizeof(Message);
        void *block = d_allocator_p->allocate(size);
        if (!block) {
            throw std::bad_alloc();
        }
        Chunk *chunk   = static_cast<Chunk *>(block);
        chunk->next    = d_chunks_p;
        d_chunks_p     = chunk;
        // The nodes start one node past the chunk header, which keeps them
        // aligned as nodes.
        d_chunkNext_p  = reinterpret_cast<Message *>(block) + 1;
        d_chunkEnd_p   = d_chunkNext_p + d_nextChunkSize;
        if (d_nextChunkSize < k_LAST_CHUNK_SIZE) {
            d_nextChunkSize *= 2;
        }
    }
    return d_chunkNext_p++;
}

XsdArchive::Message *XsdArchive::append(int kind)
{
    Message *node = takeNode();
    node->next    = nullptr;
    node->kind    = kind;
    if (d_pendingTail_p) {
        d_pendingTail_p->next = node;
    }
    else {
        d_pendingHead_p = node;
    }
    d_pendingTail_p = node;
    return node;
}

void XsdArchive::writeHeader(std::string_view      version,
                             const kemt::Datetime &startLocalTime)
{
    static_assert(alignof(nyqt::ArchiveItem) <= 8, "the pools' blocks are 8-aligned");
    void *block = d_shared.allocate(sizeof(nyqt::ArchiveItem));
    nyqt::ArchiveItem *item = ::new (block) nyqt::ArchiveItem(&d_shared);
    try {
        nyqt::ArchiveItemUtil::makeHeader(
                                 item, version,
                                 kemt::DatetimeTz(startLocalTime, 0),
                                 kyrs::HighResolutionTimer::nanoseconds());
        append(e_ITEM)->item = item;
    }
    catch (...) {
        destroy(item, &d_shared);
        throw;
    }
}

void XsdArchive::begin(int         instanceCookie,
                       const char *functionName,
                       int         functionType)
{
    ++d_depth;
    const std::int64_t ticks = kyrs::HighResolutionTimer::rawTicks();
    Message           *node  = append(e_BEGIN);
    node->instanceCookie     = instanceCookie;
    node->name               = functionName;
    node->type               = functionType;
    node->ticks              = ticks;
}

kyrma::ManagedPtr<tucp::ArgumentWriter> XsdArchive::argumentWriter()
{
    static_assert(alignof(ArgumentsHolder) <= 8, "the pools' blocks are 8-aligned");
    static_assert(sizeof(ArgumentsHolder) <= 256, "a call's arguments are one small block");
    void *block = d_spareHolders_p;
    if (block) {
        d_spareHolders_p = d_spareHolders_p->next;
    }
    else {
        block = d_shared.allocate(sizeof(ArgumentsHolder));
    }
    try {
        ArgumentsHolder *holder = ::new (block) ArgumentsHolder(this);
        return kyrma::ManagedPtr<tucp::ArgumentWriter>(&holder->logger, holder,
                                                       &releaseArguments);
    }
    catch (...) {
        d_shared.deallocate(block);
        throw;
    }
}

void XsdArchive::releaseArguments(void *, void *object)
{
    ArgumentsHolder *holder  = static_cast<ArgumentsHolder *>(object);
    XsdArchive      *archive = holder->archive;
    holder->logger.~LoggingWriter();
    if (!archive->d_running) {
        ArgumentsHolder::free(holder, &archive->d_shared);
        return;
    }
    try {
        archive->append(e_ARGUMENTS)->arguments = holder;
    }
    catch (...) {
        // A deleter must not throw: the arguments of this call are lost.
        ArgumentsHolder::free(holder, &archive->d_shared);
    }
}

void XsdArchive::end()
{
    const std::int64_t ticks = kyrs::HighResolutionTimer::rawTicks();
    append(e_END)->ticks     = ticks;
    if (--d_depth == 0) {
        flush();
    }
}

void XsdArchive::discardPayloads(Message *head)
{
    for (Message *node = head; node; node = node->next) {
        if (node->kind == e_ITEM) {
            destroy(node->item, &d_shared);
        }
        else if (node->kind == e_ARGUMENTS) {
            ArgumentsHolder::free(node->arguments, &d_shared);
        }
    }
}

void XsdArchive::flush()
{
    if (d_pendingHead_p) {
        if (d_running) {
            d_queue.pushBack(d_pendingHead_p);
        }
        else {
            discardPayloads(d_pendingHead_p);
            std::lock_guard<std::mutex> guard(d_handBackMutex);
            if (d_handBackTail_p) {
                d_handBackTail_p->next = d_pendingHead_p;
            }
            else {
                d_handBackHead_p = d_pendingHead_p;
            }
            d_handBackTail_p = d_pendingTail_p;
            d_handedBack.store(true, std::memory_order_relaxed);
        }
        d_pendingHead_p = d_pendingTail_p = nullptr;
    }
    if (!d_handedBack.load(std::memory_order_relaxed)) {
        return;   // set under the lock, so a stale false only delays reuse
    }
    Message     *head, *tail;
    SpareHolder *spares, *lastSpare;
    {
        std::lock_guard<std::mutex> guard(d_handBackMutex);
        head             = d_handBackHead_p;
        tail             = d_handBackTail_p;
        spares           = d_handBackHoldersHead_p;
        lastSpare        = d_handBackHoldersTail_p;
        d_handBackHead_p = d_handBackTail_p = nullptr;
        d_handBackHoldersHead_p = d_handBackHoldersTail_p = nullptr;
        d_handedBack.store(false, std::memory_order_relaxed);
    }
    if (head) {
        tail->next = d_free_p;
        d_free_p   = head;
    }
    if (spares) {
        lastSpare->next  = d_spareHolders_p;
        d_spareHolders_p = spares;
    }
}

void XsdArchive::write(const nyqt::ArchiveItem &item)
{
    if (d_writeFailed) {
        return;
    }
    if (0 != d_writer->write(item)) {
        d_writeFailed = true;
        KIVL_LOGF_ERROR("writing the trace archive failed: the archive ends "
                        "before this item and nothing more is written");
    }
}

void XsdArchive::writerThread()
{
    // What the writer thread makes for itself comes from pools of its own,
    // so that it does not compete with the recording thread for the shared
    // ones.
    kemma::MultipoolAllocator scratch(&d_shared);
    FunctionTable             functions(&scratch);
    int                       nextFunctionCookie = 1;
    ArgumentNameRegistry      registry(&scratch);
    nyqt::ArchiveItem         item(&scratch);
    nyqt::ArchiveItem         data(&scratch);   // kept: its memory is reused
    Arguments                 replayed(&scratch);   // the same
    bool                 stop = false;

    while (!stop) {
        Message     *head      = static_cast<Message *>(d_queue.popFront());
        Message     *tail      = head;
        SpareHolder *spares    = nullptr;
        SpareHolder *lastSpare = nullptr;
        for (Message *node = head; node; node = node->next) {
            tail = node;
            switch (node->kind) {
              case e_STOP:
                stop = true;
                break;
              case e_ITEM:
                write(*node->item);
                destroy(node->item, &d_shared);
                break;
              case e_BEGIN: {
                const FunctionKey key{node->name, node->type};
                auto found = functions.find(key);
                if (found == functions.end()) {
                    found = functions.emplace(key, nextFunctionCookie++).first;
                    nyqt::ArchiveItemUtil::makeFunctionRegistration(
                                  &item, found->second, node->name, node->type);
                    write(item);
                }
                nyqt::ArchiveItemUtil::makeFunctionCall(
                    &item, node->instanceCookie, found->second,
                    kyrs::HighResolutionTimer::ticksToNanoseconds(node->ticks));
                write(item);
              } break;
              case e_ARGUMENTS: {
                const int known = registry.numNames();
                nyqt::ArchiveItemUtil::makeFunctionData(
                    &data, &registry,
                    node->arguments->writtenArguments(&replayed, &scratch));
                nyqt::ArchiveItem registration(&scratch);
                for (int cookie = known; cookie < registry.numNames(); ++cookie) {
                    nyqt::ArchiveItemUtil::makeArgumentRegistration(
                                     &registration, cookie, registry.name(cookie));
                    write(registration);
                }
                write(data);
                SpareHolder *spare = ArgumentsHolder::retire(node->arguments, &d_shared);
                spare->next        = spares;
                spares             = spare;
                if (!lastSpare) {
                    lastSpare = spare;
                }
              } break;
              case e_END:
                nyqt::ArchiveItemUtil::makeFunctionReturn(
                    &item,
                    kyrs::HighResolutionTimer::ticksToNanoseconds(node->ticks));
                write(item);
                break;
              default:
                break;
            }
            item.reset();
        }
        std::lock_guard<std::mutex> guard(d_handBackMutex);
        if (d_handBackTail_p) {
            d_handBackTail_p->next = head;
        }
        else {
            d_handBackHead_p = head;
        }
        d_handBackTail_p = tail;
        if (spares) {
            if (d_handBackHoldersTail_p) {
                d_handBackHoldersTail_p->next = spares;
            }
            else {
                d_handBackHoldersHead_p = spares;
            }
            d_handBackHoldersTail_p = lastSpare;
        }
        d_handedBack.store(true, std::memory_order_relaxed);
    }
}

}  // namespace tuca
