/*
 * Builds update, recap and control messages as blobs and rewrites existing ones: filtered by field
 * and group, turned into version 0, freed of options, or given another model or request id.
 * Headers are put together in small local arrays and appended in separate buffers cut around the
 * ids, which is what lets setRequestId swap an id later; bodies are mostly shared with the source
 * message. A filter first tries a quick test that the whole body stays, and only if that fails
 * walks the groups and columns one by one. Nested failures are reported as the inner code times
 * ten minus a digit for the step, so an inner -2 at step 1 becomes -21.
 */
#include <moqmsg_writeutil.h>

#include <moqmsg_blobbytes.h>
#include <moqmsg_controlmessage.h>
#include <moqmsg_buffersource.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_iterators.h>
#include <moqmsg_valueutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_outblobstreambuf.h>

#include <kofber_berencoder.h>

#include <kyrs_assert.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_blobutil.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace moqmsg {
namespace {

using moxu::BlobPosition;
using moxu::BlobPositionUtil;

}  // namespace

// Fills the 20 bytes at `out` in the layout of the version. Version 0 has its four numbers from
// byte 0 on; version 1 puts the header's size in byte 0 and the same numbers four bytes later.
void WriteUtil::putOperationsHeader(char *out, const OperationsHeader &header, int version)
{
    // Zeros the bytes that no field covers: the last four in version 0, bytes 1 to 3 in version 1.
    std::memset(out, 0, HeaderSizes::k_OPERATIONS);
    if (version == 0) {
        ValueUtil::putU32(out, std::uint32_t(header.recordMapLength));
        ValueUtil::putU32(out + 4, std::uint32_t(header.numRecords));
        // Version 0 has no flag for deleting everything: a marker takes the place of the deletes
        // length, so that length is not sent and no single deletes may follow. The version 1
        // branch does not look at deleteAll.
        ValueUtil::putU32(out + 8, header.deleteAll ? HeaderSizes::k_DELETE_ALL_MARKER
                                                    : std::uint32_t(header.deletesLength));
        ValueUtil::putU32(out + 12, std::uint32_t(header.numColumns));
        return;
    }
    out[0] = char(HeaderSizes::k_OPERATIONS);
    ValueUtil::putU32(out + 4, std::uint32_t(header.recordMapLength));
    ValueUtil::putU32(out + 8, std::uint32_t(header.numRecords));
    ValueUtil::putU32(out + 12, std::uint32_t(header.deletesLength));
    ValueUtil::putU32(out + 16, std::uint32_t(header.numColumns));
}

// The length written at byte 8 counts the group header itself, as filterGroups measures it, so
// adding it to the group's start gives the next group.
void WriteUtil::putGroupHeader(char *out, std::uint32_t groupId, int groupLength)
{
    std::memset(out, 0, HeaderSizes::k_GROUP);
    out[0] = char(HeaderSizes::k_GROUP);
    ValueUtil::putU32(out + 4, groupId);
    ValueUtil::putU32(out + 8, std::uint32_t(groupLength));
}

namespace {

int writeAt(kuwb::Blob *blob, BlobPosition position, const char *bytes, int length)
{
    return BlobPositionUtil::copyIn(blob, position, bytes, length);
}

// Appends the version-1 common header and the options.
void appendCommonAndOptions(kuwb::Blob                 *message,
                            BufferSource               *source,
                            std::uint32_t               total,
                            int                         type,
                            std::span<const kuwb::Blob> options,
                            int                         optionsLength)
{
    char common[HeaderSizes::k_COMMON_V1];
    WriteUtil_Headers::putCommon(common, total, 1, type, HeaderSizes::k_COMMON_V1);
    // The options length follows the 8 bytes that the common headers of both versions share; a
    // version 0 message has no such word.
    ValueUtil::putU32(common + 8, std::uint32_t(optionsLength));
    // With no split points the header goes into one buffer.
    WriteUtil::appendHeaderBuffers(message, source, sizeof common, -1, -1, common);
    for (const kuwb::Blob &option : options) {
        kuwb::BlobUtil::append(message, option);
    }
}

int optionsLengthOf(std::span<const kuwb::Blob> options)
{
    long long length = 0;
    for (const kuwb::Blob &option : options) {
        length += option.length();
    }
    // The sum is kept in 64 bits so that several large options cannot wrap it; -1 is what
    // frameVersion1 turns into -9.
    return length > INT_MAX ? -1 : int(length);
}

// The first 20 bytes of a version-0 body, the operations header (zeros
// when the body is shorter).
void bodyOperations(char *out, const kuwb::Blob &body)
{
    // A body too short for an operations header becomes one with no record map, no deletes and no
    // columns.
    std::memset(out, 0, HeaderSizes::k_OPERATIONS);
    if (body.length() >= HeaderSizes::k_OPERATIONS) {
        kuwb::BlobUtil::copyOut(out, body, HeaderSizes::k_OPERATIONS);
    }
}

void appendBodyAfter(kuwb::Blob *message, const kuwb::Blob &body, int skip)
{
    // Appends nothing when the body ends at or before `skip`, so the length passed to append is
    // positive.
    if (body.length() > skip) {
        kuwb::BlobUtil::append(message, body, skip, body.length() - skip);
    }
}

}  // namespace

void WriteUtil::putVersion1Header(char *header, const UpdateHeader &update)
{
    // The model id is passed apart from the update because copyKeptUpdate puts a different one in
    // the same header.
    WriteUtil_Headers::writeVersion1Update(header, update, update.modelId);
}

// Writes the version 1 recap header. The request id at byte 4 and the model id at byte 24 are the
// places where writeRecapHeaders cuts the buffers and where requestIdPosition and modelIdPosition
// look, so moving a field means changing all of them.
void WriteUtil::putVersion1Header(char *header, const RecapHeader &recap)
{
    header[0] = char(HeaderSizes::k_RECAP_V1);
    // One bit each: 1 for empty, 2 for final, 4 for deleteAll, so a final recap that deletes
    // everything has 6. Version 0 uses other bits for the first two and has none for the third.
    header[1] = char((recap.empty ? 1 : 0) | (recap.final ? 2 : 0) | (recap.deleteAll ? 4 : 0));
    header[2] = header[3] = 0;
    ValueUtil::putU32(header + 4, recap.requestId);
    ValueUtil::putU64(header + 8, recap.beginSequenceId);
    ValueUtil::putU64(header + 16, recap.endSequenceId);
    ValueUtil::putU32(header + 24, recap.modelId);
    ValueUtil::putU32(header + 28, std::uint32_t(recap.numGroups));
}

void WriteUtil::putVersion1CommonHeader(char *out,
                                        int   type,
                                        int   optionsLength,
                                        int   headerSize,
                                        int   bodyLength)
{
    WriteUtil_Headers::writeVersion1Common(out, type, optionsLength, headerSize, bodyLength);
}

namespace {

// Replaces `*message` by a version-1 message of `type`: the common header,
// the options, the `size` bytes of `header` (cut around the ids at
// `splitA` and `splitB`) and the body.  0, or -9 for options beyond 2 GiB.
int frameVersion1(BufferSource               *source,
                  kuwb::Blob                 *message,
                  int                         type,
                  std::span<const kuwb::Blob> options,
                  const char                 *header,
                  int                         size,
                  int                         splitA,
                  int                         splitB,
                  const kuwb::Blob           &body)
{
    // The target is emptied first, so neither `body` nor an option may be the same blob as
    // `message`, and a -9 leaves it empty.
    message->removeAll();
    const int optionsLength = optionsLengthOf(options);
    if (optionsLength < 0) {
        return -9;
    }
    const std::uint32_t total = std::uint32_t(body.length()) + std::uint32_t(optionsLength)
                                + HeaderSizes::k_COMMON_V1 + std::uint32_t(size);
    appendCommonAndOptions(message, source, total, type, options, optionsLength);
    WriteUtil::appendHeaderBuffers(message, source, size, splitA, splitB, header);
    kuwb::BlobUtil::append(message, body);
    return 0;
}

// Replaces `*message` by a version-0 message of `type` whose fixed header
// of `size` bytes (its own fields filled by the caller) gets the common
// header and, in its last 20 bytes, the body's operations header; the rest
// of the body follows.
void frameVersion0(BufferSource     *source,
                   kuwb::Blob       *message,
                   int               type,
                   char             *header,
                   int               size,
                   int               splitA,
                   int               splitB,
                   const kuwb::Blob &body)
{
    message->removeAll();
    // The first 20 bytes of the body move into the fixed header and are already counted in `size`.
    // A body of 50 bytes leaves a rest of 30, and one shorter than 20 a rest of 0.
    const int rest = std::max(0, body.length() - HeaderSizes::k_OPERATIONS);
    // Fills the first bytes of the header, which is why the callers' own fields start at byte 8.
    WriteUtil_Headers::putCommon(header, std::uint32_t(size + rest), 0, type, size);
    // The operations header is the tail of the fixed header in version 0, so it is copied here and
    // skipped in the body below.
    bodyOperations(header + size - HeaderSizes::k_OPERATIONS, body);
    WriteUtil::appendHeaderBuffers(message, source, size, splitA, splitB, header);
    appendBodyAfter(message, body, HeaderSizes::k_OPERATIONS);
}

}  // namespace

// ---- Headers

int WriteUtil::writeUpdateHeaders(BufferSource               *source,
                                  kuwb::Blob                 *message,
                                  const CommonHeader         &common,
                                  const UpdateHeader         &update,
                                  std::span<const kuwb::Blob> options,
                                  const kuwb::Blob           &body)
{
    // The type, version and group count are tested before the target is touched, so -1, -6 and -8
    // leave `message` as it was.
    if (common.type != MessageType::e_UPDATE) {
        return -1;
    }
    if (common.version != 0 && common.version != 1) {
        return -6;
    }
    if (common.version == 1) {
        // Only version 1 carries a group count; a version 0 update is written without looking at
        // numGroups.
        if (update.numGroups > HeaderSizes::k_MAX_V1_UPDATE_GROUPS || update.numGroups < 0) {
            return -8;
        }
        char header[HeaderSizes::k_UPDATE_V1];
        WriteUtil::putVersion1Header(header, update);
        // The split at 4 gives the model id a buffer of its own; an update has no request id,
        // hence the -1.
        return frameVersion1(source, message, MessageType::e_UPDATE, options, header,
                             sizeof header, 4, -1, body);
    }
    // Not zeroed here: the sequence id takes bytes 8 to 15 and the model id 16 to 19, while
    // frameVersion0 adds the common header in front and the operations header at the end.
    char header[HeaderSizes::k_UPDATE_V0];
    ValueUtil::putU64(header + 8, update.sequenceId);
    ValueUtil::putU32(header + 16, update.modelId);
    frameVersion0(source, message, MessageType::e_UPDATE, header, sizeof header, 16, -1, body);
    return 0;
}

int WriteUtil::writeRecapHeaders(BufferSource               *source,
                                 kuwb::Blob                 *message,
                                 const CommonHeader         &common,
                                 const RecapHeader          &recap,
                                 std::span<const kuwb::Blob> options,
                                 const kuwb::Blob           &body)
{
    // The same order as for an update: a wrong type (-1) or version (-7) is refused before the
    // target changes. A recap has no limit on its groups here.
    if (common.type != MessageType::e_RECAP) {
        return -1;
    }
    if (common.version != 0 && common.version != 1) {
        return -7;
    }
    if (common.version == 1) {
        char header[HeaderSizes::k_RECAP_V1];
        WriteUtil::putVersion1Header(header, recap);
        // Cuts around both ids, the request id at 4 and the model id at 24, so that either can be
        // changed later without touching its neighbours.
        return frameVersion1(source, message, MessageType::e_RECAP, options, header,
                             sizeof header, 4, 24, body);
    }
    // Zeroed, so that the bytes without a field, such as those right after the flags at byte 32,
    // go out as 0.
    char header[HeaderSizes::k_RECAP_V0] = {};
    ValueUtil::putU64(header + 8, recap.beginSequenceId);
    ValueUtil::putU64(header + 16, recap.endSequenceId);
    ValueUtil::putU32(header + 24, recap.modelId);
    ValueUtil::putU32(header + 28, recap.requestId);
    // Only empty and final have bits here. That everything is to be deleted travels as the marker
    // in the operations header, which comes in with the body.
    header[32] = char((recap.empty ? 0x80 : 0) | (recap.final ? 0x40 : 0));
    // The ids are neighbours in this version, model id at 24 and request id at 28, and still get a
    // buffer each.
    frameVersion0(source, message, MessageType::e_RECAP, header, sizeof header, 24, 28, body);
    return 0;
}

// Makes the blob `length` bytes longer and returns where the new bytes start, which the caller
// then fills. The bytes lie in one piece: either the unused end of the last data buffer or a new
// buffer. `*position` names the same place for a later write, such as a header whose length is not
// known yet.
char *WriteUtil::reserve(moxu::BlobPosition *position,
                         kuwb::Blob         *blob,
                         BufferSource       *source,
                         int                 length)
{
    const int N = blob->numDataBuffers();
    if (N > 0) {
        const kuwb::BlobBuffer &last = blob->buffer(N - 1);
        const int               used = blob->lastDataBufferLength();
        // The last buffer is used only if all of `length` fits its unused end; a reserved range is
        // not split over two buffers.
        if (last.size() - used >= length) {
            *position = BlobPosition(N - 1, used);
            // Raising the length is what turns the unused bytes into data; their content is
            // whatever was there before.
            blob->setLength(blob->length() + length);
            return last.data() + used;
        }
    }
    kuwb::BlobBuffer buffer;
    if (source) {
        source->allocate(&buffer, length);
    }
    else {
        blob->factory()->allocate(&buffer);
        // Appending a buffer makes its whole size part of the blob, so a larger buffer from the
        // factory is cut to `length` first.
        buffer.setSize(std::min(buffer.size(), length));
    }
    // Taken before the move, after which `buffer` no longer holds the memory; the blob keeps it
    // alive.
    char *bytes = buffer.data();
    blob->appendDataBuffer(std::move(buffer));
    *position = BlobPosition(blob->numDataBuffers() - 1, 0);
    return bytes;
}

// Appends a header of `size` bytes in up to five buffers, so that the 4-byte fields at `splitA`
// and `splitB` each stand alone. For a recap of version 1 with splits 4 and 24 the cuts are 0, 4,
// 8, 24, 28 and, if more follows, the end. The splits must be given in ascending order, and -1
// means none.
void WriteUtil::appendHeaderBuffers(kuwb::Blob   *blob,
                                    BufferSource *source,
                                    int           size,
                                    int           splitA,
                                    int           splitB,
                                    const char   *bytes)
{
    // The cut points: the two fields' starts and ends.
    int cuts[6];
    int numCuts = 0;
    cuts[numCuts++] = 0;
    for (int split : {splitA, splitB}) {
        // A split at the last cut adds nothing: with 24 and 28 the end of the first field is the
        // start of the second, and the cut is made once.
        if (split > cuts[numCuts - 1] && split < size) {
            cuts[numCuts++] = split;
        }
        // The test for 0 or more is needed because an absent split of -1 would otherwise cut at
        // byte 3.
        if (split >= 0 && split + 4 > cuts[numCuts - 1] && split + 4 < size) {
            cuts[numCuts++] = split + 4;
        }
    }
    cuts[numCuts++] = size;
    for (int i = 0; i + 1 < numCuts; ++i) {
        const int        length = cuts[i + 1] - cuts[i];
        kuwb::BlobBuffer buffer;
        source->allocate(&buffer, length);
        // Without bytes the buffers are zeroed, for a header that is filled in later.
        if (bytes) {
            std::memcpy(buffer.data(), bytes + cuts[i], std::size_t(length));
        }
        else {
            std::memset(buffer.data(), 0, std::size_t(length));
        }
        blob->appendDataBuffer(std::move(buffer));
    }
}

// Meant for a place reserved earlier: filterGroups reserves the header, writes the group's content
// and only then knows `groupLength`.
int WriteUtil::writeGroupHeader(kuwb::Blob        *blob,
                                moxu::BlobPosition position,
                                std::uint32_t      groupId,
                                int                groupLength)
{
    char header[HeaderSizes::k_GROUP];
    putGroupHeader(header, groupId, groupLength);
    return writeAt(blob, position, header, sizeof header);
}

// Returns the size of the header on success, not 0, and -1 for an unknown version. Both versions
// take the same 20 bytes, so the version does not change the space.
int WriteUtil::reserveOperationsHeader(moxu::BlobPosition *position,
                                       kuwb::Blob         *blob,
                                       BufferSource       *source,
                                       int                 version)
{
    if (version != 0 && version != 1) {
        return -1;
    }
    reserve(position, blob, source, HeaderSizes::k_OPERATIONS);
    return HeaderSizes::k_OPERATIONS;
}

int WriteUtil::writeOperationsHeader(kuwb::Blob             *blob,
                                     moxu::BlobPosition      position,
                                     const OperationsHeader &header,
                                     int                     version)
{
    // The version is tested before any byte is written, since putOperationsHeader takes every
    // version other than 0 for version 1.
    if (version != 0 && version != 1) {
        return -1;
    }
    char bytes[HeaderSizes::k_OPERATIONS];
    putOperationsHeader(bytes, header, version);
    return writeAt(blob, position, bytes, sizeof bytes);
}

int WriteUtil::writeOptionHeader(kuwb::Blob         *blob,
                                 moxu::BlobPosition  position,
                                 const OptionHeader &header)
{
    // Only these two option types can be written; any other gives -1 and leaves the blob alone.
    if (header.optionType != OptionType::e_MARKERS
        && header.optionType != OptionType::e_METADATA) {
        return -1;
    }
    // Zeroed, because bytes 2 and 3 have no field. The header's own size goes into byte 0, as in
    // the group header and the version 1 operations header.
    char bytes[HeaderSizes::k_OPTION] = {};
    bytes[0] = char(HeaderSizes::k_OPTION);
    bytes[1] = char(header.optionType);
    ValueUtil::putU32(bytes + 4, std::uint32_t(header.contentLength));
    return writeAt(blob, position, bytes, sizeof bytes);
}

// ---- Transformations

bool WriteUtil::containsId(const std::vector<int> &ids, int id)
{
    // The ids have to be sorted in ascending order, here and in every filter that takes such
    // lists; in an unsorted list an id that is there may be missed.
    return std::binary_search(ids.begin(), ids.end(), id);
}

bool WriteUtil::containsId(const std::vector<std::uint32_t> &ids, std::uint32_t id)
{
    return std::binary_search(ids.begin(), ids.end(), id);
}

// Finds the byte offset of the model id from the message's headers alone. It returns -2 for a
// message that is neither update nor recap and -3 for an unknown version; `*offset` is set only on
// success.
int WriteUtil::modelIdPosition(int *offset, const kuwb::Blob &message)
{
    CommonHeader common;
    if (const int rc = HeaderUtil::loadCommonHeader(&common, message)) {
        return rc * 10 - 1;
    }
    const bool update = common.type == MessageType::e_UPDATE;
    if (!update && common.type != MessageType::e_RECAP) {
        return -2;
    }
    // Version 0 has no options, so the places are fixed: those where writeUpdateHeaders and
    // writeRecapHeaders put the id.
    if (common.version == 0) {
        *offset = update ? 16 : 24;
        return 0;
    }
    if (common.version != 1) {
        return -3;
    }
    // In version 1 the options lie between the common header and the update or recap header. With
    // a common header of 12 bytes and 20 bytes of options, the id is at 36 in an update and at 56
    // in a recap.
    const long long at = (long long)common.headerLength + common.optionsLength + (update ? 4 : 24);
    // The 64-bit sum is tested before it is narrowed; a negative options length or a common header
    // below 8 bytes would point at the wrong place.
    if (at > INT_MAX || common.optionsLength < 0
        || common.headerLength < HeaderSizes::k_COMMON_V0) {
        return -4;
    }
    *offset = int(at);
    return 0;
}

// The counterpart of modelIdPosition for recaps, the only type with a request id: byte 28 in
// version 0, and byte 4 of the recap header, after the options, in version 1.
int WriteUtil::requestIdPosition(int *offset, const kuwb::Blob &message)
{
    CommonHeader common;
    if (HeaderUtil::loadCommonHeader(&common, message)) {
        return -3;
    }
    if (common.type != MessageType::e_RECAP) {
        return -1;
    }
    if (common.version == 0) {
        *offset = 28;
        return 0;
    }
    if (common.version != 1) {
        return -2;
    }
    const long long at = (long long)common.headerLength + common.optionsLength + 4;
    if (at > INT_MAX || common.optionsLength < 0
        || common.headerLength < HeaderSizes::k_COMMON_V0) {
        return -4;
    }
    *offset = int(at);
    return 0;
}

// Overwrites the model id where it lies, so any other blob that shares the buffer sees the new id
// too; setRequestId, by contrast, swaps the buffer. The message keeps its length and its buffers.
int WriteUtil::setModelId(kuwb::Blob *message, std::uint32_t modelId)
{
    int offset = 0;
    if (const int rc = modelIdPosition(&offset, *message)) {
        return rc * 10 - 1;
    }
    BlobPosition at;
    int          available = 0;
    if (BlobBytes::positionAt(&at, *message, offset) == 0) {
        // The id in one buffer, as the writers leave it: written in place.
        if (char *id = const_cast<char *>(BlobBytes::run(&available, *message, at));
            id && available >= 4) {
            // Reached only with 4 bytes in one run. An id cut by the end of a buffer goes through
            // the general copy below.
            ValueUtil::putU32(id, modelId);
            return 0;
        }
    }
    if (const int rc = BlobPositionUtil::positionAtOffset(&at, *message, offset)) {
        return rc * 10 - 2;
    }
    char bytes[4];
    ValueUtil::putU32(bytes, modelId);
    const int rc = writeAt(message, at, bytes, sizeof bytes);
    return rc ? rc * 10 - 3 : 0;
}

// Gives the message a new request id in a fresh buffer. Blobs that share the old buffer keep the
// old id, so one recap can be sent to several requesters with different ids.
int WriteUtil::setRequestId(kuwb::Blob *message, BufferSource *source, std::uint32_t requestId)
{
    int offset = 0;
    if (const int rc = requestIdPosition(&offset, *message)) {
        return rc * 10 - 1;
    }
    BlobPosition at;
    if (const int rc = BlobPositionUtil::positionAtOffset(&at, *message, offset)) {
        return rc * 10 - 2;
    }
    // Swapping works only if the id has a buffer to itself, as appendHeaderBuffers leaves it when
    // the id is a split point. Were the buffer longer, the swap would lose its other bytes, so the
    // answer is -4 and the message stays as it was.
    if (at.byte != 0 || at.buffer >= message->numDataBuffers()
        || BlobBytes::dataLength(*message, at.buffer) != 4
        || message->buffer(at.buffer).size() != 4) {
        return -4;
    }
    kuwb::BlobBuffer buffer;
    source->allocate(&buffer, 4);
    ValueUtil::putU32(buffer.data(), requestId);
    message->replaceBuffer(at.buffer, std::move(buffer));
    return 0;
}

namespace {

// Appends `length` bytes of `message` from `position` to `*out`, shared.
int appendRange(kuwb::Blob *out, const kuwb::Blob &message, BlobPosition position, long long length)
{
    if (length < 0 || length > INT_MAX) {
        return -1;
    }
    // Returns before the position is looked at, so an empty range at the very end of the message
    // is no error.
    if (length == 0) {
        return 0;
    }
    return BlobPositionUtil::append(out, message, position, int(length));
}

// The position `skip` bytes after `from`.
int after(BlobPosition *out, const kuwb::Blob &blob, BlobPosition from, long long skip)
{
    // The 64-bit argument lets callers pass sums and lengths without narrowing them first; what
    // does not fit an int is refused here.
    if (skip < 0 || skip > INT_MAX) {
        return -1;
    }
    return BlobPositionUtil::checkedAdvance(out, blob, from, int(skip));
}

// A column to be kept, as a range of the source message; the length includes the column's header.
struct KeptColumn {
    BlobPosition position;
    int          length;
};

}  // namespace

// Appends the operations at `operations` with only the columns asked for. A first walk over the
// columns collects the ones to keep and writes nothing; then either the whole range is shared as
// it is, or a new header is written and the parts are appended behind it. `*empty` tells whether
// neither columns nor deletes are left. After a failure in the second half some bytes may already
// be in `*out`, which filterGroups cuts off again.
int WriteUtil::filterGroupColumns(kuwb::Blob             *out,
                                  BufferSource           *source,
                                  bool                   *empty,
                                  const std::vector<int> &fieldIds,
                                  const kuwb::Blob       &message,
                                  moxu::BlobPosition      operations)
{
    *empty = true;
    CommonHeader common;
    if (const int rc = HeaderUtil::loadCommonHeader(&common, message)) {
        return rc * 10 - 1;
    }
    OperationsHeader header;
    if (const int rc = HeaderUtil::loadOperationsHeader(&header, message, operations, common)) {
        return rc * 10 - 2;
    }
    std::vector<KeptColumn> kept;
    long long               columnsLength = 0;
    ColumnIterator          column(message, operations);
    int                     seen = 0;
    for (; column.isValid(); column.next(), ++seen) {
        // Dropped columns are counted too; the sum is used only when none was dropped, and then
        // gives the end of the range.
        columnsLength += column.columnLength();
        if (containsId(fieldIds, column.fieldId())) {
            kept.push_back({column.position(), column.columnLength()});
        }
    }
    // The walk must end cleanly and have seen as many columns as the header says, a negative count
    // being taken as 0. Nothing has been appended up to here.
    if (column.remaining() < 0 || seen != std::max(header.numColumns, 0)) {
        return -3;
    }
    const long long deletes = header.deletesBytes();
    *empty = kept.empty() && deletes == 0;
    // With every column kept the original range can be shared in one piece. In version 0 this also
    // needs a header of 20 bytes, because frameVersion0 takes the first 20 bytes of the body for
    // the operations header.
    if (int(kept.size()) == seen && (common.version != 0 || header.headerSize == 20)) {
        // A header of 20, a record map of 8, no deletes and two columns of 20 give a range of 68
        // bytes.
        const long long length =
            (long long)header.headerSize + header.recordMapLength + deletes + columnsLength;
        const int rc = appendRange(out, message, operations, length);
        return rc ? rc * 10 - 4 : 0;
    }
    OperationsHeader filtered;
    filtered.headerSize      = HeaderSizes::k_OPERATIONS;
    // Records exist for the sake of the columns: with none kept, the record map and the count go
    // as well, and only the deletes remain.
    filtered.recordMapLength = kept.empty() ? 0 : header.recordMapLength;
    filtered.numRecords      = kept.empty() ? 0 : header.numRecords;
    // Deletes concern whole records, not fields, so they pass the filter unchanged.
    filtered.deletesLength   = header.deletesLength;
    filtered.deleteAll       = header.deleteAll;
    filtered.numColumns      = int(kept.size());
    BlobPosition at;
    // The header comes first in the bytes and all its numbers are known by now, so it is reserved
    // and written before the parts are appended.
    reserveOperationsHeader(&at, out, source, common.version);
    if (const int rc = writeOperationsHeader(out, at, filtered, common.version)) {
        return rc * 10 - 5;
    }
    BlobPosition recordMap;
    // Steps by the header size found in the message, which may differ from the 20 bytes written to
    // `*out`.
    if (after(&recordMap, message, operations, header.headerSize)) {
        return -6;
    }
    BlobPosition deletesAt;
    if (after(&deletesAt, message, recordMap, header.recordMapLength)) {
        return -7;
    }
    // The order is fixed by the format: record map, deletes, columns. The map is left out when the
    // new header says that its length is 0.
    if ((!kept.empty() && appendRange(out, message, recordMap, header.recordMapLength))
        || appendRange(out, message, deletesAt, deletes)) {
        return -8;
    }
    for (const KeptColumn &k : kept) {
        if (appendRange(out, message, k.position, k.length)) {
            return -9;
        }
    }
    return 0;
}

// Appends the groups asked for to `*out`, each with its columns filtered, and returns how many
// were kept or a negative code. For each group the header is reserved, the columns are filtered
// behind it and the size is measured; the group is then shared whole, dropped, or given its
// header.
int WriteUtil::filterGroups(const std::vector<int>           &fieldIds,
                            const std::vector<std::uint32_t> &groupIds,
                            const kuwb::Blob                 &message,
                            moxu::BlobPosition                body,
                            int                               numGroups,
                            kuwb::Blob                       *out,
                            BufferSource                     *source)
{
    int           numKept = 0;
    GroupIterator group(message, body, numGroups, false);
    for (; group.isValid(); group.next()) {
        const GroupHeader &header = group.header();
        if (!containsId(groupIds, header.groupId)) {
            continue;
        }
        // The length to go back to whenever this group's bytes have to be dropped again.
        const int    start = out->length();
        BlobPosition at;
        reserve(&at, out, source, HeaderSizes::k_GROUP);
        bool empty = true;
        if (const int rc = filterGroupColumns(out, source, &empty, fieldIds, message,
                                              group.bodyPosition())) {
            out->setLength(start);
            return rc * 10 - 1;
        }
        const int size = out->length() - start;
        // A group that came out as long as it went in is taken from the message in one piece, its
        // own header included, which needs fewer buffers. Because this test comes before the one
        // for emptiness, a group that had neither columns nor deletes from the start is kept,
        // while one emptied by the filter is dropped.
        if (size == header.groupLength) {
            out->setLength(start);
            if (appendRange(out, message, group.position(), header.groupLength)) {
                return -2;
            }
        }
        else if (empty) {
            // Takes back the reserved group header along with the operations header, so a dropped
            // group leaves no trace and is not counted.
            out->setLength(start);
            continue;
        }
        else if (const int rc = writeGroupHeader(out, at, header.groupId, size)) {
            out->setLength(start);
            return rc * 10 - 3;
        }
        ++numKept;
    }
    // A negative remainder means that the walk stopped at a malformed group; the groups kept
    // before it are then still in `*out`.
    return group.remaining() < 0 ? -4 : numKept;
}

namespace {

// The filtered body of a message of `common` whose groups start at `body`.
template <class HEADER>
int filterBody(kuwb::Blob                       *filtered,
               int                              *numGroups,
               kuwb::Blob                       *options,
               const std::vector<int>           &fieldIds,
               const std::vector<std::uint32_t> &groupIds,
               const CommonHeader               &common,
               const HEADER                     &header,
               const kuwb::Blob                 &message,
               BufferSource                     *source)
{
    BlobPosition body;
    if (HeaderUtil::bodyPosition(&body, message, common, header.headerSize)) {
        return -1;
    }
    if (common.version == 0) {
        // A version 0 message is a single group without a group header, so there is no id to
        // compare: `groupIds` plays no part and the group counts as kept even when nothing is left
        // in it.
        bool empty = true;
        const int rc = WriteUtil::filterGroupColumns(filtered, source, &empty, fieldIds, message,
                                                     body);
        *numGroups = 1;
        return rc ? rc * 10 - 2 : 0;
    }
    if (common.version != 1) {
        return -3;
    }
    // The options must lie within the message before a range of it is shared below.
    if (common.optionsLength < 0
        || (long long)common.headerLength + common.optionsLength > message.length()) {
        return -4;
    }
    if (common.optionsLength > 0) {
        // The options are taken as one range and not parsed, so those of unknown types pass
        // through too.
        kuwb::BlobUtil::append(options, message, common.headerLength, common.optionsLength);
    }
    const int kept = WriteUtil::filterGroups(fieldIds, groupIds, message, body, header.numGroups,
                                             filtered, source);
    if (kept < 0) {
        // Keeps the code of filterGroups readable: its -4 comes out as -45.
        return kept * 10 - 5;
    }
    *numGroups = kept;
    return 0;
}

}  // namespace

namespace {

// This overload and the next let the filterMessage template pick the header writer by the type of
// its header.
int writeHeaders(BufferSource               *source,
                 kuwb::Blob                 *out,
                 const CommonHeader         &common,
                 const UpdateHeader         &header,
                 std::span<const kuwb::Blob> options,
                 const kuwb::Blob           &body)
{
    return WriteUtil::writeUpdateHeaders(source, out, common, header, options, body);
}

int writeHeaders(BufferSource               *source,
                 kuwb::Blob                 *out,
                 const CommonHeader         &common,
                 const RecapHeader          &header,
                 std::span<const kuwb::Blob> options,
                 const kuwb::Blob           &body)
{
    return WriteUtil::writeRecapHeaders(source, out, common, header, options, body);
}

// Whether `id` is one of the sorted `ids`: looked for from `*from` on
// first, so that ids asked for in ascending order are found in one pass.
template <class ID>
bool foundFrom(const std::vector<ID> &ids, std::size_t *from, ID id)
{
    // `*from` only moves forward and stays on a match. With ids 3, 5, 9 and `*from` at 1, asking
    // for 9 moves it to 2; asking for 3 finds 5 there, leaves it alone and falls back to the
    // binary search. Order is thus a matter of speed, not of the result, as long as `ids` is
    // sorted.
    std::size_t at = *from;
    if (at < ids.size() && ids[at] <= id) {
        while (at < ids.size() && ids[at] < id) {
            ++at;
        }
        *from = at;
        return at < ids.size() && ids[at] == id;
    }
    // The search of WriteUtil::containsId, in line: a call in the column
    // loop would make it keep its state on the stack.
    return std::binary_search(ids.begin(), ids.end(), id);
}

// Whether the `numColumns` columns at `column` fill the bytes up to
// `groupEnd` (not before `column`) exactly, each of a field id asked for,
// walked one column after another.
inline bool columnsKeptInTurn(const std::vector<int> &fieldIds,
                              const char             *column,
                              const char             *groupEnd,
                              std::uint32_t           numColumns)
{
    const std::uint64_t k_HEADER  = std::uint64_t(HeaderSizes::k_COLUMN);
    const std::uint64_t size      = std::uint64_t(groupEnd - column);
    const int          *wanted    = fieldIds.data();
    const std::size_t   numWanted = fieldIds.size();
    std::size_t         nextField = 0;
    // Offsets, not addresses: a column longer than what is left takes the
    // offset past `size`, which the next header's test or the last test
    // then refuses, as a test of each length against the room would.
    std::uint64_t at = 0;
    for (; numColumns > 0; --numColumns) {
        // Tested before the load, so the header read next lies within the group.
        if (at + k_HEADER > size) {
            return false;
        }
        // The length and the field id in one load.
        const std::uint64_t head         = ValueUtil::getU64(column + at);
        // Length and id are big-endian neighbours, so after one 8-byte load the length is the
        // upper half and the id the lower.
        const std::uint64_t columnLength = head >> 32;
        // A column's length includes its header. A smaller one is malformed, and a length of 0
        // would not move the walk forward.
        if (columnLength < k_HEADER) {
            return false;
        }
        // Columns in the order of the ids asked for, the usual case,
        // take one comparison each; any other is looked for.
        const int id = int(std::uint32_t(head));
        if (nextField < numWanted && wanted[nextField] == id) {
            ++nextField;
        }
        else if (!foundFrom(fieldIds, &nextField, id)) {
            return false;
        }
        at += columnLength;
    }
    // Passes only if the last column ends where the group does; bytes left over or a column
    // running past the end make the answer false.
    return at == size;
}

// Whether columnsKeptInTurn takes the `numColumns` columns at `column`
// when they are all of one length (the first one's) and fill the bytes up
// to `groupEnd` exactly, the usual case of fields of one type: 1 or 0;
// -1 when they are not such columns.  Every header's place is then known
// in advance, so that no load waits for the length before it.
inline int evenColumnsKept(const std::vector<int> &fieldIds,
                           const char             *column,
                           const char             *groupEnd,
                           std::uint32_t           numColumns)
{
    const std::uint64_t k_HEADER = std::uint64_t(HeaderSizes::k_COLUMN);
    const std::uint64_t size     = std::uint64_t(groupEnd - column);
    // No columns, or no room for one header, is left to the walk in turn, which knows the right
    // answer for both.
    if (numColumns == 0 || size < k_HEADER) {
        return -1;
    }
    // At most 2^32 * 2^31: no overflow.
    const std::uint64_t width = ValueUtil::getU32(column);
    // Three columns of 24 bytes must fill exactly 72. Once this holds, every multiple of the width
    // below `size` has a whole header behind it, so the loop needs no further bounds test.
    if (width < k_HEADER || width * numColumns != size) {
        return -1;
    }
    const int          *wanted    = fieldIds.data();
    const std::size_t   numWanted = fieldIds.size();
    const std::uint64_t length    = width << 32;
    std::size_t         nextField = 0;
    // Column k at k * width, its header within the bytes.
    for (std::uint64_t at = 0; at < size; at += width) {
        // The length and the next id asked for in one comparison, the
        // usual case; any other id is looked for.
        const std::uint64_t head = ValueUtil::getU64(column + at);
        // The id goes through uint32 first, so that a negative one cannot spread its sign into the
        // upper half, where the length is compared.
        if (nextField < numWanted && head == (length | std::uint32_t(wanted[nextField]))) {
            ++nextField;
            continue;
        }
        // A column of another length means that the places computed from the width are wrong, and
        // the walk in turn has to decide from the start.
        if ((head >> 32) != width) {
            return -1;
        }
        // Through a copy: the loop's own stays in a register.
        std::size_t from = nextField;
        if (!foundFrom(fieldIds, &from, int(std::uint32_t(head)))) {
            // The walk in turn stops at this column too: every one before
            // it is of this length.
            return 0;
        }
        nextField = from;
    }
    return 1;
}

// columnsKeptInTurn, columns of one length first tried without it.  Apart
// from the group's walk, so that the loops keep their state in registers.
inline bool columnsKept(const std::vector<int> &fieldIds,
                        const char             *column,
                        const char             *groupEnd,
                        std::uint32_t           numColumns)
{
    const int even = evenColumnsKept(fieldIds, column, groupEnd, numColumns);
    // Only -1 leads to the second walk; 0 is already a final no, since that walk would stop at the
    // same column.
    return even >= 0 ? even == 1 : columnsKeptInTurn(fieldIds, column, groupEnd, numColumns);
}

// Whether the `length` bytes at `body` are exactly `numGroups` version-1
// groups that the filter would keep whole: each group's id is asked for,
// its header sizes are the usual ones, every column's field id is asked
// for and its columns fill it to its length.
bool keptWhole(const std::vector<int>           &fieldIds,
               const std::vector<std::uint32_t> &groupIds,
               const char                       *body,
               int                               length,
               int                               numGroups)
{
    std::size_t nextGroup = 0;
    const char *at  = body;
    const char *end = body + length;
    for (int g = 0; g < numGroups; ++g) {
        const int headers = HeaderSizes::k_GROUP + HeaderSizes::k_OPERATIONS;
        // The room is tested first, so the reads after it stay within the body. The bytes go
        // through unsigned char, as a plain char may be negative.
        if (end - at < headers || static_cast<unsigned char>(at[0]) != HeaderSizes::k_GROUP
            || static_cast<unsigned char>(at[HeaderSizes::k_GROUP]) != HeaderSizes::k_OPERATIONS
            || !foundFrom(groupIds, &nextGroup, ValueUtil::getU32(at + 4))) {
            return false;
        }
        const std::uint32_t groupLength = ValueUtil::getU32(at + 8);
        const char         *operations  = at + HeaderSizes::k_GROUP;
        // Added in 64 bits: two 32-bit lengths could wrap around and pass the test below with a
        // small sum.
        const std::uint64_t parts       = std::uint64_t(ValueUtil::getU32(operations + 4))
                                          + ValueUtil::getU32(operations + 12);
        const std::uint32_t numColumns  = ValueUtil::getU32(operations + 16);
        // The order matters: only after the group length is known to cover both headers can they
        // be subtracted from it without wrapping. Numbers above 0x7FFFFFFF would be negative as an
        // int in the general filter, so such a group is left to that filter.
        if (groupLength < std::uint32_t(headers) || groupLength > std::uint64_t(end - at)
            || parts > groupLength - headers
            || ValueUtil::getU32(operations + 4) > 0x7FFFFFFFu
            || ValueUtil::getU32(operations + 12) > 0x7FFFFFFFu || numColumns > 0x7FFFFFFFu) {
            return false;
        }
        const char *column   = operations + HeaderSizes::k_OPERATIONS + parts;
        const char *groupEnd = at + groupLength;
        if (!columnsKept(fieldIds, column, groupEnd, numColumns)) {
            return false;
        }
        at = groupEnd;
    }
    // Bytes after the last group make the answer false. With no groups the body has to be empty.
    return at == end;
}

// Makes `*layout` what keptWhole read of the `length` bytes at `body`,
// which it passed: each group's first 32 bytes (its group and operations
// headers, and all keptWhole reads of them) and the head of each of its
// columns, walked by their lengths as keptWhole's walk in turn does (the
// heads of columns of one length lie where that walk finds them).
void readLayout(WriteUtil_KeptLayout *layout, const char *body, int length, int numGroups)
{
    layout->clear();
    auto keep = [&](const char *at) { layout->keep(body, at); };
    const char *at = body;
    for (int g = 0; g < numGroups; ++g) {
        // Four steps of 8 bytes cover the 12 bytes of the group header and the 20 of the
        // operations header.
        for (int k = 0; k < HeaderSizes::k_GROUP + HeaderSizes::k_OPERATIONS; k += 8) {
            keep(at + k);
        }
        const char         *operations = at + HeaderSizes::k_GROUP;
        const std::uint64_t parts      = std::uint64_t(ValueUtil::getU32(operations + 4))
                                         + ValueUtil::getU32(operations + 12);
        const std::uint32_t numColumns = ValueUtil::getU32(operations + 16);
        const char         *column     = operations + HeaderSizes::k_OPERATIONS + parts;
        for (std::uint32_t c = 0; c < numColumns; ++c) {
            keep(column);
            // Lengths are followed without a test, which is sound only because keptWhole has just
            // passed the same bytes; calling this on any other body could read outside it.
            column += ValueUtil::getU32(column);
        }
        at += ValueUtil::getU32(at + 8);
    }
    layout->finish(length, numGroups);
}

// keptWhole through `layout` (none when null): a body laid out as it is
// passes without its walk; a body walked and passed becomes the layout when
// there is none yet, when the one there passed a body since it was read, or
// at the second body passed that it did not (a stream that turns to
// another layout gets it at its second body; layouts that take turns are
// read at most once for every two bodies they spare a walk).
inline bool keptWholeThrough(WriteUtil_KeptLayout             *layout,
                             const std::vector<int>           &fieldIds,
                             const std::vector<std::uint32_t> &groupIds,
                             const char                       *body,
                             int                               length,
                             int                               numGroups)
{
    if (!layout) {
        return keptWhole(fieldIds, groupIds, body, length, numGroups);
    }
    // The id lists are not part of the comparison: a match answers yes on the strength of an
    // earlier walk. A layout may therefore be used only with the `fieldIds` and `groupIds` it was
    // read under, and has to be cleared when they change.
    if (layout->matches(body, length, numGroups)) {
        ++layout->hits;
        return true;
    }
    const bool kept = keptWhole(fieldIds, groupIds, body, length, numGroups);
    // The miss is counted only for a body that was kept, when there is a layout and it has had no
    // hit. The first such miss leaves the layout alone and the second replaces it.
    if (kept && (layout->length < 0 || layout->hits > 0 || ++layout->misses >= 2)) {
        readLayout(layout, body, length, numGroups);
    }
    return kept;
}

// The data offset and length of the groups of a version-1 message that
// the ids keep whole (see keptWhole), when they lie in one buffer: true
// then, false for anything else.
// `*bytes` is then the body in place.  `known`, when given, is the body's
// position as HeaderUtil::bodyPosition gives it.  Inline: it runs for
// every update a model rewrites, and as a call it cost as much as its own
// checks.
template <class HEADER>
inline bool keptBody(int                              *offset,
                     int                              *length,
                     const char                      **bytes,
                     const std::vector<int>           &fieldIds,
                     const std::vector<std::uint32_t> &groupIds,
                     const CommonHeader               &common,
                     const HEADER                     &header,
                     const kuwb::Blob                 &message,
                     const BlobPosition               *known  = nullptr,
                     WriteUtil_KeptLayout             *layout = nullptr)
{
    // Anything unusual, such as version 0 or lengths that do not fit, is not an error here but a
    // false, which sends the caller to the general filter and its error codes.
    if (common.version != 1 || common.optionsLength < 0
        || (long long)common.headerLength + common.optionsLength > message.length()
        || header.numGroups < 0) {
        return false;
    }
    // The body's buffer found by its offset, known from the headers, as
    // HeaderUtil::bodyPosition would find it.
    long long  at    = (long long)common.headerLength + common.optionsLength + header.headerSize;
    const int  start = int(at);
    const int  N     = message.numDataBuffers();
    BlobPosition body(0, 0);
    if (at < 0 || at > message.length()) {
        return false;
    }
    if (known) {
        body = *known;
        at   = 0;   // no walk
    }
    // Walks the buffers until the offset falls into one. With buffers of 12, 32 and 500 bytes and
    // an offset of 44, 12 is taken off, 32 is left, and since that is the very end of the second
    // buffer the position becomes the start of the third.
    for (int i = 0; at > 0 && i < N; ++i) {
        const int size = BlobBytes::dataLength(message, i);
        if (at <= size) {
            body = at < size ? BlobPosition(i, int(at)) : BlobPosition(i + 1, 0);
            break;
        }
        at -= size;
    }
    *offset       = start;
    *length       = message.length() - start;
    int available = 0;
    *bytes        = BlobBytes::run(&available, message, body);
    // An empty body needs no bytes in place, so it goes on with whatever `*bytes` is.
    if (*length > 0 && (!*bytes || available < *length)) {
        return false;   // a body over several buffers: the general filter
    }
    return keptWholeThrough(layout, fieldIds, groupIds, *bytes, *length, header.numGroups);
}

// The filter of a version-1 update or recap that keeps every group whole
// (see keptWhole): its headers written again around its options and
// groups, shared, as the general filter writes them.  1 when done, 0 when
// the message is not such a case.
template <class HEADER>
int filterKeptWhole(const std::vector<int>           &fieldIds,
                    const std::vector<std::uint32_t> &groupIds,
                    const CommonHeader               &common,
                    const HEADER                     &header,
                    const kuwb::Blob                 &message,
                    kuwb::Blob                       *out,
                    BufferSource                     *source,
                    int                               type,
                    int                               size,
                    int                               splitB)
{
    int         offset = 0, length = 0;
    const char *body   = nullptr;
    // The tests come before `out` is touched, so after a 0 the general filter starts from an
    // unchanged target.
    if (!keptBody(&offset, &length, &body, fieldIds, groupIds, common, header, message)) {
        return 0;
    }
    // Sized for the recap header and used for updates too; only the first `size` bytes are sent.
    char versionHeader[HeaderSizes::k_RECAP_V1];
    WriteUtil::putVersion1Header(versionHeader, header);
    char commonBytes[HeaderSizes::k_COMMON_V1];
    WriteUtil::putVersion1CommonHeader(commonBytes, type, common.optionsLength, size, length);
    // `out` is emptied while `message` is still to be read, so the two must be different blobs.
    out->removeAll();
    // One buffer for the common header, at most five for the cut header, and one each for options
    // and body when these lie in one piece.
    out->reserveBuffers(8);
    WriteUtil::appendHeaderBuffers(out, source, sizeof commonBytes, -1, -1, commonBytes);
    if (common.optionsLength > 0) {
        kuwb::BlobUtil::append(out, message, common.headerLength, common.optionsLength);
    }
    // Byte 4 holds the model id in an update and the request id in a recap, so the first split is
    // the same for both; only the recap has a second.
    WriteUtil::appendHeaderBuffers(out, source, size, 4, splitB, versionHeader);
    if (length > 0) {
        // The groups are taken over as one shared range, which is what makes this path cheap: no
        // group or column is appended on its own.
        kuwb::BlobUtil::append(out, message, offset, length);
    }
    return 1;
}

int filterKeptWhole(const std::vector<int>           &fieldIds,
                    const std::vector<std::uint32_t> &groupIds,
                    const CommonHeader               &common,
                    const UpdateHeader               &header,
                    const kuwb::Blob                 &message,
                    kuwb::Blob                       *out,
                    BufferSource                     *source)
{
    // An update with too many groups is left to the general filter, which may drop some of them;
    // the header writer then tests the count that remains.
    if (common.type != MessageType::e_UPDATE
        || header.numGroups > HeaderSizes::k_MAX_V1_UPDATE_GROUPS) {
        return 0;
    }
    // The extra arguments select the template above, so this is not a call of itself.
    return filterKeptWhole(fieldIds, groupIds, common, header, message, out, source,
                           MessageType::e_UPDATE, HeaderSizes::k_UPDATE_V1, -1);
}

int filterKeptWhole(const std::vector<int>           &fieldIds,
                    const std::vector<std::uint32_t> &groupIds,
                    const CommonHeader               &common,
                    const RecapHeader                &header,
                    const kuwb::Blob                 &message,
                    kuwb::Blob                       *out,
                    BufferSource                     *source)
{
    if (common.type != MessageType::e_RECAP) {
        return 0;
    }
    // The split at 24 cuts out the model id, next to the request id at 4, just as
    // writeRecapHeaders does.
    return filterKeptWhole(fieldIds, groupIds, common, header, message, out, source,
                           MessageType::e_RECAP, HeaderSizes::k_RECAP_V1, 24);
}

// An update or recap with its body filtered and its headers written again.
template <class HEADER>
int filterMessage(const std::vector<int>           &fieldIds,
                  const std::vector<std::uint32_t> &groupIds,
                  const CommonHeader               &common,
                  const HEADER                     &original,
                  const kuwb::Blob                 &message,
                  kuwb::Blob                       *out,
                  BufferSource                     *source)
{
    // The quick way first: it answers 1 when the message is finished and 0, with `out` untouched,
    // when the groups have to be filtered.
    if (filterKeptWhole(fieldIds, groupIds, common, original, message, out, source)) {
        return 0;
    }
    kuwb::Blob filtered(source->factory());
    kuwb::Blob options(source->factory());
    int        numGroups = 0;
    if (const int rc = filterBody(&filtered, &numGroups, &options, fieldIds, groupIds, common,
                                  original, message, source)) {
        return rc * 10 - 1;
    }
    HEADER header = original;
    // The count must match the groups left after filtering. A version 0 header has no count, so
    // there the original value does not matter.
    if (common.version == 1) {
        header.numGroups = numGroups;
    }
    // All options sit in one blob, already in their encoded form; without any the span is empty,
    // and so is the options area of the new message.
    const std::span<const kuwb::Blob> area(&options, options.length() > 0 ? 1 : 0);
    const int rc = writeHeaders(source, out, common, header, area, filtered);
    return rc ? rc * 10 - 2 : 0;
}

}  // namespace

int WriteUtil::filterUpdate(const std::vector<int>           &fieldIds,
                            const std::vector<std::uint32_t> &groupIds,
                            const CommonHeader               &common,
                            const UpdateHeader               &update,
                            const kuwb::Blob                 &message,
                            kuwb::Blob                       *out,
                            BufferSource                     *source)
{
    return filterMessage(fieldIds, groupIds, common, update, message, out, source);
}

namespace {

// The body (`*bytes`, `*length` bytes) and the copy's length (`*total`) of
// an update that copyKeptUpdate copies; false for any other.
inline bool keptUpdate(int                              *total,
                       int                              *length,
                       const char                      **bytes,
                       const std::vector<int>           &fieldIds,
                       const std::vector<std::uint32_t> &groupIds,
                       const CommonHeader               &common,
                       const UpdateHeader               &update,
                       const kuwb::Blob                 &message,
                       int                               maxLength,
                       const BlobPosition               *bodyAt,
                       WriteUtil_KeptLayout             *layout = nullptr)
{
    int offset = 0;
    // The type is tested before the body, so a recap does not reach the layout or change its
    // counts.
    if (common.type != MessageType::e_UPDATE
        || !keptBody(&offset, length, bytes, fieldIds, groupIds, common, update, message,
                     bodyAt, layout)) {
        return false;
    }
    *total = HeaderSizes::k_COMMON_V1 + common.optionsLength + HeaderSizes::k_UPDATE_V1 + *length;
    // Tells whether the copy fits the caller's limit. The layout has been consulted by then, so a
    // message that is too long may still have counted as a hit.
    return *total <= maxLength;
}

}  // namespace

// Answers in advance whether copyKeptUpdate would copy this update, with the same test but no
// layout, and without writing anything. Both have to be asked with the same ids and limit for the
// answers to agree.
bool WriteUtil::keepsUpdateWhole(const std::vector<int>           &fieldIds,
                                 const std::vector<std::uint32_t> &groupIds,
                                 const CommonHeader               &common,
                                 const UpdateHeader               &update,
                                 const kuwb::Blob                 &message,
                                 int                               maxLength,
                                 const moxu::BlobPosition         *bodyAt)
{
    int         total = 0, length = 0;
    const char *body  = nullptr;
    return keptUpdate(&total, &length, &body, fieldIds, groupIds, common, update, message,
                      maxLength, bodyAt);
}

// Writes an update whose groups are all kept as one contiguous copy with `modelId` in its header,
// instead of sharing the source's buffers. It returns 1 when done and 0, with `out` untouched,
// when the update is not such a case or is longer than `maxLength`; the caller then has to filter
// it in another way.
int WriteUtil::copyKeptUpdate(const std::vector<int>           &fieldIds,
                              const std::vector<std::uint32_t> &groupIds,
                              const CommonHeader               &common,
                              const UpdateHeader               &update,
                              const kuwb::Blob                 &message,
                              std::uint32_t                     modelId,
                              int                               maxLength,
                              kuwb::Blob                       *out,
                              BufferSource                     *source,
                              const moxu::BlobPosition         *bodyAt,
                              WriteUtil_KeptLayout             *layout)
{
    int         total = 0, length = 0;
    const char *body  = nullptr;
    if (!keptUpdate(&total, &length, &body, fieldIds, groupIds, common, update, message,
                    maxLength, bodyAt, layout)) {
        return 0;
    }
    const int options = common.optionsLength;
    // The whole length is asked for at once, and the parts are then laid down in wire order:
    // common header, options, update header, body.
    char     *bytes   = source->allocateInto(out, total);
    WriteUtil_Headers::writeVersion1Common(bytes, MessageType::e_UPDATE, options,
                                           HeaderSizes::k_UPDATE_V1, length);
    if (options > 0) {
        // In a single buffer the options are known to be contiguous and a plain copy does;
        // otherwise they may cross a buffer's end.
        if (message.numDataBuffers() == 1) {
            std::memcpy(bytes + HeaderSizes::k_COMMON_V1,
                        message.buffer(0).data() + common.headerLength, std::size_t(options));
        }
        else {
            kuwb::BlobUtil::copyOut(bytes + HeaderSizes::k_COMMON_V1, message,
                                    common.headerLength, options);
        }
    }
    // The caller's model id goes in here, not the one in `update`, which saves a later setModelId.
    WriteUtil_Headers::writeVersion1Update(bytes + HeaderSizes::k_COMMON_V1 + options, update,
                                           modelId);
    if (length > 0) {
        // The body is the last part, so its place is counted back from the end.
        std::memcpy(bytes + total - length, body, std::size_t(length));   // in one buffer
    }
    return 1;
}

int WriteUtil::filterRecap(const std::vector<int>           &fieldIds,
                           const std::vector<std::uint32_t> &groupIds,
                           const CommonHeader               &common,
                           const RecapHeader                &recap,
                           const kuwb::Blob                 &message,
                           kuwb::Blob                       *out,
                           BufferSource                     *source)
{
    return filterMessage(fieldIds, groupIds, common, recap, message, out, source);
}

namespace {

// One field's column of a version-0 conversion.
struct MergedColumn {
    explicit MergedColumn(kuwb::BlobBufferFactory *factory) : bytes(factory) {}
    // Starts with the header of the first column seen for the field, whose length word is out of
    // date as soon as more entries follow; it is put right when the columns are joined.
    kuwb::Blob bytes;
};

// Appends the entries of `column` to `*merged`, their record indexes moved
// up by `shift`.
int appendEntries(kuwb::Blob           *merged,
                  const ColumnIterator &column,
                  std::uint32_t         shift,
                  const kuwb::Blob     &message)
{
    BlobPosition entries;
    if (BlobPositionUtil::checkedAdvance(&entries, message, column.position(),
                                         HeaderSizes::k_COLUMN)) {
        return -1;
    }
    // Without a shift the indexes are right as they stand, so all entries are shared as one range.
    // This is the case for the first group, and for later ones while no records have come before.
    if (shift == 0) {
        return appendRange(merged, message, entries,
                           column.columnLength() - HeaderSizes::k_COLUMN) ? -2 : 0;
    }
    RecordIterator entry(column);
    for (; entry.isValid(); entry.next()) {
        char index[4];
        // Each entry gets a new 4-byte index and shares its value: with a shift of 3, record 0 of
        // this group becomes record 3 of the merged one.
        ValueUtil::putU32(index, entry.recordIndex() + shift);
        kuwb::BlobUtil::appendBytes(merged, index, 4);
        const int size = HeaderUtil::valueSize(message, entry.valuePosition());
        // A value without a positive size cannot be stepped over, so it ends the conversion.
        if (size <= 0 || appendRange(merged, message, entry.valuePosition(), size)) {
            return -3;
        }
    }
    // Entries that do not end exactly at the column's end show up as a negative remainder.
    return entry.remaining() < 0 ? -4 : 0;
}

}  // namespace

// Merges the groups of a version 1 message into the single group that version 0 knows. Record maps
// and deletes are strung together, the columns of one field become one column, and record indexes
// move up by the number of records in the groups before. `groupIds`, if given, limits which groups
// take part. `out` is written only after all groups have been read, so a failure while reading
// leaves it as it was.
int WriteUtil::convertToVersion0(kuwb::Blob                       *out,
                                 kuwb::BlobBufferFactory          *factory,
                                 BufferSource                     *source,
                                 const kuwb::Blob                 &message,
                                 const std::vector<std::uint32_t> *groupIds)
{
    CommonHeader common;
    if (const int rc = HeaderUtil::loadCommonHeader(&common, message)) {
        return rc * 10 - 1;
    }
    const bool update = common.type == MessageType::e_UPDATE;
    if (!update && common.type != MessageType::e_RECAP) {
        return -2;
    }
    // Already in version 0: the message is shared as it is, without a look at its body, and
    // `groupIds` has no effect.
    if (common.version == 0) {
        out->removeAll();
        kuwb::BlobUtil::append(out, message);
        return 0;
    }
    if (common.version != 1) {
        return -3;
    }
    UpdateHeader updateHeader;
    RecapHeader  recapHeader;
    const int    rc = update ? HeaderUtil::loadUpdateHeader(&updateHeader, message, common)
                             : HeaderUtil::loadRecapHeader(&recapHeader, message, common);
    if (rc) {
        return rc * 10 - 4;
    }
    const int  headerSize = update ? updateHeader.headerSize : recapHeader.headerSize;
    const int  numGroups  = update ? updateHeader.numGroups : recapHeader.numGroups;
    const bool deleteAll  = update ? updateHeader.deleteAll : recapHeader.deleteAll;
    BlobPosition body;
    if (HeaderUtil::bodyPosition(&body, message, common, headerSize)) {
        return -5;
    }

    kuwb::Blob                         recordMap(factory);
    kuwb::Blob                         deletes(factory);
    std::deque<MergedColumn>           columns;   // stays put as it grows
    // Field id to index in `columns`, which keeps the order in which the fields first appear.
    std::unordered_map<int, std::size_t> columnOf;
    long long recordMapLength = 0, deletesLength = 0;
    std::uint32_t numRecords  = 0;
    GroupIterator group(message, body, numGroups, false);
    for (; group.isValid(); group.next()) {
        // A group left out here adds neither bytes nor records, so the indexes of later groups are
        // not moved by it.
        if (groupIds && !containsId(*groupIds, group.header().groupId)) {
            continue;
        }
        if (group.operationsStatus()) {
            return -6;
        }
        const OperationsHeader &operations = group.operations();
        BlobPosition            at;
        if (after(&at, message, group.bodyPosition(), operations.headerSize)
            || appendRange(&recordMap, message, at, operations.recordMapLength)) {
            return -7;
        }
        // With deleteAll the deletes length is replaced by the marker, so single deletes would
        // have no length to describe them and are left out.
        if (!deleteAll) {
            BlobPosition deletesAt;
            if (after(&deletesAt, message, at, operations.recordMapLength)
                || appendRange(&deletes, message, deletesAt, operations.deletesBytes())) {
                return -8;
            }
            deletesLength += operations.deletesBytes();
        }
        ColumnIterator column(group);
        for (; column.isValid(); column.next()) {
            // The index is taken before the column is added, so a new field gets the place that
            // emplace_back fills next; a known field gets its existing one and nothing is
            // inserted.
            auto [found, added] = columnOf.try_emplace(column.fieldId(), columns.size());
            if (added) {
                columns.emplace_back(factory);
                if (appendRange(&columns.back().bytes, message, column.position(),
                                HeaderSizes::k_COLUMN)) {
                    return -9;
                }
            }
            // `numRecords` still counts only the groups before this one, which is just the shift
            // needed. With groups of 3 and 2 records, the second one's indexes 0 and 1 become 3
            // and 4.
            if (const int entries = appendEntries(&columns[found->second].bytes, column,
                                                  numRecords, message)) {
                return entries * 10 - 10;
            }
        }
        if (column.remaining() < 0) {
            return -11;
        }
        recordMapLength += operations.recordMapLength;
        // Must come after the columns, or the group's own records would be counted in its shift.
        numRecords += std::uint32_t(operations.numRecords);
    }
    if (group.remaining() < 0) {
        return -12;
    }
    // The header's fields are ints, so the 64-bit sums are tested before they are narrowed below.
    if (recordMapLength > INT_MAX || deletesLength > INT_MAX) {
        return -13;
    }

    kuwb::Blob       merged(factory);
    OperationsHeader header;
    header.headerSize      = HeaderSizes::k_OPERATIONS;
    header.recordMapLength = int(recordMapLength);
    header.numRecords      = int(numRecords);
    header.deletesLength   = int(deletesLength);
    header.numColumns      = int(columns.size());
    header.deleteAll       = deleteAll;
    BlobPosition at;
    // In version 0 the operations header is the start of the body; frameVersion0 later lifts these
    // 20 bytes into the fixed header.
    reserveOperationsHeader(&at, &merged, source, 0);
    writeOperationsHeader(&merged, at, header, 0);
    kuwb::BlobUtil::append(&merged, recordMap);
    if (!deleteAll) {
        kuwb::BlobUtil::append(&merged, deletes);
    }
    for (MergedColumn &column : columns) {
        // The merged column's first bytes are a shared copy of the first
        // column's header: its length word goes into a buffer of its own.
        kuwb::Blob rewritten(factory);
        char       length[4];
        // The merged bytes begin with the column header, so their count is the column's full
        // length, header included.
        ValueUtil::putU32(length, std::uint32_t(column.bytes.length()));
        kuwb::BlobUtil::appendBytes(&rewritten, length, 4);
        // The old length word is left out by starting at byte 4; the field id behind it and the
        // entries are shared.
        kuwb::BlobUtil::append(&rewritten, column.bytes, 4, column.bytes.length() - 4);
        kuwb::BlobUtil::append(&merged, rewritten);
    }
    CommonHeader version0 = common;
    version0.version      = 0;
    version0.headerLength = HeaderSizes::k_COMMON_V0;
    // Version 0 has no options, so the ones of the original are dropped, here and through the
    // empty span below.
    version0.optionsLength = 0;
    int written = 0;
    if (update) {
        UpdateHeader header0 = updateHeader;
        header0.numGroups    = 1;
        written = writeUpdateHeaders(source, out, version0, header0, {}, merged);
    }
    else {
        RecapHeader header0 = recapHeader;
        header0.numGroups   = header0.empty ? 0 : 1;
        written = writeRecapHeaders(source, out, version0, header0, {}, merged);
    }
    return written ? written * 10 - 14 : 0;
}

// Writes the message without its options. One that is not version 1, or whose common header cannot
// be read, is shared unchanged and still counts as success; -1, with `out` left empty, means that
// the options do not fit in the message.
int WriteUtil::removeOptions(BufferSource *source, kuwb::Blob *out, const kuwb::Blob &message)
{
    CommonHeader common;
    const int    loaded = HeaderUtil::loadCommonHeader(&common, message);
    // Emptied before `message` is shared into it, so the two must be different blobs.
    out->removeAll();
    if (loaded || common.version != 1 || common.headerLength < HeaderSizes::k_COMMON_V0) {
        kuwb::BlobUtil::append(out, message);
        return 0;
    }
    // With a common header of 12 bytes and 20 bytes of options, 32 bytes are skipped and 8 written
    // in their place: 24 are removed, and a total of 100 becomes 76.
    const long long skip = (long long)common.headerLength + common.optionsLength;
    if (common.optionsLength < 0 || skip > message.length()) {
        return -1;
    }
    char header[HeaderSizes::k_COMMON_V0];
    // The bytes taken out: the options and what the header had beyond 8.
    const std::uint32_t removed = std::uint32_t(skip - HeaderSizes::k_COMMON_V0);
    // The version stays 1, but the header is now only 8 bytes long and has no word for an options
    // length; everything after the options follows unchanged.
    WriteUtil_Headers::putCommon(header, std::uint32_t(common.totalLength) - removed, 1,
                                 common.type, HeaderSizes::k_COMMON_V0);
    appendHeaderBuffers(out, source, sizeof header, -1, -1, header);
    appendBodyAfter(out, message, int(skip));
    return 0;
}

// ---- Control messages

int WriteUtil::writeControlMessage(kuwb::Blob              *blob,
                                   const ControlMessage    &message,
                                   kuwb::BlobBufferFactory *factory)
{
    // Encoded into a blob of its own because the header in front needs the finished length.
    kuwb::Blob body(factory, blob->allocator());
    {
        // The inner scope ends the encoder and the stream buffer before the length of `body` is
        // read and its buffers are moved.
        kuwb::OutBlobStreamBuf streamBuf(&body);
        kofber::BerEncoder     encoder(nullptr, blob->allocator());
        // The encoder's code is passed on as it is; `blob` has not been touched at this point.
        if (const int rc = encoder.encode(&streamBuf, message)) {
            return rc;
        }
    }
    kuwb::BlobBuffer header;
    factory->allocate(&header);
    KYRS_ASSERT(header.size() > HeaderSizes::k_COMMON_V0 && "headerBuffer.size() > HEADER_SIZE");
    // Cut to the 8 header bytes, so that appending the buffer adds just these to the blob's
    // length.
    header.setSize(HeaderSizes::k_COMMON_V0);
    // The length counts the header too: a body of 100 bytes gives 108, sent as 00 00 00 6C.
    const std::uint32_t total = std::uint32_t(body.length() + HeaderSizes::k_COMMON_V0);
    char *out = header.data();
    out[0] = char(total >> 24);
    out[1] = char(total >> 16);
    out[2] = char(total >> 8);
    out[3] = char(total);
    out[4] = 0;                                   // version
    out[5] = char(MessageType::e_CONTROL);
    out[6] = char(HeaderSizes::k_COMMON_V0);      // header length
    out[7] = 0;
    // The old content goes only now, when nothing before can fail any more with a return code.
    blob->removeAll();
    blob->appendDataBuffer(std::move(header));
    // The encoded buffers are moved over behind the header, not copied.
    blob->moveAndAppendDataBuffers(&body);
    return 0;
}

}  // namespace moqmsg
