#ifndef INCLUDED_KITCOM_WEBFRAMECLIENT
#define INCLUDED_KITCOM_WEBFRAMECLIENT

// What a page tells its host: `IWebFrameClient` (load events and plug-in
// creation), with the toolkit's plug-in site and the host's `IPlugin`.
// The script context and scriptable object cross as opaque handles of the
// script engine.
//
//   client->didFinishLoad(frame);            // when the main frame is loaded

#include <kitcom_view.h>

#include <wincom_unknown.h>

namespace kitcom {

// {CA83609F-DCEE-4A3E-8302-BC391D516FCE}
inline constexpr IID IID_IWebFrameClient = {
    0xCA83609F, 0xDCEE, 0x4A3E, {0x83, 0x02, 0xBC, 0x39, 0x1D, 0x51, 0x6F, 0xCE}};
// {AAE8FFE3-83C9-44B3-A61A-111043F602A7}
inline constexpr IID IID_IPlugin = {
    0xAAE8FFE3, 0x83C9, 0x44B3, {0xA6, 0x1A, 0x11, 0x10, 0x43, 0xF6, 0x02, 0xA7}};
// {5A0E7C08-3B6D-4C2E-9F41-7D2A8C6E1B01} (this system's choice)
inline constexpr IID IID_IPluginSite = {
    0x5A0E7C08, 0x3B6D, 0x4C2E, {0x9F, 0x41, 0x7D, 0x2A, 0x8C, 0x6E, 0x1B, 0x01}};

// Where a plug-in sits on a page (the toolkit's).
struct IPluginSite : IUnknown {
    virtual HRESULT frame(IWebFrame **frame)            = 0;  // 3
    virtual HRESULT scriptContext(void *contextOut)     = 0;  // 4: writes the engine's context handle

  protected:
    ~IPluginSite() = default;
};

struct IPlugin : IUnknown {
    virtual HRESULT initialize(int width, int height)                         = 0;  // 3
    virtual HRESULT destroy()                                                 = 0;  // 4
    virtual HRESULT setGeometry(int x, int y, int width, int height, int clipX, int clipY,
                                int clipWidth, int clipHeight)                = 0;  // 5
    virtual HRESULT setVisible(bool visible)                                  = 0;  // 6
    virtual HRESULT setFocus(bool focused)                                    = 0;  // 7
    virtual HRESULT scriptableObject(void *objectOut)                         = 0;  // 8
    virtual HRESULT paint(void *dc, int x, int y, int width, int height, int clipX, int clipY,
                          int flags)                                          = 0;  // 9

  protected:
    ~IPlugin() = default;
};

struct IWebFrameClient : IUnknown {
    virtual HRESULT didStartLoad(IWebFrame *frame)                            = 0;  // 3
    virtual HRESULT didCommitLoad(IWebFrame *frame)                           = 0;  // 4
    virtual HRESULT createPlugin(IPluginSite *site, const char *mimeType, int mimeTypeLength,
                                 IPlugin **plugin)                            = 0;  // 5
    virtual HRESULT didFinishLoad(IWebFrame *frame)                           = 0;  // 6
    virtual HRESULT didReceiveTitle(IWebFrame *frame, const WCHAR *title, int length) = 0;  // 7
    virtual HRESULT didCreateScriptContext(IWebFrame *frame)                  = 0;  // 8
    virtual HRESULT willReleaseScriptContext(IWebFrame *frame)                = 0;  // 9
    virtual HRESULT didFailLoad(IWebFrame *frame, int errorCode, const char *url,
                                const char *description, int flags)           = 0;  // 10
    virtual HRESULT didNavigateWithinPage(IWebFrame *frame)                   = 0;  // 11

  protected:
    ~IWebFrameClient() = default;
};

inline const IID &comInterfaceId(const IWebFrameClient *) { return IID_IWebFrameClient; }
inline const IID &comInterfaceId(const IPlugin *) { return IID_IPlugin; }
inline const IID &comInterfaceId(const IPluginSite *) { return IID_IPluginSite; }

}  // namespace kitcom

#endif
