/*
 * Builds sequences over an element array taken from an allocator or over one supplied by the
 * caller. The view constructor stores a null allocator, which later tells the destructor to leave
 * the array alone. make and makeView also place the Tuple object itself in allocator memory, a
 * block the destructor does not release, and value wraps the pointer in a datum.
 */
#include <jatx_tuple.h>

#include <jatx_value.h>

#include <kyrma_defaultallocator.h>

#include <cstddef>
#include <new>

namespace jatx {
namespace tuple_detail {
namespace {

void *allocateOrThrow(kyrma::Allocator *allocator, std::size_t size)
{
    void *block = allocator->allocate(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

}  // close unnamed namespace
}  // close namespace tuple_detail

Tuple::Tuple(int length, kyrma::Allocator *allocator)
: d_length(length)
, d_elements_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    // A length of 0 allocates nothing and leaves the element pointer null, which the destructor
    // also tests for.
    if (length > 0) {
        d_elements_p = static_cast<kemd::Datum *>(tuple_detail::allocateOrThrow(
            d_allocator_p, sizeof(kemd::Datum) * std::size_t(length)));
    }
    setElementsInPlace(d_elements_p);
}

Tuple::Tuple(kemd::Datum *elements, int length)
: d_length(length)
, d_elements_p(elements)
, d_allocator_p(nullptr)
{
    setElementsInPlace(d_elements_p);
}

Tuple::~Tuple()
{
    if (d_allocator_p && d_elements_p) {
        d_allocator_p->deallocate(d_elements_p);
    }
}

int Tuple::size() const
{
    return d_length;
}

kemd::Datum *Tuple::at(kemd::Datum *result, int index, kyrma::Allocator *) const
{
    *result = d_elements_p[index];
    return result;
}

Tuple *Tuple::make(int length, kyrma::Allocator *allocator)
{
    kyrma::Allocator *a     = kyrma::DefaultAllocator::orDefault(allocator);
    void *block = tuple_detail::allocateOrThrow(a, sizeof(Tuple));
    // The constructor makes a second allocation for the elements; if that throws, the object's
    // block must be handed back here or it would leak.
    try {
        return new (block) Tuple(length, a);
    }
    catch (...) {
        a->deallocate(block);
        throw;
    }
}

Tuple *Tuple::makeView(kemd::Datum      *elements,
                       int               length,
                       kyrma::Allocator *allocator)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    return new (tuple_detail::allocateOrThrow(a, sizeof(Tuple)))
        Tuple(elements, length);
}

kemd::Datum Tuple::value(Tuple *tuple)
{
    return kemd::Datum::createUdt(tuple, Value::e_SEQUENCE);
}

}  // namespace jatx
