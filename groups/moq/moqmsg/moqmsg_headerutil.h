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

#include <moqmsg_headers.h>

#include <moxu_blobposition.h>

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace kemd { class Datum; }
namespace kemt { class DateTz; class TimeTz; class DatetimeTz; class DatetimeInterval; }
namespace kuwb { class Blob; }
namespace kyrma { class Allocator; }

namespace moqmsg {

class ScratchStore;

struct HeaderUtil {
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
};

// `HeaderUtil::printBlobDump` for log statements: `<< BlobDump{blob}`.
struct BlobDump {
    const kuwb::Blob &blob;
};
std::ostream &operator<<(std::ostream &stream, const BlobDump &dump);

}  // namespace moqmsg

#endif
