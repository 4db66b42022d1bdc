#ifndef INCLUDED_WINCOM_SHELLITEM
#define INCLUDED_WINCOM_SHELLITEM

// A shell item: a file or folder as the shell names it.  Jump lists carry
// items beside links; this layer makes none itself, callers only pass them
// on, so no operation beyond `IUnknown` is declared.
//
// Thread safety: the object's.
//
//   IShellItem *item = ...;
//   if (SUCCEEDED(unknown->QueryInterface(IID_IShellItem, reinterpret_cast<void **>(&item))))
//       item->Release();

#include <wincom_unknown.h>

// {4B1F0A2E-7C63-4D35-9A0E-2F5D8C6B1A04} (chosen by this layer)
inline constexpr IID IID_IShellItem = {
    0x4B1F0A2E, 0x7C63, 0x4D35, {0x9A, 0x0E, 0x2F, 0x5D, 0x8C, 0x6B, 0x1A, 0x04}};

struct IShellItem : IUnknown {
  protected:
    ~IShellItem() = default;
};

inline const IID &comInterfaceId(const IShellItem *) { return IID_IShellItem; }

#endif
