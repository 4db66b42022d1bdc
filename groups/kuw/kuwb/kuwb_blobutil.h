#ifndef INCLUDED_KUWB_BLOBUTIL
#define INCLUDED_KUWB_BLOBUTIL

// Algorithms on kuwb::Blob data: appending, inserting and erasing ranges by
// sharing buffers (no byte copied), copying bytes in and out, a contiguous
// view of a blob's first bytes, a writable area for producers that fill
// buffers directly, and raw and hexadecimal output.
//
// Positions and lengths are bytes of the blob's data (signed 32-bit) and
// must lie within it unless a function says otherwise; a range outside is a
// contract violation.  Functions that write bytes (`appendBytes`, `copyIn`,
// `copy`) write into the blob's buffers, which must not be shared with
// another blob at the bytes written.
//
// Thread safety: one thread at a time per blob; distinct blobs may be used
// on different threads even when they share buffers (read-only).
//
//   kuwb::BlobUtil::append(&reply, request, 0, 16);   // shares the bytes
//   kuwb::BlobUtil::erase(&reply, 0, 4);
//   std::string text;  kuwb::BlobUtil::copyToString(&text, reply);

#include <iosfwd>
#include <memory_resource>
#include <string>

namespace kuwb {

class Blob;
class BlobBufferFactory;

struct BlobUtil {
    // Appends `source`'s data bytes [offset, offset + length) to the data of
    // `*destination` as shared slices of `source`'s buffers.  The
    // destination's last data buffer is first trimmed to its data and its
    // unused buffers are released.  Length 0 does nothing.  `destination`
    // may be `&source`.
    static void append(Blob       *destination,
                       const Blob &source,
                       int         offset,
                       int         length);

    // Appends all of `source`'s data: append(destination, source, 0,
    // source.length()).
    static void append(Blob *destination, const Blob &source);

    // Extends the data of `*destination` by `length` bytes copied from
    // `bytes`, taking buffers from its factory as needed.  Length 0 changes
    // nothing.
    static void appendBytes(Blob *destination, const char *bytes, int length);

    // Extends the data of `*destination` by a copy of `source`'s data bytes
    // in buffers of its own factory (nothing of `source` is shared).
    // `destination` is not `&source`.
    static void appendCopy(Blob *destination, const Blob &source);

    // Inserts `source`'s first `length` data bytes into `*destination`'s
    // data at `offset` (0 .. length), by sharing buffers.  The destination is
    // rebuilt in a temporary blob first and left unchanged when that fails.
    static void insert(Blob       *destination,
                       int         offset,
                       const Blob &source,
                       int         length);

    // Removes the data bytes [offset, offset + length) without copying: a
    // buffer cut by the range is replaced by shared slices of its remaining
    // parts.  Unused buffers after the data stay.  Length 0, or an offset at
    // or past the data length, does nothing; a range reaching past the data
    // is cut at its end.
    static void erase(Blob *blob, int offset, int length);

    // Copies the first `length` data bytes of `blob` to `destination`.
    static void copyOut(char *destination, const Blob &blob, int length);

    // Copies `length` data bytes of `blob` from `offset` to `destination`.
    static void copyOut(char       *destination,
                        const Blob &blob,
                        int         offset,
                        int         length);

    // Overwrites `length` data bytes of `*blob` from `offset` with `source`;
    // the blob's length does not change.
    static void copyIn(Blob       *blob,
                       int         offset,
                       const char *source,
                       int         length);

    // Overwrites `length` data bytes of `*destination` from
    // `destinationOffset` with `source`'s bytes from `sourceOffset`; no
    // length changes.  The same blob may be both (overlapping ranges are
    // copied as if through a temporary).
    static void copy(Blob       *destination,
                     int         destinationOffset,
                     const Blob &source,
                     int         sourceOffset,
                     int         length);

    // A pointer to `blob`'s first `length` data bytes: into its first
    // non-empty buffer when that holds them all, else `destination` after
    // copying them there.  `destination` has room for `length` bytes.
    static const char *contiguousOrCopy(char       *destination,
                                        int         length,
                                        const Blob &blob);

    // `*string` becomes `blob`'s data bytes.
    static void copyToString(std::string *string, const Blob &blob);
    static void copyToString(std::pmr::string *string, const Blob &blob);

    // Gives a writable area after `*blob`'s data: the rest of its last data
    // buffer when that is not full, else the next buffer that is not empty
    // (the first such buffer when there is no data).  When the blob is full
    // (length equal to total size) a buffer from `factory` is appended
    // first.  The area is never empty.  The data length is not changed: the
    // caller sets it after writing.
    static void getWritableArea(char             **area,
                                int               *areaLength,
                                Blob              *blob,
                                BlobBufferFactory *factory);

    // Writes `blob`'s data bytes, buffer by buffer, unchanged.
    static std::ostream &write(std::ostream &stream, const Blob &blob);

    // Writes a hexadecimal dump (kemb::PrintUtil::hexDump) of the data bytes
    // [offset, offset + length), cut at the end of the data; nothing for a
    // blob without data or an empty range.
    static std::ostream &hexDump(std::ostream &stream,
                                 const Blob   &blob,
                                 int           offset,
                                 int           length);

    // A dump of all the data.
    static std::ostream &hexDump(std::ostream &stream, const Blob &blob);
};

}  // namespace kuwb

#endif
