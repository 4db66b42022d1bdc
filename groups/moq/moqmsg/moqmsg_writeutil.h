#ifndef INCLUDED_MOQMSG_WRITEUTIL
#define INCLUDED_MOQMSG_WRITEUTIL

// Writes MOQ messages around finished bodies and changes finished messages
// for other receivers without rebuilding them.
//
// Header writers: `writeUpdateHeaders` and `writeRecapHeaders` put the
// common header, the options (version 1) and the update or recap header in
// front of a body of groups, with the fixed header cut into buffers so that
// the model id and a recap's request id lie in 4-byte buffers of their own
// (`appendHeaderBuffers`); the body and the options are shared, not copied.
// `reserve`, `writeGroupHeader`, `reserveOperationsHeader`,
// `writeOperationsHeader` and `writeOptionHeader` serve the writers that
// lay out groups and options.
//
// Transformations (each reads with the loaders and iterators of
// moqmsg::HeaderUtil and writes a new message, sharing what it keeps):
// `setModelId` and `setRequestId` patch ids in place; `filterGroupColumns`,
// `filterGroups`, `filterUpdate` and `filterRecap` keep only the fields and
// groups a subscriber asked for; `convertToVersion0` merges the groups of a
// version-1 message into the one group of version 0; `removeOptions` drops
// the options area for peers that do not support it.  Field ids and group
// ids are sorted vectors.
//
// Results: 0 on success, a negative code otherwise (a callee's code c
// passed up as c * 10 - step).
//
// Requires: blobs written to are not shared with other readers at the
// bytes written (`setRequestId` is the exception that makes sharing safe).
// Thread safety: pure functions on the caller's blobs.
//
//   kuwb::Blob v0(&factory);
//   if (moqmsg::WriteUtil::convertToVersion0(&v0, &factory, &source, message, nullptr) == 0) {
//       session.write(v0);
//   }

#include <moqmsg_blobbytes.h>
#include <moqmsg_buffersource.h>
#include <moqmsg_headers.h>
#include <moqmsg_valueutil.h>

#include <kuwb_blob.h>
#include <moxu_blobposition.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kuwb { class Blob; class BlobBufferFactory; }

namespace moqmsg {

class BufferSource;
class ControlMessage;

// The common header and the version-1 headers' writers, in line so that
// the router's copies of kept and laid-out updates write them without
// calls.
struct WriteUtil_Headers {
    // The first eight bytes of a common header.
    static void putCommon(char *out, std::uint32_t total, int version, int type,
                          int headerLength)
    {
        ValueUtil::putU32(out, total);
        out[4] = char(version);
        out[5] = char(type);
        out[6] = char(headerLength);
        out[7] = 0;
    }

    // The version-1 common header of a message of `bodyLength` bytes after
    // its options and its `headerSize`-byte type header.
    static void writeVersion1Common(char *out, int type, int optionsLength, int headerSize,
                                    int bodyLength)
    {
        putCommon(out,
                  std::uint32_t(bodyLength) + std::uint32_t(optionsLength)
                      + HeaderSizes::k_COMMON_V1 + std::uint32_t(headerSize),
                  1, type, HeaderSizes::k_COMMON_V1);
        ValueUtil::putU32(out + 8, std::uint32_t(optionsLength));
    }

    // The version-1 update header of `update` numbered `modelId`.
    static void writeVersion1Update(char *header, const UpdateHeader &update,
                                    std::uint32_t modelId)
    {
        header[0] = char(HeaderSizes::k_UPDATE_V1);
        header[1] = char(update.deleteAll ? 1 : 0);
        ValueUtil::putU16(header + 2, std::uint16_t(update.numGroups));
        ValueUtil::putU32(header + 4, modelId);
        ValueUtil::putU64(header + 8, update.sequenceId);
    }
};

// What the check of an update kept whole (see `WriteUtil::copyKeptUpdate`)
// read of a body that passed it: the body's length and number of groups,
// and the 8 bytes at each group's start (its group and operations headers)
// and at each column's head, by offset.  The check's answer rests on those
// bytes and the ids alone, so a body of the same length and groups with
// the same bytes there passes it too, whatever its values: a router that
// routes updates of one layout to the same ids compares a few words instead
// of walking the body again.  Whoever keeps one clears it when its ids
// change.
struct WriteUtil_KeptLayout {
    // No layout yet.  In line and at once when there is none: a router of
    // several partitions asks on every read of a partition's ids.
    void clear()
    {
        if (length < 0) {
            return;   // nothing read, nothing counted
        }
        length = -1;
        hits   = 0;
        misses = 0;
        offsets.clear();
        words.clear();
    }

    // Adds the 8 bytes at `at`, within the body at `body`, to the words
    // compared.
    void keep(const char *body, const char *at)
    {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        offsets.push_back(int(at - body));
        words.push_back(word);
    }

    // Makes the words kept the layout of a body of `length` bytes and
    // `numGroups` groups.  The list is filled up to a whole number of four
    // with the first word again, so that `matches` compares four at a time
    // with no rest to take apart (a word compared twice changes nothing).
    void finish(int length, int numGroups)
    {
        while (!words.empty() && words.size() % k_BATCH != 0) {
            offsets.push_back(offsets.front());
            words.push_back(words.front());
        }
        this->length    = length;
        this->numGroups = numGroups;
    }

    // Whether the `length` bytes at `body`, of `numGroups` groups, are laid
    // out as this layout read them: then the check passes them as it passed
    // the body they were read from.  In line: a router asks on every update.
    bool matches(const char *body, int length, int numGroups) const
    {
        if (this->length != length || this->numGroups != numGroups || length < 0) {
            return false;
        }
        // Every word compared, the differences gathered: one test at the
        // end instead of one per word (a body laid out alike, the usual
        // case, reads them all anyway).
        const int           *at   = offsets.data();
        const std::uint64_t *kept = words.data();
        const std::size_t    n    = words.size();
#if defined(__SSE2__)
        // Two words to a register against the kept pair: about four
        // instructions a word where the plain loop takes six.  The kept
        // pairs are read unaligned: nothing but the allocator would place
        // them on 16 bytes.
        __m128i differ = _mm_setzero_si128();
        for (std::size_t i = 0; i < n; i += k_BATCH) {
            const __m128i a = pairAt(body, at[i], at[i + 1]);
            const __m128i b = pairAt(body, at[i + 2], at[i + 3]);
            const auto   *k = reinterpret_cast<const __m128i *>(kept + i);
            differ          = _mm_or_si128(differ,
                                           _mm_or_si128(_mm_xor_si128(a, _mm_loadu_si128(k)),
                                                        _mm_xor_si128(b, _mm_loadu_si128(k + 1))));
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
#else
        std::uint64_t differ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            differ |= wordAt(body, at[i]) ^ kept[i];
        }
        return differ == 0;
#endif
    }

    static constexpr std::size_t k_BATCH = 4;   // words compared at a time

    int                        length    = -1;   // -1: none
    int                        numGroups = 0;
    int                        hits      = 0;    // bodies it passed since it was read
    int                        misses    = 0;    // bodies kept, laid out otherwise, since
    std::vector<int>           offsets;          // of the words read
    std::vector<std::uint64_t> words;            // the 8 bytes at each offset

  private:
    static std::uint64_t wordAt(const char *body, int offset)
    {
        std::uint64_t word;
        std::memcpy(&word, body + offset, sizeof word);
        return word;
    }

#if defined(__SSE2__)
    // The 8 bytes at `first` and at `second` of `body`, in that order.
    static __m128i pairAt(const char *body, int first, int second)
    {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(body + first));
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low),
                                             reinterpret_cast<const double *>(body + second)));
    }
#endif
};

struct WriteUtil {
    // ---- Control messages

    // Replaces `*blob` (empty) with `message` BER-encoded behind its 8-byte
    // header (total length, version 0, type 1, header length 8, reserved
    // 0), the header in a buffer of its own taken from `factory`.  Returns
    // the encoder's result: 0, or non-zero when the blob refused octets.
    static int writeControlMessage(kuwb::Blob              *blob,
                                   const ControlMessage    &message,
                                   kuwb::BlobBufferFactory *factory);

    // ---- Headers

    // Replaces `*message` by the headers, the options and `body`: version
    // 1: the 12-byte common header (total length body + options + 28), the
    // options, the 16-byte update header (size 16, flags bit 0 delete-all,
    // group count, model id, sequence id), the body; version 0: the 40-byte
    // header (total length, sequence id, model id, and at offset 20 the
    // body's first 20 bytes, the operations header, or zeros), then the rest
    // of the body, no options.  -1 when `common.type` is not 2, -6 for a
    // version other than 0 and 1, -8 for more than 65535 version-1 groups.
    static int writeUpdateHeaders(BufferSource              *source,
                                  kuwb::Blob                *message,
                                  const CommonHeader        &common,
                                  const UpdateHeader        &update,
                                  std::span<const kuwb::Blob> options,
                                  const kuwb::Blob          &body);

    // The same for a recap: version 1 total length body + options + 44 and
    // the 32-byte recap header; version 0 the 56-byte header with the flags
    // byte (bit 7 empty, bit 6 final) and the operations header at 36.  -1
    // when the type is not 3, -7 for another version.
    static int writeRecapHeaders(BufferSource              *source,
                                 kuwb::Blob                *message,
                                 const CommonHeader        &common,
                                 const RecapHeader         &recap,
                                 std::span<const kuwb::Blob> options,
                                 const kuwb::Blob          &body);

    // Makes `length` contiguous bytes at the end of `blob`'s data: in the
    // last data buffer when it has room, else in a new buffer of exactly
    // `length` from `source` (from the blob's factory when `source` is
    // null).  Returns their address and, in `*position`, their position.
    static char *reserve(moxu::BlobPosition *position,
                         kuwb::Blob         *blob,
                         BufferSource       *source,
                         int                 length);

    // Appends fresh buffers from `source` of `size` bytes in all, cut so
    // that the 4-byte fields at `splitA` and `splitB` (-1: none; splitA <
    // splitB) lie in buffers of their own, holding `bytes` (zeros when
    // null).
    static void appendHeaderBuffers(kuwb::Blob   *blob,
                                    BufferSource *source,
                                    int           size,
                                    int           splitA,
                                    int           splitB,
                                    const char   *bytes = nullptr);

    // The 12 bytes of a group header and the 20 of an operations header in
    // the layout of `version` (0 or 1) at `out`.
    static void putGroupHeader(char *out, std::uint32_t groupId, int groupLength);
    static void putOperationsHeader(char *out, const OperationsHeader &header, int version);

    // Writes a 12-byte group header at `position` (copyIn's codes).
    static int writeGroupHeader(kuwb::Blob        *blob,
                                moxu::BlobPosition position,
                                std::uint32_t      groupId,
                                int                groupLength);

    // Reserves the 20 bytes of an operations header (`reserve`): 20, or -1
    // for versions other than 0 and 1.
    static int reserveOperationsHeader(moxu::BlobPosition *position,
                                       kuwb::Blob         *blob,
                                       BufferSource       *source,
                                       int                 version);

    // Writes an operations header in the layout of `version` (version 0
    // writes 0xFFFFFFFF as deletes length when `header.deleteAll` is set);
    // -1 for other versions, else copyIn's codes.
    static int writeOperationsHeader(kuwb::Blob             *blob,
                                     moxu::BlobPosition      position,
                                     const OperationsHeader &header,
                                     int                     version);

    // Writes an 8-byte option header; -1 for a type other than 0 and 1.
    static int writeOptionHeader(kuwb::Blob         *blob,
                                 moxu::BlobPosition  position,
                                 const OptionHeader &header);

    // ---- Transformations

    // The byte offset of the model id: version 0: 16 (update) or 24
    // (recap); version 1: header length + options length + 4 (update) or +
    // 24 (recap).  The common header's failure c: c * 10 - 1; -2 another
    // type; -3 another version; -4 a version-1 header length below 8 or an
    // offset beyond 32 bits.
    static int modelIdPosition(int *offset, const kuwb::Blob &message);

    // The byte offset of a recap's request id: 28 (version 0), header
    // length + options length + 4 (version 1); -1 not a recap, -2 another
    // version (-3 no common header).
    static int requestIdPosition(int *offset, const kuwb::Blob &message);

    // Writes the model id in place (through local memory when it straddles
    // buffers); the blob's bytes must be its own.
    static int setModelId(kuwb::Blob *message, std::uint32_t modelId);

    // Puts a new 4-byte buffer from `source` holding `requestId` in place of
    // the buffer that holds the request id, so that copies sharing the other
    // buffers keep theirs.  -4 when the request id does not fill a buffer of
    // its own (the contract: the recap was laid out by `writeRecapHeaders`).
    static int setRequestId(kuwb::Blob *message, BufferSource *source, std::uint32_t requestId);

    // Writes into `*out` the group whose operations header is at
    // `operations` with only the columns of `fieldIds`: unchanged when all
    // are kept (and, in version 0, the header is 20 bytes), else a new
    // operations header with the kept columns (and, when none is kept, no
    // records), the record map (only when a column is kept), the deletes
    // and the kept columns.  `*empty` tells whether nothing but a header
    // is left (no column kept and no deletes).
    static int filterGroupColumns(kuwb::Blob                 *out,
                                  BufferSource               *source,
                                  bool                       *empty,
                                  const std::vector<int>     &fieldIds,
                                  const kuwb::Blob           &message,
                                  moxu::BlobPosition          operations);

    // Version 1: appends to `*out` the groups of `groupIds` from the
    // `numGroups` groups at `body`, each filtered by `filterGroupColumns`
    // (unchanged when nothing was dropped, with a new group header when it
    // shrank, left out when empty).  Returns the number of groups kept, or
    // a negative code.
    static int filterGroups(const std::vector<int>           &fieldIds,
                            const std::vector<std::uint32_t> &groupIds,
                            const kuwb::Blob                 &message,
                            moxu::BlobPosition                body,
                            int                               numGroups,
                            kuwb::Blob                       *out,
                            BufferSource                     *source);

    // A copy of an update or recap with only the fields and groups asked
    // for (version 0: its one group, kept even when empty), its headers
    // written again around the filtered body.
    static int filterUpdate(const std::vector<int>           &fieldIds,
                            const std::vector<std::uint32_t> &groupIds,
                            const CommonHeader               &common,
                            const UpdateHeader               &update,
                            const kuwb::Blob                 &message,
                            kuwb::Blob                       *out,
                            BufferSource                     *source);
    static int filterRecap(const std::vector<int>           &fieldIds,
                           const std::vector<std::uint32_t> &groupIds,
                           const CommonHeader               &common,
                           const RecapHeader                &recap,
                           const kuwb::Blob                 &message,
                           kuwb::Blob                       *out,
                           BufferSource                     *source);

    // The bytes of a version-1 common header of a message of `type` with
    // these lengths (12 bytes), and of a version-1 update or recap header
    // (16 or 32 bytes), as the header writers lay them out.
    static void putVersion1CommonHeader(char *out,
                                        int   type,
                                        int   optionsLength,
                                        int   headerSize,
                                        int   bodyLength);
    static void putVersion1Header(char *out, const UpdateHeader &update);
    static void putVersion1Header(char *out, const RecapHeader &recap);

    // A version-1 update that `fieldIds` and `groupIds` keep whole (that
    // `filterUpdate` would copy group by group unchanged), written again
    // with `modelId` into one buffer of `source`: the bytes of
    // `filterUpdate` followed by `setModelId`, for a router that hands one
    // rewrite to several subscribers.  1 when done (`*out` replaced); 0,
    // nothing written, for any other update and one longer than
    // `maxLength` bytes.  `body`, when given, is the position after the
    // update header as `HeaderUtil::bodyPosition` gives it (a router that
    // loaded the headers knows it), so the buffers are not walked again.
    // `layout`, when given, is the layout of the bodies of earlier calls
    // with the same ids: a body laid out alike is known kept without its
    // walk, and a body walked and kept becomes the layout when there is
    // none, when the one held passed a body since it was read, or at the
    // second such body it did not pass.
    static int copyKeptUpdate(const std::vector<int>           &fieldIds,
                              const std::vector<std::uint32_t> &groupIds,
                              const CommonHeader               &common,
                              const UpdateHeader               &update,
                              const kuwb::Blob                 &message,
                              std::uint32_t                     modelId,
                              int                               maxLength,
                              kuwb::Blob                       *out,
                              BufferSource                     *source,
                              const moxu::BlobPosition         *body   = nullptr,
                              WriteUtil_KeptLayout             *layout = nullptr);

    // `copyKeptUpdate` with `body` and `layout` for the usual update of a
    // router of one partition: no options, its body whole in the buffer at
    // `body` and laid out as `layout` holds.  1 when done, as
    // copyKeptUpdate does it; 0, nothing changed, for any other update,
    // which copyKeptUpdate then takes.  In line, so that the router's
    // decoded headers need no call to reach it.
    [[gnu::always_inline]] static int copyLaidOutUpdate(const CommonHeader       &common,
                                                        const UpdateHeader       &update,
                                                        const kuwb::Blob         &message,
                                                        std::uint32_t             modelId,
                                                        int                       maxLength,
                                                        kuwb::Blob               *out,
                                                        BufferSource             *source,
                                                        const moxu::BlobPosition &body,
                                                        WriteUtil_KeptLayout     *layout)
    {
        int         available = 0;
        const char *run       = BlobBytes::run(&available, message, body);
        int         length    = 0;
        const char *bytes =
            laidOutBody(&length, common, update, message, maxLength, run, available, layout);
        if (!bytes) {
            return 0;
        }
        writeLaidOutCopy(out, source, update, modelId, bytes, length);
        return 1;
    }

    // The two steps of `copyLaidOutUpdate`, for a router that takes the
    // blob to write into only when there is a copy to write.  The body in
    // place and its `*length` when `copyLaidOutUpdate` would copy the
    // update (the layout counts the body it passed), else null; `bytes`
    // are the `available` bytes of the buffer at the body's position
    // (`BlobBytes::run`), or the rest of an update in one run
    // (`HeaderUtil::loadUpdateRun`) after its headers.
    [[gnu::always_inline]] static const char *laidOutBody(int                  *length,
                                                          const CommonHeader   &common,
                                                          const UpdateHeader   &update,
                                                          const kuwb::Blob     &message,
                                                          int                   maxLength,
                                                          const char           *bytes,
                                                          int                   available,
                                                          WriteUtil_KeptLayout *layout)
    {
        // Header sizes are single bytes: the body's offset cannot overflow.
        const int start = common.headerLength + update.headerSize;
        *length         = message.length() - start;
        const int total = HeaderSizes::k_COMMON_V1 + HeaderSizes::k_UPDATE_V1 + *length;
        if (common.type != MessageType::e_UPDATE || common.version != 1 || common.optionsLength != 0
            || *length <= 0 || total > maxLength) {
            return nullptr;
        }
        if (!bytes || available < *length || !layout->matches(bytes, *length, update.numGroups)) {
            return nullptr;
        }
        ++layout->hits;
        return bytes;
    }

    // `laidOutBody` for an update that `HeaderUtil::loadUpdateRun` read
    // (`run`, its first byte): the checks of its headers made there are
    // not made again.  The body in place and its `*length`, or null, as
    // `laidOutBody` gives them for that update.
    [[gnu::always_inline]] static const char *laidOutRun(int                  *length,
                                                         const UpdateHeader   &update,
                                                         const kuwb::Blob     &message,
                                                         int                   maxLength,
                                                         const char           *run,
                                                         WriteUtil_KeptLayout *layout)
    {
        // A run is its two headers of known sizes and its body, whole.
        const int   headers = HeaderSizes::k_COMMON_V1 + HeaderSizes::k_UPDATE_V1;
        const char *body    = run + headers;
        *length             = message.length() - headers;
        if (*length <= 0 || message.length() > maxLength
            || !layout->matches(body, *length, update.numGroups)) {
            return nullptr;
        }
        ++layout->hits;
        return body;
    }

    // And the copy of the `length` bytes of such a body at `bytes` behind
    // its headers, numbered `modelId`, as the one buffer of `*out`.  An
    // update that `HeaderUtil::loadUpdateRun` read (`run`, its first byte;
    // null for any other) has those headers already: the run is copied
    // whole and numbered.
    [[gnu::always_inline]] static void writeLaidOutCopy(kuwb::Blob         *out,
                                                        BufferSource       *source,
                                                        const UpdateHeader &update,
                                                        std::uint32_t       modelId,
                                                        const char         *bytes,
                                                        int                 length,
                                                        const char         *run = nullptr)
    {
        const int headers = HeaderSizes::k_COMMON_V1 + HeaderSizes::k_UPDATE_V1;
        char     *to      = source->allocateInto(out, headers + length);
        if (run) {
            std::memcpy(to, run, std::size_t(headers + length));
            ValueUtil::putU32(to + HeaderSizes::k_COMMON_V1 + 4, modelId);
            return;
        }
        // No options: the update header right after the common one.
        WriteUtil_Headers::writeVersion1Common(to, MessageType::e_UPDATE, 0,
                                                 HeaderSizes::k_UPDATE_V1, length);
        to += HeaderSizes::k_COMMON_V1;
        WriteUtil_Headers::writeVersion1Update(to, update, modelId);
        std::memcpy(to + HeaderSizes::k_UPDATE_V1, bytes, std::size_t(length));
    }

    // Whether `copyKeptUpdate` with these arguments would copy the update
    // (1) rather than leave it (0), without writing anything: a router
    // whose partitions would make the same copy makes it once.
    static bool keepsUpdateWhole(const std::vector<int>           &fieldIds,
                                 const std::vector<std::uint32_t> &groupIds,
                                 const CommonHeader               &common,
                                 const UpdateHeader               &update,
                                 const kuwb::Blob                 &message,
                                 int                               maxLength,
                                 const moxu::BlobPosition         *body = nullptr);

    // The version-0 form of an update or recap: a version-0 message copied
    // unchanged; a version-1 one with its groups (those of `groupIds` when
    // given) merged into one group: record maps and deletes one after
    // another (no deletes for delete-all), columns merged by field id with
    // each entry's record index moved past the records of the groups
    // before; options dropped.  -2 for other types.  The merged columns are
    // built in buffers of `factory`.
    static int convertToVersion0(kuwb::Blob                       *out,
                                 kuwb::BlobBufferFactory          *factory,
                                 BufferSource                     *source,
                                 const kuwb::Blob                 &message,
                                 const std::vector<std::uint32_t> *groupIds);

    // A version-1 message whose header length is at least 8, with an 8-byte
    // common header (total length less 4 + options length) and no options
    // area; any other message copied unchanged.
    static int removeOptions(BufferSource *source, kuwb::Blob *out, const kuwb::Blob &message);

    // Whether the sorted `ids` hold `id`.
    static bool containsId(const std::vector<int> &ids, int id);
    static bool containsId(const std::vector<std::uint32_t> &ids, std::uint32_t id);
};

}  // namespace moqmsg

#endif
