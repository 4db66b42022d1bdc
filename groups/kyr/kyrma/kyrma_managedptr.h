#ifndef INCLUDED_KYRMA_MANAGEDPTR
#define INCLUDED_KYRMA_MANAGEDPTR

// The single-owner pointer of the system: a `std::unique_ptr` whose deleter
// is the triple {object, factory, function}.  Whoever made the object says
// how it goes back (destroy and free through an allocator, return it to a
// pool, hand it to an engine) and the pointer runs that function once, with
// the object and the factory, when it is destroyed, reset or assigned over.
//
// The deleter remembers the object as it was created, so a
// `ManagedPtr<Derived>` converts to a `ManagedPtr<Base>` (any base, virtual
// destructor or not) and the original object is still the one deleted.
//
// Requires: the deleter function frees the object it was given exactly the
// way the object was made.  Thread safety: a single-owner value; one thread
// at a time per pointer.
//
//   kyrma::ManagedPtr<Shape> shape =
//                      kyrma::ManagedPtrUtil::make<Circle>(allocator, 2.0);
//   shape.reset();   // ~Circle, then allocator->deallocate

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace kyrma {

// What a managed pointer runs to release its object: `function(object,
// factory)`.  A null function means "nothing to release".
class ManagedPtrDeleter {
  public:
    // (object as created, factory)
    typedef void (*Function)(void *object, void *factory);

    // Releases nothing.
    constexpr ManagedPtrDeleter() = default;

    ManagedPtrDeleter(void *object, void *factory, Function function)
    : d_object_p(object)
    , d_factory_p(factory)
    , d_function_p(function)
    {}

    // The unique_ptr hook: runs the function on the remembered object (the
    // pointer handed in, possibly converted to a base, is not used).
    void operator()(const volatile void *) const
    {
        if (d_function_p) {
            d_function_p(d_object_p, d_factory_p);
        }
    }

    void    *object() const { return d_object_p; }
    void    *factory() const { return d_factory_p; }
    Function function() const { return d_function_p; }

  private:
    void    *d_object_p   = nullptr;
    void    *d_factory_p  = nullptr;
    Function d_function_p = nullptr;
};

template <class TYPE>
class ManagedPtr {
  public:
    // Null: owns nothing.
    constexpr ManagedPtr() noexcept = default;
    constexpr ManagedPtr(std::nullptr_t) noexcept {}

    // Owns `object` (null: owns nothing), which lives in `allocator` (null:
    // the default allocator) and goes back by `~OBJECT` and
    // `allocator->deallocate`.
    template <class OBJECT,
              class = std::enable_if_t<std::is_convertible_v<OBJECT *, TYPE *>>>
    ManagedPtr(OBJECT *object, Allocator *allocator)
    : d_ptr(object,
            object ? ManagedPtrDeleter(const_cast<void *>(
                                           static_cast<const void *>(object)),
                                       DefaultAllocator::orDefault(allocator),
                                       &deleteFromAllocator<OBJECT>)
                   : ManagedPtrDeleter())
    {}

    // Owns `object`, released by `function(object, factory)`; `object` is
    // remembered as given (as a `void *` of its own type), so `function`
    // casts it back to `OBJECT *`.
    template <class OBJECT,
              class = std::enable_if_t<std::is_convertible_v<OBJECT *, TYPE *>>>
    ManagedPtr(OBJECT                     *object,
               void                       *factory,
               ManagedPtrDeleter::Function function)
    : d_ptr(object,
            object ? ManagedPtrDeleter(const_cast<void *>(
                                           static_cast<const void *>(object)),
                                       factory, function)
                   : ManagedPtrDeleter())
    {}

    // Owns `object` under a deleter taken from another managed pointer
    // (`release`): for conversions the implicit one cannot do, such as a
    // cross-cast from one interface of an object to another.
    ManagedPtr(TYPE *object, const ManagedPtrDeleter &deleter)
    : d_ptr(object, object ? deleter : ManagedPtrDeleter())
    {}

    ManagedPtr(ManagedPtr &&original) noexcept = default;

    // Takes over `original`, whose object is (converts to) a TYPE.
    template <class OTHER,
              class = std::enable_if_t<std::is_convertible_v<OTHER *, TYPE *>>>
    ManagedPtr(ManagedPtr<OTHER> &&original) noexcept
    : d_ptr(std::move(original.d_ptr))
    {}

    ManagedPtr(const ManagedPtr &)            = delete;
    ManagedPtr &operator=(const ManagedPtr &) = delete;

    // Releases the object held (if any).
    ~ManagedPtr() = default;

    // Releases the object held first, then takes over `rhs`'s.
    ManagedPtr &operator=(ManagedPtr &&rhs) noexcept = default;
    template <class OTHER,
              class = std::enable_if_t<std::is_convertible_v<OTHER *, TYPE *>>>
    ManagedPtr &operator=(ManagedPtr<OTHER> &&rhs) noexcept
    {
        d_ptr = std::move(rhs.d_ptr);
        return *this;
    }
    ManagedPtr &operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    // Releases the object held, leaving the pointer null.
    void reset() noexcept { d_ptr.reset(); }

    // Gives up ownership without releasing: returns the object and the
    // deleter that would have released it; the pointer is left null.
    std::pair<TYPE *, ManagedPtrDeleter> release() noexcept
    {
        ManagedPtrDeleter deleter = d_ptr.get_deleter();
        d_ptr.get_deleter()       = ManagedPtrDeleter();
        return std::pair<TYPE *, ManagedPtrDeleter>(d_ptr.release(), deleter);
    }

    void swap(ManagedPtr &other) noexcept { d_ptr.swap(other.d_ptr); }

    TYPE *get() const noexcept { return d_ptr.get(); }
    TYPE *operator->() const noexcept { return d_ptr.get(); }
    std::add_lvalue_reference_t<TYPE> operator*() const { return *d_ptr; }
    explicit operator bool() const noexcept { return bool(d_ptr); }

    const ManagedPtrDeleter &deleter() const noexcept
    {
        return d_ptr.get_deleter();
    }

  private:
    template <class OTHER>
    friend class ManagedPtr;

    template <class OBJECT>
    static void deleteFromAllocator(void *object, void *allocator)
    {
        OBJECT *typed = static_cast<OBJECT *>(object);
        typed->~OBJECT();
        static_cast<Allocator *>(allocator)->deallocate(
                        const_cast<void *>(static_cast<const void *>(typed)));
    }

    std::unique_ptr<TYPE, ManagedPtrDeleter> d_ptr;
};

template <class TYPE>
bool operator==(const ManagedPtr<TYPE> &pointer, std::nullptr_t) noexcept
{
    return !pointer;
}

struct ManagedPtrUtil {
    // A new OBJECT made from `arguments` in `allocator` (null: the default
    // allocator), owned by the returned pointer.  If the constructor throws,
    // the memory goes back and the exception propagates; an allocator that
    // returns null gives `std::bad_alloc`.
    // An OBJECT aligned above what `allocate` promises (8) is placed in a
    // larger block through the allocator's aligned form.
    template <class OBJECT, class... ARGS>
    static ManagedPtr<OBJECT> make(Allocator *allocator, ARGS &&...arguments)
    {
        Allocator *a = DefaultAllocator::orDefault(allocator);
        void      *block;
        if constexpr (k_OVER_ALIGNED<OBJECT>) {
            block = static_cast<std::pmr::memory_resource *>(a)->allocate(
                                             sizeof(OBJECT), alignof(OBJECT));
        }
        else {
            block = a->allocate(sizeof(OBJECT));
            if (!block) {
                throw std::bad_alloc();
            }
        }
        OBJECT *object;
        try {
            object = ::new (block) OBJECT(std::forward<ARGS>(arguments)...);
        }
        catch (...) {
            freeBlock<OBJECT>(block, a);
            throw;
        }
        if constexpr (k_OVER_ALIGNED<OBJECT>) {
            return ManagedPtr<OBJECT>(object, a, &deleteOverAligned<OBJECT>);
        }
        else {
            return ManagedPtr<OBJECT>(object, a);
        }
    }

    // A managed pointer to `shared`'s object whose release only drops one
    // shared reference: the deleter holds a copy of `shared` (kept in
    // `allocator`, null: the default allocator).  For objects their maker
    // keeps alive itself and hands out to callers that expect a managed
    // pointer.  Null for a null `shared`.
    template <class OBJECT>
    static ManagedPtr<OBJECT> share(std::shared_ptr<OBJECT> shared, Allocator *allocator = nullptr)
    {
        if (!shared) {
            return ManagedPtr<OBJECT>();
        }
        typedef SharedHolder<OBJECT> Holder;
        Allocator *a      = DefaultAllocator::orDefault(allocator);
        void      *block  = a->allocate(sizeof(Holder));
        if (!block) {
            throw std::bad_alloc();
        }
        OBJECT *object = shared.get();
        Holder *holder = ::new (block) Holder{std::move(shared), a};
        return ManagedPtr<OBJECT>(object, holder, &Holder::release);
    }

  private:
    template <class OBJECT>
    static constexpr bool k_OVER_ALIGNED = alignof(OBJECT) > 8;

    template <class OBJECT>
    static void freeBlock(void *block, Allocator *allocator)
    {
        if constexpr (k_OVER_ALIGNED<OBJECT>) {
            static_cast<std::pmr::memory_resource *>(allocator)->deallocate(
                                      block, sizeof(OBJECT), alignof(OBJECT));
        }
        else {
            allocator->deallocate(block);
        }
    }

    template <class OBJECT>
    static void deleteOverAligned(void *object, void *allocator)
    {
        static_cast<OBJECT *>(object)->~OBJECT();
        freeBlock<OBJECT>(object, static_cast<Allocator *>(allocator));
    }

    template <class OBJECT>
    struct SharedHolder {
        std::shared_ptr<OBJECT> reference;
        Allocator              *allocator;

        static void release(void *, void *self)
        {
            SharedHolder *holder    = static_cast<SharedHolder *>(self);
            Allocator    *allocator = holder->allocator;
            holder->~SharedHolder();
            allocator->deallocate(holder);
        }
    };
};

}  // namespace kyrma

#endif
