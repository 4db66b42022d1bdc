#include <kuwb_blob.h>

#include <kuwb_blobbufferfactory.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <new>

namespace kuwb {

// The released-slot count shares the list's last word (see the member).
static_assert(sizeof(Blob) == 64, "a blob grew past the 64 bytes it is laid out around");

namespace {

// The factory of blobs made without one: asking it for a buffer is a
// contract violation, reported in every build (a silent failure would leave
// the caller writing past the blob's capacity).
class InvalidBlobBufferFactory : public BlobBufferFactory {
  public:
    void allocate(BlobBuffer *buffer) override
    {
        KYRS_ASSERT_OPT(!"Invalid Blob Buffer Factory Used!");
        buffer->reset();
    }
};

// A new buffer of `factory` made in a new last slot of `buffers` (not in a
// temporary moved into the list by a call); the slot goes again when the
// factory throws.
[[gnu::always_inline]] inline BlobBuffer &allocateLast(BlobBufferList *buffers,
                                                       BlobBufferFactory            *factory)
{
    BlobBuffer &buffer = buffers->emplace_back();
    try {
        factory->allocate(&buffer);
    }
    catch (...) {
        buffers->pop_back();
        throw;
    }
    return buffer;
}

BlobBufferFactory *invalidFactory()
{
    static InvalidBlobBufferFactory s_factory;
    return &s_factory;
}

BlobBufferFactory *factoryOrInvalid(BlobBufferFactory *factory)
{
    return factory ? factory : invalidFactory();
}

// Whether `a` and `b` hold shares of the same bytes (one control block).
inline bool sharesBytes(const BlobBuffer &a, const BlobBuffer &b)
{
    return !a.buffer().owner_before(b.buffer())
           && !b.buffer().owner_before(a.buffer());
}

// Makes `*slots` hold the `count` buffers at `front`, moved, and then,
// when `cut` > 0, a share of the first `cut` bytes of the buffer after
// them.  The buffers the list held go the last first, as `releaseAll` lets
// them go, each as its slot is taken (or dropped past the new end): one
// pass over the list, not an emptying and a filling.  Out of line: the
// usual cut of like messages (`moveFrontBuffers`) replaces the slots in
// place without it.
[[gnu::noinline]] void takeFront(BlobBufferList *slots,
               BlobBuffer                   *front,
               int                           count,
               int                           cut)
{
    const std::size_t wanted = std::size_t(count) + (cut > 0 ? 1 : 0);
    while (slots->size() > wanted) {
        slots->pop_back();
    }
    const std::size_t kept = slots->size();
    const auto        cutShare = [&] {
        return BlobBuffer(
            std::shared_ptr<char>(front[count].buffer(), front[count].data()),
            cut);
    };
    // The slots the list lacks are added (letting nothing go) ...
    slots->reserve(wanted);
    for (std::size_t i = kept; i < std::size_t(count); ++i) {
        slots->emplace_back(std::move(front[i]));
    }
    if (cut > 0 && kept < wanted) {
        slots->push_back(cutShare());
    }
    // ... then the kept ones are taken from the last down.
    BlobBuffer *const to = slots->data();
    std::size_t       i  = std::min(kept, std::size_t(count));
    if (cut > 0 && kept == wanted) {
        to[count] = cutShare();
    }
    while (i > 0) {
        --i;
        to[i] = std::move(front[i]);
    }
}

// Frees the memory of `*slots`, whose every slot is a released one, and
// leaves it an empty list of the same allocator, without a pass over the
// slots: a released slot was moved out of or reset, so it holds no share
// and its destructor would only find that out.  A reader that cut a long
// stream into messages keeps one such slot per buffer it consumed, and
// sweeping them cost about an eighth of what cutting the messages did.
// Out of line: only a list with released slots comes here.
[[gnu::noinline]] void freeReleasedSlots(BlobBufferList *slots)
{
    for (const BlobBuffer &slot : *slots) {
        KYRS_ASSERT(slot.buffer().use_count() == 0);
        (void)slot;
    }
    slots->dropEmptySlots();
}

}  // close unnamed namespace

Blob::Blob(kyrma::Allocator *basicAllocator)
: Blob(static_cast<BlobBufferFactory *>(nullptr), basicAllocator)
{
}

Blob::Blob(BlobBufferFactory *factory, kyrma::Allocator *basicAllocator)
: d_buffers(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_start(0)
, d_totalSize(0)
, d_dataLength(0)
, d_dataIndex(0)
, d_preDataIndexLength(0)
, d_factory_p(factoryOrInvalid(factory))
{
}

Blob::Blob(const Blob        &original,
           BlobBufferFactory *factory,
           kyrma::Allocator  *basicAllocator)
: d_buffers(original.d_buffers.begin() + original.d_start,
            original.d_buffers.end(),
            kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_start(0)
, d_totalSize(original.d_totalSize)
, d_dataLength(original.d_dataLength)
, d_dataIndex(original.d_dataIndex)
, d_preDataIndexLength(original.d_preDataIndexLength)
, d_factory_p(factoryOrInvalid(factory))
{
}

Blob::Blob(const Blob &original, kyrma::Allocator *basicAllocator)
: Blob(original, nullptr, basicAllocator)
{
}

Blob::Blob(Blob &&original) noexcept
: Blob(static_cast<BlobBufferFactory *>(nullptr))
{
    *this = std::move(original);
}

Blob::~Blob()
{
    // The live buffers go the last first, as `releaseAll` lets them go;
    // the released slots before them hold nothing and go with the list's
    // memory, unvisited (a stream read to its end keeps all of its slots).
    d_buffers.popBackTo(std::size_t(d_start));
    if (d_start > 0) {
        freeReleasedSlots(&d_buffers);
    }
}

Blob &Blob::assignShares(const Blob &rhs)
{
    if (this != &rhs) {
        try {
            d_buffers.assign(rhs.d_buffers.begin() + rhs.d_start, rhs.d_buffers.end());
        }
        catch (...) {
            // The list let go of its slots first: the counters follow.
            removeAll();
            throw;
        }
        takeCounters(rhs);
    }
    return *this;
}

Blob &Blob::operator=(Blob &&rhs)
{
    if (this != &rhs) {
        d_buffers.clear();
        if (rhs.d_start == 0 && *d_buffers.resource() == *rhs.d_buffers.resource()) {
            d_buffers.swap(rhs.d_buffers);
        }
        else {
            try {
                d_buffers.assignMoved(rhs.d_buffers.begin() + rhs.d_start,
                                      rhs.d_buffers.end());
            }
            catch (...) {
                removeAll();
                throw;
            }
        }
        d_start              = 0;
        d_totalSize          = rhs.d_totalSize;
        d_dataLength         = rhs.d_dataLength;
        d_dataIndex          = rhs.d_dataIndex;
        d_preDataIndexLength = rhs.d_preDataIndexLength;
        rhs.d_buffers.clear();
        rhs.d_start              = 0;
        rhs.d_totalSize          = 0;
        rhs.d_dataLength         = 0;
        rhs.d_dataIndex          = 0;
        rhs.d_preDataIndexLength = 0;
    }
    return *this;
}

kyrma::Allocator *Blob::allocator() const
{
    return static_cast<kyrma::Allocator *>(d_buffers.resource());
}

void Blob::clearData()
{
    d_dataLength = 0;
    d_dataIndex = 0;
    d_preDataIndexLength = 0;
}

void Blob::takeFirstBuffer(int length)
{
    const int size = allocateLast(&d_buffers, d_factory_p).size();
    if (size <= 0) {
        d_buffers.pop_back();
        return;
    }
    d_totalSize = size;
    if (length <= size) {
        d_dataLength         = length;
        d_dataIndex          = 0;
        d_preDataIndexLength = 0;
        return;
    }
    // Longer than one buffer: grown from this one as any blob with
    // buffers grows.
    setLengthOutOfLine(length);
}

char *Blob::takeFreshBufferAsData(int n)
{
    if (numBuffers() != 1 || n <= 0) {
        return nullptr;
    }
    // The old share goes before the factory is asked, as `removeAll` let it
    // go first: a pool then hands out the buffer just freed.  Its slot
    // stays for the new one.
    if (d_start == 0) {
        d_buffers.front().reset();
    }
    else {
        releaseAll(&d_buffers);
        d_buffers.emplace_back();
    }
    d_start              = 0;
    d_totalSize          = 0;
    d_dataLength         = 0;
    d_dataIndex          = 0;
    d_preDataIndexLength = 0;
    BlobBuffer &only = d_buffers.back();
    try {
        d_factory_p->allocate(&only);
    }
    catch (...) {
        d_buffers.pop_back();
        throw;
    }
    const int size = only.size();
    if (n <= size) {
        d_totalSize  = n;
        d_dataLength = n;
        only.keepRoomAfter(n);
        return only.data();
    }
    if (size <= 0) {
        d_buffers.pop_back();
        return nullptr;
    }
    // Too short for the data: grown and emptied again as the separate
    // steps leave it, the buffers kept as capacity.
    d_totalSize = size;
    setLengthOutOfLine(n);
    setLength(0);
    return nullptr;
}

void Blob::setLengthOutOfLine(int length)
{
    KYRS_ASSERT(0 <= length);
    if (length < 0) {
        return;
    }
    if (numBuffers() > 0 && d_preDataIndexLength < length
        && length <= d_preDataIndexLength + bufferSize(d_dataIndex)) {
        d_dataLength = length;
        return;
    }
    if (length == 0) {
        clearData();
        return;
    }
    while (d_totalSize < length) {
        makeRoomToGrow(1);
        const int size = allocateLast(&d_buffers, d_factory_p).size();
        if (size <= 0 || size > INT_MAX - d_totalSize) {
            // A failing factory (already reported), or sizes that count in
            // ints: the blob cannot grow further.
            d_buffers.pop_back();
            return;
        }
        d_totalSize += size;
    }
    // Walk from the data index to the buffer holding the last byte.
    int index = d_dataIndex;
    int pre = d_preDataIndexLength;
    while (length > pre + bufferSize(index)) {
        pre += bufferSize(index);
        ++index;
    }
    while (length <= pre) {
        --index;
        pre -= bufferSize(index);
    }
    d_dataIndex = index;
    d_preDataIndexLength = pre;
    d_dataLength = length;
}

void Blob::appendBuffer(BlobBuffer buffer)
{
    const int size = buffer.size();
    makeRoomToGrow(1);
    d_buffers.push_back(std::move(buffer));
    d_totalSize += size;
}

void Blob::assignDataBufferOutOfLine(BlobBuffer buffer)
{
    removeAll();
    appendDataBuffer(std::move(buffer));
}

void Blob::appendDataBufferOutOfLine(BlobBuffer buffer)
{
    const int size = buffer.size();
    makeRoomToGrow(1);
    if (size == 0) {
        const int index = d_dataLength > 0 ? d_dataIndex + 1 : 0;
        d_buffers.insert(slot(index), std::move(buffer));
        if (d_dataLength == 0) {
            d_dataIndex = 0;  // the data stays empty
        }
        return;
    }
    if (d_dataLength == d_totalSize) {
        d_buffers.push_back(std::move(buffer));
        d_dataIndex = numBuffers() - 1;
        d_preDataIndexLength = d_dataLength;
    }
    else if (d_dataLength == 0) {
        d_buffers.insert(slot(0), std::move(buffer));
        d_dataIndex = 0;
        d_preDataIndexLength = 0;
    }
    else {
        trimLastDataBuffer();
        d_buffers.insert(slot(d_dataIndex + 1), std::move(buffer));
        ++d_dataIndex;
        d_preDataIndexLength = d_dataLength;
    }
    d_totalSize += size;
    d_dataLength += size;
}

void Blob::insertBuffer(int index, BlobBuffer buffer)
{
    KYRS_ASSERT(0 <= index && index <= numBuffers());
    const int size = buffer.size();
    makeRoomToGrow(1);
    d_buffers.insert(slot(index), std::move(buffer));
    d_totalSize += size;
    if (d_dataLength > 0 && index <= d_dataIndex) {
        d_dataLength += size;
        d_preDataIndexLength += size;
        ++d_dataIndex;
    }
}

void Blob::removeBuffer(int index)
{
    KYRS_ASSERT(0 <= index && index < numBuffers());
    if (index == 0 && index < d_dataIndex) {
        dropFront(1);
        return;
    }
    const int size = bufferSize(index);
    d_totalSize -= size;
    if (index == d_dataIndex) {
        // The data now ends where this buffer began.
        d_dataLength = d_preDataIndexLength;
        if (d_dataLength == 0) {
            d_dataIndex = 0;
        }
        else {
            do {
                --d_dataIndex;
                d_preDataIndexLength -= bufferSize(d_dataIndex);
            } while (d_preDataIndexLength >= d_dataLength);
        }
    }
    else if (index < d_dataIndex) {
        d_dataLength -= size;
        d_preDataIndexLength -= size;
        --d_dataIndex;
    }
    d_buffers.erase(slot(index));
}

void Blob::removeBuffers(int index, int count)
{
    KYRS_ASSERT(0 <= index && 0 <= count && index + count <= numBuffers());
    if (count <= 0) {
        return;
    }
    if (d_dataLength == 0 || index + count > d_dataIndex) {
        // The removed range reaches the data's last buffer: its bookkeeping
        // walks back, which removeBuffer does one buffer at a time.
        for (int i = 0; i < count; ++i) {
            removeBuffer(index);
        }
        return;
    }
    if (index == 0) {
        dropFront(count);
        return;
    }
    int size = 0;
    for (int i = index; i < index + count; ++i) {
        size += bufferSize(i);
    }
    d_totalSize -= size;
    d_dataLength -= size;
    d_preDataIndexLength -= size;
    d_dataIndex -= count;
    d_buffers.erase(slot(index), slot(index + count));
}

void Blob::dropFront(int count)
{
    int size = 0;
    for (int i = 0; i < count; ++i) {
        size += bufferSize(i);
        d_buffers[d_start + i].reset();
    }
    d_totalSize -= size;
    d_dataLength -= size;
    d_preDataIndexLength -= size;
    d_dataIndex -= count;
    d_start += count;
}

void Blob::growList(std::size_t more)
{
    const std::size_t live = std::size_t(numBuffers()) + more;
    d_buffers.reserve(std::max(4 * live, d_buffers.size() + more));
}

void Blob::shiftOutReleasedSlots()
{
    // A list with no live buffer left is emptied without a shift.
    if (numBuffers() == 0) {
        d_buffers.clear();
    }
    else {
        d_buffers.erase(d_buffers.begin(), slot(0));
    }
    d_start = 0;
}

void Blob::moveFrontDataOutOfLine(Blob *destination, int length)
{
    // Every cut of data reaches here only for the empty range.
    KYRS_ASSERT(destination != this);
    KYRS_ASSERT(0 <= length && length <= d_dataLength);
    if (destination != this && length == 0) {
        destination->removeAll();
    }
}

void Blob::moveFrontOfFirstBuffer(Blob *destination, int length)
{
    // The usual cut of a small message off a stream: one share of the first
    // buffer, with none of the steps of moveFrontBuffers.
    BlobBuffer &rest  = *slot(0);
    char *const first = rest.data();
    BlobBufferList &taken = destination->d_buffers;
    if (taken.size() == 1 && destination->d_start == 0
        && sharesBytes(taken.front(), rest)) {
        // The previous message cut off the same buffer: its share is
        // narrowed to this one, without a count given up and taken.  Its
        // slot found once: the share's move may, as far as the compiler
        // knows, write the list.
        BlobBuffer &previous = taken.front();
        previous.buffer() = std::shared_ptr<char>(std::move(previous.buffer()), first);
        previous.setSize(length);
    }
    else {
        releaseAll(&taken);
        taken.emplace_back(std::shared_ptr<char>(rest.buffer(), first),
                           length);
    }
    rest.buffer() =
        std::shared_ptr<char>(std::move(rest.buffer()), first + length);
    rest.setSize(rest.size() - length);
    destination->d_start              = 0;
    destination->d_totalSize          = length;
    destination->d_dataLength         = length;
    destination->d_dataIndex          = 0;
    destination->d_preDataIndexLength = 0;
    d_totalSize -= length;
    d_dataLength -= length;
    if (d_dataLength == 0) {
        d_dataIndex          = 0;
        d_preDataIndexLength = 0;
    }
    else if (d_dataIndex > 0) {
        d_preDataIndexLength -= length;
    }
}

// Starts on a cache line: a reader cutting messages off a long chain runs
// its loops once per buffer, and how fast they go was seen to swing by a
// third with where unrelated code before it happened to end.
[[gnu::aligned(64)]] void Blob::moveFrontBuffers(Blob *destination, int length)
{
    // The buffers wholly inside the range: all of their bytes are data and
    // the range goes on past them (so the last one moved is not empty).
    // Walked by pointer: the list does not change until they are moved.
    // Only the bytes left to cover are counted: while some are left the
    // data goes on past the buffers counted (buffers 0 .. data index hold
    // all of it), so the walk stays within them without a bound of its
    // own, in half the steps a buffer.
    BlobBuffer *const front = &*slot(0);
    BlobBuffer       *end   = front;
    int cut = length;  // bytes taken from the buffer at `end` in the end
    while (cut > 0 && end->size() <= cut) {
        cut -= end->size();
        ++end;
    }
    BlobBufferList &taken = destination->d_buffers;
    BlobBuffer *const to    = taken.data();
    const int         count = int(end - front);
    // The list's length against the slots wanted, both in bytes: no count
    // of the list is worked out, and an empty list (no storage) is not
    // stepped from.
    const auto bytes = [](const BlobBuffer *at) {
        return reinterpret_cast<std::uintptr_t>(at);
    };
    if (cut > 0
        && bytes(std::to_address(taken.end())) - bytes(to)
               == bytes(end) + sizeof(BlobBuffer) - bytes(front)) {
        // The usual cut of a stream of like messages: the list already has
        // one slot per buffer taken, so each is replaced in place, the cut
        // first and then the others from the last down, as `takeFront`
        // lets them go.  The cut's share starts where the rest's does: a
        // copy of it, with no share made and dropped on the way; the
        // rest's is narrowed by moving its own share (the count stays).
        // Walked by pointer: few values live across the loop.
        BlobBuffer *into = to + count;
        into->buffer() = end->buffer();
        into->setSize(cut);
        end->buffer() =
            std::shared_ptr<char>(std::move(end->buffer()), end->data() + cut);
        end->setSize(end->size() - cut);
        for (BlobBuffer *from = end; from != front;) {
            *--into = std::move(*--from);
        }
        destination->d_preDataIndexLength = length - cut;
        destination->d_dataIndex          = count;
    }
    else {
        takeFront(&taken, front, count, cut);
        if (cut > 0) {
            end->buffer() = std::shared_ptr<char>(std::move(end->buffer()),
                                                  end->data() + cut);
            end->setSize(end->size() - cut);
        }
        // The data ends in the cut buffer, else in the last one moved.
        destination->d_dataIndex          = cut > 0 ? count : count - 1;
        destination->d_preDataIndexLength = length - taken.back().size();
    }
    destination->d_start      = 0;
    destination->d_totalSize  = length;
    destination->d_dataLength = length;

    const bool cutBeforeDataIndex = count < d_dataIndex;
    d_start += count;
    d_totalSize -= length;
    d_dataLength -= length;
    if (d_dataLength == 0) {
        clearData();
    }
    else {
        d_dataIndex -= count;
        d_preDataIndexLength -= cutBeforeDataIndex ? length : length - cut;
    }
}

void Blob::replaceBuffer(int index, BlobBuffer buffer)
{
    KYRS_ASSERT(0 <= index && index < numBuffers());
    if (d_dataLength == 0 || index >= d_dataIndex) {
        // The data index moves or the data end is recomputed: the general
        // path knows how.
        insertBuffer(index, std::move(buffer));
        removeBuffer(index + 1);
        return;
    }
    const int delta = buffer.size() - bufferSize(index);
    *slot(index) = std::move(buffer);
    d_totalSize += delta;
    d_dataLength += delta;
    d_preDataIndexLength += delta;
}

void Blob::keepUnsharedBuffers()
{
    auto kept  = d_buffers.begin();
    int  total = 0;
    for (auto it = slot(0); it != d_buffers.end(); ++it) {
        // This blob's own share alone: nobody else can add one.
        if (it->size() > 0 && BlobBuffer::isSoleHolder(it->buffer())) {
            total += it->size();
            if (kept != it) {
                *kept = std::move(*it);
            }
            ++kept;
        }
    }
    d_buffers.erase(kept, d_buffers.end());
    d_start = 0;
    d_totalSize = total;
    clearData();
}

void Blob::removeUnusedBuffers()
{
    if (d_dataLength == 0) {
        removeAll();
        return;
    }
    d_buffers.erase(slot(d_dataIndex + 1), d_buffers.end());
    d_totalSize = d_preDataIndexLength + bufferSize(d_dataIndex);
}

void Blob::trimLastDataBuffer()
{
    if (d_dataLength == 0) {
        return;
    }
    const int inBuffer = d_dataLength - d_preDataIndexLength;
    const int unused = bufferSize(d_dataIndex) - inBuffer;
    if (unused > 0) {
        slot(d_dataIndex)->setSize(inBuffer);
        d_totalSize -= unused;
    }
}

void Blob::moveBuffers(Blob *source)
{
    if (source == this) {
        return;
    }
    try {
        d_buffers.take(&source->d_buffers);
    }
    catch (...) {
        removeAll();
        throw;
    }
    d_start = source->d_start;
    d_totalSize = source->d_totalSize;
    d_dataLength = source->d_dataLength;
    d_dataIndex = source->d_dataIndex;
    d_preDataIndexLength = source->d_preDataIndexLength;
    source->d_buffers.clear();
    source->d_start = 0;
    source->d_totalSize = 0;
    source->clearData();
}

void Blob::dropMovedBuffers(Blob *source, int count, int movedTotal)
{
    source->d_buffers.erase(source->d_buffers.begin(), source->slot(count));
    source->d_start = 0;
    source->d_totalSize -= movedTotal;
    source->clearData();
}

void Blob::moveDataBuffers(Blob *source)
{
    if (source == this) {
        return;
    }
    if (source->d_dataLength == 0) {
        clearData();
        return;
    }
    const int count = source->numDataBuffers();
    const int movedTotal = source->d_preDataIndexLength
                         + source->bufferSize(source->d_dataIndex);
    d_buffers.clear();
    d_start = 0;
    try {
        d_buffers.resize(count);
    }
    catch (...) {
        removeAll();
        throw;
    }
    for (int i = 0; i < count; ++i) {
        d_buffers[i].swap(*source->slot(i));
    }
    d_dataIndex = source->d_dataIndex;
    d_dataLength = source->d_dataLength;
    d_preDataIndexLength = source->d_preDataIndexLength;
    d_totalSize = movedTotal;
    dropMovedBuffers(source, count, movedTotal);
}

void Blob::moveAndAppendDataBuffers(Blob *source)
{
    KYRS_ASSERT(source != this);
    if (source == this || source->d_dataLength == 0) {
        return;
    }
    const int count = source->numDataBuffers();
    const int movedTotal = source->d_preDataIndexLength
                         + source->bufferSize(source->d_dataIndex);
    const bool hadData = d_dataLength > 0;
    const int  at = hadData ? d_dataIndex + 1 : 0;
    trimLastDataBuffer();
    makeRoomToGrow(std::size_t(count));
    d_buffers.insertMoved(slot(at), source->slot(0), source->slot(count));

    d_dataIndex = hadData ? d_dataIndex + count : count - 1;
    d_preDataIndexLength = d_dataLength + source->d_preDataIndexLength;
    d_dataLength += source->d_dataLength;
    d_totalSize += movedTotal;
    dropMovedBuffers(source, count, movedTotal);
}

}  // namespace kuwb
