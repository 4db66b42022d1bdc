#ifndef INCLUDED_KEMMA_LOCALSEQUENTIALALLOCATOR
#define INCLUDED_KEMMA_LOCALSEQUENTIALALLOCATOR

// A buffered sequential allocator that carries its N-byte buffer inside the
// object, so that one declared on the stack serves small temporaries with
// no heap traffic at all; past N bytes it falls back to blocks of the given
// allocator (the default when null).
//
// Thread safety: none; one thread at a time.
//
//   kemma::LocalSequentialAllocator<1024> scratch(basicAllocator);
//   std::pmr::string text(&scratch);   // on the stack until 1024 bytes

#include <kemma_bufferedsequentialallocator.h>

namespace kemma {

template <std::size_t N>
class LocalSequentialAllocator : public BufferedSequentialAllocator {
    static_assert(N >= 8 && N <= 2097152, "buffer of 8 to 2097152 bytes");

  public:
    explicit LocalSequentialAllocator(kyrma::Allocator *basicAllocator =
                                                                      nullptr)
    : BufferedSequentialAllocator(d_buffer, N, basicAllocator) {}
    LocalSequentialAllocator(const LocalSequentialAllocator &) = delete;
    LocalSequentialAllocator &operator=(const LocalSequentialAllocator &)
                                                                     = delete;

  private:
    alignas(8) char d_buffer[N];
};

}  // namespace kemma

#endif
