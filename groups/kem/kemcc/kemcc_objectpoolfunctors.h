#ifndef INCLUDED_KEMCC_OBJECTPOOLFUNCTORS
#define INCLUDED_KEMCC_OBJECTPOOLFUNCTORS

// The creators and resetters that a kemcc::ObjectPool is made with.  A
// creator builds an object in place at the address it is given, with the
// allocator the object should use; a resetter cleans an object that comes
// back to the pool, so that the next taker gets it as good as new.
//
//   kemcc::ObjectPool<Request, kemcc::ObjectPoolFunctors::DefaultCreator,
//                     kemcc::ObjectPoolFunctors::Reset<Request>> requests;
//   Request *r = requests.getObject();  ...  requests.releaseObject(r);

#include <functional>
#include <new>
#include <type_traits>

namespace kyrma { class Allocator; }

namespace kemcc {

struct ObjectPoolFunctors {
    // The usual creator type: builds an object at the address (first
    // argument) with the allocator (second argument).
    typedef std::function<void(void *, kyrma::Allocator *)> DefaultCreator;

    // Builds a TYPE by its allocator constructor when it has one, else by
    // its default constructor.
    template <class TYPE>
    struct DefaultConstruct {
        void operator()(void *address, kyrma::Allocator *allocator) const
        {
            if constexpr (std::is_constructible_v<TYPE, kyrma::Allocator *>) {
                ::new (address) TYPE(allocator);
            }
            else {
                (void)allocator;
                ::new (address) TYPE();
            }
        }
    };

    // Does nothing to a returned object.
    template <class TYPE>
    struct Nil {
        void operator()(TYPE *) const {}
    };

    // Calls the returned object's `reset()`.
    template <class TYPE>
    struct Reset {
        void operator()(TYPE *object) const { object->reset(); }
    };

    // Calls the returned object's `clear()`.
    template <class TYPE>
    struct Clear {
        void operator()(TYPE *object) const { object->clear(); }
    };

    // Calls the returned object's `removeAll()`.
    template <class TYPE>
    struct RemoveAll {
        void operator()(TYPE *object) const { object->removeAll(); }
    };
};

}  // namespace kemcc

#endif
