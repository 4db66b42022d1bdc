#ifndef INCLUDED_VUSM_MANAGEDISTREAM
#define INCLUDED_VUSM_MANAGEDISTREAM

// A growable byte buffer owned by the stream, seen as an `IStream`: image
// encoders write into it; the creator then takes the bytes straight out
// (`data`, `length`) while it still holds a reference.
//
// The stream grows only by writes at its end: a write that begins inside
// the data overwrites at most up to the end and reports the shorter count.
// `Seek` is not bounded (only the low 32 bits of a move count, signed);
// `Read` and `Write` at a position outside the data copy nothing, report 0
// and succeed.  `QueryInterface` answers `IUnknown` and `IStream` only.
//
// Thread safety: one thread at a time.
//
//   vibm::ComPtr<IStream> stream(vibm::ComObjectUtil::create<vusm::ManagedIStream>(allocator));
//   encoder.save(stream.get());
//   auto *bytes = static_cast<vusm::ManagedIStream *>(stream.get());
//   blob.assign(bytes->data(), bytes->length());

#include <vusm_memoryistream.h>

#include <wincom_stream.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

namespace vusm {

class ManagedIStream : public MemoryIStream {
  public:
    // An empty stream at position 0; its data allocates from `allocator`
    // (empty: the default allocator).
    explicit ManagedIStream(std::shared_ptr<kyrma::Allocator> allocator);

    const char *data() const { return d_data.data(); }
    std::size_t length() const { return d_data.size(); }

    // `E_OUTOFMEMORY` when the data cannot grow (beyond 2^31 - 1 bytes or
    // out of memory); nothing changes then.
    HRESULT Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    // Resizes to the low 32 bits of `libNewSize` (new bytes are zero);
    // `E_OUTOFMEMORY` beyond 2^31 - 1 bytes or out of memory.
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;

  private:
    const char *contentData() const override { return d_data.data(); }
    std::size_t contentLength() const override { return d_data.size(); }

    // The allocator of the data member.
    static kyrma::Allocator *dataAllocator(kyrma::Allocator *objectAllocator);

    std::pmr::vector<char> d_data;
};

}  // namespace vusm

#endif
