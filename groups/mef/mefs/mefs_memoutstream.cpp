#include <mefs_memoutstream.h>

namespace mefs {

MemOutStream::MemOutStream(kyrma::Allocator *basicAllocator)
: MemOutStream_BufferHolder(basicAllocator)
, std::ostream(&d_buffer)
{}

MemOutStream::~MemOutStream() = default;

}  // namespace mefs
