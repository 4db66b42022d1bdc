#include <vusm_managedistream.h>

#include <kyrma_defaultallocator.h>

#include <cstring>
#include <new>

namespace vusm {
namespace {

const std::size_t k_MAX_LENGTH = 0x7FFFFFFF;  // positions are signed 32-bit

// The bytes available from `position` in data of `length`; 0 outside.
std::size_t available(std::int32_t position, std::size_t length)
{
    if (position < 0 || std::size_t(position) > length) {
        return 0;
    }
    return length - std::size_t(position);
}

}  // close unnamed namespace

kyrma::Allocator *ManagedIStream::dataAllocator(kyrma::Allocator *objectAllocator)
{
    // Tagged allocation ("d_data") takes over here once it exists.
    return objectAllocator;
}

ManagedIStream::ManagedIStream(std::shared_ptr<kyrma::Allocator> allocator)
: ComObject(std::move(allocator))
, d_data(dataAllocator(this->allocator()))
{
}

HRESULT ManagedIStream::Read(void *pv, ULONG cb, ULONG *pcbRead)
{
    std::size_t n = available(d_position, d_data.size());
    if (cb < n) {
        n = cb;
    }
    if (n) {
        std::memcpy(pv, d_data.data() + d_position, n);
        d_position += std::int32_t(n);
    }
    if (pcbRead) {
        *pcbRead = ULONG(n);
    }
    return S_OK;
}

HRESULT ManagedIStream::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    if (cb != 0 && d_position >= 0 && std::size_t(d_position) == d_data.size()) {
        if (cb > k_MAX_LENGTH - d_data.size()) {
            return E_OUTOFMEMORY;
        }
        try {
            d_data.resize(d_data.size() + cb);
        }
        catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
    }
    std::size_t n = available(d_position, d_data.size());
    if (cb < n) {
        n = cb;
    }
    if (n) {
        std::memcpy(d_data.data() + d_position, pv, n);
        d_position += std::int32_t(n);
    }
    if (pcbWritten) {
        *pcbWritten = ULONG(n);
    }
    return S_OK;
}

HRESULT ManagedIStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    // Only the low 32 bits count, as a signed offset; the sum wraps in 32 bits.
    const std::uint32_t move = dlibMove.LowPart;
    std::uint32_t       base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = std::uint32_t(d_position); break;
      case STREAM_SEEK_END: base = std::uint32_t(d_data.size()); break;
      default: return E_FAIL;
    }
    d_position = std::int32_t(base + move);
    if (plibNewPosition) {
        plibNewPosition->QuadPart = ULONGLONG(LONGLONG(d_position));
    }
    return S_OK;
}

HRESULT ManagedIStream::SetSize(ULARGE_INTEGER libNewSize)
{
    const std::size_t size = libNewSize.LowPart;
    if (size > k_MAX_LENGTH) {
        return E_OUTOFMEMORY;
    }
    try {
        d_data.resize(size);
    }
    catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ManagedIStream::CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *)
{
    return E_NOTIMPL;
}

HRESULT ManagedIStream::Commit(DWORD)
{
    return E_NOTIMPL;
}

HRESULT ManagedIStream::Revert()
{
    return E_NOTIMPL;
}

HRESULT ManagedIStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT ManagedIStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT ManagedIStream::Stat(STATSTG *pstatstg, DWORD)
{
    if (pstatstg) {
        std::memset(static_cast<void *>(pstatstg), 0, sizeof *pstatstg);
        pstatstg->cbSize.QuadPart = std::uint32_t(d_data.size());
    }
    return S_OK;
}

HRESULT ManagedIStream::Clone(IStream **)
{
    return E_NOTIMPL;
}

}  // namespace vusm
