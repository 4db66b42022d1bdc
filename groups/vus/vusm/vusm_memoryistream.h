#ifndef INCLUDED_VUSM_MEMORYISTREAM
#define INCLUDED_VUSM_MEMORYISTREAM

// What the streams over bytes in memory (`FixedIStream`, `ManagedIStream`)
// share: a signed 32-bit position that `Seek` may put anywhere (only the
// low 32 bits of a move count, and the sum wraps in 32 bits), `Read` that
// copies nothing outside the bytes, and `E_NOTIMPL` for copying, commits,
// reverts, region locks and clones.  A stream tells where its bytes are on
// each call (`contentData`, `contentLength`), so that a growing buffer may
// move them.
//
// Thread safety: one thread at a time.
//
//   class MyStream : public vusm::MemoryIStream {
//       const char *contentData() const override { return d_bytes; }
//       std::size_t contentLength() const override { return d_length; }
//       ...
//   };

#include <vibm_comobject.h>

#include <wincom_stream.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vusm {

class MemoryIStream : public vibm::ComObject<IStream> {
  public:
    // Up to `cb` bytes from the position (none outside the bytes), the
    // position moved past them; `S_OK`.
    HRESULT Read(void *pv, ULONG cb, ULONG *pcbRead) override;

    // Moves the position from the start, the position or the end; `E_FAIL`
    // for any other origin.
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override;

    HRESULT CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override;
    HRESULT Commit(DWORD) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT Clone(IStream **) override;

  protected:
    // At position 0; the object lives in `allocator` (empty: the default).
    explicit MemoryIStream(std::shared_ptr<kyrma::Allocator> allocator);

    // Where the stream's bytes are now, and how many.
    virtual const char *contentData() const   = 0;
    virtual std::size_t contentLength() const = 0;

    // The bytes available from the position; 0 outside the bytes.
    std::size_t available() const;

    std::int32_t position() const { return d_position; }

    // Moves the position past `count` bytes just copied.
    void advance(std::size_t count) { d_position += std::int32_t(count); }

  private:
    std::int32_t d_position = 0;
};

}  // namespace vusm

#endif
