/*
 * Manages the heap block that lets a managed pointer carry one shared reference: newReference
 * fills it, and takeReference, which the deleter function also uses, empties and frees it.
 */
#include <kyrma_sharedptrutil.h>

#include <new>

namespace kyrma {

void SharedPtrUtil::releaseSharedReference(void *, void *factory)
{
    takeReference(factory);  // the returned reference ends here
}

SharedPtrUtil::Reference *SharedPtrUtil::newReference(
                                         std::shared_ptr<void> reference,
                                         Allocator            *allocator)
{
    Allocator *a     = DefaultAllocator::orDefault(allocator);
    void      *block = a->allocate(sizeof(Reference));
    if (!block) {
        throw std::bad_alloc();
    }
    return ::new (block) Reference{std::move(reference), a};
}

std::shared_ptr<void> SharedPtrUtil::takeReference(void *factory)
{
    Reference            *reference = static_cast<Reference *>(factory);
    // The reference and the allocator pointer are both taken out before the destructor runs, since
    // the block's members cannot be read afterwards.
    std::shared_ptr<void> result    = std::move(reference->d_reference);
    Allocator            *allocator = reference->d_allocator_p;
    reference->~Reference();
    allocator->deallocate(reference);
    return result;
}

}  // namespace kyrma
