#ifndef INCLUDED_MOQMSG_ITERATORS
#define INCLUDED_MOQMSG_ITERATORS

// The iterators over the parts of a MOQ message, which read it in place:
//
//   OptionsIterator    the options of a version-1 message
//   GroupIterator      the groups of the body (version 0: the one group)
//   RecordMapIterator  the record ids of a group, in record-index order
//   DeletesIterator    the ids of the records a group deletes
//   ColumnIterator     the columns of a group, one per field
//   RecordIterator     the entries of a column: record index and value
//   ValueIterator      values back to back in a byte range (the base of
//                      the record-map and deletes iterators)
//
// Each holds the blob by pointer, a position and a remaining count, of
// bytes or of items, and is valid while that count is above 0; a failed
// step sets it to -1.  The lengths and counts come from peers, so a step
// never leaves the data and never stays in place: a group whose length is
// below its header size, a column shorter than its 8-byte header or an
// option of no bytes ends the iteration, logged at ERROR under "MOQ.MSG",
// as a failed step does.  An iterator that cannot be created (a bad
// operations header, a start past the data) is logged the same way and is
// empty.
//
// Values are read at `position()` (record map, deletes, options' content)
// or `valuePosition()` (column entries) with moqmsg::HeaderUtil.
//
// Requires: the blob (and, for the options, the scratch store) outlives the
// iterator and does not change.  Iterators are values and may be copied.
// Thread safety: one thread per iterator; many may read one blob.
//
//   for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
//       for (moqmsg::ColumnIterator column(group); column.isValid(); column.next()) {
//           for (moqmsg::RecordIterator entry(column); entry.isValid(); entry.next()) {
//               use(column.fieldId(), entry.recordIndex(), entry.valuePosition());
//           }
//       }
//   }

#include <moqmsg_blobbytes.h>
#include <moqmsg_headers.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_valueutil.h>

#include <moxu_blobposition.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kuwb { class Blob; }

namespace moqmsg {

class ScratchStore;

// The bytes of a buffer from a value on, and the value's lengths when it
// lies whole there (decoded once, when the iterator arrives at it).
struct HeldValue {
    const char *run       = nullptr;
    int         available = 0;
    int         header    = 0;   // 0: the value does not lie whole in `run`
    int         content   = 0;

    void hold(const char *bytes, int count)
    {
        run       = bytes;
        available = count;
        if (!bytes || !HeaderUtil::decodeWhole(&header, &content, bytes, count)) {
            header = 0;
        }
    }

    ValueRef ref(const kuwb::Blob &blob, moxu::BlobPosition position) const
    {
        return ValueRef(blob, position, header ? run : nullptr, header, content);
    }
};

class BlobIterator {
  public:
    // Whether there is a current item.
    bool isValid() const { return d_remaining > 0; }

    // The bytes or items left, the current one included; -1 after a failed
    // step.
    int remaining() const { return d_remaining; }

    // Where the current item starts.
    moxu::BlobPosition position() const { return d_position; }

    const kuwb::Blob *blob() const { return d_blob_p; }

  protected:
    BlobIterator() = default;

    // `position`, its halves loaded one by one: a step that has just
    // stored one half alone would hold up one wide load of both until the
    // store leaves for the cache (the compiler would join two plain loads).
    static moxu::BlobPosition byHalves(const moxu::BlobPosition &position)
    {
        int buffer = position.buffer;
        int byte   = position.byte;
        asm("" : "+r"(buffer), "+r"(byte));
        return moxu::BlobPosition(buffer, byte);
    }

    BlobIterator(const kuwb::Blob  *blob,
                 moxu::BlobPosition position,
                 int                remaining,
                 bool               countsBytes)
    : d_blob_p(blob)
    , d_position(position)
    , d_remaining(remaining)
    , d_countsBytes(countsBytes)
    {
    }

    // The shared step (moxu::BlobPositionUtil::iteratorAdvance).
    bool advance(int n)
    {
        return moxu::BlobPositionUtil::iteratorAdvance(&d_position, &d_remaining,
                                                       d_countsBytes, *d_blob_p, n);
    }

    void fail() { d_remaining = -1; }

    // The step of `advance` when it stays inside the current buffer or
    // ends at its end (n >= 0): taken inline; false, nothing changed, when
    // it would go further.
    bool stepInBuffer(int n)
    {
        if (!BlobBytes::stepWithin(&d_position, *d_blob_p, n)) {
            return false;
        }
        d_remaining -= d_countsBytes ? n : 1;
        return true;
    }

    void reset(const kuwb::Blob  *blob,
               moxu::BlobPosition position,
               int                remaining,
               bool               countsBytes)
    {
        d_blob_p      = blob;
        d_position    = position;
        d_remaining   = remaining;
        d_countsBytes = countsBytes;
    }

    const kuwb::Blob  *d_blob_p = nullptr;
    moxu::BlobPosition d_position;
    int                d_remaining   = 0;
    bool               d_countsBytes = true;
};

class ValueIterator : public BlobIterator {
  public:
    // Empty.
    ValueIterator() = default;

    // The values in the `length` bytes from `position` of `blob`.
    ValueIterator(const kuwb::Blob &blob, moxu::BlobPosition position, int length)
    : BlobIterator(&blob, position, length, true)
    {
        locate();
    }

    // The current value, read in place from the buffer the iterator holds.
    ValueRef value() const { return d_value.ref(*d_blob_p, d_position); }

    // Steps over the current value (at least 1 byte); whether one remains.
    bool next()
    {
        const int size = d_value.header + d_value.content;
        if (isValid() && d_value.header && size < d_value.available) {
            d_position.byte += size;
            d_remaining -= size;
            if (isValid()) {
                d_value.hold(d_value.run + size, d_value.available - size);
            }
            return isValid();
        }
        return nextSlow();
    }

  protected:
    // Looks up the bytes of the buffer at the position, after it moved.
    void locate()
    {
        int         available = 0;
        const char *run       = BlobBytes::run(&available, *d_blob_p, d_position);
        d_value.hold(run, available);
    }

    // Starts over at `position`, whose buffer's bytes from there on are
    // `run` and `available`.
    void resetAt(const kuwb::Blob  *blob,
                 moxu::BlobPosition position,
                 int                length,
                 const char        *run,
                 int                available)
    {
        reset(blob, position, length, true);
        d_value.hold(run, available);
    }

  private:
    bool nextSlow();

    HeldValue d_value;   // at the position
};

class OptionsIterator : public BlobIterator {
  public:
    OptionsIterator() = default;

    // The options of `blob`, from the common-header length on, for the
    // options length; `store` serves the reads of their values.  A message
    // without a loadable common header or whose options area starts past
    // its data gives an empty iterator (logged).
    explicit OptionsIterator(const kuwb::Blob &blob, ScratchStore *store = nullptr);

    bool next();

    const OptionHeader &header() const { return d_header; }

    // Where the key-value pairs begin (position + header size); they fill
    // `header().contentLength` bytes.
    moxu::BlobPosition contentPosition() const { return d_contentPosition; }

    ScratchStore *store() const { return d_store_p; }

  private:
    void load();

    OptionHeader       d_header;
    moxu::BlobPosition d_contentPosition;
    ScratchStore      *d_store_p = nullptr;
};

class GroupIterator : public BlobIterator {
  public:
    GroupIterator() = default;

    // `numGroups` groups from `bodyPosition`: version 1 groups with their
    // headers, or (`version0`) the one headerless group of version 0, whose
    // id and length read as 0 and whose operations header is at
    // `bodyPosition`.
    GroupIterator(const kuwb::Blob  &blob,
                  moxu::BlobPosition bodyPosition,
                  int                numGroups,
                  bool               version0);

    // The same for a message whose common header `common` the caller has
    // loaded (the version-0 flag is its version).
    GroupIterator(const kuwb::Blob   &blob,
                  const CommonHeader &common,
                  moxu::BlobPosition  bodyPosition,
                  int                 numGroups)
    : BlobIterator(&blob, bodyPosition, numGroups, false)
    , d_common(common)
    , d_version0(common.version == 0)
    {
        load();
    }

    bool next()
    {
        if (isValid() && !d_version0 && d_bodyRun && d_bodyPosition.buffer == d_position.buffer) {
            // The group's end from its body, which lies in this buffer.
            const long long rest = (long long)d_header.groupLength - d_header.headerSize;
            if (rest >= 0 && rest <= d_bodyAvailable) {
                d_position = rest < d_bodyAvailable
                                 ? moxu::BlobPosition(d_position.buffer,
                                                      d_bodyPosition.byte + int(rest))
                                 : moxu::BlobPosition(d_position.buffer + 1, 0);
                if (--d_remaining > 0) {
                    load();
                }
                return isValid();
            }
        }
        return nextSlow();
    }

    // The group header (version 0: all zero).
    const GroupHeader &header() const { return d_header; }

    // The position of the group's operations header.
    moxu::BlobPosition bodyPosition() const { return d_bodyPosition; }

    // The group's operations header and the code of its load (0 when it
    // loaded); iterators made from this one use it.
    const OperationsHeader &operations() const { return d_operations; }
    int operationsStatus() const { return d_operationsStatus; }

    const CommonHeader &commonHeader() const { return d_common; }

    // The positions of the group's record ids in record-index order, shared
    // by the copies of this iterator at this group: filled by walking the
    // record map the first time.
    std::shared_ptr<const std::vector<moxu::BlobPosition>> recordIdPositions();

  private:
    friend class RecordMapIterator;
    friend class DeletesIterator;
    friend class ColumnIterator;

    void load()
    {
        d_recordIds.reset();
        d_operationsStatus = -1;
        d_bodyRun          = nullptr;
        if (isValid() && !loadInBuffer()) {
            loadSlow();
        }
    }
    void loadSlow();
    bool nextSlow();

    // Loads a version-1 group whose group and operations headers (of the
    // usual sizes) lie whole in the buffer: false, nothing loaded, for
    // anything else.
    bool loadInBuffer()
    {
        int         available = 0;
        const char *run       = BlobBytes::run(&available, *d_blob_p, d_position);
        const int   headers   = HeaderSizes::k_GROUP + HeaderSizes::k_OPERATIONS;
        if (d_version0 || d_common.version != 1
            || (d_common.type != MessageType::e_UPDATE && d_common.type != MessageType::e_RECAP)
            || !run || available <= headers
            || static_cast<unsigned char>(run[0]) != HeaderSizes::k_GROUP
            || static_cast<unsigned char>(run[HeaderSizes::k_GROUP])
                   != HeaderSizes::k_OPERATIONS) {
            return false;
        }
        HeaderUtil::decodeGroupHeader(&d_header, run);
        if (d_header.groupLength < HeaderSizes::k_GROUP) {
            return false;
        }
        d_bodyPosition  = moxu::BlobPosition(d_position.buffer,
                                             d_position.byte + HeaderSizes::k_GROUP);
        d_bodyRun       = run + HeaderSizes::k_GROUP;
        d_bodyAvailable = available - HeaderSizes::k_GROUP;
        HeaderUtil::decodeOperationsHeader(&d_operations, d_bodyRun);
        d_operationsStatus = 0;
        return true;
    }

    // Whether the part `skip` bytes after the operations header starts in
    // the body's buffer (the operations header loaded): `partAt` then
    // takes it from there.
    bool partInBuffer(long long skip) const
    {
        return d_operationsStatus == 0 && d_bodyRun && skip >= 0 && skip < d_bodyAvailable;
    }

    // 0 and in `*out` the position `skip` (>= 0) bytes after the
    // operations header with the buffer's bytes from there on, when that
    // stays in the buffer; else the code of the full step.
    int partAt(moxu::BlobPosition *out,
               const char        **run,
               int                *available,
               long long           skip) const;

    CommonHeader       d_common;
    GroupHeader        d_header;
    moxu::BlobPosition d_bodyPosition;
    OperationsHeader   d_operations;
    int                d_operationsStatus = -1;
    bool               d_version0         = false;
    const char        *d_bodyRun          = nullptr;   // the buffer's bytes from the body on
    int                d_bodyAvailable    = 0;
    std::shared_ptr<const std::vector<moxu::BlobPosition>> d_recordIds;
};

class RecordMapIterator : public ValueIterator {
  public:
    RecordMapIterator() = default;

    // The record map of the group whose operations header is at
    // `operationsPosition` (empty, logged, when it cannot be read).
    RecordMapIterator(const kuwb::Blob &blob, moxu::BlobPosition operationsPosition);

    // The record map of `group`'s current group.
    explicit RecordMapIterator(const GroupIterator &group)
    {
        const OperationsHeader &operations = group.operations();
        if (group.isValid() && group.partInBuffer(operations.headerSize)) {
            const int skip = operations.headerSize;
            resetAt(group.blob(),
                    moxu::BlobPosition(group.d_bodyPosition.buffer,
                                       group.d_bodyPosition.byte + skip),
                    operations.recordMapLength, group.d_bodyRun + skip,
                    group.d_bodyAvailable - skip);
            return;
        }
        start(group);
    }

  private:
    void start(const GroupIterator &group);
};

class DeletesIterator : public ValueIterator {
  public:
    DeletesIterator() = default;

    // The deletes of the group whose operations header is at
    // `operationsPosition`; none for a version-0 delete-all.
    DeletesIterator(const kuwb::Blob &blob, moxu::BlobPosition operationsPosition);

    explicit DeletesIterator(const GroupIterator &group);
};

class ColumnIterator : public BlobIterator {
  public:
    ColumnIterator() = default;

    // The columns of the group whose operations header is at
    // `operationsPosition`.
    ColumnIterator(const kuwb::Blob &blob, moxu::BlobPosition operationsPosition);

    explicit ColumnIterator(const GroupIterator &group)
    {
        const OperationsHeader &operations = group.operations();
        const long long         skip       = (long long)operations.headerSize
                                + operations.recordMapLength + operations.deletesBytes();
        if (group.isValid() && group.partInBuffer(skip)) {
            d_run       = group.d_bodyRun + skip;
            d_available = group.d_bodyAvailable - int(skip);
            reset(group.blob(),
                  moxu::BlobPosition(group.d_bodyPosition.buffer,
                                     group.d_bodyPosition.byte + int(skip)),
                  operations.numColumns, false);
            if (!loadInBuffer()) {
                loadOutOfLine();
            }
            return;
        }
        const ColumnIterator started = startedAt(group);
        *this = started;
    }

    bool next()
    {
        // A valid column is at least its header long, and bytes are left
        // exactly when the run is set.
        if (isValid() && d_columnLength < d_available) {
            d_run += d_columnLength;
            d_available -= d_columnLength;
            d_position.byte += d_columnLength;
            --d_remaining;
            if (!loadInBuffer()) {
                loadOutOfLine();
            }
            return isValid();
        }
        if (d_remaining == 1 && d_columnLength > 0 && d_columnLength == d_available) {
            // The last column ends its buffer.
            d_position = moxu::BlobPosition(d_position.buffer + 1, 0);
            d_remaining = 0;
            d_run       = nullptr;
            d_available = 0;
            return false;
        }
        const ColumnIterator stepped = steppedSlow(*this);
        *this = stepped;
        return isValid();
    }

    // The column's length, its 8 header bytes included, and field id (the
    // u32 of the wire as an int).
    int columnLength() const { return d_columnLength; }
    int fieldId() const { return d_fieldId; }

  private:
    friend class RecordIterator;

    void start(const kuwb::Blob        &blob,
               moxu::BlobPosition       operationsPosition,
               const OperationsHeader  &operations,
               int                      status);
    void start(const GroupIterator &group);

    // Loads a well-formed column header that lies in the buffer; false
    // (nothing loaded) for anything else, which `load` then handles.
    bool loadInBuffer()
    {
        if (!isValid()) {
            return true;
        }
        const char *run = d_run;
        if (!run || d_available < HeaderSizes::k_COLUMN
            || ValueUtil::getU32(run) < std::uint32_t(HeaderSizes::k_COLUMN)
            || ValueUtil::getU32(run) > 0x7FFFFFFFu) {
            return false;
        }
        d_columnLength = int(ValueUtil::getU32(run));
        d_fieldId      = int(ValueUtil::getU32(run + 4));
        return true;
    }
    void locate() { d_run = BlobBytes::run(&d_available, *d_blob_p, d_position); }
    void load();
    bool nextSlow();

    // The out-of-line paths of the inline code take and give the iterator
    // by value: its address never leaves the caller, whose compiler can
    // then keep its fields in registers.
    static ColumnIterator startedAt(const GroupIterator &group);
    static ColumnIterator loadedAt(ColumnIterator column);
    static ColumnIterator steppedSlow(ColumnIterator column);
    void loadOutOfLine()
    {
        const ColumnIterator loaded = loadedAt(*this);
        *this = loaded;
    }

    int         d_columnLength = 0;
    int         d_fieldId      = 0;
    const char *d_run          = nullptr;   // the buffer's bytes from the position on
    int         d_available    = 0;
};

class RecordIterator : public BlobIterator {
  public:
    RecordIterator() = default;

    // The entries of `column`'s current column.
    explicit RecordIterator(const ColumnIterator &column)
    {
        if (!column.isValid()) {
            return;
        }
        // The column's step has just stored the byte offset alone.
        const moxu::BlobPosition at = byHalves(column.d_position);
        const char *run = column.d_run;
        if (column.d_available > HeaderSizes::k_COLUMN + 4) {
            // The column header, the first record index and the start of
            // its value lie in the column's buffer (bytes are left exactly
            // when the run is set).
            reset(column.blob(), moxu::BlobPosition(at.buffer, at.byte + HeaderSizes::k_COLUMN),
                  column.columnLength() - HeaderSizes::k_COLUMN, true);
            if (isValid()) {
                d_recordIndex   = ValueUtil::getU32(run + HeaderSizes::k_COLUMN);
                d_valuePosition = moxu::BlobPosition(at.buffer, d_position.byte + 4);
                d_value.hold(run + HeaderSizes::k_COLUMN + 4,
                             column.d_available - HeaderSizes::k_COLUMN - 4);
            }
            return;
        }
        reset(column.blob(), at, HeaderSizes::k_COLUMN, true);
        if (stepInBuffer(HeaderSizes::k_COLUMN)) {
            d_remaining = column.columnLength() - HeaderSizes::k_COLUMN;
            if (!loadInBuffer()) {
                const RecordIterator loaded = loadedAt(*this);
                *this = loaded;
            }
            return;
        }
        const RecordIterator started = startedAt(column);
        *this = started;
    }

    bool next()
    {
        // Inline while the value and the next record index lie in the
        // value's buffer, with a byte after them.
        const int size = d_value.header + d_value.content;
        if (isValid() && d_value.header) {
            const char *value     = d_value.run;
            const int   available = d_value.available;
            if (size + 4 < available) {
                d_remaining -= 4 + size;
                d_position = moxu::BlobPosition(d_valuePosition.buffer,
                                                d_valuePosition.byte + size);
                if (d_remaining > 0) {
                    d_recordIndex = ValueUtil::getU32(value + size);
                    d_valuePosition.byte += size + 4;
                    d_value.hold(value + size + 4, available - size - 4);
                }
                return isValid();
            }
            if (d_remaining <= 4 + size) {
                // The column's last entry: no record index to read.
                d_remaining -= 4 + size;
                d_position = size < available
                                 ? moxu::BlobPosition(d_valuePosition.buffer,
                                                      d_valuePosition.byte + size)
                                 : moxu::BlobPosition(d_valuePosition.buffer + 1, 0);
                return false;
            }
        }
        const RecordIterator stepped = steppedSlow(*this);
        *this = stepped;
        return isValid();
    }

    // The index into the group's record map (it may be out of range: the
    // entry then has no record id).
    std::uint32_t recordIndex() const { return d_recordIndex; }

    // Where the entry's value is (position + 4).
    moxu::BlobPosition valuePosition() const { return d_valuePosition; }

    // The entry's value, read in place from the buffer the iterator holds.
    ValueRef value() const
    {
        // The step stores the halves of the value position apart.
        return d_value.ref(*d_blob_p, byHalves(d_valuePosition));
    }

  private:
    // Loads the entry at the position: inline when its record index lies
    // in the buffer with the value after it (false otherwise, nothing
    // loaded), else with every check.
    bool loadInBuffer()
    {
        if (!isValid()) {
            return true;
        }
        int         available = 0;
        const char *run       = BlobBytes::run(&available, *d_blob_p, d_position);
        if (!run || available <= 4) {
            return false;
        }
        d_recordIndex    = ValueUtil::getU32(run);
        d_valuePosition  = moxu::BlobPosition(d_position.buffer, d_position.byte + 4);
        d_value.hold(run + 4, available - 4);
        return true;
    }
    void load();
    bool nextSlow();
    void start(const ColumnIterator &column);

    // The out-of-line paths, by value as the column's.
    static RecordIterator startedAt(ColumnIterator column);
    static RecordIterator loadedAt(RecordIterator entry);
    static RecordIterator steppedSlow(RecordIterator entry);

    std::uint32_t      d_recordIndex = 0;
    moxu::BlobPosition d_valuePosition;
    HeldValue          d_value;   // at the value position
};

}  // namespace moqmsg

#endif
