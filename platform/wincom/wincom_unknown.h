#ifndef INCLUDED_WINCOM_UNKNOWN
#define INCLUDED_WINCOM_UNKNOWN

// The root of every COM interface, the results COM calls return and the
// comparison of interface identifiers.
//
// On x86-64 Linux an interface is an abstract class whose virtual
// operations sit in the slots COM numbers them (0 `QueryInterface`, 1
// `AddRef`, 2 `Release`, then the interface's own).  Interfaces declare no
// virtual destructor: the Itanium ABI would give it two slots and move the
// operations after it.  Objects are destroyed by their own `Release`.
//
// Thread safety: a declaration; each object states its own rules.
//
//   IUnknown *identity = nullptr;
//   if (object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)) == S_OK)
//       identity->Release();

#include <winbase_types.h>

#include <cstring>

// Failure results of COM calls (success is `S_OK`, 0; `S_FALSE` is the
// success that answers "no").
inline constexpr HRESULT S_FALSE        = 1;
inline constexpr HRESULT E_NOTIMPL      = HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE  = HRESULT(0x80004002u);
inline constexpr HRESULT E_POINTER      = HRESULT(0x80004003u);
inline constexpr HRESULT E_ABORT        = HRESULT(0x80004004u);
inline constexpr HRESULT E_UNEXPECTED   = HRESULT(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY  = HRESULT(0x8007000Eu);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG   = HRESULT(0x80040154u);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

typedef GUID        CLSID;
typedef const GUID &REFGUID;
typedef const CLSID &REFCLSID;

// True when all 16 bytes of `a` and `b` are equal.
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }

inline bool operator==(const GUID &a, const GUID &b) { return IsEqualGUID(a, b); }

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void **ppvObject) = 0;
    virtual ULONG   AddRef()                                      = 0;
    virtual ULONG   Release()                                     = 0;

  protected:
    // Objects are released, never deleted through an interface.
    ~IUnknown() = default;
};

typedef IUnknown *LPUNKNOWN;

// Every interface has one overload of `comInterfaceId`, declared beside it
// in the interface's own namespace, giving its identifier; generic COM code
// finds it by argument-dependent lookup from a null pointer of the
// interface (`comInterfaceId(static_cast<IStream *>(nullptr))`).  An
// interface without its own overload would match its base's, so a new
// interface must declare one.
inline const IID &comInterfaceId(const IUnknown *) { return IID_IUnknown; }

#endif
