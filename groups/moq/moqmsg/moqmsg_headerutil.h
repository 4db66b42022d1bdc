#ifndef INCLUDED_MOQMSG_HEADERUTIL
#define INCLUDED_MOQMSG_HEADERUTIL

// Reads a MOQ message in place: the loaders decode one header at a
// position of the message blob, the value readers decode one value, and the
// printers render a message, its options, operations and records for logs.
// Nothing is copied except a header or value that straddles blob buffers
// (headers then go through a few bytes of local memory, strings through a
// moqmsg::ScratchStore).  Messages come from peers: every length and
// position is checked against the data, and a read never goes past it.
//
// Results: 0 on success, a negative code otherwise; a code passed up from
// a callee becomes the callee's code times 10 minus the step number.  Every
// output is zero-initialised before a load, so a failed load leaves zeros.
//
//   loaders    -1 no data / wrong type for version 0, -2 first buffer under
//              8 bytes / wrong type for version 1, -3 another version;
//              short reads give -5 and -6, composed position failures end
//              in -4 (see each function)
//   values     -11 invalid position, -21 the end of the data, -31 the
//              length bytes cut off, -9 a value of another type, -7 the
//              content cut off, and the content checks of each reader
//
// Value reads into a datum (`readDatum`) reference strings in place (or in
// the scratch store); an unreadable value becomes the STRING "#MOQERR".
//
// Requires: the blob outlives every view handed out and does not change.
// Thread safety: pure functions; many threads may read one blob.
//
//   moqmsg::CommonHeader common;
//   moqmsg::UpdateHeader update;
//   if (moqmsg::HeaderUtil::loadCommonHeader(&common, blob) == 0
//       && moqmsg::HeaderUtil::loadUpdateHeader(&update, blob, common) == 0) {
//       route(update.modelId);
//   }

#include <moqmsg_blobbytes.h>
#include <moqmsg_headers.h>
#include <moqmsg_valueutil.h>

#include <moxu_blobposition.h>

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string_view>

namespace kemd { class Datum; }
namespace kemt { class DateTz; class TimeTz; class DatetimeTz; class DatetimeInterval; }
namespace kuwb { class Blob; }
namespace kyrma { class Allocator; }

namespace moqmsg {

class ScratchStore;
class ControlMessage;
struct IdentityPrefix;

struct HeaderUtil {
    // ---- Control messages

    // Decodes the control message framed in `blob` into `*message` (reset
    // first).  -1 fewer than 8 bytes, -2 a type other than 1 (control) and
    // 5 (control behind a session prefix), -3 type 5 without `prefix`;
    // type 5: -4 the prefix record cut off, -5 its text cut off, -7 no
    // inner 8-byte header after it.  A failure c of `decodeControlBody`
    // gives c * 10 - 6.
    static int readControlMessage(ControlMessage  *message,
                                  IdentityPrefix  *prefix,
                                  const kuwb::Blob &blob);

    // BER-decodes the body that the header at `headerPosition` locates
    // through its header-length byte: -1 when that byte or the body's start
    // lies outside the data, -2 when the body does not decode (depth 32,
    // arrays of at most 8,388,608 elements, unknown elements skipped).
    static int decodeControlBody(ControlMessage   *message,
                                 const kuwb::Blob &blob,
                                 int               headerPosition);

    // ---- Headers

    // -1 when the blob has no data, -2 when its first buffer holds fewer
    // than 8 bytes; reads 12 bytes (fewer when the blob is shorter).
    static int loadCommonHeader(CommonHeader *out, const kuwb::Blob &blob);

    // -1 version 0 but type not 2, -2 version 1 but type not 2, -3 another
    // version (with the common header loaded first: its failure c gives c
    // * 10 - 4).  Version 0 reads bytes 8 to 19; version 1 the size byte at
    // header length + options length and min(size, 16) bytes, the rest
    // zero.  The header's position past the data: p * 10 - 4 (p of
    // BlobPositionUtil::positionAtOffset); its bytes cut off: -5 (size
    // byte) or -6; a version-1 header length below 8, which would put the
    // header over the common header: -7.
    static int loadUpdateHeader(UpdateHeader *out, const kuwb::Blob &blob);
    static int loadUpdateHeader(UpdateHeader       *out,
                                const kuwb::Blob   &blob,
                                const CommonHeader &common);

    // The same with type 3, version 0 bytes 8 to 35 and 32 bytes.
    static int loadRecapHeader(RecapHeader *out, const kuwb::Blob &blob);
    static int loadRecapHeader(RecapHeader        *out,
                               const kuwb::Blob   &blob,
                               const CommonHeader &common);

    // The common header and the update or recap header (by the type) of
    // a version-1 message with the position after it, as
    // `loadCommonHeader`, `loadUpdateHeader` or `loadRecapHeader` and
    // `bodyPosition` give them, in one walk over the buffers: true when
    // all load; false, the outputs unspecified, for anything else (the
    // loaders then tell what is wrong).  The other header is untouched.
    // In line: a model loads both for every update it routes, and as a
    // call its saved registers and results through memory cost about a
    // third of its own steps.
    static bool loadMessageHeaders(CommonHeader       *common,
                                   UpdateHeader       *update,
                                   RecapHeader        *recap,
                                   moxu::BlobPosition *body,
                                   const kuwb::Blob   &blob);

    // An update laid out as a router's copies of it are: its data in one
    // run of memory (one buffer, or buffers that follow one another, the
    // parts of a writer's block cut around its ids; the first of them 8
    // bytes long at least, as the loaders ask), a 12-byte version-1
    // common header that gives the message's length and no options, and a
    // 16-byte update header whose flags are 0 or 1.  Its first byte, with
    // `*common` and `*update` as `loadMessageHeaders` gives them; null,
    // both untouched, for any other message.  In line: a model asks for
    // every update it routes, before any other look at its headers.
    static const char *loadUpdateRun(CommonHeader     *common,
                                     UpdateHeader     *update,
                                     const kuwb::Blob &blob);

    // The operations header at `position`.  Version 0 reads 20 bytes (its
    // size is the header-length byte - 20 for an update, 20 for a recap);
    // version 1 the size byte and min(size, 20) bytes; -2 other versions;
    // the common header's failure c: c * 10 - 1; bytes cut off: -3.
    static int loadOperationsHeader(OperationsHeader  *out,
                                    const kuwb::Blob  &blob,
                                    moxu::BlobPosition position);
    static int loadOperationsHeader(OperationsHeader   *out,
                                    const kuwb::Blob   &blob,
                                    moxu::BlobPosition  position,
                                    const CommonHeader &common);

    // -1 for version 0, -2 for types other than 2 and 3, -3 for other
    // versions; the size byte and min(size, 12) bytes; cut off: -4.
    static int loadGroupHeader(GroupHeader *out, const kuwb::Blob &blob,
                               moxu::BlobPosition position);
    static int loadGroupHeader(GroupHeader        *out,
                               const kuwb::Blob   &blob,
                               moxu::BlobPosition  position,
                               const CommonHeader &common);

    // The decoding of `loadGroupHeader` and of `loadOperationsHeader` for
    // version 1, from `bytes` that hold the whole header where it lies (a
    // reader that has checked it lies in its buffer).
    static void decodeGroupHeader(GroupHeader *out, const char *bytes)
    {
        out->headerSize  = static_cast<unsigned char>(bytes[0]);
        out->groupId     = ValueUtil::getU32(bytes + 4);
        out->groupLength = int(ValueUtil::getU32(bytes + 8));
    }
    static void decodeOperationsHeader(OperationsHeader *out, const char *bytes)
    {
        out->headerSize      = static_cast<unsigned char>(bytes[0]);
        out->recordMapLength = int(ValueUtil::getU32(bytes + 4));
        out->numRecords      = int(ValueUtil::getU32(bytes + 8));
        out->deletesLength   = int(ValueUtil::getU32(bytes + 12));
        out->numColumns      = int(ValueUtil::getU32(bytes + 16));
        out->deleteAll       = false;
    }

    // The size byte and min(size, 8) bytes; cut off: -1.
    static int loadOptionHeader(OptionHeader *out, const kuwb::Blob &blob,
                                moxu::BlobPosition position);

    // 0 and in `*out` the position after the update or recap header of
    // `headerSize` bytes: 8 + headerSize for version 0, header length +
    // options length + headerSize for version 1; -1 when that is past the
    // data.
    static int bodyPosition(moxu::BlobPosition *out,
                            const kuwb::Blob   &blob,
                            const CommonHeader &common,
                            int                 headerSize);

    // ---- Values (at the position of the value's header byte)

    // The encoded size of the value: header, length bytes and content.
    static int valueSize(const kuwb::Blob &blob, moxu::BlobPosition position);

    // -1 when the position is not inside the data, -2 for a type nibble of
    // 10 or more, -3 for an INTEGER whose length bytes are cut off.  An
    // INTEGER of 4 content bytes is INT32, of any other length INT64.
    static int valueKind(int *kind, const kuwb::Blob &blob, moxu::BlobPosition position);

    // INTEGER of 4 bytes; -2 for another length.
    static int readInt32(int *out, const kuwb::Blob &blob, moxu::BlobPosition position);

    // INTEGER of 8 bytes (or 4, sign-extended); -2 for another length.
    static int readInt64(std::int64_t *out, const kuwb::Blob &blob,
                         moxu::BlobPosition position);

    // DOUBLE of at least 8 bytes (the first 8); -2 shorter.
    static int readDouble(double *out, const kuwb::Blob &blob, moxu::BlobPosition position);

    // DATE of at least 6 bytes (-2); -3 invalid date.
    static int readDateTz(kemt::DateTz *out, const kuwb::Blob &blob,
                          moxu::BlobPosition position);

    // TIME of 6 or at least 8 bytes (else -1); -3 invalid time.
    static int readTimeTz(kemt::TimeTz *out, const kuwb::Blob &blob,
                          moxu::BlobPosition position);

    // DATETIME of 10 or at least 12 bytes (else -1); -4 invalid date, -5
    // invalid time.
    static int readDatetimeTz(kemt::DatetimeTz *out, const kuwb::Blob &blob,
                              moxu::BlobPosition position);

    // BOOLEAN of at least 1 byte (-2): non-zero is true.
    static int readBool(bool *out, const kuwb::Blob &blob, moxu::BlobPosition position);

    // DATETIME_INTERVAL of at least 12 bytes (-2), normalised; -3 when its
    // days do not fit in 32 bits.
    static int readInterval(kemt::DatetimeInterval *out, const kuwb::Blob &blob,
                            moxu::BlobPosition position);

    // STRING: a view of the content, into the blob's buffer when it lies in
    // one, else into a copy kept by `*store` (-8 when `store` is null).
    static int readString(std::string_view  *out,
                          ScratchStore      *store,
                          const kuwb::Blob  &blob,
                          moxu::BlobPosition position);

    // ERROR: the code and a view of the message as for `readString`; -2
    // when the content is shorter than 4 bytes.
    static int readError(int               *code,
                         std::string_view  *message,
                         ScratchStore      *store,
                         const kuwb::Blob  &blob,
                         moxu::BlobPosition position);

    // The value as a datum: NIL null; INT32 INTEGER; INT64 INTEGER64;
    // DOUBLE; DATE (the offset dropped); TIME and DATETIME in UTC (the
    // local value minus the offset); STRING (referencing the content, as
    // `readString`); BOOLEAN; ERROR (a copy); DATETIME_INTERVAL.  On failure
    // the STRING "#MOQERR" and the reader's code.  The caller destroys the
    // datum with `allocator` (kemd::Datum::destroy).
    static int readDatum(kemd::Datum       *out,
                         ScratchStore      *store,
                         const kuwb::Blob  &blob,
                         moxu::BlobPosition position,
                         kyrma::Allocator  *allocator = nullptr);

    // The value at `position` when it lies whole (at least 3 bytes of the
    // buffer left) in one buffer: its first byte, with its header and
    // content lengths; null otherwise.  The readers above take this path
    // inline and go out of line only for what it does not cover.
    static const char *wholeValue(int               *headerLength,
                                  int               *contentLength,
                                  const kuwb::Blob  &blob,
                                  moxu::BlobPosition position)
    {
        int         available = 0;
        const char *bytes     = BlobBytes::run(&available, blob, position);
        return bytes && decodeWhole(headerLength, contentLength, bytes, available) ? bytes
                                                                                   : nullptr;
    }

    // Whether the value at `bytes`, of which `available` lie in the
    // buffer, lies whole there (and at least 3 bytes do): then its header
    // and content lengths.
    static bool decodeWhole(int        *headerLength,
                            int        *contentLength,
                            const char *bytes,
                            int         available)
    {
        if (available < 3) {
            return false;
        }
        const unsigned code = static_cast<unsigned char>(bytes[0]) & 15;
        if (code < 14) {
            *headerLength  = 1;
            *contentLength = int(code);
        }
        else if (code == 14) {
            *headerLength  = 2;
            *contentLength = static_cast<unsigned char>(bytes[1]);
        }
        else {
            *headerLength  = 3;
            *contentLength = ValueUtil::getU16(bytes + 1);
        }
        return *headerLength + *contentLength <= available;
    }

    // The value kind of each type nibble (INTEGER's depends on its length).
    static constexpr int k_KIND_OF_TYPE[ValueType::k_NUM_TYPES] = {
        ValueKind::e_NIL,     ValueKind::e_INT32,   ValueKind::e_DOUBLE, ValueKind::e_DATE_TZ,
        ValueKind::e_TIME_TZ, ValueKind::e_DATETIME_TZ, ValueKind::e_STRING, ValueKind::e_BOOL,
        ValueKind::e_ERROR,   ValueKind::e_INTERVAL};

    // The value kind of each header byte, for a value that lies whole:
    // INTEGER's by its length code where that is the length, and
    // `k_INTEGER_BY_LENGTH` where a length byte follows; -1 for a type
    // nibble of 10 or more.
    static constexpr signed char k_INTEGER_BY_LENGTH = -2;
    static constexpr auto        k_KIND_OF_HEADER = [] {
        struct Table {
            signed char kind[256];
            constexpr signed char operator[](unsigned char header) const { return kind[header]; }
        } table{};
        for (int header = 0; header < 256; ++header) {
            const int type = header >> 4;
            const int code = header & 15;
            int kind = code == 4 ? ValueKind::e_INT32 : ValueKind::e_INT64;
            if (type >= ValueType::k_NUM_TYPES) {
                kind = -1;
            }
            else if (type != ValueType::e_INTEGER) {
                kind = k_KIND_OF_TYPE[type];
            }
            else if (code >= 14) {
                kind = k_INTEGER_BY_LENGTH;
            }
            table.kind[header] = static_cast<signed char>(kind);
        }
        return table;
    }();

    // The text of an unreadable value.
    static constexpr std::string_view k_UNREADABLE = "#MOQERR";

    // ---- Printing

    // An update or recap for logs: at `level` 0 or less the header line;
    // at 1 also the options and each group's operations; at 2 or more each
    // group's deleted records and column entries instead.
    static std::ostream &printMessage(std::ostream     &stream,
                                      const kuwb::Blob &blob,
                                      int               level);

    // One value ("BAD TYPE" for an invalid type, "#MOQERR" when it cannot
    // be read, "UNKNOWN" for errors).
    static std::ostream &printValue(std::ostream      &stream,
                                    ScratchStore      *store,
                                    const kuwb::Blob  &blob,
                                    moxu::BlobPosition position);

    // A hex dump of the blob's first 128 bytes, followed, when it is
    // longer, by "\t+ <rest> more. (<total> total)": the dump of the
    // messages that log a bad blob.
    static std::ostream &printBlobDump(std::ostream &stream, const kuwb::Blob &blob);

    // The options area of a message.
    static std::ostream &printOptions(std::ostream &stream, const kuwb::Blob &blob);

    // The summary of the group whose operations header is at `position`.
    static std::ostream &printOperations(std::ostream      &stream,
                                         const kuwb::Blob  &blob,
                                         moxu::BlobPosition position);

    // The deleted records and column entries of that group.
    static std::ostream &printRecords(std::ostream      &stream,
                                      const kuwb::Blob  &blob,
                                      moxu::BlobPosition position);

  private:
    friend class ValueRef;

    // The common header from its first `n` (8 .. 12) bytes.
    static void decodeCommonHeader(CommonHeader *out, const char *bytes, int n);

    // The version-1 update and recap headers from their bytes (zero-filled
    // to their known sizes).
    static void decodeUpdateHeader(UpdateHeader *out, const char *bytes);
    static void decodeRecapHeader(RecapHeader *out, const char *bytes);

    // What `BlobBytes::gatherSized` gives, in place, for a version-1 header
    // that starts the second buffer and is at least `known` bytes long,
    // when its bytes lie in that buffer and the ones that follow it in
    // memory (a writer cuts its block so); null for anything else, which
    // gatherSized then takes.
    static const char *headerAfterFirstBuffer(moxu::BlobPosition *after,
                                              const kuwb::Blob   &blob,
                                              const CommonHeader &common,
                                              int                 known);

    // The full paths of the inline readers above, for what they do not
    // cover: values that straddle buffers or are cut short, other forms,
    // and the failures.
    static int valueSizeSlow(const kuwb::Blob &blob, moxu::BlobPosition position);
    static int valueKindSlow(int *kind, const kuwb::Blob &blob, moxu::BlobPosition position);
    static int readInt32Slow(int *out, const kuwb::Blob &blob, moxu::BlobPosition position);
    static int readInt64Slow(std::int64_t *out, const kuwb::Blob &blob,
                             moxu::BlobPosition position);
    static int readDoubleSlow(double *out, const kuwb::Blob &blob, moxu::BlobPosition position);
    static int readBoolSlow(bool *out, const kuwb::Blob &blob, moxu::BlobPosition position);
    static int readStringSlow(std::string_view  *out,
                              ScratchStore      *store,
                              const kuwb::Blob  &blob,
                              moxu::BlobPosition position);
};

// ---- Inline definitions

inline void HeaderUtil::decodeCommonHeader(CommonHeader *out, const char *bytes, int n)
{
    const auto *u      = reinterpret_cast<const unsigned char *>(bytes);
    out->totalLength   = int(ValueUtil::getU32(bytes));
    out->version       = u[4];
    out->type          = u[5];
    out->headerLength  = out->version == 0 ? HeaderSizes::k_COMMON_V0 : int(u[6]);
    out->optionsLength = out->version == 1 && out->headerLength >= HeaderSizes::k_COMMON_V1
                                 && n >= HeaderSizes::k_COMMON_V1
                             ? int(ValueUtil::getU32(bytes + 8))
                             : 0;
}

inline void HeaderUtil::decodeUpdateHeader(UpdateHeader *out, const char *bytes)
{
    const auto *u   = reinterpret_cast<const unsigned char *>(bytes);
    out->headerSize = u[0];
    out->deleteAll  = (u[1] & 1) != 0;
    out->numGroups  = ValueUtil::getU16(bytes + 2);
    out->modelId    = ValueUtil::getU32(bytes + 4);
    out->sequenceId = ValueUtil::getU64(bytes + 8);
}

inline void HeaderUtil::decodeRecapHeader(RecapHeader *out, const char *bytes)
{
    const auto *u        = reinterpret_cast<const unsigned char *>(bytes);
    out->headerSize      = u[0];
    out->empty           = (u[1] & 1) != 0;
    out->final           = (u[1] & 2) != 0;
    out->deleteAll       = (u[1] & 4) != 0;
    out->requestId       = ValueUtil::getU32(bytes + 4);
    out->beginSequenceId = ValueUtil::getU64(bytes + 8);
    out->endSequenceId   = ValueUtil::getU64(bytes + 16);
    out->modelId         = ValueUtil::getU32(bytes + 24);
    out->numGroups       = int(ValueUtil::getU32(bytes + 28));
}

inline const char *HeaderUtil::headerAfterFirstBuffer(moxu::BlobPosition *after,
                                                      const kuwb::Blob   &blob,
                                                      const CommonHeader &common,
                                                      int                 known)
{
    const int       last   = blob.numDataBuffers() - 1;
    const long long offset = (long long)common.headerLength + common.optionsLength;
    if (last < 1 || offset != blob.buffer(0).size()) {
        return nullptr;
    }
    const kuwb::BlobBuffer *buffers = &blob.buffer(0);
    const int               tail    = blob.lastDataBufferLength();
    int                     end     = last == 1 ? tail : buffers[1].size();
    if (end <= 0) {
        return nullptr;
    }
    const char *run  = buffers[1].data();
    const int   size = static_cast<unsigned char>(run[0]);
    if (size < known) {
        return nullptr;
    }
    int j     = 1;
    int inRun = end;
    while (inRun < size) {
        if (j == last || buffers[j + 1].data() != run + inRun) {
            return nullptr;
        }
        ++j;
        end = j < last ? buffers[j].size() : tail;
        inRun += end;
    }
    const int at = end - (inRun - size);
    *after       = at < end ? moxu::BlobPosition(j, at) : moxu::BlobPosition(j + 1, 0);
    return run;
}

inline const char *HeaderUtil::loadUpdateRun(CommonHeader     *common,
                                             UpdateHeader     *update,
                                             const kuwb::Blob &blob)
{
    const int length = blob.length();
    const int last   = blob.numDataBuffers() - 1;
    if (length < HeaderSizes::k_COMMON_V1 + HeaderSizes::k_UPDATE_V1) {
        return nullptr;   // no data either
    }
    // The loaders read a common header that starts with 8 bytes of the
    // first buffer and refuse any other.
    const kuwb::BlobBuffer *buffers = &blob.buffer(0);
    if (last > 0 && buffers[0].size() < HeaderSizes::k_COMMON_V0) {
        return nullptr;
    }
    // Where the run has come to, carried from buffer to buffer: one load
    // less a buffer than finding each end again.
    const char *run = buffers[0].data();
    const char *end = run + buffers[0].size();
    for (int i = 1; i <= last; ++i) {
        if (buffers[i].data() != end) {
            return nullptr;
        }
        end += buffers[i].size();
    }
    const auto *u   = reinterpret_cast<const unsigned char *>(run);
    // Version 1, an update, a 12-byte header, the reserved byte 0.
    const std::uint32_t form = (1u << 24) | (std::uint32_t(MessageType::e_UPDATE) << 16)
                               | (std::uint32_t(HeaderSizes::k_COMMON_V1) << 8);
    if (ValueUtil::getU32(run) != std::uint32_t(length) || ValueUtil::getU32(run + 4) != form
        || ValueUtil::getU32(run + 8) != 0 || u[12] != HeaderSizes::k_UPDATE_V1 || u[13] > 1) {
        return nullptr;
    }
    common->headerLength  = HeaderSizes::k_COMMON_V1;
    common->totalLength   = length;
    common->version       = 1;
    common->type          = MessageType::e_UPDATE;
    common->optionsLength = 0;
    decodeUpdateHeader(update, run + HeaderSizes::k_COMMON_V1);
    return run;
}

inline bool HeaderUtil::loadMessageHeaders(CommonHeader       *common,
                                           UpdateHeader       *update,
                                           RecapHeader        *recap,
                                           moxu::BlobPosition *body,
                                           const kuwb::Blob   &blob)
{
    // The common header whole in the first buffer, as writers leave it.
    if (blob.numDataBuffers() == 0
        || BlobBytes::dataLength(blob, 0) < HeaderSizes::k_COMMON_V1) {
        return false;
    }
    decodeCommonHeader(common, blob.buffer(0).data(), HeaderSizes::k_COMMON_V1);
    if (common->version != 1 || common->headerLength < HeaderSizes::k_COMMON_V0) {
        return false;
    }
    const bool isUpdate = common->type == MessageType::e_UPDATE;
    if (!isUpdate && common->type != MessageType::e_RECAP) {
        return false;
    }
    const int   known = isUpdate ? HeaderSizes::k_UPDATE_V1 : HeaderSizes::k_RECAP_V1;
    char        scratch[HeaderSizes::k_RECAP_V1];
    const char *bytes = headerAfterFirstBuffer(body, blob, *common, known);
    if (!bytes) {
        const long long offset = (long long)common->headerLength + common->optionsLength;
        bytes = BlobBytes::gatherSized(scratch, known, blob, offset, body);
        if (!bytes) {
            return false;
        }
    }
    if (isUpdate) {
        decodeUpdateHeader(update, bytes);
    }
    else {
        decodeRecapHeader(recap, bytes);
    }
    return true;
}

// One value of a message: its position, and the bytes of its buffer from
// there on when the position is inside the data.  The value readers take
// the value in place when it lies whole in those bytes (a few inline
// instructions: the checks of moqmsg::HeaderUtil on the bytes where they
// lie) and go through the blob otherwise, with the same results and codes
// as the HeaderUtil functions of the same names, which are built on it.
// The iterators hand one out for their current value from the buffer they
// already hold, so that reading a value looks nothing up again.
//
// Requires: the blob outlives the reference and does not change.
// Thread safety: a value; many may read one blob.
//
//   moqmsg::ValueRef value = entry.value();
//   int kind = 0;
//   if (value.valueKind(&kind) == 0 && kind == moqmsg::ValueKind::e_DOUBLE) {
//       double price = 0;
//       value.readDouble(&price);
//   }
class ValueRef {
  public:
    // The value at `position` of `blob` (its buffer looked up).
    ValueRef(const kuwb::Blob &blob, moxu::BlobPosition position)
    : d_blob_p(&blob)
    , d_position(position)
    {
        int         available = 0;
        const char *run       = BlobBytes::run(&available, blob, position);
        decode(run, available);
    }

    // The same when the caller holds `run`, the `available` bytes of the
    // buffer from `position` on (null and 0 when it is not inside the
    // data): exactly what BlobBytes::run gives.
    ValueRef(const kuwb::Blob  &blob,
             moxu::BlobPosition position,
             const char        *run,
             int                available)
    : d_blob_p(&blob)
    , d_position(position)
    {
        decode(run, available);
    }

    // The same when the caller has decoded the value: `whole` is what
    // `whole()` gives (null when the value does not lie whole in its
    // buffer), with its header and content lengths.
    ValueRef(const kuwb::Blob  &blob,
             moxu::BlobPosition position,
             const char        *whole,
             int                headerLength,
             int                contentLength)
    : d_blob_p(&blob)
    , d_position(position)
    , d_whole(whole)
    , d_header(headerLength)
    , d_content(contentLength)
    {
    }

    const kuwb::Blob &blob() const { return *d_blob_p; }
    moxu::BlobPosition position() const { return d_position; }

    // The value's first byte with its header and content lengths when it
    // lies whole in its buffer (and at least 3 bytes of it are left);
    // null otherwise.
    const char *whole(int *headerLength, int *contentLength) const
    {
        *headerLength  = d_header;
        *contentLength = d_content;
        return d_whole;
    }

    // The readers of moqmsg::HeaderUtil, for this value.
    int size() const
    {
        int header, content;
        return whole(&header, &content) ? header + content
                                        : HeaderUtil::valueSizeSlow(*d_blob_p, d_position);
    }

    int valueKind(int *kind) const
    {
        int         header, content;
        const char *bytes = whole(&header, &content);
        if (bytes) {
            const int found = HeaderUtil::k_KIND_OF_HEADER[static_cast<unsigned char>(bytes[0])];
            if (found >= 0) {
                *kind = found;
                return 0;
            }
            if (found == HeaderUtil::k_INTEGER_BY_LENGTH) {
                *kind = content == 4 ? ValueKind::e_INT32 : ValueKind::e_INT64;
                return 0;
            }
        }
        return HeaderUtil::valueKindSlow(kind, *d_blob_p, d_position);
    }

    int readInt32(int *out) const
    {
        int         header, content;
        const char *bytes = whole(&header, &content);
        if (bytes && static_cast<unsigned char>(bytes[0]) == (ValueType::e_INTEGER << 4 | 4)) {
            *out = int(ValueUtil::getU32(bytes + 1));
            return 0;
        }
        return HeaderUtil::readInt32Slow(out, *d_blob_p, d_position);
    }

    int readInt64(std::int64_t *out) const
    {
        int         header, content;
        const char *bytes = whole(&header, &content);
        if (bytes && static_cast<unsigned char>(bytes[0]) == (ValueType::e_INTEGER << 4 | 8)) {
            *out = std::int64_t(ValueUtil::getU64(bytes + 1));
            return 0;
        }
        return HeaderUtil::readInt64Slow(out, *d_blob_p, d_position);
    }

    int readDouble(double *out) const
    {
        int         header, content;
        const char *bytes = whole(&header, &content);
        if (bytes && static_cast<unsigned char>(bytes[0]) >> 4 == ValueType::e_DOUBLE
            && content >= 8) {
            const std::uint64_t bits = ValueUtil::getU64(bytes + header);
            std::memcpy(out, &bits, 8);
            return 0;
        }
        return HeaderUtil::readDoubleSlow(out, *d_blob_p, d_position);
    }

    int readBool(bool *out) const
    {
        int         header, content;
        const char *bytes = whole(&header, &content);
        if (bytes && static_cast<unsigned char>(bytes[0]) >> 4 == ValueType::e_BOOLEAN
            && content >= 1) {
            *out = bytes[header] != 0;
            return 0;
        }
        return HeaderUtil::readBoolSlow(out, *d_blob_p, d_position);
    }

    int readString(std::string_view *out, ScratchStore *store) const
    {
        int         header, content;
        const char *bytes = whole(&header, &content);
        if (bytes && static_cast<unsigned char>(bytes[0]) >> 4 == ValueType::e_STRING) {
            *out = std::string_view(bytes + header, std::size_t(content));
            return 0;
        }
        return HeaderUtil::readStringSlow(out, store, *d_blob_p, d_position);
    }

  private:
    void decode(const char *run, int available)
    {
        d_whole = run && HeaderUtil::decodeWhole(&d_header, &d_content, run, available) ? run
                                                                                      : nullptr;
    }

    const kuwb::Blob  *d_blob_p;
    moxu::BlobPosition d_position;
    const char        *d_whole   = nullptr;   // the value, when it lies whole in its buffer
    int                d_header  = 0;
    int                d_content = 0;
};

inline int HeaderUtil::valueSize(const kuwb::Blob &blob, moxu::BlobPosition position)
{
    return ValueRef(blob, position).size();
}

inline int HeaderUtil::valueKind(int *kind, const kuwb::Blob &blob, moxu::BlobPosition position)
{
    return ValueRef(blob, position).valueKind(kind);
}

inline int HeaderUtil::readInt32(int *out, const kuwb::Blob &blob, moxu::BlobPosition position)
{
    return ValueRef(blob, position).readInt32(out);
}

inline int HeaderUtil::readInt64(std::int64_t      *out,
                                 const kuwb::Blob  &blob,
                                 moxu::BlobPosition position)
{
    return ValueRef(blob, position).readInt64(out);
}

inline int HeaderUtil::readDouble(double *out, const kuwb::Blob &blob, moxu::BlobPosition position)
{
    return ValueRef(blob, position).readDouble(out);
}

inline int HeaderUtil::readBool(bool *out, const kuwb::Blob &blob, moxu::BlobPosition position)
{
    return ValueRef(blob, position).readBool(out);
}

inline int HeaderUtil::readString(std::string_view  *out,
                                  ScratchStore      *store,
                                  const kuwb::Blob  &blob,
                                  moxu::BlobPosition position)
{
    return ValueRef(blob, position).readString(out, store);
}

// `HeaderUtil::printBlobDump` for log statements: `<< BlobDump{blob}`.
struct BlobDump {
    const kuwb::Blob &blob;
};
std::ostream &operator<<(std::ostream &stream, const BlobDump &dump);

}  // namespace moqmsg

#endif
