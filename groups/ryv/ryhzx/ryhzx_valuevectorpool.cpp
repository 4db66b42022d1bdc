/*
 * Hides a shared object pool behind `Imp` and forwards taking and counting to it, while the static
 * `resize` works on a vector alone and touches no pool state. Vectors are recycled uncleared, so
 * old elements can still be there after `getObject`.
 */
#include <ryhzx_valuevectorpool.h>

#include <kemcc_sharedobjectpool.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <stdexcept>

namespace ryhzx {

struct ValueVectorPool::Imp {
    explicit Imp(kyrma::Allocator *allocator)
    : d_pool(
          [](void *address, kyrma::Allocator *objectAllocator) {
              ::new (address) ValueVector(objectAllocator);
          },
          allocator)
    {
    }

    // Vectors come back as they are (no resetter).
    kemcc::SharedObjectPool<ValueVector> d_pool;
};

ValueVectorPool::ValueVectorPool(kyrma::Allocator *basicAllocator)
: d_imp(kyrma::ManagedPtrUtil::make<Imp>(
      basicAllocator, kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ValueVectorPool::~ValueVectorPool() = default;

std::shared_ptr<ValueVector> ValueVectorPool::getObject()
{
    return d_imp->d_pool.getObject();
}

int ValueVectorPool::numObjects() const
{
    return d_imp->d_pool.numObjects();
}

int ValueVectorPool::numAvailableObjects() const
{
    return d_imp->d_pool.numAvailableObjects();
}

void ValueVectorPool::resize(ValueVector *vector, std::size_t size)
{
    if (size > k_MAX_ELEMENTS) {
        throw std::length_error("vector<...>::resize(n): vector too long");
    }
    if (size > vector->capacity()) {
        // Starts from 1 because doubling 0 would loop forever. With capacity 1 and size 5 it goes
        // 2, 4, 8. The limit checked above keeps the doubling far from overflow.
        std::size_t capacity = vector->capacity() ? vector->capacity() : 1;
        while (capacity < size) {
            capacity *= 2;
        }
        vector->reserve(capacity);
    }
    vector->resize(size);
}

}  // namespace ryhzx
