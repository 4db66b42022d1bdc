#ifndef INCLUDED_VIBM_COMOBJECT
#define INCLUDED_VIBM_COMOBJECT

// The base of every COM object the system hands to an outside caller:
// `vibm::ComObjectData` carries the one reference count and the allocator
// that frees the object; `vibm::ComObject<...>` implements `IUnknown` for a
// list of interfaces on top of it.  A class derived from a `ComObject`
// writes only the operations of its own interfaces.
//
// Requirements: each listed interface derives from `IUnknown` and has a
// `comInterfaceId` overload (see wincom_unknown.h).  The first listed type
// may instead be a COM class that itself derives from a `ComObject`; the
// new class then extends it with the remaining interfaces, sharing its
// count and identity.
//
// Guarantees: every interface pointer of an object acts on one count;
// `QueryInterface` answers `IUnknown` (always the same pointer) and the
// listed interfaces only, never their bases; each success adds one
// reference.  The `Release` that brings the count to 0 runs the destructors
// and returns the memory to the allocator, which it keeps alive until then.
//
// Thread safety: the count is a plain integer; one object is used by one
// thread at a time.
//
//   class Logger : public vibm::ComObject<kitcom::ILogger> {
//     public:
//       explicit Logger(std::shared_ptr<kyrma::Allocator> a) : ComObject(std::move(a)) {}
//       ...                                   // ILogger's own operations
//   };
//   Logger *logger = vibm::ComObjectUtil::create<Logger>(allocator);   // count 0
//   vibm::ComPtr<kitcom::ILogger> held(logger);                       // count 1

#include <wincom_unknown.h>

#include <kyrma_allocator.h>

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vibm {

class ComObjectData : public IUnknown {
  public:
    // Keeps `allocator`; an empty pointer selects the process default
    // allocator, held without any shared representation.  The count is 0.
    explicit ComObjectData(std::shared_ptr<kyrma::Allocator> allocator);

    ComObjectData(const ComObjectData &)            = delete;
    ComObjectData &operator=(const ComObjectData &) = delete;

    // Adds 1 to the count and returns the new count.
    ULONG AddRef() override;

    // Subtracts 1; the result 0 destroys and frees the object.  Returns the
    // new count (an unbalanced call goes negative and frees nothing).
    ULONG Release() override;

    // Drops the object's reference to its allocator.
    virtual ~ComObjectData();

    // The present count, for tests and diagnostics.
    int refCount() const { return d_refCount; }

    // The allocator the object lives in.
    kyrma::Allocator *allocator() const { return d_allocator.get(); }

  private:
    std::shared_ptr<kyrma::Allocator> d_allocator;
    int                               d_refCount;
};

namespace ComObject_Imp {

template <class FIRST>
inline constexpr bool k_EXTENDS = std::is_base_of_v<ComObjectData, FIRST>;

// The bases of a `ComObject`: the data first when the list starts with an
// interface; the extended class (which holds the data) otherwise.
template <bool EXTENDS, class FIRST, class... REST>
class Bases;

template <class FIRST, class... REST>
class Bases<false, FIRST, REST...> : public ComObjectData, public FIRST, public REST... {
  protected:
    explicit Bases(std::shared_ptr<kyrma::Allocator> allocator)
    : ComObjectData(std::move(allocator))
    {}
};

template <class FIRST, class... REST>
class Bases<true, FIRST, REST...> : public FIRST, public REST... {
  protected:
    template <class... ARGS>
    explicit Bases(ARGS &&...args)
    : FIRST(std::forward<ARGS>(args)...)
    {}
};

}  // namespace ComObject_Imp

template <class FIRST, class... REST>
class ComObject
: public ComObject_Imp::Bases<ComObject_Imp::k_EXTENDS<FIRST>, FIRST, REST...> {
    typedef ComObject_Imp::Bases<ComObject_Imp::k_EXTENDS<FIRST>, FIRST, REST...> Base;

  public:
    // Passes the constructor arguments on: the allocator when the list
    // starts with an interface, the extended class's arguments otherwise.
    template <class... ARGS>
    explicit ComObject(ARGS &&...args)
    : Base(std::forward<ARGS>(args)...)
    {}

    HRESULT QueryInterface(REFIID riid, void **ppvObject) override
    {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppvObject = identity();
            identity()->AddRef();
            return S_OK;
        }
        if (findListed<FIRST, REST...>(riid, ppvObject)) {
            identity()->AddRef();
            return S_OK;
        }
        if constexpr (ComObject_Imp::k_EXTENDS<FIRST>) {
            return FIRST::QueryInterface(riid, ppvObject);
        }
        else {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
    }

    ULONG AddRef() override { return identity()->ComObjectData::AddRef(); }
    ULONG Release() override { return identity()->ComObjectData::Release(); }

  protected:
    // The object's `IUnknown`: the same pointer whichever interface asks.
    ComObjectData *identity() { return static_cast<ComObjectData *>(this); }

  private:
    template <class TYPE, class... MORE>
    bool findListed(REFIID riid, void **ppvObject)
    {
        if constexpr (!std::is_base_of_v<ComObjectData, TYPE>) {
            if (IsEqualIID(riid, comInterfaceId(static_cast<TYPE *>(nullptr)))) {
                *ppvObject = static_cast<TYPE *>(this);
                return true;
            }
        }
        if constexpr (sizeof...(MORE) > 0) {
            return findListed<MORE...>(riid, ppvObject);
        }
        else {
            return false;
        }
    }
};

struct ComObjectUtil {
    // Allocates a TYPE from `allocator` (null: the default allocator) and
    // constructs it with a non-owning shared pointer to that allocator and
    // `args`; the new object's count is 0.  When the constructor throws,
    // the memory goes back to the allocator and the exception passes on.
    template <class TYPE, class... ARGS>
    static TYPE *create(kyrma::Allocator *allocator, ARGS &&...args)
    {
        std::shared_ptr<kyrma::Allocator> shared = unowned(allocator);
        void *memory = shared->allocate(sizeof(TYPE));
        try {
            return ::new (memory) TYPE(shared, std::forward<ARGS>(args)...);
        }
        catch (...) {
            shared->deallocate(memory);
            throw;
        }
    }

    // A shared pointer to `allocator` (null: the default allocator) whose
    // deleter does nothing: objects never own their allocator.
    static std::shared_ptr<kyrma::Allocator> unowned(kyrma::Allocator *allocator);
};

}  // namespace vibm

#endif
