/*
 * Supplies the range and the refusals of a read-only stream; reading and seeking are left to the
 * base class, which asks for the range through `contentData` and `contentLength`.
 */
#include <vusm_fixedistream.h>

#include <cstring>

namespace vusm {

FixedIStream::FixedIStream(std::shared_ptr<kyrma::Allocator> allocator,
                           const void                       *data,
                           std::size_t                       length)
: MemoryIStream(std::move(allocator))
, d_start(static_cast<const char *>(data))
, d_end(static_cast<const char *>(data) + length)
{
}

HRESULT FixedIStream::Write(const void *, ULONG, ULONG *)
{
    // The written count is left untouched, so callers must go by the result.
    return E_FAIL;
}

HRESULT FixedIStream::SetSize(ULARGE_INTEGER)
{
    return E_FAIL;
}

HRESULT FixedIStream::Stat(STATSTG *pstatstg, DWORD)
{
    if (pstatstg) {
        // Also leaves the name pointer null, whatever flag was passed.
        std::memset(static_cast<void *>(pstatstg), 0, sizeof *pstatstg);
        // The 32-bit length, sign-extended.
        pstatstg->cbSize.QuadPart = ULONGLONG(LONGLONG(std::int32_t(d_end - d_start)));
    }
    return S_OK;
}

}  // namespace vusm
