#ifndef INCLUDED_KUWB_BLOB
#define INCLUDED_KUWB_BLOB

// The system's byte container for data that moves through transports and
// codecs: a sequence of shared, reference-counted buffers of possibly
// different sizes, of which a prefix holds the data.  Buffers are shared
// between blobs instead of copied, so a message can be split, appended to
// another or queued without copying a byte.  When the blob must grow (see
// `setLength`) it takes new buffers from its kuwb::BlobBufferFactory.
//
// The data occupies buffers 0 .. data index, the last of them possibly only
// in part; the buffers after it are unused capacity.  The blob keeps four
// counters: total size (all buffers), data length, data index (0 without
// data) and pre-data-index length (the sizes of the buffers before the data
// index), so that with data: pre-data-index length < length() <=
// pre-data-index length + the data-index buffer's size.
//
// The first buffer's slot lies in the blob itself (see
// kuwb::BlobBufferList): a blob that never held more than one buffer takes
// no memory of its allocator, wherever it is made, moved or let go.
//
// Buffers taken from the front while the data stays are released at once
// but their slots are reclaimed only when the list would otherwise grow,
// so that a reader consuming a long chain from the front pays no shift of
// the remaining buffers per removal, and one that only consumes pays none.
//
// Sizes count in ints: growing never takes a buffer that would bring the
// total size past INT_MAX bytes (`setLength` then leaves the blob as it
// was).
//
// Requires: the factory outlives the blob.  A blob made without a factory
// can take buffers given to it, but growing by `setLength` is then a
// contract violation ("Invalid Blob Buffer Factory Used!").
//
// Thread safety: a blob is used by one thread at a time and may be handed
// between threads; its buffers may be shared with blobs on other threads,
// whose bytes must then not be written.
//
//   kuwb::PooledBlobBufferFactory factory(4096);
//   kuwb::Blob message(&factory);
//   message.setLength(5000);   // two buffers, data in both

#include <kuwb_blobbuffer.h>
#include <kuwb_blobbufferlist.h>

namespace kyrma { class Allocator; }

namespace kuwb {

class BlobBufferFactory;

class Blob {
  public:
    // An empty blob without a factory.
    explicit Blob(kyrma::Allocator *basicAllocator = nullptr);

    // An empty blob that grows with buffers from `factory` (none when null).
    explicit Blob(BlobBufferFactory *factory,
                  kyrma::Allocator  *basicAllocator = nullptr);

    // A blob sharing the buffers of `original`, with its counters, growing
    // with buffers from `factory` (none when null).
    Blob(const Blob        &original,
         BlobBufferFactory *factory,
         kyrma::Allocator  *basicAllocator = nullptr);

    // A blob sharing the buffers of `original`, with its counters, but with
    // no factory (not the original's).
    Blob(const Blob &original, kyrma::Allocator *basicAllocator = nullptr);

    // A blob taking the buffers of `original` and its counters, no share
    // counted again, with no factory (as a copy has none) and the default
    // allocator; `original` is left empty (its factory and allocator stay).
    // A list in the default allocator is taken whole.  Being noexcept, it
    // lets a growing container of blobs move their lists where it would
    // otherwise copy every one (a new list and a share per buffer);
    // running out of memory for the list of a blob of another allocator
    // then ends the program.
    Blob(Blob &&original) noexcept;

    // Lets go of every buffer, the last first.
    ~Blob();

    // Shares the buffers of `rhs` and takes its counters; keeps this blob's
    // factory and allocator.  Where the list finds no memory for the slots
    // it throws `std::bad_alloc`, this blob left empty.
    Blob &operator=(const Blob &rhs)
    {
        // In line, the usual copy: a one-buffer message into a blob just
        // emptied (a pooled record), one share taken.
        if (d_buffers.empty() && rhs.numBuffers() == 1) {
            d_buffers.push_back(rhs.buffer(0));
            takeCounters(rhs);
            return *this;
        }
        return assignShares(rhs);
    }

    // Takes the buffers of `rhs` and its counters, no share counted again,
    // and leaves `rhs` empty (its factory and allocator stay); keeps this
    // blob's factory and allocator.  Where the list finds no memory for the
    // slots (`rhs` of another allocator) it throws `std::bad_alloc`, this
    // blob left empty and `rhs` as it was.
    Blob &operator=(Blob &&rhs);

    // Makes the data `length` (>= 0) bytes long, taking new buffers from the
    // factory while the total size is smaller.  Bytes that become data keep
    // whatever the buffers held.  When the factory gives no buffer (the
    // contract violation of a blob without factory, after a handler that
    // returns) the blob is left as it was.
    void setLength(int length)
    {
        // Within the last data buffer, the usual case of a small append
        // or a cut: inline.
        if (numBuffers() > 0 && d_preDataIndexLength < length
            && length <= d_preDataIndexLength + bufferSize(d_dataIndex)) {
            d_dataLength = length;
            return;
        }
        // A blob without buffers (a message blob emptied for the next
        // message): its first buffer, with none of the growth's set-up.
        if (d_buffers.empty() && length > 0) {
            takeFirstBuffer(length);
            return;
        }
        setLengthOutOfLine(length);
    }

    // Makes the `n` (>= 0) bytes after the data part of it when they fit in
    // the buffer the data ends in (the first buffer when there is no
    // data), as `setLength(length() + n)` would, and returns their place;
    // else null, with nothing changed.  The bytes keep whatever the buffer
    // held.  In line: a writer of small items into an area asks it for
    // each, and found and grew the room in two steps before.
    char *appendRoom(int n)
    {
        if (numBuffers() == 0) {
            return nullptr;
        }
        // Without data the data index and the length before it are 0.
        const BlobBuffer &last   = buffer(d_dataIndex);
        const int         inLast = d_dataLength - d_preDataIndexLength;
        if (n > last.size() - inLast) {
            return nullptr;
        }
        d_dataLength += n;
        return last.data() + inLast;
    }

    // Adds `buffer` at the end as unused capacity.
    void appendBuffer(BlobBuffer buffer);

    // Makes room for `count` more buffers without growing the buffer list
    // again (a writer that knows how many it appends); changes nothing
    // else.
    void reserveBuffers(int count)
    {
        const std::size_t more = std::size_t(count > 0 ? count : 0);
        makeRoom(more);
        d_buffers.reserve(d_buffers.size() + more);
    }

    // Adds `buffer`, all of whose bytes become data, directly after the
    // current data: a partly used last data buffer is first trimmed to its
    // data; unused buffers stay after the new one.  An empty buffer adds no
    // data and goes after the data as capacity.  In line when the blob
    // has no unused buffers and room in its list, the usual case of a
    // message written or rewritten buffer by buffer.
    [[gnu::always_inline]] void appendDataBuffer(BlobBuffer buffer)
    {
        const int size = buffer.size();
        if (size > 0 && d_dataLength == d_totalSize && d_buffers.size() < d_buffers.capacity()) {
            d_buffers.push_back(std::move(buffer));
            d_dataIndex          = numBuffers() - 1;
            d_preDataIndexLength = d_dataLength;
            d_totalSize += size;
            d_dataLength += size;
            return;
        }
        appendDataBufferOutOfLine(std::move(buffer));
    }

    // Adds a share of the first `size` (> 0, at most its size) bytes of
    // `buffer` directly after the data, as `appendDataBuffer` of such a
    // share would: made in its slot, with no buffer moved in and let go;
    // or, when the bytes follow those of the last buffer in the same
    // allocation and all the buffers are data, by widening that buffer
    // over them (the same bytes in fewer buffers).
    // In line in the same case as `appendDataBuffer`: a built message
    // appended whole to a chain.  The share is assigned into an empty slot
    // rather than copy-constructed there: the compiler copies a shared
    // pointer as one 16-byte store and reads the count's address back from
    // the slot to count the share, a load that waits on that store (about
    // a third of this append's time); assigned, the address stays in a
    // register.
    [[gnu::always_inline]] void appendDataShare(const BlobBuffer &buffer,
                                                int               size)
    {
        if (widenLastDataBuffer(buffer, size)) {
            return;
        }
        appendDataShareInNewSlot(buffer, size);
    }

    // `appendDataShare` without its widening, for a caller that has just
    // been refused it (`widenLastDataBuffer` false, nothing changed
    // since): the share goes in a slot of its own, and the joined bytes
    // are not looked for twice.
    [[gnu::always_inline]] void appendDataShareInNewSlot(const BlobBuffer &buffer,
                                                         int               size)
    {
        if (d_dataLength == d_totalSize && d_buffers.size() < d_buffers.capacity()) {
            d_buffers.emplace_back().reset(buffer.buffer(), size);
            d_dataIndex          = numBuffers() - 1;
            d_preDataIndexLength = d_dataLength;
            d_totalSize += size;
            d_dataLength += size;
            return;
        }
        appendDataBufferOutOfLine(BlobBuffer(buffer.buffer(), size));
    }

    // The widening of `appendDataShare` alone: when all the buffers are
    // data and the bytes of `buffer` start where those of the last end, in
    // the same allocation (messages written back to back into one buffer),
    // that buffer widens over the first `size` (> 0) of them, with no slot
    // and no share more, and true; else false with nothing changed.  In
    // line: a chain's append asks it before it calls anything.
    bool widenLastDataBuffer(const BlobBuffer &buffer, int size)
    {
        if (!joinsLastDataBuffer(buffer)) {
            return false;
        }
        BlobBuffer &last = d_buffers.back();
        last.setSize(last.size() + size);
        d_totalSize += size;
        d_dataLength += size;
        return true;
    }

    // Lets go of every buffer and holds `size` (> 0) bytes of `bytes` as
    // its one buffer, all data: what `removeAll` and then `appendDataBuffer`
    // of such a buffer give.  In line, made in its slot, for a blob with no
    // buffer and room for one (a pooled record's message, filled once per
    // delivery).
    [[gnu::always_inline]] void assignDataBuffer(std::shared_ptr<char> &&bytes, int size)
    {
        if (d_buffers.empty() && d_buffers.capacity() > 0) {
            d_buffers.emplace_back(std::move(bytes), size);
            d_start              = 0;
            d_totalSize          = size;
            d_dataLength         = size;
            d_dataIndex          = 0;
            d_preDataIndexLength = 0;
            return;
        }
        assignDataBufferOutOfLine(BlobBuffer(std::move(bytes), size));
    }

    // Inserts `buffer` at `index` (0 .. numBuffers()); when the blob has data
    // and `index` is at or before the data index, its bytes count as data.
    void insertBuffer(int index, BlobBuffer buffer);

    // Removes the buffer at `index` (0 .. numBuffers() - 1).  A buffer
    // before the data's last one takes its own bytes out of the data, the
    // data after it staying; the data's last buffer ends the data where it
    // began.
    void removeBuffer(int index);

    // Removes the `count` buffers from `index` on, as `count` calls of
    // `removeBuffer(index)` would, with one shift of the buffers after them.
    void removeBuffers(int index, int count);

    // Puts `buffer` in the place of the buffer at `index`, as
    // `insertBuffer(index, buffer)` and then `removeBuffer(index + 1)` would,
    // without shifting the others when `index` is before the data index.
    void replaceBuffer(int index, BlobBuffer buffer);

    // Lets go of every buffer, the last first; all counters become 0.  In
    // line: every pooled record empties its message this way on its return.
    void removeAll()
    {
        releaseAll(&d_buffers);
        d_start              = 0;
        d_totalSize          = 0;
        d_dataLength         = 0;
        d_dataIndex          = 0;
        d_preDataIndexLength = 0;
    }

    // Lets go of the data and of every buffer another holder shares; the
    // buffers held by this blob alone stay as capacity.  A scratch blob
    // reused from item to item so writes into the same memory again
    // instead of taking buffers from its factory, while buffers it shared
    // out (a message appended to a link's chain) stay with their other
    // holders untouched.  A holder through a `std::weak_ptr` does not
    // count: such a holder must not take the bytes back while the blob is
    // written.  In line for a blob of one buffer, the usual scratch area.
    void removeAllKeepingUnsharedBuffers()
    {
        // In line only the buffer kept: letting one go inlines a release
        // of its share, which made every caller too large to be inlined.
        if (d_start == 0 && d_buffers.size() == 1) {
            const BlobBuffer &only = d_buffers.front();
            if (only.size() > 0 && BlobBuffer::isSoleHolder(only.buffer())) {
                d_totalSize          = only.size();
                d_dataLength         = 0;
                d_dataIndex          = 0;
                d_preDataIndexLength = 0;
                return;
            }
        }
        keepUnsharedBuffers();
    }

    // Narrows a blob of one buffer to its data: the buffer's size and the
    // total size become the data length.  When the blob is the buffer's
    // only holder, the bytes after the data become the buffer's room (see
    // kuwb::BlobBuffer), which no copy or share of the blob reaches and
    // `takeRoomAsData` makes the next data.  Any other blob stays as it is.
    // In line: a writer that fills one message blob again and again asks it
    // once a message.
    void keepRoomAfterData()
    {
        if (numBuffers() == 1 && d_dataLength > 0) {
            d_buffers.back().keepRoomAfter(d_dataLength);
            d_totalSize = d_dataLength;
        }
    }

    // When the blob holds one buffer with at least `n` (> 0) bytes of room,
    // lets go of its data and makes the first `n` bytes of the room its one
    // buffer, all data (the bytes keep whatever they held), and returns
    // their place: no other holder has them in view, so what is written
    // there leaves every share of the data before it as it was, and the
    // next message takes no buffer from the factory.  Else null, with
    // nothing changed.
    char *takeRoomAsData(int n)
    {
        if (numBuffers() != 1) {
            return nullptr;
        }
        char *const room = d_buffers.back().takeRoom(n);
        if (room) {
            d_totalSize          = n;
            d_dataLength         = n;
            d_dataIndex          = 0;
            d_preDataIndexLength = 0;
        }
        return room;
    }

    // When the blob holds one buffer (a writer's message blob whose room
    // is used up), lets go of it, takes the factory's next buffer in its
    // slot, and makes the first `n` (> 0) bytes of that buffer its data and
    // the rest its room, as `removeAll`, `setLength(n)` and
    // `keepRoomAfterData` would; returns their place.  Null with nothing
    // changed when the blob holds no buffer or several; null, the blob as
    // `removeAll` and `setLength(n)` then `setLength(0)` leave it (no data),
    // when the factory's buffer is shorter than `n`.  One step where those
    // calls each tested and set the counters again: one message in a
    // buffer's worth takes it.
    char *takeFreshBufferAsData(int n);

    // Lets go of the buffers after the last data buffer (all of them when
    // there is no data).
    void removeUnusedBuffers();

    // Shrinks the size of the last data buffer to the data it holds; no
    // memory is freed.
    void trimLastDataBuffer();

    // Lets go of this blob's buffers and takes all of `source`'s, with its
    // counters; `source` is left empty.  Where the list finds no memory for
    // the slots it throws `std::bad_alloc`, this blob left empty and
    // `source` as it was.
    void moveBuffers(Blob *source);

    // Replaces this blob's buffers by `source`'s data buffers and takes its
    // data counters; `source` keeps only its unused buffers.  When `source`
    // has no data, this blob's data becomes empty and its buffers stay.
    // Where the list finds no memory for the slots it throws
    // `std::bad_alloc`, this blob left empty and `source` as it was.
    void moveDataBuffers(Blob *source);

    // Moves `source`'s data buffers in after this blob's data (before its
    // unused buffers, the last data buffer trimmed first); the data lengths
    // add up.  `source` keeps only its unused buffers.
    void moveAndAppendDataBuffers(Blob *source);

    // Moves the first `length` (0 .. length()) data bytes into
    // `*destination` (emptied first; its factory stays), leaving the rest
    // here: a buffer wholly inside them moves without a shared count
    // changing, and a buffer cut at their end is shared by both (this
    // blob's share narrowed in place).  Cutting a message off the front of
    // a stream then costs one shared count, not a slice of each part.
    // Buffers after the data stay here.  `destination` is not this blob.
    // In line up to the cut itself: a reader that has just checked the
    // length against the data (a message cut off a stream) then pays no
    // call and no check twice.
    void moveFrontData(Blob *destination, int length)
    {
        if (0 < length && length <= d_dataLength && destination != this) {
            moveFrontNonEmpty(destination, length);
            return;
        }
        moveFrontDataOutOfLine(destination, length);
    }

    // The buffer at `index` (0 .. numBuffers() - 1).
    const BlobBuffer &buffer(int index) const
    {
        return d_buffers[d_start + index];
    }

    int numBuffers() const
    {
        return static_cast<int>(d_buffers.size()) - d_start;
    }

    // Data index + 1 when there is data, else 0.
    int numDataBuffers() const
    {
        return d_dataLength > 0 ? d_dataIndex + 1 : 0;
    }

    // The number of data bytes.
    int length() const { return d_dataLength; }

    // The sum of the sizes of all buffers.
    int totalSize() const { return d_totalSize; }

    // The data bytes in the last data buffer; 0 without data.
    int lastDataBufferLength() const
    {
        return d_dataLength > 0 ? d_dataLength - d_preDataIndexLength : 0;
    }

    // Never null: a blob without factory reports the invalid factory.
    BlobBufferFactory *factory() const { return d_factory_p; }

    kyrma::Allocator *allocator() const;

  private:
    int bufferSize(int index) const { return buffer(index).size(); }

    // Whether all the buffers are data and the bytes of `buffer` start
    // where those of the last end, in the same allocation.
    bool joinsLastDataBuffer(const BlobBuffer &buffer) const
    {
        if (d_dataLength == 0 || d_dataLength != d_totalSize
            || d_dataIndex != numBuffers() - 1) {
            return false;
        }
        // The last buffer's size from the counters: all its bytes are data.
        const BlobBuffer &last = d_buffers.back();
        return last.data() + (d_dataLength - d_preDataIndexLength) == buffer.data()
               && !last.buffer().owner_before(buffer.buffer())
               && !buffer.buffer().owner_before(last.buffer());
    }

    // setLength beyond its inline case.
    void setLengthOutOfLine(int length);

    // setLength of `length` (> 0) for a blob without buffers: its first
    // buffer, the data starting in it with no walk to the buffer it ends
    // in when it fits, and the growth beyond it when the data needs more.
    // A function of its own: the growth loop's saved registers and set-up
    // cost the usual first buffer of a message about 15 instructions.
    [[gnu::noinline]] void takeFirstBuffer(int length);

    // appendDataBuffer beyond its inline case.
    void appendDataBufferOutOfLine(BlobBuffer buffer);

    // assignDataBuffer beyond its inline case.
    void assignDataBufferOutOfLine(BlobBuffer buffer);

    // removeAllKeepingUnsharedBuffers beyond its inline case.
    void keepUnsharedBuffers();

    BlobBuffer *slot(int index)
    {
        return d_buffers.begin() + d_start + index;
    }

    // Releases the first `count` buffers, all before the data index, by
    // moving the start; the slots stay until the list would grow.
    void dropFront(int count);

    // Before `more` buffers are added: when the list has no room for them
    // and its released slots are at least as many as its live buffers,
    // the released slots are reclaimed (the data and every buffer stay)
    // instead of the list growing.  Each shift then moves at most as many
    // buffers as it frees slots, so a stream fed at the end and consumed
    // from the front moves each buffer at most once more, and a list that
    // does grow holds fewer released slots than live buffers, so it stays
    // within four times the live buffers.  A reader that only consumes
    // never shifts: the released slots go with the list.  In line: every
    // append that might grow asks.
    void makeRoom(std::size_t more)
    {
        if (d_start > 0 && d_buffers.size() + more > d_buffers.capacity()
            && d_start >= numBuffers()) {
            shiftOutReleasedSlots();
        }
    }

    // Before `more` buffers are added by an append that may grow the list:
    // `makeRoom`, and when a list that holds buffers still has no room, it
    // grows at once to four slots per live buffer it will hold.  Doubling
    // from one slot took a chain of 64 appended messages through seven
    // reallocations; this takes it through three, and keeps the bound of
    // four times the live buffers (released slots, fewer than the live
    // buffers, fit in it too).  An empty list still takes one slot: most
    // blobs hold one buffer.
    void makeRoomToGrow(std::size_t more)
    {
        makeRoom(more);
        if (d_buffers.size() + more > d_buffers.capacity() && !d_buffers.empty()) {
            growList(more);
        }
    }

    // The growth of `makeRoomToGrow`.
    void growList(std::size_t more);

    // Removes the released slots from the list.
    void shiftOutReleasedSlots();

    // Lets go of every buffer of `buffers`, the last first, and empties the
    // list.  The last first: a pool hands the block it took back last out
    // first, so the next blob it fills gets the buffers in this blob's
    // order, and memory that was laid out front to back is written front
    // to back.  Each buffer goes as it is taken off the end: one pass, not
    // a reset of each and a second pass over the emptied ones.  Inline, so
    // that the members calling it take it in (a build of position-
    // independent code does not inline one member into another).
    static void releaseAll(BlobBufferList *buffers) { buffers->clear(); }

    // The copy assignment of any other case than the inline one.
    Blob &assignShares(const Blob &rhs);

    // The counters of `rhs`, its released slots left out.
    void takeCounters(const Blob &rhs)
    {
        d_start              = 0;
        d_totalSize          = rhs.d_totalSize;
        d_dataLength         = rhs.d_dataLength;
        d_dataIndex          = rhs.d_dataIndex;
        d_preDataIndexLength = rhs.d_preDataIndexLength;
    }

    // moveFrontData for 0 < `length` <= length().  Each cut in a function
    // of its own: the cut inside the first buffer (the usual one of small
    // messages) keeps to the few registers it needs, the one across
    // buffers sets up its loops.
    void moveFrontNonEmpty(Blob *destination, int length)
    {
        if (length < bufferSize(0)) {
            moveFrontOfFirstBuffer(destination, length);
        }
        else {
            moveFrontBuffers(destination, length);
        }
    }

    // moveFrontData for the empty range and for the arguments it rejects.
    void moveFrontDataOutOfLine(Blob *destination, int length);

    // moveFrontData for a range inside the first buffer (0 < `length` <
    // its size): a share of its front.
    void moveFrontOfFirstBuffer(Blob *destination, int length);

    // moveFrontData for a range that covers the first buffer (0 <
    // `length` <= length(), at least the first buffer's size): the buffers
    // wholly inside it move, the one it ends in is shared.
    void moveFrontBuffers(Blob *destination, int length);

    // Counters 0 for the data; buffers and total size stay.
    void clearData();

    // Moves the first `count` buffers of `source`, `movedTotal` bytes, out
    // of it and clears its data counters.
    static void dropMovedBuffers(Blob *source, int count, int movedTotal);

    // No unique address: the released-slot count goes in the padding after
    // the list's own size, so that a blob holding its first slot in line
    // stays 64 bytes, the size that the layouts holding blobs were made
    // around (a job's in-line storage, a queue entry's first two lines).
    [[no_unique_address]] BlobBufferList d_buffers;  // released slots first
    int                           d_start;    // released slots
    int                           d_totalSize;
    int                           d_dataLength;
    int                           d_dataIndex;
    int                           d_preDataIndexLength;
    BlobBufferFactory            *d_factory_p;
};

}  // namespace kuwb

#endif
