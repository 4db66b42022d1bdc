#ifndef INCLUDED_VUSM_MEMORYISTREAM
#define INCLUDED_VUSM_MEMORYISTREAM

// What the streams over bytes in memory (`FixedIStream`, `ManagedIStream`)
// share: a signed 32-bit position that `Seek` may put anywhere (only the
// low 32 bits of a move count, and the sum wraps in 32 bits), reads that
// copy nothing outside the bytes, and `E_NOTIMPL` for copying, commits,
// reverts, region locks and clones.  A stream says where its bytes are on
// each call, so that a growing buffer may move them.
//
// Thread safety: one thread at a time.
//
//   HRESULT MyStream::Read(void *pv, ULONG cb, ULONG *pcbRead)
//   {
//       return readFrom(d_bytes, d_length, pv, cb, pcbRead);
//   }

#include <vibm_comobject.h>

#include <wincom_stream.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vusm {

class MemoryIStream : public vibm::ComObject<IStream> {
  public:
    HRESULT CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override;
    HRESULT Commit(DWORD) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT Clone(IStream **) override;

  protected:
    // At position 0; the object lives in `allocator` (empty: the default).
    explicit MemoryIStream(std::shared_ptr<kyrma::Allocator> allocator);

    // `Read` over the `length` bytes at `bytes`: up to `cb` bytes from the
    // position (none outside), the position moved past them.
    HRESULT readFrom(const char *bytes, std::size_t length, void *pv, ULONG cb, ULONG *pcbRead);

    // `Seek` in a stream whose end is `length`.
    HRESULT seekWithin(std::size_t     length,
                       LARGE_INTEGER   dlibMove,
                       DWORD           dwOrigin,
                       ULARGE_INTEGER *plibNewPosition);

    // The bytes available from the position in `length` bytes; 0 outside.
    std::size_t available(std::size_t length) const;

    std::int32_t position() const { return d_position; }

    // Moves the position past `count` bytes just copied.
    void advance(std::size_t count) { d_position += std::int32_t(count); }

  private:
    std::int32_t d_position = 0;
};

}  // namespace vusm

#endif
