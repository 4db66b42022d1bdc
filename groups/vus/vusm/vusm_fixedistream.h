#ifndef INCLUDED_VUSM_FIXEDISTREAM
#define INCLUDED_VUSM_FIXEDISTREAM

// A read-only `IStream` over a byte range that the caller owns and keeps
// alive while the stream may be read (image decoders read untrusted files
// through it).  `Write` and `SetSize` fail with `E_FAIL`; `Seek` is not
// bounded, and `Read` at a position outside the range copies nothing,
// reports 0 and succeeds.  `QueryInterface` answers `IUnknown` and
// `IStream` only.
//
// Thread safety: one thread at a time.
//
//   vibm::ComPtr<IStream> stream(
//       vibm::ComObjectUtil::create<vusm::FixedIStream>(allocator, bytes, size));
//   decoder.load(stream.get());

#include <vibm_comobject.h>

#include <wincom_stream.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vusm {

class FixedIStream : public vibm::ComObject<IStream> {
  public:
    // A stream over [`data`, `data + length`) at position 0; the range is
    // neither copied nor freed.
    FixedIStream(std::shared_ptr<kyrma::Allocator> allocator,
                 const void                       *data,
                 std::size_t                       length);

    HRESULT Read(void *pv, ULONG cb, ULONG *pcbRead) override;
    HRESULT Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override;
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override;
    HRESULT Commit(DWORD) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;
    HRESULT Clone(IStream **) override;

  private:
    const char  *d_start;
    const char  *d_end;
    std::int32_t d_position = 0;
};

}  // namespace vusm

#endif
