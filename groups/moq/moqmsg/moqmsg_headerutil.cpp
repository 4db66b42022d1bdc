/*
 * Decodes MOQ messages held in a `kuwb::Blob` (headers, tagged values and control messages) and
 * prints them. The header loaders start from loadCommonHeader, whose version and type decide how
 * later headers are read; bodyPosition then gives the start of the groups. Value readers decode a
 * value's header, check type and length, and then locate the content, in place when one buffer
 * holds it and copied otherwise. Failures are negative codes, and several functions fold an inner
 * code into their own as rc * 10 minus a digit. No state is kept between calls; copied text lives
 * in the caller's ScratchStore.
 */
#include <moqmsg_headerutil.h>

#include <moqmsg_blobbytes.h>
#include <moqmsg_controlmessage.h>
#include <moqmsg_iterators.h>
#include <moqmsg_scratchstore.h>
#include <moqmsg_valueutil.h>

#include <moqu_printutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_inblobstreambuf.h>

#include <kofber_berdecoder.h>
#include <kofber_berdecoderoptions.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

namespace moqmsg {
namespace {

using moxu::BlobPosition;
using moxu::BlobPositionUtil;

// Goes through unsigned char because plain char may be signed: a byte 0xF0 has to give 240, not
// -16, or the shifts and size comparisons built on it would go wrong.
int u8(const char *bytes, int index)
{
    return static_cast<unsigned char>(bytes[index]);
}

// `n` (0 .. sizeof scratch) bytes at `position` into `*bytes`: in place when
// contiguous and aligned, else copied; 0, or -1 when they are not there.
int readHeaderBytes(const char      **bytes,
                    char             *scratch,
                    const kuwb::Blob &blob,
                    BlobPosition      position,
                    int               n,
                    int               alignment)
{
    // A read of nothing succeeds at any position, even at the end of the data, and still hands
    // back a non-null pointer.
    if (n == 0) {
        *bytes = scratch;
        return 0;
    }
    *bytes = BlobBytes::at(scratch, blob, position, n, alignment);
    return *bytes ? 0 : -1;
}

// A header whose size byte is at `position`: reads min(size, known) bytes
// into `out` (zero-filled to `known`); 0, -1 no size byte, -2 cut off.
int readSizedHeader(char             *out,
                    int               known,
                    int               alignment,
                    const kuwb::Blob &blob,
                    BlobPosition      position)
{
    // Nearly always the header lies in the buffer of its size byte.
    int         available = 0;
    const char *run       = BlobBytes::run(&available, blob, position);
    if (run) {
        // The sender's size byte may be smaller or larger than `known`. With `known` 12, a size of
        // 8 copies 8 bytes and zeroes the last 4, while a size of 16 copies 12 and ignores the
        // rest. A size of 0 yields all zeros and still counts as success.
        const int n = std::min(u8(run, 0), known);
        if (n <= available) {
            BlobBytes::copySmall(out, run, n);
            BlobBytes::zeroSmall(out + n, known - n);
            return 0;
        }
    }
    // Reached when the header crosses into another buffer or no buffer could be found. Clearing
    // first covers both the tail of a short header and the failure returns.
    std::memset(out, 0, std::size_t(known));
    char size = 0;
    if (BlobPositionUtil::copyOutExactly(&size, blob, position, 1) != 0) {
        return -1;
    }
    const int   n = std::min(u8(&size, 0), known);
    // Must hold the largest `known` passed in, which is the 32 bytes of a version-1 recap header;
    // a longer header needs more room here.
    char        scratch[32];
    const char *bytes = nullptr;
    if (readHeaderBytes(&bytes, scratch, blob, position, n, alignment) != 0) {
        return -2;
    }
    std::memcpy(out, bytes, std::size_t(n));
    return 0;
}

// The position of the byte at `offset` (any 64-bit value): 0 or the code
// of positionAtOffset (-1 when the offset is negative or above INT_MAX).
int positionAt(BlobPosition *out, const kuwb::Blob &blob, long long offset)
{
    // Checked in 64 bits before narrowing: an offset of 4294967304 would otherwise turn into 8 and
    // point into the wrong header.
    if (offset < 0 || offset > INT_MAX) {
        return -1;
    }
    return BlobPositionUtil::positionAtOffset(out, blob, int(offset));
}

// The position of a version-1 update or recap header.
long long headerOffset(const CommonHeader &common)
{
    // One operand is widened before adding because both lengths come from the message and their
    // sum may exceed an int. A header length of 12 and an options length of 16 give offset 28.
    return (long long)common.headerLength + common.optionsLength;
}

// The code tells the two mismatches apart: -1 is the wrong type in version 0, -2 the wrong type in
// version 1. Any other version is -3, whatever the type.
int typeCheck(const CommonHeader &common, int type)
{
    if (common.version == 0) {
        return common.type == type ? 0 : -1;
    }
    if (common.version == 1) {
        return common.type == type ? 0 : -2;
    }
    return -3;
}

// The bytes of the update or recap header of a message of `type`: version
// 0 the `v0Length` bytes at offset 8, version 1 its size byte and min(size,
// `v1Length`) bytes zero-filled, into `out` (room for both): 0 or the
// loaders' codes.
int readMessageHeader(char               *out,
                      const kuwb::Blob   &blob,
                      const CommonHeader &common,
                      int                 type,
                      int                 v0Length,
                      int                 v1Length)
{
    if (const int rc = typeCheck(common, type)) {
        return rc;
    }
    BlobPosition at;
    if (common.version == 0) {
        // Version 0 has no size byte here, so the header sits at a fixed offset with a fixed
        // length. A failed position is folded in: -1 becomes -14.
        if (const int rc = positionAt(&at, blob, HeaderSizes::k_COMMON_V0)) {
            return rc * 10 - 4;
        }
        const char *bytes = nullptr;
        // `out` doubles as the scratch area, so bytes that had to be gathered already lie where
        // they belong. Just the in-place case needs the copy below, and the test also keeps memcpy
        // from getting the same source and destination.
        if (readHeaderBytes(&bytes, out, blob, at, v0Length, 8)) {
            return -6;
        }
        if (bytes != out) {
            std::memcpy(out, bytes, std::size_t(v0Length));
        }
        return 0;
    }
    if (common.headerLength < HeaderSizes::k_COMMON_V0) {
        return -7;   // the header would overlap the common header
    }
    // A null result is not reported yet; the slower steps below repeat the work and find out which
    // code applies.
    if (const char *bytes = BlobBytes::gatherSized(out, v1Length, blob, headerOffset(common))) {
        if (bytes != out) {
            std::memcpy(out, bytes, std::size_t(v1Length));
        }
        return 0;
    }
    if (const int rc = positionAt(&at, blob, headerOffset(common))) {
        return rc * 10 - 4;
    }
    if (const int rc = readSizedHeader(out, v1Length, 8, blob, at)) {
        // readSizedHeader's -1, no size byte, becomes -5, and its -2, a header cut off, becomes
        // -6.
        return rc == -1 ? -5 : -6;
    }
    return 0;
}

// A value's header decoded, and where its content bytes are.
struct Value {
    // The upper four bits of the first byte; it may be a number that ValueType does not define.
    int          type          = 0;
    int          contentLength = 0;
    int          headerLength  = 0;
    const char  *run           = nullptr;   // the bytes of the buffer from the value on
    int          available     = 0;         // how many
    // Set by locateContent. It points either into a buffer of the blob or into the caller's
    // scratch array, so it must not outlive either of them.
    const char  *content       = nullptr;
};

// Decodes the header at `position`: 0, -11 invalid position, -21 the end
// of the data, -31 length bytes cut off.
int decodeHeader(Value *value, const kuwb::Blob &blob, BlobPosition position)
{
    // The run is kept in the value so that locateContent can reuse it without searching for the
    // buffer again.
    value->run = BlobBytes::run(&value->available, blob, position);
    char        copy[3] = {};
    const char *h       = value->run;
    int         have    = value->available;
    // A header takes at most 3 bytes. When the buffer has fewer left, up to 3 are gathered across
    // buffers. Getting fewer is no error yet: a one-byte header may be the very end of the data.
    if (!h || have < 3) {
        const int copied = BlobPositionUtil::copyOut(copy, blob, position, 3);
        if (copied < 0) {
            // Folds the copy's code in: -1 becomes -11 and -2 becomes -21.
            return copied * 10 - 1;
        }
        h    = copy;
        have = copied;
    }
    // The low four bits hold the length or say where it is. 0x28 is type 2 with 8 content bytes;
    // 0x2E 0x64 is type 2 with length 100 in one extra byte; 0x2F 0x01 0x00 has length 256 in two.
    // The type is stored before the length is examined, which valueKindSlow relies on when the
    // length bytes are missing.
    const int code = u8(h, 0) & 15;
    value->type    = u8(h, 0) >> 4;
    if (code < 14) {
        value->headerLength  = 1;
        value->contentLength = code;
    }
    else if (code == 14) {
        if (have < 2) {
            return -31;
        }
        value->headerLength  = 2;
        value->contentLength = u8(h, 1);
    }
    else {
        if (have < 3) {
            return -31;
        }
        value->headerLength  = 3;
        value->contentLength = u8(h, 1) << 8 | u8(h, 2);
    }
    return 0;
}

// Makes the first `want` (<= content length, <= 16) content bytes
// available at `value->content`: 0, or -7 when they are cut off.
int locateContent(Value            *value,
                  char             *scratch,
                  int               want,
                  const kuwb::Blob &blob,
                  BlobPosition      position)
{
    // With a one-byte header and `want` 4, five bytes must remain in this buffer for the content
    // to be used where it lies. No copy is made then.
    if (value->run && value->headerLength + want <= value->available) {
        value->content = value->run + value->headerLength;
        return 0;
    }
    BlobPosition at;
    // Steps over the header from the original position, since the content may begin in a later
    // buffer. With `want` 0 nothing is copied and `content` still becomes non-null.
    if (BlobPositionUtil::advance(&at, blob, position, value->headerLength) != 0
        || (want > 0 && BlobPositionUtil::copyOutExactly(scratch, blob, at, want) != 0)) {
        return -7;
    }
    value->content = scratch;
    return 0;
}

// Decodes a value of `type` at `position` and makes `want(length)` bytes
// of its content available; `check(length)` gives a content-length code.
template <class WANT, class CHECK>
int locate(Value            *value,
           char             *scratch,
           int               type,
           const kuwb::Blob &blob,
           BlobPosition      position,
           WANT              want,
           CHECK             check)
{
    // The order matters. The type is checked before the length so that a value of another type
    // reports -9. The length is checked before `want` is applied, because `want` assumes an
    // accepted length and the scratch array is sized for the accepted ones.
    if (const int rc = decodeHeader(value, blob, position)) {
        return rc;
    }
    if (value->type != type) {
        return -9;
    }
    if (const int rc = check(value->contentLength)) {
        return rc;
    }
    return locateContent(value, scratch, want(value->contentLength), blob, position);
}

// The content of a string-like value, `skip` bytes in: in place when in
// one buffer, else a copy kept by `store`.
int locateLongContent(const char      **out,
                      const Value      &value,
                      int               skip,
                      ScratchStore     *store,
                      const kuwb::Blob &blob,
                      BlobPosition      position)
{
    const int length = value.contentLength - skip;
    const int start  = value.headerLength + skip;
    // The quick case: header and whole content share one buffer, so a pointer into it is enough.
    if (value.run && start + length <= value.available) {
        *out = value.run + start;
        return 0;
    }
    BlobPosition at, end;
    // The second advance proves that all `length` bytes exist before the store is asked to copy
    // them. Content that is cut off therefore gives -7 and takes no memory.
    if (BlobPositionUtil::advance(&at, blob, position, start) != 0
        || BlobPositionUtil::advance(&end, blob, at, length) != 0) {
        return -7;
    }
    int         available = 0;
    const char *bytes     = BlobBytes::run(&available, blob, at);
    // The content can lie whole in one buffer even though its header ended in the one before.
    // Empty content may have no buffer at all, and the empty literal keeps the pointer non-null
    // for it.
    if (length == 0 || (bytes && length <= available)) {
        *out = bytes ? bytes : "";
        return 0;
    }
    // A null store is allowed: the call then fails with -8, but just for content that is split
    // between buffers.
    if (!store) {
        return -8;
    }
    *out = store->copy(blob, at, length);
    return 0;
}

// The UTC datetime `offset` minutes behind `local`: 0, or -1 when it
// leaves 0001-01-01 .. 9999-12-31.
int toUtc(kemt::Datetime *out, const kemt::Datetime &local, int offset)
{
    // Without an offset the value passes through untouched and skips the range check.
    if (offset == 0) {
        *out = local;
        return 0;
    }
    const std::int64_t perDay = kemt::Datetime::k_MICROSECONDS_PER_DAY;
    // 10:00 local with offset 60 becomes 09:00 UTC, and with offset -300 it becomes 15:00. The
    // product is formed in 64 bits because 36 minutes in microseconds already exceeds an int.
    const std::int64_t t = local.microsecondsSinceEpoch() - std::int64_t(offset) * 60000000;
    // Shutting out negative values first also makes the division and remainder below plain floor
    // operations. Day 0 of the epoch has serial number 1, hence the + 1 when the date is rebuilt.
    if (t < 0 || t >= std::int64_t(kemt::Date::k_MAX_SERIAL) * perDay) {
        return -1;
    }
    *out = kemt::Datetime::fromSerialAndMicroseconds(int(t / perDay) + 1, t % perDay);
    return 0;
}

}  // namespace

// ---- Headers

int HeaderUtil::loadCommonHeader(CommonHeader *out, const kuwb::Blob &blob)
{
    *out = CommonHeader();
    // Comes first because an empty blob may have no buffer 0 to look at.
    if (blob.length() <= 0) {
        return -1;
    }
    // The first 8 bytes must share the first buffer, even if the blob as a whole is longer:
    // buffers of 6 and 40 bytes are refused with -2. loadOperationsHeader depends on this when it
    // reads byte 6 directly.
    if (BlobBytes::dataLength(blob, 0) < HeaderSizes::k_COMMON_V0) {
        return -2;
    }
    // Asks for the longer, version-1 header but accepts less, since the version is not known yet.
    // The count goes to the decoder so that it can tell which bytes are there.
    const int   n = std::min(blob.length(), HeaderSizes::k_COMMON_V1);
    char        scratch[HeaderSizes::k_COMMON_V1];
    const char *bytes = blob.buffer(0).data();
    // With buffers of 8 and 40 bytes, 12 are wanted but the first holds 8, so they are gathered.
    // The result needs no check because n is at most the blob's length.
    if (n > BlobBytes::dataLength(blob, 0)) {
        readHeaderBytes(&bytes, scratch, blob, BlobPosition(), n, 4);
    }
    decodeCommonHeader(out, bytes, n);
    return 0;
}

// Loads the common header first; a caller that already has it saves that work with the other
// overload. The output is cleared on failure too, and the codes of the common header arrive as -14
// and -24.
int HeaderUtil::loadUpdateHeader(UpdateHeader *out, const kuwb::Blob &blob)
{
    CommonHeader common;
    if (const int rc = loadCommonHeader(&common, blob)) {
        *out = UpdateHeader();
        return rc * 10 - 4;
    }
    return loadUpdateHeader(out, blob, common);
}

int HeaderUtil::loadUpdateHeader(UpdateHeader       *out,
                                 const kuwb::Blob   &blob,
                                 const CommonHeader &common)
{
    *out = UpdateHeader();
    // Sized for the version-1 header of 16 bytes, which also leaves room for the 12 of version 0.
    char bytes[HeaderSizes::k_UPDATE_V1];
    if (const int rc = readMessageHeader(bytes, blob, common, MessageType::e_UPDATE,
                                         HeaderSizes::k_UPDATE_V0_BODY, sizeof bytes)) {
        return rc;
    }
    // In version 0 the sequence id comes first, in bytes 0 to 7, followed by the model id. There
    // is no group count on the wire, so it is set to the one group this layout carries.
    if (common.version == 0) {
        out->headerSize = HeaderSizes::k_UPDATE_V0_BODY;
        out->sequenceId = ValueUtil::getU64(bytes);
        out->modelId    = ValueUtil::getU32(bytes + 8);
        out->numGroups  = 1;
        return 0;
    }
    decodeUpdateHeader(out, bytes);
    return 0;
}

// Works like the matching update loader, with the same -14 and -24 for a bad common header.
int HeaderUtil::loadRecapHeader(RecapHeader *out, const kuwb::Blob &blob)
{
    CommonHeader common;
    if (const int rc = loadCommonHeader(&common, blob)) {
        *out = RecapHeader();
        return rc * 10 - 4;
    }
    return loadRecapHeader(out, blob, common);
}

int HeaderUtil::loadRecapHeader(RecapHeader        *out,
                                const kuwb::Blob   &blob,
                                const CommonHeader &common)
{
    *out = RecapHeader();
    char bytes[HeaderSizes::k_RECAP_V1];
    if (const int rc = readMessageHeader(bytes, blob, common, MessageType::e_RECAP,
                                         HeaderSizes::k_RECAP_V0_BODY, sizeof bytes)) {
        return rc;
    }
    // The last field read is a flag byte: its top bit means empty and the next one final. 0x40
    // gives a final recap with one group; 0xC0 gives a final, empty one with none, so a loop over
    // the groups does not run.
    if (common.version == 0) {
        out->headerSize      = HeaderSizes::k_RECAP_V0_BODY;
        out->beginSequenceId = ValueUtil::getU64(bytes);
        out->endSequenceId   = ValueUtil::getU64(bytes + 8);
        out->modelId         = ValueUtil::getU32(bytes + 16);
        out->requestId       = ValueUtil::getU32(bytes + 20);
        out->empty           = (u8(bytes, 24) & 0x80) != 0;
        out->final           = (u8(bytes, 24) & 0x40) != 0;
        out->numGroups       = out->empty ? 0 : 1;
        return 0;
    }
    decodeRecapHeader(out, bytes);
    return 0;
}

int HeaderUtil::loadOperationsHeader(OperationsHeader  *out,
                                     const kuwb::Blob  &blob,
                                     moxu::BlobPosition position)
{
    CommonHeader common;
    // A bad common header gives -11 or -21, which cannot be mistaken for the single-digit codes of
    // the other overload.
    if (const int rc = loadCommonHeader(&common, blob)) {
        *out = OperationsHeader();
        return rc * 10 - 1;
    }
    return loadOperationsHeader(out, blob, position, common);
}

int HeaderUtil::loadOperationsHeader(OperationsHeader   *out,
                                     const kuwb::Blob   &blob,
                                     moxu::BlobPosition  position,
                                     const CommonHeader &common)
{
    *out = OperationsHeader();
    if (common.version == 0) {
        char        scratch[HeaderSizes::k_OPERATIONS];
        const char *bytes = nullptr;
        // All 20 bytes must be present, although the fields decoded below end at byte 16.
        if (readHeaderBytes(&bytes, scratch, blob, position, sizeof scratch, 4)) {
            return -3;
        }
        // The first 8 bytes lie in the first buffer (checked by the load of
        // the common header).
        out->headerSize = common.type == MessageType::e_UPDATE
                              ? u8(blob.buffer(0).data(), 6) - HeaderSizes::k_OPERATIONS
                              : HeaderSizes::k_OPERATIONS;
        out->recordMapLength = int(ValueUtil::getU32(bytes));
        out->numRecords      = int(ValueUtil::getU32(bytes + 4));
        // The marker is compared while the value is still unsigned. It is kept as -1 together with
        // `deleteAll`, so code that steps over the deletes has to use deletesBytes(), which gives
        // 0, and not this length.
        const std::uint32_t deletes = ValueUtil::getU32(bytes + 8);
        out->deleteAll     = deletes == HeaderSizes::k_DELETE_ALL_MARKER;
        out->deletesLength = out->deleteAll ? -1 : int(deletes);
        out->numColumns    = int(ValueUtil::getU32(bytes + 12));
        return 0;
    }
    if (common.version != 1) {
        return -2;
    }
    char bytes[HeaderSizes::k_OPERATIONS];
    // A missing size byte and a cut-off header both end as -3 here.
    if (readSizedHeader(bytes, sizeof bytes, 4, blob, position)) {
        return -3;
    }
    decodeOperationsHeader(out, bytes);
    return 0;
}



int HeaderUtil::loadGroupHeader(GroupHeader       *out,
                                const kuwb::Blob  &blob,
                                moxu::BlobPosition position)
{
    CommonHeader common;
    // Folds the common header's codes into -15 and -25.
    if (const int rc = loadCommonHeader(&common, blob)) {
        *out = GroupHeader();
        return rc * 10 - 5;
    }
    return loadGroupHeader(out, blob, position, common);
}

int HeaderUtil::loadGroupHeader(GroupHeader        *out,
                                const kuwb::Blob   &blob,
                                moxu::BlobPosition  position,
                                const CommonHeader &common)
{
    *out = GroupHeader();
    // Version 0 has no group headers: its operations header follows the update or recap header
    // directly. Callers must treat -1 as "not in this layout", not as damaged data.
    if (common.version == 0) {
        return -1;
    }
    if (common.type != MessageType::e_UPDATE && common.type != MessageType::e_RECAP) {
        return -2;
    }
    if (common.version != 1) {
        return -3;
    }
    char bytes[HeaderSizes::k_GROUP];
    // A header shorter than 12 bytes is accepted and its missing fields read as 0; -4 means the
    // bytes themselves are not there.
    if (readSizedHeader(bytes, sizeof bytes, 4, blob, position)) {
        return -4;
    }
    decodeGroupHeader(out, bytes);
    return 0;
}



int HeaderUtil::loadOptionHeader(OptionHeader      *out,
                                 const kuwb::Blob  &blob,
                                 moxu::BlobPosition position)
{
    *out = OptionHeader();
    // Needs no common header, so the caller is responsible for passing a position inside the
    // options area. The bytes at offsets 2 and 3 are not decoded.
    char bytes[HeaderSizes::k_OPTION];
    if (readSizedHeader(bytes, sizeof bytes, 4, blob, position)) {
        return -1;
    }
    out->headerSize    = u8(bytes, 0);
    out->optionType    = u8(bytes, 1);
    out->contentLength = int(ValueUtil::getU32(bytes + 4));
    return 0;
}

int HeaderUtil::bodyPosition(moxu::BlobPosition *out,
                             const kuwb::Blob   &blob,
                             const CommonHeader &common,
                             int                 headerSize)
{
    // A version-0 update has its body at 8 + 12 = 20 and a recap at 8 + 28 = 36; adding the 20
    // bytes of operations gives the full 40 and 56. A version-1 update with header length 12,
    // options length 16 and header size 16 has it at 44.
    const long long offset = common.version == 0
                                 ? (long long)HeaderSizes::k_COMMON_V0 + headerSize
                                 : headerOffset(common) + headerSize;
    return BlobBytes::positionAt(out, blob, offset) ? -1 : 0;
}

// ---- Values

int HeaderUtil::valueSizeSlow(const kuwb::Blob &blob, moxu::BlobPosition position)
{
    Value value;
    // The size is header plus content, so a first byte 0x28 gives 1 + 8 = 9. It is computed from
    // the header alone; whether the content really is in the blob is for the readers to find out.
    if (const int rc = decodeHeader(&value, blob, position)) {
        return rc;
    }
    return value.headerLength + value.contentLength;
}

int HeaderUtil::valueKindSlow(int *kind, const kuwb::Blob &blob, moxu::BlobPosition position)
{
    *kind = 0;
    Value value;
    const int rc = decodeHeader(&value, blob, position);
    // -31, missing length bytes, is let through on purpose: the type is already known then, and
    // for kinds other than integers it is all that is needed. Callers therefore still have to
    // expect the read itself to fail.
    if (rc == -11 || rc == -21) {
        return -1;
    }
    if (value.type >= ValueType::k_NUM_TYPES) {
        return -2;
    }
    // Integers are the one type whose kind depends on the length, so here the length bytes must be
    // present. Anything but 4 counts as 64-bit, and readInt64Slow later refuses lengths other than
    // 4 and 8.
    if (value.type == ValueType::e_INTEGER) {
        if (rc) {
            return -3;
        }
        *kind = value.contentLength == 4 ? ValueKind::e_INT32 : ValueKind::e_INT64;
        return 0;
    }
    *kind = k_KIND_OF_TYPE[value.type];
    return 0;
}

namespace {

// The two length rules handed to locate. The second lets a value be longer than needed; its extra
// bytes are ignored.
int exactly(int wanted, int length) { return length == wanted ? 0 : -2; }
int atLeast(int wanted, int length) { return length >= wanted ? 0 : -2; }

}  // namespace

int HeaderUtil::readInt32Slow(int *out, const kuwb::Blob &blob, moxu::BlobPosition position)
{
    *out = 0;
    Value value;
    char  scratch[4];
    // Accepts 4-byte integers only. An 8-byte one gives -2 even if its number would fit, so
    // callers must pick the reader by kind or use the 64-bit one.
    const int rc = locate(&value, scratch, ValueType::e_INTEGER, blob, position,
                          [](int) { return 4; },
                          [](int length) { return exactly(4, length); });
    if (rc == 0) {
        *out = int(ValueUtil::getU32(value.content));
    }
    return rc;
}

int HeaderUtil::readInt64Slow(std::int64_t *out, const kuwb::Blob &blob,
                          moxu::BlobPosition position)
{
    *out = 0;
    Value value;
    char  scratch[8];
    // Passing the length on as `want` stays within the 8 scratch bytes because the check has
    // already limited it to 4 or 8.
    const int rc = locate(&value, scratch, ValueType::e_INTEGER, blob, position,
                          [](int length) { return length; },
                          [](int length) { return length == 4 || length == 8 ? 0 : -2; });
    if (rc == 0) {
        *out = value.contentLength == 4
                   ? std::int64_t(std::int32_t(ValueUtil::getU32(value.content)))
                   : std::int64_t(ValueUtil::getU64(value.content));
    }
    return rc;
}

int HeaderUtil::readDoubleSlow(double *out, const kuwb::Blob &blob, moxu::BlobPosition position)
{
    *out = 0;
    Value value;
    char  scratch[8];
    const int rc = locate(&value, scratch, ValueType::e_DOUBLE, blob, position,
                          [](int) { return 8; },
                          [](int length) { return atLeast(8, length); });
    if (rc == 0) {
        // The eight bytes become an integer in host order first, and memcpy then reinterprets the
        // bits without an aliasing problem.
        const std::uint64_t bits = ValueUtil::getU64(value.content);
        std::memcpy(out, &bits, 8);
    }
    return rc;
}

int HeaderUtil::readDateTz(kemt::DateTz *out, const kuwb::Blob &blob,
                           moxu::BlobPosition position)
{
    *out = kemt::DateTz();
    Value value;
    char  scratch[6];
    const int rc = locate(&value, scratch, ValueType::e_DATE, blob, position,
                          [](int) { return 6; },
                          [](int length) { return atLeast(6, length); });
    if (rc) {
        return rc;
    }
    kemt::Date date;
    // The encoded date is validated before the output is touched, so a date that cannot be
    // converted returns -3 and leaves the default value.
    if (ValueUtil::toDate(&date, ValueUtil::getU32(value.content))) {
        return -3;
    }
    // The offset is signed, so its 16 bits go through int16_t: 0xFED4 means -300, not 65236.
    out->setDateTz(date, std::int16_t(ValueUtil::getU16(value.content + 4)));
    return 0;
}

int HeaderUtil::readTimeTz(kemt::TimeTz *out, const kuwb::Blob &blob,
                           moxu::BlobPosition position)
{
    *out = kemt::TimeTz();
    Value value;
    char  scratch[8];
    // Two forms exist: 6 bytes without microseconds, and 8 or more with them. A length of 7 fits
    // neither and gives -1, and so does anything under 6.
    const int rc = locate(&value, scratch, ValueType::e_TIME, blob, position,
                          [](int length) { return length == 6 ? 6 : 8; },
                          [](int length) { return length == 6 || length >= 8 ? 0 : -1; });
    if (rc) {
        return rc;
    }
    // The offset sits at byte 4 in both forms, so the microseconds were added after it, and the
    // short form reads them as 0.
    const int  microsecond = value.contentLength >= 8 ? ValueUtil::getU16(value.content + 6) : 0;
    kemt::Time time;
    if (ValueUtil::toTime(&time, ValueUtil::getU32(value.content), microsecond)) {
        return -3;
    }
    out->setTimeTz(time, std::int16_t(ValueUtil::getU16(value.content + 4)));
    return 0;
}

int HeaderUtil::readDatetimeTz(kemt::DatetimeTz *out, const kuwb::Blob &blob,
                               moxu::BlobPosition position)
{
    *out = kemt::DatetimeTz();
    Value value;
    char  scratch[12];
    // The same scheme with a date in front: 10 bytes, or at least 12 with microseconds, while 11
    // is refused. An unusable date is reported as -4 and an unusable time as -5.
    const int rc = locate(&value, scratch, ValueType::e_DATETIME, blob, position,
                          [](int length) { return length == 10 ? 10 : 12; },
                          [](int length) { return length == 10 || length >= 12 ? 0 : -1; });
    if (rc) {
        return rc;
    }
    kemt::Date date;
    if (ValueUtil::toDate(&date, ValueUtil::getU32(value.content))) {
        return -4;
    }
    const int  microsecond = value.contentLength >= 12 ? ValueUtil::getU16(value.content + 10) : 0;
    kemt::Time time;
    if (ValueUtil::toTime(&time, ValueUtil::getU32(value.content + 4), microsecond)) {
        return -5;
    }
    // Stores the local date and time with their offset; nothing is converted to UTC at this level.
    out->setDatetimeTz(kemt::Datetime(date, time),
                       std::int16_t(ValueUtil::getU16(value.content + 8)));
    return 0;
}

int HeaderUtil::readBoolSlow(bool *out, const kuwb::Blob &blob, moxu::BlobPosition position)
{
    *out = false;
    Value value;
    char  scratch[1];
    const int rc = locate(&value, scratch, ValueType::e_BOOLEAN, blob, position,
                          [](int) { return 1; },
                          [](int length) { return atLeast(1, length); });
    if (rc == 0) {
        *out = value.content[0] != 0;
    }
    return rc;
}

int HeaderUtil::readInterval(kemt::DatetimeInterval *out, const kuwb::Blob &blob,
                             moxu::BlobPosition position)
{
    *out = kemt::DatetimeInterval();
    Value value;
    char  scratch[12];
    const int rc = locate(&value, scratch, ValueType::e_DATETIME_INTERVAL, blob, position,
                          [](int) { return 12; },
                          [](int length) { return atLeast(12, length); });
    if (rc) {
        return rc;
    }
    // Peers may send microseconds of more than a day, of either sign.
    const std::int64_t perDay = kemt::DatetimeInterval::k_MICROSECONDS_PER_DAY;
    const std::int64_t us     = std::int64_t(ValueUtil::getU64(value.content + 4));
    // The sum is kept in 64 bits since whole days hidden in the microseconds can push it past an
    // int. Division truncates toward zero, so `rest` has the sign of `us`.
    std::int64_t days = std::int32_t(ValueUtil::getU32(value.content)) + us / perDay;
    std::int64_t rest = us % perDay;
    // Gives days and rest the same sign. One day and minus one hour becomes 0 days and 23 hours
    // (82800000000 microseconds); minus one day and plus one hour becomes 0 days and minus 23
    // hours. With 0 days either sign of the rest can stay.
    if (days > 0 && rest < 0) {
        --days;
        rest += perDay;
    }
    else if (days < 0 && rest > 0) {
        ++days;
        rest -= perDay;
    }
    // Checked after the adjustment, which may bring a value just outside the range back into it.
    if (days < INT_MIN || days > INT_MAX) {
        return -3;
    }
    *out = kemt::DatetimeInterval::fromDaysAndMicroseconds(int(days), rest);
    return 0;
}

int HeaderUtil::readStringSlow(std::string_view  *out,
                           ScratchStore      *store,
                           const kuwb::Blob  &blob,
                           moxu::BlobPosition position)
{
    *out = std::string_view();
    Value value;
    // Does not use locate, because the content can be longer than a fixed scratch array.
    if (const int rc = decodeHeader(&value, blob, position)) {
        return rc;
    }
    if (value.type != ValueType::e_STRING) {
        return -9;
    }
    const char *bytes = nullptr;
    // The resulting view owns nothing: it refers to the blob's buffer or to the store and must not
    // be used after they are gone or reused.
    if (const int rc = locateLongContent(&bytes, value, 0, store, blob, position)) {
        return rc;
    }
    *out = std::string_view(bytes, std::size_t(value.contentLength));
    return 0;
}

int HeaderUtil::readError(int               *code,
                          std::string_view  *message,
                          ScratchStore      *store,
                          const kuwb::Blob  &blob,
                          moxu::BlobPosition position)
{
    *code    = 0;
    *message = std::string_view();
    Value value;
    char  scratch[4];
    // An error value is a 4-byte code followed by its text, so exactly 4 content bytes means an
    // empty message.
    const int rc = locate(&value, scratch, ValueType::e_ERROR, blob, position,
                          [](int) { return 4; },
                          [](int length) { return atLeast(4, length); });
    if (rc) {
        return rc;
    }
    const int   errorCode = int(ValueUtil::getU32(value.content));
    const char *bytes     = nullptr;
    // The code is handed out only after the text has been found. On failure both outputs stay at 0
    // and empty, not half filled.
    if (const int rc2 = locateLongContent(&bytes, value, 4, store, blob, position)) {
        return rc2;
    }
    *code    = errorCode;
    *message = std::string_view(bytes, std::size_t(value.contentLength - 4));
    return 0;
}

int HeaderUtil::readDatum(kemd::Datum       *out,
                          ScratchStore      *store,
                          const kuwb::Blob  &blob,
                          moxu::BlobPosition position,
                          kyrma::Allocator  *allocator)
{
    int kind = 0;
    // The kind selects the reader, and the reader decodes the value's header once more. That is
    // why each case can still fail and `rc` is carried to the end.
    int rc   = valueKind(&kind, blob, position);
    if (rc == 0) {
        switch (kind) {
          case ValueKind::e_NIL: {
            // A nil has no content to read, so asking for its size is what detects a header whose
            // length bytes are cut off.
            rc = valueSize(blob, position) < 0 ? -1 : 0;
            if (rc == 0) {
                *out = kemd::Datum::createNull();
            }
          } break;
          case ValueKind::e_INT32: {
            int value = 0;
            if ((rc = readInt32(&value, blob, position)) == 0) {
                *out = kemd::Datum::createInteger(value);
            }
          } break;
          case ValueKind::e_INT64: {
            std::int64_t value = 0;
            rc = readInt64(&value, blob, position);
            if (rc == 0) {
                *out = kemd::Datum::createInteger64(value, allocator);
            }
          } break;
          case ValueKind::e_DOUBLE: {
            double value = 0;
            if ((rc = readDouble(&value, blob, position)) == 0) {
                *out = kemd::Datum::createDouble(value);
            }
          } break;
          case ValueKind::e_DATE_TZ: {
            kemt::DateTz value;
            if ((rc = readDateTz(&value, blob, position)) == 0) {
                *out = kemd::Datum::createDate(value.localDate());
            }
          } break;
          case ValueKind::e_TIME_TZ: {
            kemt::TimeTz value;
            if ((rc = readTimeTz(&value, blob, position)) == 0) {
                // 24:00 stays 24:00 when there is nothing to convert.
                *out = kemd::Datum::createTime(value.offset() ? value.utcTime()
                                                              : value.localTime());
            }
          } break;
          case ValueKind::e_DATETIME_TZ: {
            kemt::DatetimeTz value;
            kemt::Datetime   utc;
            // Unlike dates, datetimes are converted to UTC. The conversion can itself fail near
            // the ends of the calendar, which counts as an unreadable value.
            if ((rc = readDatetimeTz(&value, blob, position)) == 0
                && (rc = toUtc(&utc, value.localDatetime(), value.offset())) == 0) {
                *out = kemd::Datum::createDatetime(utc, allocator);
            }
          } break;
          case ValueKind::e_STRING: {
            std::string_view value;
            if ((rc = readString(&value, store, blob, position)) == 0) {
                *out = kemd::Datum::createStringRef(value.data(), int(value.size()),
                                                    allocator);
            }
          } break;
          case ValueKind::e_BOOL: {
            bool value = false;
            if ((rc = readBool(&value, blob, position)) == 0) {
                *out = kemd::Datum::createBoolean(value);
            }
          } break;
          case ValueKind::e_ERROR: {
            int              code = 0;
            std::string_view message;
            if ((rc = readError(&code, &message, store, blob, position)) == 0) {
                *out = kemd::Datum::createError(code, message, allocator);
            }
          } break;
          // The kinds not listed above end here and are read as intervals. If the kind is
          // something else, the reader's type check turns it into -9.
          default: {
            kemt::DatetimeInterval value;
            if ((rc = readInterval(&value, blob, position)) == 0) {
                *out = kemd::Datum::createDatetimeInterval(value, allocator);
            }
          } break;
        }
    }
    // Every failure, whether from the kind or from a reader, leaves a defined datum: the
    // placeholder text. Callers that ignore the code still get something to show.
    if (rc) {
        *out = kemd::Datum::createStringRef(k_UNREADABLE.data(), int(k_UNREADABLE.size()),
                                            allocator);
    }
    return rc;
}

// ---- Printing

std::ostream &HeaderUtil::printValue(std::ostream      &stream,
                                     ScratchStore      *store,
                                     const kuwb::Blob  &blob,
                                     moxu::BlobPosition position)
{
    int kind = 0;
    if (valueKind(&kind, blob, position)) {
        return stream << "BAD TYPE";
    }
    int rc = 0;
    switch (kind) {
      case ValueKind::e_NIL:
        // The comparison yields 1 for a bad size, which is enough to reach the placeholder at the
        // end.
        rc = valueSize(blob, position) < 0;
        if (!rc) {
            stream << "NULL";
        }
        break;
      case ValueKind::e_INT32:
      // One reader serves both widths because readInt64 also accepts the 4-byte form and extends
      // its sign.
      case ValueKind::e_INT64: {
        std::int64_t value = 0;
        if ((rc = readInt64(&value, blob, position)) == 0) {
            stream << value;
        }
      } break;
      case ValueKind::e_DOUBLE: {
        double value = 0;
        if ((rc = readDouble(&value, blob, position)) == 0) {
            stream << value;
        }
      } break;
      case ValueKind::e_DATE_TZ: {
        kemt::DateTz value;
        if ((rc = readDateTz(&value, blob, position)) == 0) {
            // Dates, times and datetimes are printed with their own offset, while readDatum drops
            // or applies it. The two outputs can therefore differ for the same value.
            stream << value;
        }
      } break;
      case ValueKind::e_TIME_TZ: {
        kemt::TimeTz value;
        if ((rc = readTimeTz(&value, blob, position)) == 0) {
            stream << value;
        }
      } break;
      case ValueKind::e_DATETIME_TZ: {
        kemt::DatetimeTz value;
        if ((rc = readDatetimeTz(&value, blob, position)) == 0) {
            stream << value;
        }
      } break;
      case ValueKind::e_STRING: {
        std::string_view value;
        if ((rc = readString(&value, store, blob, position)) == 0) {
            // Written by length and not as a C string, so embedded zero bytes do not cut the text
            // short.
            stream.write(value.data(), std::streamsize(value.size()));
        }
      } break;
      case ValueKind::e_BOOL: {
        bool value = false;
        if ((rc = readBool(&value, blob, position)) == 0) {
            stream << (value ? "true" : "false");
        }
      } break;
      case ValueKind::e_INTERVAL: {
        kemt::DatetimeInterval value;
        if ((rc = readInterval(&value, blob, position)) == 0) {
            stream << value;
        }
      } break;
      // Error values have no case of their own and print as UNKNOWN; so does any kind added later
      // without a case.
      default:
        stream << "UNKNOWN";
        break;
    }
    // The cases write nothing when reading fails, so the placeholder stands alone and not after
    // half a value.
    if (rc) {
        stream << k_UNREADABLE;
    }
    return stream;
}

std::ostream &HeaderUtil::printBlobDump(std::ostream &stream, const kuwb::Blob &blob)
{
    return moqu::PrintUtil::printBlob(stream, blob, 128);
}

std::ostream &operator<<(std::ostream &stream, const BlobDump &dump)
{
    return HeaderUtil::printBlobDump(stream, dump.blob);
}

namespace {

// Returns null for a number without a name, which lets the caller print the number itself.
const char *optionTypeName(int type)
{
    return type == OptionType::e_MARKERS ? "MARKERS"
           : type == OptionType::e_METADATA ? "METADATA"
                                            : nullptr;
}

}  // namespace

std::ostream &HeaderUtil::printOptions(std::ostream &stream, const kuwb::Blob &blob)
{
    ScratchStore    store;
    OptionsIterator option(blob, &store);
    // Tested before the heading is written, so a message without a usable option prints nothing at
    // all.
    if (!option.isValid()) {
        return stream;
    }
    stream << "\nOptions = [";
    for (; option.isValid(); option.next()) {
        stream << "\n[" << "OptionType = ";
        const int type = option.header().optionType;
        if (const char *name = optionTypeName(type)) {
            stream << name;
        }
        else {
            stream << "UNKNOWN (" << type << ")";
        }
        stream << " Values = [";
        // An option's content is a run of values, walked up to its content length from just behind
        // the option header.
        for (ValueIterator value(blob, option.contentPosition(),
                                 option.header().contentLength);
             value.isValid(); value.next()) {
            stream << "\n";
            printValue(stream, &store, blob, value.position());
        }
        stream << "]";
    }
    return stream << "]";
}

std::ostream &HeaderUtil::printOperations(std::ostream      &stream,
                                          const kuwb::Blob  &blob,
                                          moxu::BlobPosition position)
{
    OperationsHeader operations;
    // Loaded here for the code and the counts. The column loop below starts again from the same
    // position and finds the columns itself.
    if (const int rc = loadOperationsHeader(&operations, blob, position)) {
        return stream << "    " << "BAD OPERATIONS: " << rc;
    }
    stream << "    " << "deletes size: " << operations.deletesLength
           << ", num records: " << operations.numRecords << ", fields:";
    for (ColumnIterator column(blob, position); column.isValid(); column.next()) {
        // Shown as unsigned: a field id stored as -1 prints as 4294967295.
        stream << " " << std::uint32_t(column.fieldId());
    }
    return stream;
}

std::ostream &HeaderUtil::printRecords(std::ostream      &stream,
                                       const kuwb::Blob  &blob,
                                       moxu::BlobPosition position)
{
    ScratchStore store;
    stream << "    " << "deleted records:";
    for (DeletesIterator deleted(blob, position); deleted.isValid(); deleted.next()) {
        stream << "\n" << "        ";
        printValue(stream, &store, blob, deleted.position());
    }
    // Column entries name their record by its index in the record map, so the map is walked once
    // up front and its positions kept. Without the list each entry would need a new walk from the
    // start.
    std::vector<BlobPosition> ids;
    for (RecordMapIterator id(blob, position); id.isValid(); id.next()) {
        ids.push_back(id.position());
    }
    for (ColumnIterator column(blob, position); column.isValid(); column.next()) {
        stream << "\n" << "    " << "field id: " << std::uint32_t(column.fieldId())
               << ", records:";
        for (RecordIterator entry(column); entry.isValid(); entry.next()) {
            stream << "\n" << "        ";
            // The index comes from the message and may lie beyond the map: with two ids, index 2
            // prints "bad index(2)" in place of the id, and the value still follows.
            if (entry.recordIndex() < ids.size()) {
                printValue(stream, &store, blob, ids[entry.recordIndex()]);
            }
            else {
                stream << "bad index(" << entry.recordIndex() << ")";
            }
            stream << ": ";
            printValue(stream, &store, blob, entry.valuePosition());
        }
    }
    return stream;
}

// Prints one line of header fields at level 0, adds options and each group's columns at level 1,
// and prints the records instead of the columns at level 2 and above. A header that cannot be
// loaded ends the output with its error code.
std::ostream &HeaderUtil::printMessage(std::ostream     &stream,
                                       const kuwb::Blob &blob,
                                       int               level)
{
    CommonHeader common;
    if (const int rc = loadCommonHeader(&common, blob)) {
        return stream << "BAD MESSAGE: " << rc;
    }
    const bool update = common.type == MessageType::e_UPDATE;
    if (!update && common.type != MessageType::e_RECAP) {
        return stream << "BAD MESSAGE TYPE: " << common.type;
    }
    UpdateHeader updateHeader;
    RecapHeader  recapHeader;
    int          headerSize = 0;
    int          numGroups  = 0;
    bool         deleteAll  = false;
    if (update) {
        if (const int rc = loadUpdateHeader(&updateHeader, blob, common)) {
            return stream << "BAD PUBLISH MESSAGE: " << rc;
        }
        headerSize = updateHeader.headerSize;
        numGroups  = updateHeader.numGroups;
        deleteAll  = updateHeader.deleteAll;
    }
    else {
        if (const int rc = loadRecapHeader(&recapHeader, blob, common)) {
            return stream << "BAD RECAP MESSAGE:" << rc;
        }
        headerSize = recapHeader.headerSize;
        numGroups  = recapHeader.numGroups;
        deleteAll  = recapHeader.deleteAll;
    }
    BlobPosition body;
    // A failure here is remembered, not reported at once, because the summary line can be printed
    // without a body.
    const int    bodyRc = bodyPosition(&body, blob, common, headerSize);
    // In version 0 the delete-all flag is stored in the operations header behind the body
    // position, so it has to be fetched before the summary. If that header cannot be read, the
    // flag stays false.
    if (common.version == 0 && bodyRc == 0) {
        OperationsHeader operations;
        if (loadOperationsHeader(&operations, blob, body, common) == 0) {
            deleteAll = operations.deleteAll;
        }
    }
    const char *deleteAllText = deleteAll ? "true" : "false";
    if (update) {
        // The length is held in an int but printed as unsigned, so one above 2147483647 does not
        // appear negative.
        stream << "Publish message with" << " size: " << std::uint32_t(common.totalLength)
               << ", version: " << common.version << ", model id: " << updateHeader.modelId
               << ", sequence id: " << updateHeader.sequenceId
               << ", delete all records: " << deleteAllText
               << ", num groups: " << numGroups;
    }
    else {
        stream << "Recap message with" << " size:" << std::uint32_t(common.totalLength)
               << ", version:" << common.version << ", model id:" << recapHeader.modelId
               << ", begin sequence id:" << recapHeader.beginSequenceId
               << ", end sequence id:" << recapHeader.endSequenceId
               << ", request id:" << recapHeader.requestId
               << ", delete all records:" << deleteAllText
               << ", final:" << (recapHeader.final ? "true" : "false")
               << ", num groups:" << numGroups;
    }
    if (level <= 0) {
        return stream;
    }
    if (common.version == 1 && common.optionsLength > 0) {
        printOptions(stream, blob);
    }
    // Without a body position there is nothing for the group iterator to start from; the summary
    // and options already written stand.
    if (bodyRc) {
        return stream;
    }
    // `numGroups` limits the walk. An empty version-0 recap has 0 and prints no group.
    for (GroupIterator group(blob, body, numGroups, common.version == 0); group.isValid();
         group.next()) {
        stream << "\ngroup: " << group.header().groupId << "\n";
        if (level == 1) {
            printOperations(stream, blob, group.bodyPosition());
        }
        else {
            printRecords(stream, blob, group.bodyPosition());
        }
    }
    return stream;
}

// ---- Control messages

namespace {

// Each byte is widened to 32 unsigned bits before the shift. Shifting a promoted byte of 0x80 or
// more by 24 would otherwise reach the sign bit of an int.
std::uint32_t bigEndian32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Copies `length` bytes at `offset` of `blob` to `out`; false when the
// data ends first.
bool bytesAt(void *out, const kuwb::Blob &blob, int offset, int length)
{
    // Compares against the difference because `offset + length` could overflow. With a blob of 40
    // bytes and length 8, offset 32 is the last one accepted.
    if (offset < 0 || length < 0 || offset > blob.length() - length) {
        return false;
    }
    kuwb::BlobUtil::copyOut(static_cast<char *>(out), blob, offset, length);
    return true;
}

// The prefix record at `*offset`, which moves past it: 0, -4 or -5.
int readPrefix(IdentityPrefix *prefix, const kuwb::Blob &blob, int *offset)
{
    // Seven 4-byte integers fill bytes 0 to 27, and byte 28 is the flag for the text. If these 29
    // bytes are not all there, the prefix is left as it was.
    unsigned char fixed[29];
    if (!bytesAt(fixed, blob, *offset, int(sizeof fixed))) {
        return -4;
    }
    std::int32_t *fields[] = {&prefix->uuid,     &prefix->realUuid,     &prefix->reserved,
                              &prefix->firm,     &prefix->customer,     &prefix->serialNumber,
                              &prefix->pxnum};
    for (int i = 0; i < 7; ++i) {
        *fields[i] = std::int32_t(bigEndian32(fixed + 4 * i));
    }
    *offset += int(sizeof fixed);
    // Cleared explicitly because the caller may pass a record that was used before and still holds
    // a text.
    prefix->sessionId.reset();
    if (fixed[28] != 0) {
        return 0;  // the text is absent
    }
    unsigned char lengthBytes[4];
    if (!bytesAt(lengthBytes, blob, *offset, 1)) {
        return -5;
    }
    // The length takes one byte below 128 and four otherwise, with the top bit masked off: 05 is
    // 5, and 80 00 00 C8 is 200. In the long form the first byte is read again as part of the
    // four.
    std::uint32_t length = lengthBytes[0];
    if (length >= 128) {
        if (!bytesAt(lengthBytes, blob, *offset, 4)) {
            return -5;
        }
        length = bigEndian32(lengthBytes) & 0x7FFFFFFFu;
        *offset += 4;
    }
    else {
        *offset += 1;
    }
    // Compared with what is left before the string is created, so a huge claimed length fails with
    // -5 and allocates nothing. It also makes the casts to int below lossless.
    if (length > std::uint32_t(blob.length() - *offset)) {
        return -5;
    }
    prefix->sessionId.emplace(std::size_t(length), '\0');
    kuwb::BlobUtil::copyOut(prefix->sessionId->data(), blob, *offset, int(length));
    *offset += int(length);
    return 0;
}

}  // namespace

int HeaderUtil::readControlMessage(ControlMessage   *message,
                                   IdentityPrefix   *prefix,
                                   const kuwb::Blob &blob)
{
    // Done before any check, so a message object that is reused does not keep an old selection
    // when the call fails early.
    message->reset();
    unsigned char header[HeaderSizes::k_COMMON_V0];
    if (!bytesAt(header, blob, 0, int(sizeof header))) {
        return -1;
    }
    const int type = header[5];
    if (type == MessageType::e_CONTROL) {
        // The body's codes -1 and -2 come out as -16 and -26, apart from the single-digit ones of
        // this function.
        const int rc = decodeControlBody(message, blob, 0);
        return rc ? rc * 10 - 6 : 0;
    }
    if (type != MessageType::e_PREFIXED_CONTROL) {
        return -2;
    }
    // A caller that passes no prefix record can still read plain control messages; just the
    // prefixed type is refused.
    if (!prefix) {
        return -3;
    }
    // Byte 6 is the length of the outer header, so the prefix starts right behind it. With length
    // 8 and no text, the prefix covers 8 to 36 and a second header starts at 37.
    int offset = header[6];
    if (const int rc = readPrefix(prefix, blob, &offset)) {
        return rc;
    }
    // The control message behind the prefix brings a common header of its own, and at least its 8
    // bytes must remain.
    if (blob.length() - offset < HeaderSizes::k_COMMON_V0) {
        return -7;
    }
    const int rc = decodeControlBody(message, blob, offset);
    return rc ? rc * 10 - 6 : 0;
}

int HeaderUtil::decodeControlBody(ControlMessage   *message,
                                  const kuwb::Blob &blob,
                                  int               headerPosition)
{
    unsigned char headerLength = 0;
    // Byte 6 of the header at `headerPosition` says where the encoded body starts: a header at 37
    // with length 8 puts it at 45. A header that ends exactly at the end of the blob passes here
    // and leaves the decoder an empty body.
    if (!bytesAt(&headerLength, blob, headerPosition + 6, 1)
        || headerPosition + headerLength > blob.length()) {
        return -1;
    }
    kuwb::InBlobStreamBuf streamBuf(&blob);
    // The decoder reads from wherever the stream buffer stands, so a seek that lands elsewhere
    // must stop the call before decoding starts.
    if (streamBuf.pubseekpos(headerPosition + headerLength, std::ios_base::in)
        != std::streampos(headerPosition + headerLength)) {
        return -1;
    }
    kofber::BerDecoderOptions options;
    // The limits bound how deep and how large a received message may grow while it is decoded.
    // Unknown elements are skipped, so a peer that sends additional ones can still be understood.
    options.setMaxDepth(32);
    options.setMaxSequenceSize(8 * 1024 * 1024);
    options.setSkipUnknownElements(true);
    kofber::BerDecoder decoder(&options);
    // The decoder's own code is not passed on; any failure is -2. The message may then be partly
    // filled, so callers must not use it after an error.
    return decoder.decode(&streamBuf, message) ? -2 : 0;
}

}  // namespace moqmsg
