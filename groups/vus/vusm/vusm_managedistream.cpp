#include <vusm_managedistream.h>

#include <kyrma_defaultallocator.h>

#include <cstring>
#include <new>

namespace vusm {
namespace {

const std::size_t k_MAX_LENGTH = 0x7FFFFFFF;  // positions are signed 32-bit

}  // close unnamed namespace

kyrma::Allocator *ManagedIStream::dataAllocator(kyrma::Allocator *objectAllocator)
{
    // Tagged allocation ("d_data") takes over here once it exists.
    return objectAllocator;
}

ManagedIStream::ManagedIStream(std::shared_ptr<kyrma::Allocator> allocator)
: MemoryIStream(std::move(allocator))
, d_data(dataAllocator(this->allocator()))
{
}

HRESULT ManagedIStream::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    if (cb != 0 && position() >= 0 && std::size_t(position()) == d_data.size()) {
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
    std::size_t n = available();
    if (cb < n) {
        n = cb;
    }
    if (n) {
        std::memcpy(d_data.data() + position(), pv, n);
        advance(n);
    }
    if (pcbWritten) {
        *pcbWritten = ULONG(n);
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

HRESULT ManagedIStream::Stat(STATSTG *pstatstg, DWORD)
{
    if (pstatstg) {
        std::memset(static_cast<void *>(pstatstg), 0, sizeof *pstatstg);
        pstatstg->cbSize.QuadPart = std::uint32_t(d_data.size());
    }
    return S_OK;
}

}  // namespace vusm
