#ifndef INCLUDED_WYBP_FLATVIEW
#define INCLUDED_WYBP_FLATVIEW

// The contiguous bytes of one data buffer of a blob (the first unless said
// otherwise), and the position steps of `moxu::BlobPositionUtil` done as
// offset arithmetic on them.  A received message usually lies in one
// buffer, or has at least its header, options and element headers in the
// first; its readers walk those with these inline steps instead of a call
// per step that looks the buffer up again, and take
// `moxu::BlobPositionUtil` for whatever leaves the view.  A step the view
// covers gives exactly the result of its `moxu::BlobPositionUtil`
// namesake, so a reader may take either.
//
// Positions in the first buffer (of L data bytes) are (0, b) for 0 <= b <
// L; the position just after them is (1, 0), in a one-buffer blob the end
// position.  A view of buffer i covers (i, b) and steps to (i + 1, 0) past
// it: a walk whose steps leave one buffer moves its view to the next, so
// that the elements lying whole there are read with these steps too.
//
// Requires: the blob outlives the view and its data does not change.
// Thread safety: a value; reading only.
//
//   const wybp::FlatView flat(message);
//   if (flat.covers(position, 4)) { header = flat.at(position); }

#include <moxu_blobposition.h>

#include <kuwb_blob.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace wybp {

class FlatView {
  public:
    // No bytes: covers nothing.
    FlatView() = default;

    // The data bytes of the first buffer of `blob`; inline: every
    // iterator makes one per message.
    explicit FlatView(const kuwb::Blob &blob)
    {
        const int buffers = blob.numDataBuffers();
        if (buffers > 0) {
            d_data_p = reinterpret_cast<const unsigned char *>(
                blob.buffer(0).data());
            d_length = buffers == 1 ? blob.lastDataBufferLength()
                                    : blob.buffer(0).size();
        }
    }

    // The data bytes of data buffer `index` (>= 0) of `blob`, which starts
    // `offset` data bytes into it; no bytes past its last data buffer.
    FlatView(const kuwb::Blob &blob, int index, int offset)
    : d_index(index)
    , d_offset(offset)
    {
        const int buffers = blob.numDataBuffers();
        if (index < buffers) {
            d_data_p = reinterpret_cast<const unsigned char *>(
                blob.buffer(index).data());
            d_length = index == buffers - 1 ? blob.lastDataBufferLength()
                                            : blob.buffer(index).size();
        }
    }

    const unsigned char *data() const { return d_data_p; }
    int length() const { return d_length; }

    // Which data buffer the view holds, and the data bytes before it.
    int index() const { return d_index; }
    int offset() const { return d_offset; }

    // Whether `position` lies in the view and `n` (>= 0) bytes from it end
    // in the view or just after it: the steps below then apply.
    // Each range is checked in one unsigned comparison (a negative value
    // becomes too large): the readers make this check at every step.
    bool covers(moxu::BlobPosition position, int n) const
    {
        return position.buffer == d_index
               && unsigned(position.byte) < unsigned(d_length)
               && unsigned(n) <= unsigned(d_length - position.byte);
    }

    // The position `n` bytes after a covered `position`: that of
    // BlobPositionUtil::advance and checkedAdvance.
    moxu::BlobPosition advance(moxu::BlobPosition position, int n) const
    {
        const int offset = position.byte + n;
        return offset < d_length ? whole(d_index, offset)
                                 : whole(d_index + 1, 0);
    }

    // The position `n` bytes after byte `byte` of the view (covered): that
    // of advance(whole(index(), byte), n), from the byte itself, which
    // the compiler does not take back out of the made position.
    moxu::BlobPosition advanceFromByte(int byte, int n) const
    {
        const int offset = byte + n;
        return offset < d_length ? whole(d_index, offset)
                                 : whole(d_index + 1, 0);
    }

    // The position (`buffer`, `byte`) made as one 64-bit value, so that it
    // is stored with one move: the readers store a position through a
    // pointer and read it back whole (an argument by value), and a read of
    // two separate 32-bit stores waits until both have left the core.
    static moxu::BlobPosition whole(int buffer, int byte)
    {
        static_assert(sizeof(moxu::BlobPosition) == sizeof(std::uint64_t));
        const std::uint64_t low  = std::uint32_t(buffer);
        const std::uint64_t high = std::uint32_t(byte);
        if constexpr (std::endian::native == std::endian::little) {
            return std::bit_cast<moxu::BlobPosition>(high << 32 | low);
        }
        else {
            return std::bit_cast<moxu::BlobPosition>(low << 32 | high);
        }
    }

    // The bytes at a covered position.
    const unsigned char *at(moxu::BlobPosition position) const
    {
        return d_data_p + position.byte;
    }

    // As BlobPositionUtil::readAligned with `copy` set, for `n` covered
    // bytes: in place when at a multiple of `alignment`, else copied to
    // `scratch`.
    const unsigned char *readAligned(char              *scratch,
                                     moxu::BlobPosition position,
                                     int                n,
                                     int                alignment) const
    {
        const unsigned char *bytes = at(position);
        const std::uintptr_t a     = std::uintptr_t(alignment);
        if (((a - reinterpret_cast<std::uintptr_t>(bytes)) & (a - 1)) == 0) {
            return bytes;
        }
        std::memcpy(scratch, bytes, std::size_t(n));
        return reinterpret_cast<const unsigned char *>(scratch);
    }

    // The steps of `moxu::BlobPositionUtil` over `blob`, the blob of this
    // view: on the view when it covers them, else by the utility (which
    // gives the same result either way).
    int checkedAdvance(const kuwb::Blob   &blob,
                       moxu::BlobPosition *result,
                       moxu::BlobPosition  position,
                       int                 n) const
    {
        if (covers(position, n)) {
            *result = advance(position, n);
            return 0;
        }
        return blobCheckedAdvance(result, blob, position, n);
    }
    int advance(const kuwb::Blob   &blob,
                moxu::BlobPosition *result,
                moxu::BlobPosition  position,
                int                 n) const
    {
        if (covers(position, n)) {
            *result = advance(position, n);
            return 0;
        }
        return blobAdvance(result, blob, position, n);
    }
    const unsigned char *readAligned(const kuwb::Blob  &blob,
                                     char              *scratch,
                                     moxu::BlobPosition position,
                                     int                n,
                                     int                alignment) const
    {
        return covers(position, n)
                   ? readAligned(scratch, position, n, alignment)
                   : blobReadAligned(scratch, blob, position, n, alignment);
    }
    void copyOutUnchecked(const kuwb::Blob  &blob,
                          char              *destination,
                          moxu::BlobPosition position,
                          int                n) const
    {
        if (covers(position, n)) {
            std::memcpy(destination, at(position), std::size_t(n));
        }
        else {
            blobCopyOutUnchecked(destination, blob, position, n);
        }
    }

    // The content length of the element at `element` of `elementBytes`
    // bytes whose content starts `contentStart` bytes in and whose last
    // byte counts the padding after the content: 0 and `*contentLength`
    // set; -1 when the element is empty or ends before its content; the
    // failure of the position step to its last byte; -3 when the padding
    // reaches back before the content.
    int measureContent(const kuwb::Blob  &blob,
                       int               *contentLength,
                       moxu::BlobPosition element,
                       int                elementBytes,
                       int                contentStart) const
    {
        moxu::BlobPosition last;
        const int rc = elementBytes == 0 || elementBytes < contentStart
                           ? -1
                           : checkedAdvance(blob, &last, element,
                                            elementBytes - 1);
        if (rc != 0) {
            return rc;
        }
        unsigned char lastByte = 0;
        copyOutUnchecked(blob, reinterpret_cast<char *>(&lastByte), last, 1);
        const int room = elementBytes - contentStart;
        *contentLength = room > 0 ? room - lastByte : 0;
        return *contentLength < 0 ? -3 : 0;
    }

  private:
    // The utility's steps, out of line: the view's inline steps are the
    // common case.
    static int blobCheckedAdvance(moxu::BlobPosition *result,
                                  const kuwb::Blob   &blob,
                                  moxu::BlobPosition  position,
                                  int                 n);
    static int blobAdvance(moxu::BlobPosition *result,
                           const kuwb::Blob   &blob,
                           moxu::BlobPosition  position,
                           int                 n);
    static const unsigned char *blobReadAligned(char              *scratch,
                                                const kuwb::Blob  &blob,
                                                moxu::BlobPosition position,
                                                int                n,
                                                int                alignment);
    static void blobCopyOutUnchecked(char              *destination,
                                     const kuwb::Blob  &blob,
                                     moxu::BlobPosition position,
                                     int                n);

    const unsigned char *d_data_p = nullptr;
    int                  d_length = 0;
    int                  d_index  = 0;
    int                  d_offset = 0;
};

}  // namespace wybp

#endif
