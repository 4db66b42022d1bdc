#ifndef INCLUDED_PVUD_IALGORITHMPROPERTYBAG
#define INCLUDED_PVUD_IALGORITHMPROPERTYBAG

// The COM interface through which a native algorithm reads its parameters
// (implemented by the data layer).  Part of the fixed contract with
// plug-in authors.  A nested bag arrives as VT_UNKNOWN holding another
// `IAlgorithmPropertyBag`.  A bag passed to a call is valid only during
// that call.
//
// Thread safety: the script thread.
//
//   VARIANT window;
//   VariantInit(&window);
//   if (bag->getProperty(name, &window) == S_OK) { ... VariantClear(&window); }

#include <wincom_bstr.h>
#include <wincom_unknown.h>
#include <wincom_variant.h>

// {3414D3A9-B991-46BE-B72E-3C3A6535087C}
inline constexpr IID IID_IAlgorithmPropertyBag = {
    0x3414D3A9, 0xB991, 0x46BE, {0xB7, 0x2E, 0x3C, 0x3A, 0x65, 0x35, 0x08, 0x7C}};

struct IAlgorithmPropertyBag : IUnknown {
    // Slot 3: the property `name` (S_OK), E_FAIL when there is none.
    virtual HRESULT getProperty(BSTR name, VARIANT *value) = 0;

    // Slot 4: the number of properties.
    virtual HRESULT count(LONG *count) = 0;

    // Slot 5: the name of property `index`; E_FAIL outside the bag.
    virtual HRESULT name(LONG index, BSTR *name) = 0;

    // Slot 6: as `getProperty`, by index.
    virtual HRESULT value(LONG index, VARIANT *value) = 0;

  protected:
    ~IAlgorithmPropertyBag() = default;
};

inline const IID &comInterfaceId(const IAlgorithmPropertyBag *) { return IID_IAlgorithmPropertyBag; }

#endif
