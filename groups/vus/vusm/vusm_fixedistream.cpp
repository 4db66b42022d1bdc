#include <vusm_fixedistream.h>

#include <cstring>

namespace vusm {

FixedIStream::FixedIStream(std::shared_ptr<kyrma::Allocator> allocator,
                           const void                       *data,
                           std::size_t                       length)
: ComObject(std::move(allocator))
, d_start(static_cast<const char *>(data))
, d_end(static_cast<const char *>(data) + length)
{
}

HRESULT FixedIStream::Read(void *pv, ULONG cb, ULONG *pcbRead)
{
    // Outside the range (a Seek may put the position anywhere): nothing.
    const std::size_t length = std::size_t(d_end - d_start);
    std::size_t       n      = 0;
    if (d_position >= 0 && std::size_t(d_position) <= length) {
        n = length - std::size_t(d_position);
    }
    if (cb < n) {
        n = cb;
    }
    if (n) {
        std::memcpy(pv, d_start + d_position, n);
        d_position += std::int32_t(n);
    }
    if (pcbRead) {
        *pcbRead = ULONG(n);
    }
    return S_OK;
}

HRESULT FixedIStream::Write(const void *, ULONG, ULONG *)
{
    return E_FAIL;
}

HRESULT FixedIStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    const std::uint32_t move = dlibMove.LowPart;
    std::uint32_t       base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = std::uint32_t(d_position); break;
      case STREAM_SEEK_END: base = std::uint32_t(d_end - d_start); break;
      default: return E_FAIL;
    }
    d_position = std::int32_t(base + move);
    if (plibNewPosition) {
        plibNewPosition->QuadPart = ULONGLONG(LONGLONG(d_position));
    }
    return S_OK;
}

HRESULT FixedIStream::SetSize(ULARGE_INTEGER)
{
    return E_FAIL;
}

HRESULT FixedIStream::CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *)
{
    return E_NOTIMPL;
}

HRESULT FixedIStream::Commit(DWORD)
{
    return E_NOTIMPL;
}

HRESULT FixedIStream::Revert()
{
    return E_NOTIMPL;
}

HRESULT FixedIStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT FixedIStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT FixedIStream::Stat(STATSTG *pstatstg, DWORD)
{
    if (pstatstg) {
        std::memset(static_cast<void *>(pstatstg), 0, sizeof *pstatstg);
        // The 32-bit length, sign-extended.
        pstatstg->cbSize.QuadPart = ULONGLONG(LONGLONG(std::int32_t(d_end - d_start)));
    }
    return S_OK;
}

HRESULT FixedIStream::Clone(IStream **)
{
    return E_NOTIMPL;
}

}  // namespace vusm
