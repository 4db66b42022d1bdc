/*
 * Lets code on the toolkit's side act on the window that hosts it, knowing only abstract
 * interfaces. A caller that has one of them asks for another through QueryInterface, and the
 * comInterfaceId overloads tie each type to the id to ask with. Calls go through the vtable, so
 * both sides must agree on the order of the methods; the number after each is its slot, counted
 * from 0 with IUnknown's three first.
 */
#ifndef INCLUDED_KITCOM_HOST
#define INCLUDED_KITCOM_HOST

// The window services the host gives each toolkit view or pop-up:
// `IHost` (focus, capture, showing, geometry, pop-ups, the view's input
// facet, repaint requests), `IPopupProps` (the pop-up's flags) and
// `IPrinterHost` (printing the page).  Regions cross as opaque pointers.
//
//   HWND window = nullptr;
//   host->window(&window);
//   host->requestRepaint(0);

#include <kitcom_view.h>

#include <wincom_unknown.h>

#include <winbase_types.h>

namespace kitcom {

// {FB5E4379-46AE-47D8-817B-717B6A816F43}
inline constexpr IID IID_IHost = {
    0xFB5E4379, 0x46AE, 0x47D8, {0x81, 0x7B, 0x71, 0x7B, 0x6A, 0x81, 0x6F, 0x43}};
// {0A46930F-C0C2-41A8-87B6-DBE6A984372F}
inline constexpr IID IID_IPopupProps = {
    0x0A46930F, 0xC0C2, 0x41A8, {0x87, 0xB6, 0xDB, 0xE6, 0xA9, 0x84, 0x37, 0x2F}};
// {C1E82262-0B61-4035-A3BD-A8C9E0A84843}
inline constexpr IID IID_IPrinterHost = {
    0xC1E82262, 0x0B61, 0x4035, {0xA3, 0xBD, 0xA8, 0xC9, 0xE0, 0xA8, 0x48, 0x43}};

// Add new methods at the end only: one put between two others shifts each slot after it, and a
// caller built with the old order would then run the wrong method.
struct IHost : IUnknown {
    virtual HRESULT setFocus()                                              = 0;  // 3
    virtual HRESULT setCapture()                                            = 0;  // 4
    virtual HRESULT releaseCapture()                                        = 0;  // 5
    virtual HRESULT setCursor(int cursor, int flags)                        = 0;  // 6
    virtual HRESULT beep()                                                  = 0;  // 7
    virtual HRESULT close()                                                 = 0;  // 8
    virtual HRESULT show()                                                  = 0;  // 9
    virtual HRESULT hide()                                                  = 0;  // 10
    virtual HRESULT windowRect(RECT *rect)                                  = 0;  // 11
    virtual HRESULT rootWindowRect(RECT *rect)                              = 0;  // 12
    virtual HRESULT setWindowRect(const RECT *rect)                         = 0;  // 13
    // HwndHost refuses the call with E_POINTER if one of the five outputs is null.
    virtual HRESULT screenInfo(int *bitsPerPixel, int *bitsPerColor, bool *monochrome,
                               RECT *monitorRect, RECT *workRect)           = 0;  // 14
    virtual HRESULT cursorPosition(int *x, int *y)                          = 0;  // 15
    virtual HRESULT window(HWND *window)                                    = 0;  // 16
    // In HwndHost, popup receives one reference, which the caller releases, and second is set to
    // null.
    virtual HRESULT createPopup(int flags, int unused1, int unused2, int unused3,
                                const char *name, int unused4, IHost **popup,
                                void **second)                              = 0;  // 17
    virtual HRESULT setWebView(IViewInput *view)                            = 0;  // 18
    // The value is that of SetWindowRgn, where 0 means failure, so SUCCEEDED would take a failure
    // for a success.
    virtual int     setWindowRegion(void *region, BOOL redraw)              = 0;  // 19: not an HRESULT
    virtual HRESULT setInactive(bool inactive)                              = 0;  // 20
    virtual HRESULT startDrag()                                             = 0;  // 21
    virtual HRESULT endDrag()                                               = 0;  // 22
    virtual HRESULT setToolTip(const WCHAR *text)                           = 0;  // 23
    virtual HRESULT requestRepaint(int unused)                              = 0;  // 24

  protected:
    // Protected and not virtual, so that delete through an interface pointer does not compile and
    // an object ends through Release.
    ~IHost() = default;
};

// Pop-up flags: bit 0 hidden, bit 1 topmost at creation, bit 2 no activation.
struct IPopupProps : IUnknown {
    // Replaces the whole set, so a caller that wants to add a bit reads the others with flags
    // first: 4 with bit 1 added is 6.
    virtual HRESULT setFlags(int flags) = 0;  // 3
    virtual HRESULT flags(int *flags)   = 0;  // 4

  protected:
    ~IPopupProps() = default;
};

struct IPrinterHost : IUnknown {
    virtual HRESULT print(int value) = 0;  // 3

  protected:
    ~IPrinterHost() = default;
};

inline const IID &comInterfaceId(const IHost *) { return IID_IHost; }
inline const IID &comInterfaceId(const IPopupProps *) { return IID_IPopupProps; }
inline const IID &comInterfaceId(const IPrinterHost *) { return IID_IPrinterHost; }

}  // namespace kitcom

#endif
