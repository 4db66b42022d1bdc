#include <vusm_memoryistream.h>

#include <cstring>

namespace vusm {

MemoryIStream::MemoryIStream(std::shared_ptr<kyrma::Allocator> allocator)
: ComObject(std::move(allocator))
{
}

std::size_t MemoryIStream::available() const
{
    const std::size_t length = contentLength();
    if (d_position < 0 || std::size_t(d_position) > length) {
        return 0;
    }
    return length - std::size_t(d_position);
}

HRESULT MemoryIStream::Read(void *pv, ULONG cb, ULONG *pcbRead)
{
    std::size_t n = available();
    if (cb < n) {
        n = cb;
    }
    if (n) {
        std::memcpy(pv, contentData() + d_position, n);
        advance(n);
    }
    if (pcbRead) {
        *pcbRead = ULONG(n);
    }
    return S_OK;
}

HRESULT MemoryIStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    // Only the low 32 bits count, as a signed offset; the sum wraps in 32 bits.
    const std::uint32_t move = dlibMove.LowPart;
    std::uint32_t       base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = std::uint32_t(d_position); break;
      case STREAM_SEEK_END: base = std::uint32_t(contentLength()); break;
      default: return E_FAIL;
    }
    d_position = std::int32_t(base + move);
    if (plibNewPosition) {
        plibNewPosition->QuadPart = ULONGLONG(LONGLONG(d_position));
    }
    return S_OK;
}

HRESULT MemoryIStream::CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *)
{
    return E_NOTIMPL;
}

HRESULT MemoryIStream::Commit(DWORD)
{
    return E_NOTIMPL;
}

HRESULT MemoryIStream::Revert()
{
    return E_NOTIMPL;
}

HRESULT MemoryIStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT MemoryIStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT MemoryIStream::Clone(IStream **)
{
    return E_NOTIMPL;
}

}  // namespace vusm
