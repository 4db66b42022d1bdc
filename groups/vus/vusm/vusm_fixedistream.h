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

#include <vusm_memoryistream.h>

#include <wincom_stream.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vusm {

class FixedIStream : public MemoryIStream {
  public:
    // A stream over [`data`, `data + length`) at position 0; the range is
    // neither copied nor freed.
    FixedIStream(std::shared_ptr<kyrma::Allocator> allocator,
                 const void                       *data,
                 std::size_t                       length);

    HRESULT Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;

  private:
    const char *contentData() const override { return d_start; }
    std::size_t contentLength() const override { return std::size_t(d_end - d_start); }

    const char *d_start;
    const char *d_end;
};

}  // namespace vusm

#endif
