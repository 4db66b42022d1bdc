#include <kemsb_memoutstreambuf.h>

#include <kemsb_streambufutil.h>

#include <kyrma_defaultallocator.h>

#include <cstring>

namespace kemsb {
namespace {

const std::size_t k_INITIAL_CAPACITY = 256;
const std::size_t k_DOUBLING_LIMIT   = 0x3fffffff;

// The capacity that the growth rule picks for `needed` bytes when the
// storage holds `current` bytes now.
std::size_t grownCapacity(std::size_t current, std::size_t needed)
{
    std::size_t capacity = current ? current : k_INITIAL_CAPACITY;
    if (capacity >= needed) {
        return capacity;
    }
    if (needed <= k_DOUBLING_LIMIT) {
        while (capacity < needed) {
            capacity *= 2;
        }
        return capacity;
    }
    capacity = (needed / 2 + k_DOUBLING_LIMIT) | 1;
    // Past 2^31 - 1 bytes the 32-bit formula falls short of the request;
    // on 64 bits the request itself is taken.
    return capacity < needed ? needed : capacity;
}

}  // close unnamed namespace

MemOutStreamBuf::MemOutStreamBuf(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

MemOutStreamBuf::~MemOutStreamBuf()
{
    d_allocator_p->deallocate(pbase());
}

void MemOutStreamBuf::reserveCapacity(std::size_t numBytes)
{
    const std::size_t current  = capacity();
    const std::size_t wanted   = grownCapacity(current, numBytes);
    if (current >= wanted) {
        return;
    }
    const std::size_t written = length();
    char *storage = static_cast<char *>(d_allocator_p->allocate(wanted));
    if (written) {
        std::memcpy(storage, pbase(), written);
    }
    d_allocator_p->deallocate(pbase());
    setp(storage, storage + wanted);
    setPutPosition(written);
}

MemOutStreamBuf::int_type MemOutStreamBuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return 0;
    }
    reserveCapacity(length() + 1);
    if (pptr() == epptr()) {
        return std::streambuf::overflow(c);
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return traits_type::to_int_type(traits_type::to_char_type(c));
}

std::streamsize MemOutStreamBuf::xsputn(const char_type *s,
                                        std::streamsize  count)
{
    if (count <= 0) {
        return 0;
    }
    const std::size_t n = std::size_t(count);
    if (std::size_t(epptr() - pptr()) < n) {
        reserveCapacity(length() + n);
    }
    std::memcpy(pptr(), s, n);
    setPutPosition(length() + n);
    return count;
}

MemOutStreamBuf::pos_type
MemOutStreamBuf::seekoff(off_type                offset,
                         std::ios_base::seekdir  direction,
                         std::ios_base::openmode mode)
{
    return pos_type(StreamBufUtil::seekPut(
        offset, direction, mode, length(),
        [this](std::size_t position) { setPutPosition(position); }));
}

MemOutStreamBuf::pos_type MemOutStreamBuf::seekpos(pos_type                position,
                                                   std::ios_base::openmode mode)
{
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

void MemOutStreamBuf::setPutPosition(std::size_t position)
{
    setp(pbase(), epptr());
    StreamBufUtil::advanceInIntSteps(position, [this](int n) { pbump(n); });
}

}  // namespace kemsb
