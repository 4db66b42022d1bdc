#ifndef INCLUDED_TUJG_SMALLBYTES
#define INCLUDED_TUJG_SMALLBYTES

// A resizable array of bytes holding up to `N` of them in the object
// itself and more on the heap: a row's per-slot states without an
// allocation for the usual template.  The bytes past the size are
// unspecified (the inline ones are not cleared on construction).

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace tujg {

template <std::size_t N>
class SmallBytes {
  public:
    SmallBytes() = default;

    std::size_t size() const { return d_size; }
    bool        empty() const { return d_size == 0; }

    unsigned char       *data() { return d_size <= N ? d_inline : d_heap.data(); }
    const unsigned char *data() const { return d_size <= N ? d_inline : d_heap.data(); }

    unsigned char       *begin() { return data(); }
    unsigned char       *end() { return data() + d_size; }
    const unsigned char *begin() const { return data(); }
    const unsigned char *end() const { return data() + d_size; }

    unsigned char       &operator[](std::size_t i) { return data()[i]; }
    const unsigned char &operator[](std::size_t i) const { return data()[i]; }

    // Keeps the first `min(size(), n)` bytes; the new ones are `value`.
    void resize(std::size_t n, unsigned char value);

    // `n` bytes, every one `value`.
    void assign(std::size_t n, unsigned char value);

    void clear();

  private:
    unsigned char              d_inline[N];
    std::vector<unsigned char> d_heap;  // the bytes when `d_size > N`
    std::size_t                d_size = 0;
};

template <std::size_t N>
void SmallBytes<N>::resize(std::size_t n, unsigned char value)
{
    if (n <= N) {
        if (d_size > N) {
            std::copy(d_heap.begin(), d_heap.begin() + std::ptrdiff_t(n), d_inline);
            d_heap.clear();
        }
        else if (n > d_size) {
            std::fill(d_inline + d_size, d_inline + n, value);
        }
    }
    else {
        if (d_size <= N) {
            d_heap.assign(d_inline, d_inline + d_size);
        }
        d_heap.resize(n, value);
    }
    d_size = n;
}

template <std::size_t N>
void SmallBytes<N>::assign(std::size_t n, unsigned char value)
{
    if constexpr (N >= 16) {
        if (n <= 16) {
            // A few fixed stores rather than a call for the usual size.
            std::memset(d_inline, value, 16);
            d_heap.clear();
            d_size = n;
            return;
        }
    }
    if (n <= N) {
        std::memset(d_inline, value, n);
        d_heap.clear();
    }
    else {
        d_heap.assign(n, value);
    }
    d_size = n;
}

template <std::size_t N>
void SmallBytes<N>::clear()
{
    d_heap.clear();
    d_size = 0;
}

}  // namespace tujg

#endif
