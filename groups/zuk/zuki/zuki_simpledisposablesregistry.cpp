/*
 * Keeps plain pointers in a hash set, and disposal walks a set swapped out of the member, so
 * objects may add or remove themselves meanwhile.
 */
#include <zuki_simpledisposablesregistry.h>

#include <kyrma_defaultallocator.h>

namespace zuki {

SimpleDisposablesRegistry::SimpleDisposablesRegistry(
                                              kyrma::Allocator *basicAllocator)
: d_disposables(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_disposables.max_load_factor(1.0f);
}

SimpleDisposablesRegistry::~SimpleDisposablesRegistry()
{
    dispose();
}

void SimpleDisposablesRegistry::add(zukp::Disposable *object)
{
    d_disposables.insert(object);
}

void SimpleDisposablesRegistry::remove(zukp::Disposable *object)
{
    d_disposables.erase(object);
}

void SimpleDisposablesRegistry::dispose()
{
    // Must share the member's allocator: swapping pmr containers with unequal allocators is
    // undefined.
    Set disposing(d_disposables.get_allocator());
    disposing.max_load_factor(1.0f);
    disposing.swap(d_disposables);
    for (zukp::Disposable *object : disposing) {
        object->dispose();
    }
}

}  // namespace zuki
