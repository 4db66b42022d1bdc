#ifndef INCLUDED_KYRMA_SHAREDPTRUTIL
#define INCLUDED_KYRMA_SHAREDPTRUTIL

// Conversions between the system's managed pointers and shared pointers,
// for registries that keep services as shared pointers but receive and hand
// out managed pointers.  A managed pointer says by its deleter how its
// object is held, and the conversions keep that meaning:
// - made from a shared pointer (`toManaged`): the deleter releases one
//   shared reference, which the managed pointer carries; `toShared` adopts
//   that reference instead of wrapping it a second time;
// - lent (its deleter function is null): the shared pointer made from it
//   has no owner (`use_count() == 0`, the object alone), and a shared
//   pointer without owner becomes a lent managed pointer again;
// - any other deleter: the shared pointer owns the object and runs that
//   deleter when its last reference goes; its control block comes from the
//   allocator given.
//
// Requires: a lent object outlives every pointer made from it.  Thread
// safety: reference counts change atomically, as `std::shared_ptr`'s do.
//
//   std::shared_ptr<Bundle> bundle = ...;
//   kyrma::ManagedPtr<Bundle> m = kyrma::SharedPtrUtil::toManaged(bundle);
//   std::shared_ptr<Bundle> back =
//                   kyrma::SharedPtrUtil::toShared(std::move(m), allocator);
//   // back.use_count() == bundle.use_count() == 2

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <utility>

namespace kyrma {

struct SharedPtrUtil {
    // The deleter function of managed pointers made by `toManaged` from an
    // owning shared pointer: `factory` is the block that holds the
    // reference; it releases the reference and frees the block.
    static void releaseSharedReference(void *object, void *factory);

    // Whether `pointer` is lent: an object whose deleter does nothing.
    template <class TYPE>
    static bool isLent(const ManagedPtr<TYPE> &pointer)
    {
        return pointer && !pointer.deleter().function();
    }

    // Whether `pointer` carries a shared reference made by `toManaged`.
    template <class TYPE>
    static bool isShared(const ManagedPtr<TYPE> &pointer)
    {
        return pointer
               && pointer.deleter().function() == &releaseSharedReference;
    }

    // Whether `pointer` holds an object without owning anything.
    template <class TYPE>
    static bool isUnowned(const std::shared_ptr<TYPE> &pointer)
    {
        return pointer && pointer.use_count() == 0;
    }

    // A shared pointer to `object` that owns nothing.
    template <class TYPE>
    static std::shared_ptr<TYPE> unowned(TYPE *object)
    {
        return std::shared_ptr<TYPE>(std::shared_ptr<void>(), object);
    }

    // A managed pointer to `shared`'s object: empty for an empty pointer,
    // lent for an unowned one, otherwise carrying one more reference (its
    // holder block from `allocator`, null: the default allocator), which
    // its deleter releases.  Allocation failure propagates.
    template <class TYPE>
    static ManagedPtr<TYPE> toManaged(const std::shared_ptr<TYPE> &shared,
                                      Allocator *allocator = nullptr);

    // A shared pointer made from `managed` (left empty) by the rules above;
    // a control block needed to own the object comes from `allocator`
    // (null: the default allocator).  If that allocation fails the object
    // is released through its deleter and the exception propagates.
    template <class TYPE>
    static std::shared_ptr<TYPE> toShared(ManagedPtr<TYPE> &&managed,
                                          Allocator        *allocator = nullptr);

  private:
    // The block behind a managed pointer made from a shared pointer.
    struct Reference {
        std::shared_ptr<void> d_reference;
        Allocator            *d_allocator_p;
    };

    // A new reference block holding `reference`, from `allocator`.
    static Reference *newReference(std::shared_ptr<void> reference,
                                   Allocator            *allocator);

    // Takes the reference out of a block made by `newReference` and frees
    // the block.
    static std::shared_ptr<void> takeReference(void *factory);

    // Runs a managed pointer's deleter when the last shared owner goes.
    struct RunDeleter {
        ManagedPtrDeleter d_deleter;
        void operator()(const volatile void *object) const
        {
            d_deleter(object);
        }
    };
};

template <class TYPE>
ManagedPtr<TYPE> SharedPtrUtil::toManaged(const std::shared_ptr<TYPE> &shared,
                                          Allocator *allocator)
{
    TYPE *object = shared.get();
    if (!object) {
        return ManagedPtr<TYPE>();
    }
    if (shared.use_count() == 0) {
        return ManagedPtr<TYPE>(object, nullptr, nullptr);
    }
    Reference *reference = newReference(
        std::shared_ptr<void>(shared, const_cast<void *>(
                                          static_cast<const void *>(object))),
        allocator);
    return ManagedPtr<TYPE>(object, reference, &releaseSharedReference);
}

template <class TYPE>
std::shared_ptr<TYPE> SharedPtrUtil::toShared(ManagedPtr<TYPE> &&managed,
                                              Allocator        *allocator)
{
    std::pair<TYPE *, ManagedPtrDeleter> taken = managed.release();
    TYPE *object = taken.first;
    if (!object) {
        return std::shared_ptr<TYPE>();
    }
    const ManagedPtrDeleter &deleter = taken.second;
    if (!deleter.function()) {
        return unowned(object);
    }
    if (deleter.function() == &releaseSharedReference) {
        return std::shared_ptr<TYPE>(takeReference(deleter.factory()),
                                     object);
    }
    return std::shared_ptr<TYPE>(
        object, RunDeleter{deleter},
        std::pmr::polymorphic_allocator<char>(
            DefaultAllocator::orDefault(allocator)));
}

}  // namespace kyrma

#endif
