/*
 * Splits a hosted web view into small COM interfaces, so that a host can use the parts a view
 * supports and do without the rest. The host starts from the view's input interface and queries it
 * for the others; a failed query means that the view lacks that part. Window messages then go in
 * through IViewInput, while painting and printing go through their own interfaces. As elsewhere in
 * this library, the number after a method is its vtable slot, so existing methods must keep their
 * order.
 */
#ifndef INCLUDED_KITCOM_VIEW
#define INCLUDED_KITCOM_VIEW

// The toolkit's hosted web view as the host sees it: the view itself (its
// main frame), the frame (loads a URL), and the facets the host finds by
// querying the view: input, settings, inspector, painting, transparency and
// printing.  Device contexts and regions cross as opaque pointers.
//
//   IWebFrame *frame = nullptr;
//   view->mainFrame(&frame);
//   frame->loadUrl(url);                     // a BSTR
//   frame->Release();

#include <kitcom_websettings.h>

#include <wincom_dragdrop.h>
#include <wincom_unknown.h>

#include <winbase_types.h>

namespace kitcom {

// {9ECB149F-2679-45EE-87F1-861335A66E8B}
inline constexpr IID IID_IViewInput = {
    0x9ECB149F, 0x2679, 0x45EE, {0x87, 0xF1, 0x86, 0x13, 0x35, 0xA6, 0x6E, 0x8B}};
// {D81AA39B-83EC-4BA7-A7A8-3BCBCE01BA07}
inline constexpr IID IID_IViewSettingsTarget = {
    0xD81AA39B, 0x83EC, 0x4BA7, {0xA7, 0xA8, 0x3B, 0xCB, 0xCE, 0x01, 0xBA, 0x07}};
// {02185C38-5CD0-4619-81A8-4A65925E6B50}
inline constexpr IID IID_IViewInspector = {
    0x02185C38, 0x5CD0, 0x4619, {0x81, 0xA8, 0x4A, 0x65, 0x92, 0x5E, 0x6B, 0x50}};
// {F143E624-BF40-46FA-8E54-D2F6B4F420B4}
inline constexpr IID IID_IViewDcPainter = {
    0xF143E624, 0xBF40, 0x46FA, {0x8E, 0x54, 0xD2, 0xF6, 0xB4, 0xF4, 0x20, 0xB4}};
// {7767ADA1-C0DF-4FFA-B66B-E07EFC72B48D}
inline constexpr IID IID_IViewTransparency = {
    0x7767ADA1, 0xC0DF, 0x4FFA, {0xB6, 0x6B, 0xE0, 0x7E, 0xFC, 0x72, 0xB4, 0x8D}};
// {B21076B3-F17C-41A7-BEC2-15A14F31B3FB}
inline constexpr IID IID_IViewWindowPainter = {
    0xB21076B3, 0xF17C, 0x41A7, {0xBE, 0xC2, 0x15, 0xA1, 0x4F, 0x31, 0xB3, 0xFB}};
// {0F16FDF2-8B48-46B7-9882-EF943B92CDE6}
inline constexpr IID IID_IViewClientPainter = {
    0x0F16FDF2, 0x8B48, 0x46B7, {0x98, 0x82, 0xEF, 0x94, 0x3B, 0x92, 0xCD, 0xE6}};
// {B3C547A7-6A50-437F-A46E-6B9BC57794AD}
inline constexpr IID IID_IViewPrinter = {
    0xB3C547A7, 0x6A50, 0x437F, {0xA4, 0x6E, 0x6B, 0x9B, 0xC5, 0x77, 0x94, 0xAD}};
// {5A0E7C06-3B6D-4C2E-9F41-7D2A8C6E1B01} (this system's choice)
inline constexpr IID IID_IHostedWebView = {
    0x5A0E7C06, 0x3B6D, 0x4C2E, {0x9F, 0x41, 0x7D, 0x2A, 0x8C, 0x6E, 0x1B, 0x01}};
// {5A0E7C07-3B6D-4C2E-9F41-7D2A8C6E1B01} (this system's choice)
inline constexpr IID IID_IWebFrame = {
    0x5A0E7C07, 0x3B6D, 0x4C2E, {0x9F, 0x41, 0x7D, 0x2A, 0x8C, 0x6E, 0x1B, 0x01}};

// Slots 3 to 7 follow IUnknown's 0 to 2. Inserting a method anywhere but at the end moves the
// later ones and breaks callers built against the old order.
struct IWebFrame : IUnknown {
    virtual HRESULT reload()              = 0;  // 3
    virtual HRESULT stopLoading()         = 0;  // 4
    virtual HRESULT loadUrl(BSTR url)     = 0;  // 5
    // The page's script context, a context of the host's own script engine
    // (written as the engine's context handle).
    virtual HRESULT scriptContext(void *contextOut) = 0;  // 6
    virtual HRESULT setPrinting(bool printing)      = 0;  // 7

  protected:
    // The protected destructor stops a delete through the interface; holders give up a frame with
    // Release.
    ~IWebFrame() = default;
};

// What `Kvowkp_CreateHostedWebView` gives.
struct IHostedWebView : IUnknown {
    virtual HRESULT close()                       = 0;  // 3
    virtual HRESULT mainFrame(IWebFrame **frame)  = 0;  // 4: one reference for the caller

  protected:
    ~IHostedWebView() = default;
};

// The view's input and life: the host window passes its messages on.
struct IViewInput : IUnknown {
    virtual HRESULT setHostWindow(HWND window)                                   = 0;  // 3
    virtual HRESULT hostWindowChanged()                                          = 0;  // 4
    // Takes the size of the client area, not of the whole window: HwndHost reads it with
    // GetClientRect on WM_SIZE, so borders and caption are not counted.
    virtual HRESULT resize(int width, int height)                                = 0;  // 5
    // Gets the message with wParam and lParam as Windows sent them. HwndHost sends moves, button
    // messages and WM_MOUSELEAVE here; for the last one the parameters carry no position.
    virtual HRESULT mouseEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                               int flags)                                        = 0;  // 6
    // Kept apart from mouseEvent because lParam differs: Windows gives wheel messages the
    // pointer's position in screen coordinates, but moves and clicks in client coordinates.
    virtual HRESULT mouseWheelEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    int flags)                                   = 0;  // 7
    // HwndHost builds modifiers as a sum of bits: 1 Shift, 2 Ctrl, 4 Alt, 0x200 Caps Lock on,
    // 0x400 Num Lock on. Ctrl+Shift with Num Lock on is 0x403.
    virtual HRESULT keyEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                             int modifiers, int flags)                           = 0;  // 8
    // The one drag call that carries the data object; dragOver and drop pass only positions and
    // effect, so a view that needs the data later has to keep it from here. The effect goes both
    // ways: it comes in with the value given to the host, and what the view leaves there is the
    // host's answer.
    virtual HRESULT dragEnter(IDataObject *data, int clientX, int clientY, int screenX,
                              int screenY, DWORD *effect)                        = 0;  // 9
    virtual HRESULT dragOver(int clientX, int clientY, int screenX, int screenY,
                             DWORD *effect)                                      = 0;  // 10
    virtual HRESULT dragLeave()                                                  = 0;  // 11
    virtual HRESULT drop(int clientX, int clientY, int screenX, int screenY,
                         DWORD *effect)                                          = 0;  // 12
    virtual HRESULT capturedLost()                                               = 0;  // 13
    virtual HRESULT setFocus()                                                   = 0;  // 14
    virtual HRESULT killFocus()                                                  = 0;  // 15
    // HwndHost calls this on WM_DESTROY, when it has already forgotten its window, so a view that
    // asks the host for its window during this call gets null.
    virtual HRESULT destroy()                                                    = 0;  // 16
    // HwndHost calls this after the input it passes on and on each WM_TIMER, so calls come at
    // uneven intervals and an implementation cannot count them to measure time.
    virtual HRESULT tick()                                                       = 0;  // 17
    virtual HRESULT imeEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;  // 18
    virtual HRESULT setVisible(bool visible)                                     = 0;  // 19
    // Has the opposite sense to the host's setInactive, which negates its argument before calling
    // this.
    virtual HRESULT setActive(bool active, int flags)                            = 0;  // 20

  protected:
    ~IViewInput() = default;
};

struct IViewSettingsTarget : IUnknown {
    virtual HRESULT setZoom(double factor)                     = 0;  // 3
    virtual HRESULT zoom(double *factor)                       = 0;  // 4
    virtual HRESULT setUserAgent(const char *agent)            = 0;  // 5
    virtual HRESULT setTextEncoding(const char *encoding)      = 0;  // 6
    virtual HRESULT setScriptsEnabled(bool enabled)            = 0;  // 7
    virtual HRESULT setImagesEnabled(bool enabled)             = 0;  // 8
    virtual HRESULT setPluginsEnabled(bool enabled)            = 0;  // 9
    virtual HRESULT setDeveloperExtras(bool enabled)           = 0;  // 10
    // Takes the version of the settings interface that has forEach, through which the named values
    // can be read one by one.
    virtual HRESULT applySettings(IWebSettings2 *settings)     = 0;  // 11

  protected:
    ~IViewSettingsTarget() = default;
};

struct IViewInspector : IUnknown {
    virtual HRESULT showInspector() = 0;  // 3

  protected:
    ~IViewInspector() = default;
};

struct IViewDcPainter : IUnknown {
    virtual HRESULT setScale(double scale)                                 = 0;  // 3
    virtual HRESULT scale(double *scale)                                   = 0;  // 4
    // The rectangle is four ints with a size, not the edges of a RECT: 10, 20, 100, 50 reaches to
    // x 110 and y 70, whereas the same numbers read as a RECT would be 90 wide and 30 high.
    virtual HRESULT paintToDc(void *dc, const int *rectangle, int flags)   = 0;  // 5: x, y, width, height

  protected:
    ~IViewDcPainter() = default;
};

struct IViewTransparency : IUnknown {
    virtual HRESULT setBackgroundColor(DWORD color)    = 0;  // 3
    virtual HRESULT backgroundColor(DWORD *color)      = 0;  // 4
    virtual HRESULT setOpacity(int alpha)              = 0;  // 5
    virtual HRESULT opacity(int *alpha)                = 0;  // 6
    virtual HRESULT setLayered(bool layered)           = 0;  // 7
    virtual HRESULT isLayered(bool *layered)           = 0;  // 8
    virtual HRESULT setHitTestThreshold(int alpha)     = 0;  // 9
    virtual HRESULT hitTestThreshold(int *alpha)       = 0;  // 10
    virtual HRESULT setShadow(bool shadow)             = 0;  // 11
    virtual HRESULT hasShadow(bool *shadow)            = 0;  // 12
    virtual HRESULT setBlur(bool blur)                 = 0;  // 13
    virtual HRESULT hasBlur(bool *blur)                = 0;  // 14
    virtual HRESULT setTransparent(bool transparent)   = 0;  // 15
    virtual HRESULT isTransparent(bool *transparent)   = 0;  // 16

  protected:
    ~IViewTransparency() = default;
};

// HwndHost prefers this painter to IViewClientPainter on WM_PAINT. It calls no BeginPaint itself
// on that path, so the painter must validate the window, or Windows keeps sending WM_PAINT.
struct IViewWindowPainter : IUnknown {
    virtual HRESULT paintWindow(HWND window) = 0;  // 3

  protected:
    ~IViewWindowPainter() = default;
};

struct IViewClientPainter : IUnknown {
    // HwndHost calls this on WM_PRINTCLIENT, with the device context from that message and 0, 0 as
    // position. The context belongs to the sender of the message, so an implementation must not
    // delete it.
    virtual HRESULT paintClient(void *dc, int x, int y, const RECT *clientRect) = 0;  // 3

  protected:
    ~IViewClientPainter() = default;
};

// One print is beginPrint, then printPage for each page, then endPrint. HwndHost calls endPrint on
// its failure paths after beginPrint too, so it can come before all pages are printed.
struct IViewPrinter : IUnknown {
    // The page size is in device pixels of the printer and dpi relates it to paper: 4800 pixels at
    // 600 dpi are 8 inches. HwndHost sets pageCount to -1 beforehand, so a view that leaves it
    // alone has no page printed.
    virtual HRESULT beginPrint(int value, int pageWidth, int pageHeight, int dpi,
                               int *pageCount)              = 0;  // 3
    // The index counts from 0, so a print of 3 pages asks for 0, 1 and 2. A failure code ends the
    // whole print.
    virtual HRESULT printPage(int index, void *dc)          = 0;  // 4
    virtual HRESULT endPrint()                              = 0;  // 5

  protected:
    ~IViewPrinter() = default;
};

// The argument serves only to choose the overload by its static type and is not read, so a null
// pointer of the right type is enough. Generic code such as facetOf relies on this; a new
// interface needs its own overload.
inline const IID &comInterfaceId(const IWebFrame *) { return IID_IWebFrame; }
inline const IID &comInterfaceId(const IHostedWebView *) { return IID_IHostedWebView; }
inline const IID &comInterfaceId(const IViewInput *) { return IID_IViewInput; }
inline const IID &comInterfaceId(const IViewSettingsTarget *) { return IID_IViewSettingsTarget; }
inline const IID &comInterfaceId(const IViewInspector *) { return IID_IViewInspector; }
inline const IID &comInterfaceId(const IViewDcPainter *) { return IID_IViewDcPainter; }
inline const IID &comInterfaceId(const IViewTransparency *) { return IID_IViewTransparency; }
inline const IID &comInterfaceId(const IViewWindowPainter *) { return IID_IViewWindowPainter; }
inline const IID &comInterfaceId(const IViewClientPainter *) { return IID_IViewClientPainter; }
inline const IID &comInterfaceId(const IViewPrinter *) { return IID_IViewPrinter; }

}  // namespace kitcom

#endif
