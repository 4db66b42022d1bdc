#ifndef INCLUDED_VUSM_ALGORITHMLIBRARY
#define INCLUDED_VUSM_ALGORITHMLIBRARY

// The COM-style interfaces of a native algorithm library, as the algorithm
// resolver calls them.  The library exports "GetLibrary" (see
// `GetLibraryFunction`), which hands out the library object; the object
// finds class objects by name and lists the names it knows; a class object
// creates instances, which answer `IID_IAlgorithmFactory`.  The libraries
// define these operations: only their slots and arguments are fixed here.
//
// Thread safety: the library's; the resolver calls on the script thread.
//
//   vusm::AlgorithmLibrary *library = nullptr;
//   getLibrary(&library);
//   vusm::AlgorithmClassObject *object = nullptr;
//   if (library && library->findObject(name, &object) >= 0 && object) { ... }

#include <wincom_bstr.h>
#include <wincom_unknown.h>

namespace vusm {

struct AlgorithmLibraryItem;
struct AlgorithmLibraryEnumerator;
struct AlgorithmClassObject;

// The library object.
struct AlgorithmLibrary : IUnknown {
    // Slot 3: an enumerator of the library's objects into `*enumerator`.
    virtual HRESULT enumerate(AlgorithmLibraryEnumerator **enumerator) = 0;

    // Slot 4: the class object named `name` into `*object` (null when none).
    virtual HRESULT findObject(BSTR name, AlgorithmClassObject **object) = 0;

  protected:
    ~AlgorithmLibrary() = default;
};

// The library's list of objects.
struct AlgorithmLibraryEnumerator : IUnknown {
    // Slot 3: the next item into `*item`, null at the end.
    virtual HRESULT next(AlgorithmLibraryItem **item) = 0;

  protected:
    ~AlgorithmLibraryEnumerator() = default;
};

// One entry of the list.
struct AlgorithmLibraryItem : IUnknown {
    // Slots 3 and 4 are the library's own; the resolver never calls them.
    virtual HRESULT reserved3() = 0;
    virtual HRESULT reserved4() = 0;

    // Slot 5: the object's name into `*name` (a new BSTR, null allowed).
    virtual HRESULT name(BSTR *name) = 0;

  protected:
    ~AlgorithmLibraryItem() = default;
};

// The maker of one kind of object.
struct AlgorithmClassObject : IUnknown {
    // Slot 3: a new instance into `*instance`; the first two arguments are
    // always null.
    virtual HRESULT createInstance(void *reserved1, void *reserved2, IUnknown **instance) = 0;

  protected:
    ~AlgorithmClassObject() = default;
};

// The library's "GetLibrary" export: stores the library object (one
// reference for the caller) in `*library`, or leaves it null.
typedef HRESULT (*GetLibraryFunction)(AlgorithmLibrary **library);

}  // namespace vusm

#endif
