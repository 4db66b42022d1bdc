#include <vibu_heapshim.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <new>
#include <unistd.h>

// The C library's own allocator, which the shim wraps.
extern "C" {
void *__libc_malloc(std::size_t);
void  __libc_free(void *);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
}

namespace vibu {
namespace {

constinit std::atomic<std::int64_t>             s_allocated{0};
constinit std::atomic<HeapShim::AllocationHook> s_hook{nullptr};
constinit std::atomic<HeapShim::NewHandler>     s_newHandler{nullptr};
constinit std::atomic<int>                      s_newMode{0};

void notify(int isAllocation, void *block, std::size_t size,
            std::int64_t counter)
{
    if (HeapShim::AllocationHook hook =
                                    s_hook.load(std::memory_order_relaxed)) {
        hook(isAllocation, block, size, static_cast<std::uint32_t>(counter));
    }
}

void *counted(void *block)
{
    if (block) {
        const std::size_t size = ::malloc_usable_size(block);
        const std::int64_t counter = s_allocated.fetch_add(size) + size;
        notify(1, block, size, counter);
    }
    return block;
}

// Calls the shim's handler with `size`; true when it asks for a retry.
bool shimHandlerRetries(std::size_t size)
{
    HeapShim::NewHandler handler =
                                 s_newHandler.load(std::memory_order_relaxed);
    return handler && handler(size) != 0;
}

// Retries `attempt` through the shim's handler when the new-mode is on, as
// the C entry points do.
template <class Attempt>
void *withNewMode(std::size_t size, Attempt attempt)
{
    void *block = attempt();
    while (!block && s_newMode.load(std::memory_order_relaxed)
                  && shimHandlerRetries(size)) {
        block = attempt();
    }
    if (!block) {
        errno = ENOMEM;
    }
    return block;
}

// operator new's loop: the shim's handler, else the standard new-handler,
// else std::bad_alloc.
void *newOrThrow(std::size_t size, std::size_t alignment)
{
    for (;;) {
        void *block = alignment ? HeapShim::allocateAligned(alignment, size)
                                : HeapShim::allocate(size);
        if (block) {
            return block;
        }
        if (s_newHandler.load(std::memory_order_relaxed)) {
            if (shimHandlerRetries(size)) {
                continue;
            }
            throw std::bad_alloc();
        }
        std::new_handler standard = std::get_new_handler();
        if (!standard) {
            throw std::bad_alloc();
        }
        standard();  // frees memory, throws or ends the process
    }
}

void *newOrNull(std::size_t size, std::size_t alignment) noexcept
{
    try {
        return newOrThrow(size, alignment);
    }
    catch (...) {
        return nullptr;
    }
}

}  // close unnamed namespace

int HeapShim::initialize()
{
    return 1;  // the C library's heap needs no preparation
}

void *HeapShim::allocate(std::size_t size)
{
    if (size > k_MAX_REQUEST) {
        return nullptr;
    }
    return counted(__libc_malloc(size));
}

void *HeapShim::allocateAligned(std::size_t alignment, std::size_t size)
{
    if (size > k_MAX_REQUEST) {
        return nullptr;
    }
    return counted(__libc_memalign(alignment, size));
}

void HeapShim::free(void *block)
{
    if (block) {
        const std::size_t size = ::malloc_usable_size(block);
        const std::int64_t counter = s_allocated.fetch_sub(size) - size;
        notify(0, block, size, counter);
    }
    __libc_free(block);
}

void *HeapShim::reallocate(void *block, std::size_t size)
{
    if (!block) {
        return allocate(size);
    }
    if (size == 0) {
        free(block);
        return nullptr;
    }
    if (size > k_MAX_REQUEST) {
        return nullptr;
    }
    const std::size_t oldSize = ::malloc_usable_size(block);
    notify(0, block, oldSize, s_allocated.load() - oldSize);

    void *result = __libc_realloc(block, size);
    if (!result) {
        return nullptr;
    }
    const std::size_t newSize = ::malloc_usable_size(result);
    const std::int64_t delta = static_cast<std::int64_t>(newSize)
                             - static_cast<std::int64_t>(oldSize);
    const std::int64_t counter = s_allocated.fetch_add(delta) + delta;
    notify(1, result, newSize, counter);
    return result;
}

void *HeapShim::recalloc(void *block, std::size_t count, std::size_t size)
{
    std::size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        return nullptr;
    }
    if (block) {
        return reallocate(block, total);
    }
    void *result = allocate(total);
    if (result) {
        std::memset(result, 0, total);
    }
    return result;
}

std::int64_t HeapShim::allocatedBytes()
{
    return s_allocated.load();
}

void HeapShim::setAllocationHook(AllocationHook hook)
{
    s_hook.store(hook);
}

HeapShim::AllocationHook HeapShim::allocationHook()
{
    return s_hook.load();
}

HeapShim::NewHandler HeapShim::setNewHandler(NewHandler handler)
{
    return s_newHandler.exchange(handler);
}

int HeapShim::setNewMode(int mode)
{
    return s_newMode.exchange(mode);
}

}  // namespace vibu

// ---------------------------------------------------------------------------
// The C library's entry points.

using vibu::HeapShim;

extern "C" {

void *malloc(std::size_t size) noexcept
{
    return vibu::withNewMode(size, [size] { return HeapShim::allocate(size); });
}

void free(void *block) noexcept
{
    HeapShim::free(block);
}

void *calloc(std::size_t count, std::size_t size) noexcept
{
    std::size_t total;
    if (__builtin_mul_overflow(count, size, &total)
                                            || total > HeapShim::k_MAX_REQUEST) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = vibu::withNewMode(total, [total] {
        return HeapShim::allocate(total);
    });
    if (block) {
        std::memset(block, 0, total);
    }
    return block;
}

void *realloc(void *block, std::size_t size) noexcept
{
    if (!block) {
        return malloc(size);
    }
    if (size == 0) {
        HeapShim::free(block);
        return nullptr;
    }
    return vibu::withNewMode(size, [block, size] {
        return HeapShim::reallocate(block, size);
    });
}

void *reallocarray(void *block, std::size_t count, std::size_t size) noexcept
{
    std::size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

void *memalign(std::size_t alignment, std::size_t size) noexcept
{
    return vibu::withNewMode(size, [alignment, size] {
        return HeapShim::allocateAligned(alignment, size);
    });
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    return memalign(alignment, size);
}

int posix_memalign(void **result, std::size_t alignment,
                   std::size_t size) noexcept
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1))) {
        return EINVAL;
    }
    void *block = memalign(alignment, size);
    if (!block) {
        return ENOMEM;
    }
    *result = block;
    return 0;
}

void *valloc(std::size_t size) noexcept
{
    return memalign(::sysconf(_SC_PAGESIZE), size);
}

void *pvalloc(std::size_t size) noexcept
{
    const std::size_t page = ::sysconf(_SC_PAGESIZE);
    if (size > HeapShim::k_MAX_REQUEST) {
        errno = ENOMEM;
        return nullptr;
    }
    return memalign(page, (size + page - 1) & ~(page - 1));
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The global operator new and delete, every form.

void *operator new(std::size_t size)
{
    return vibu::newOrThrow(size, 0);
}

void *operator new[](std::size_t size)
{
    return vibu::newOrThrow(size, 0);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return vibu::newOrNull(size, 0);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return vibu::newOrNull(size, 0);
}

void *operator new(std::size_t size, std::align_val_t alignment)
{
    return vibu::newOrThrow(size, static_cast<std::size_t>(alignment));
}

void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return vibu::newOrThrow(size, static_cast<std::size_t>(alignment));
}

void *operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t &) noexcept
{
    return vibu::newOrNull(size, static_cast<std::size_t>(alignment));
}

void *operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t &) noexcept
{
    return vibu::newOrNull(size, static_cast<std::size_t>(alignment));
}

void operator delete(void *block) noexcept { HeapShim::free(block); }
void operator delete[](void *block) noexcept { HeapShim::free(block); }
void operator delete(void *block, std::size_t) noexcept
{
    HeapShim::free(block);
}
void operator delete[](void *block, std::size_t) noexcept
{
    HeapShim::free(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept
{
    HeapShim::free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept
{
    HeapShim::free(block);
}
void operator delete(void *block, std::align_val_t) noexcept
{
    HeapShim::free(block);
}
void operator delete[](void *block, std::align_val_t) noexcept
{
    HeapShim::free(block);
}
void operator delete(void *block, std::size_t, std::align_val_t) noexcept
{
    HeapShim::free(block);
}
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept
{
    HeapShim::free(block);
}
void operator delete(void *block, std::align_val_t,
                     const std::nothrow_t &) noexcept
{
    HeapShim::free(block);
}
void operator delete[](void *block, std::align_val_t,
                       const std::nothrow_t &) noexcept
{
    HeapShim::free(block);
}
