/*
 * Holds the process-wide allocator pointers and the lock flag as relaxed atomics, and builds the
 * new/delete singleton they fall back on. The inline accessor in the header calls
 * `installSingleton` only while the default pointer is null.
 */
#include <kyrma_defaultallocator.h>

#include <kyrma_newdeleteallocator.h>

#include <new>

namespace kyrma {
namespace {

// Constant initialisation makes the pointer valid before any dynamic initialiser runs, so static
// objects in other translation units may ask for an allocator.
constinit std::atomic<Allocator *> s_global{nullptr};

}  // close unnamed namespace

constinit std::atomic<Allocator *> DefaultAllocator::s_default{nullptr};
constinit std::atomic<int>         DefaultAllocator::s_locked{0};

NewDeleteAllocator *DefaultAllocator::singleton()
{
    // Static storage that is never destroyed: the singleton must outlive
    // every static object that captured it.
    alignas(NewDeleteAllocator) static unsigned char
                                  storage[sizeof(NewDeleteAllocator)];
    // The language runs this initialiser once, even with concurrent first calls. No destructor is
    // registered, since the static is only a pointer.
    static NewDeleteAllocator *instance = new (storage) NewDeleteAllocator();
    return instance;
}

Allocator *DefaultAllocator::installSingleton()
{
    Allocator *allocator = singleton();
    s_default.store(allocator, std::memory_order_relaxed);
    s_locked.store(1, std::memory_order_relaxed);
    return allocator;
}

Allocator *DefaultAllocator::orGlobal(Allocator *allocator)
{
    if (allocator) {
        return allocator;
    }
    // The fallback is the singleton itself, not the current default, so a temporarily replaced
    // default never reaches objects of process lifetime.
    Allocator *global = s_global.load(std::memory_order_relaxed);
    return global ? global : singleton();
}

void DefaultAllocator::setGlobalAllocator(Allocator *allocator)
{
    s_global.store(allocator, std::memory_order_relaxed);
}

Allocator *DefaultAllocator::exchangeDefaultAllocatorRaw(Allocator *allocator)
{
    // Storing null is allowed: the next `instance()` call then installs the singleton again.
    return s_default.exchange(allocator, std::memory_order_relaxed);
}

bool DefaultAllocator::isLocked()
{
    return s_locked.load(std::memory_order_relaxed) != 0;
}

}  // namespace kyrma
