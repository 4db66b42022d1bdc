#include <kemma_oversizedlist.h>

#include <kyrma_allocator.h>

#include <cstddef>
#include <new>

namespace kemma {

// Just below the address of a block: the links of the list, then the
// marker word that tells it from a pooled block.
struct OversizedList::Header {
    Header  *d_next_p;
    Header **d_prevNext_pp;  // the field that points to this block
    int      d_marker;
    int      d_unused;
};

OversizedList::OversizedList(kyrma::Allocator *allocator)
: d_head_p(nullptr)
, d_allocator_p(allocator)
{
}

OversizedList::~OversizedList()
{
    release();
}

void *OversizedList::allocate(std::size_t size)
{
    static_assert(sizeof(Header) % 8 == 0
                      && offsetof(Header, d_marker) == sizeof(Header) - 8,
                  "the marker word sits 8 bytes below an 8-aligned address");

    const std::size_t bytes = (size + sizeof(Header) + 7) & ~std::size_t(7);
    Header *header = static_cast<Header *>(d_allocator_p->allocate(bytes));
    if (!header) {
        throw std::bad_alloc();
    }
    header->d_next_p      = d_head_p;
    header->d_prevNext_pp = &d_head_p;
    header->d_marker      = k_MARKER;
    if (d_head_p) {
        d_head_p->d_prevNext_pp = &header->d_next_p;
    }
    d_head_p = header;
    return header + 1;
}

void OversizedList::deallocate(void *address)
{
    Header *header = static_cast<Header *>(address) - 1;
    *header->d_prevNext_pp = header->d_next_p;
    if (header->d_next_p) {
        header->d_next_p->d_prevNext_pp = header->d_prevNext_pp;
    }
    d_allocator_p->deallocate(header);
}

void OversizedList::release()
{
    while (d_head_p) {
        Header *next = d_head_p->d_next_p;
        d_allocator_p->deallocate(d_head_p);
        d_head_p = next;
    }
}

}  // namespace kemma
