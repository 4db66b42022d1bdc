#ifndef INCLUDED_VIBM_COMPTR
#define INCLUDED_VIBM_COMPTR

// A counted COM reference: `AddRef` on the object it is given, `Release` on
// the one it held before and at its end.
//
// Thread safety: as the object it refers to.
//
//   vibm::ComPtr<IStream> stream(vibm::ComObjectUtil::create<vusm::ManagedIStream>(nullptr));
//   stream->Write(bytes, 4, nullptr);
//   IStream **out = stream.outPtr();          // released, ready for an out argument

#include <utility>

namespace vibm {

template <class TYPE>
class ComPtr {
  public:
    ComPtr() = default;

    // Holds one more reference to `object` (may be null).
    ComPtr(TYPE *object)
    : d_object(object)
    {
        if (d_object) {
            d_object->AddRef();
        }
    }

    ComPtr(const ComPtr &original)
    : ComPtr(original.d_object)
    {}

    ComPtr(ComPtr &&original) noexcept
    : d_object(std::exchange(original.d_object, nullptr))
    {}

    ~ComPtr() { reset(); }

    ComPtr &operator=(ComPtr rhs) noexcept
    {
        std::swap(d_object, rhs.d_object);
        return *this;
    }

    // Releases the object held; the pointer is null afterwards.
    void reset()
    {
        if (TYPE *object = std::exchange(d_object, nullptr)) {
            object->Release();
        }
    }

    // Takes over a reference the caller already owns (no `AddRef`).
    void attach(TYPE *object)
    {
        reset();
        d_object = object;
    }

    // Gives up the reference held without releasing it.
    TYPE *detach() { return std::exchange(d_object, nullptr); }

    // Releases the object held and gives the slot to an out argument.
    TYPE **outPtr()
    {
        reset();
        return &d_object;
    }

    TYPE *get() const { return d_object; }
    TYPE *operator->() const { return d_object; }
    explicit operator bool() const { return d_object != nullptr; }

  private:
    TYPE *d_object = nullptr;
};

}  // namespace vibm

#endif
