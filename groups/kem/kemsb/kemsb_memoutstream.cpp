#include <kemsb_memoutstream.h>

namespace kemsb {

MemOutStream::MemOutStream(kyrma::Allocator *basicAllocator)
: MemOutStream_BufferHolder(basicAllocator)
, std::ostream(&d_buffer)
{}

MemOutStream::~MemOutStream() = default;

}  // namespace kemsb
