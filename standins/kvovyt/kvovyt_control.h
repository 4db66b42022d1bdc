#ifndef INCLUDED_KVOVYT_CONTROL
#define INCLUDED_KVOVYT_CONTROL

// The test side of the stand-in web toolkit (libkvovyt.so, loaded as
// "kvovyt.dll").  The stand-in exports the toolkit's entry points and
// nothing else; a test reaches its recorder and its triggers through COM:
// every toolkit object it hands out (the hosted view, its facets, the
// system manager) answers `kvovyt::IID_IStandInControl`.
//
// The recorder keeps one text line per call the host made into the
// toolkit ("Kvowkp_SetLogger", "IViewInput::resize 300 200", ...) and per
// answer the host gave to a trigger.  The triggers make the toolkit call
// the host's interfaces, as the real toolkit would on its own.
//
// Thread safety: the script thread only, like the toolkit itself.
//
//   kvovyt::IStandInControl *control = nullptr;
//   view->QueryInterface(kvovyt::IID_IStandInControl, reinterpret_cast<void **>(&control));
//   control->finishLoad();                 // frame client: didFinishLoad(main frame)
//   std::vector<std::string> calls = kvovyt::ControlUtil::calls(control);

#include <kitcom_entrypoints.h>
#include <kitcom_spellcheck.h>

#include <wincom_unknown.h>

#include <string>
#include <vector>

namespace kvovyt {

// {7E3B2A10-4C5D-4E6F-8A9B-0C1D2E3F4A50}
inline constexpr IID IID_IStandInControl = {
    0x7E3B2A10, 0x4C5D, 0x4E6F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x50}};

struct IStandInControl : IUnknown {
    // The recorder.
    virtual HRESULT callCount(int *count)                            = 0;  // 3
    virtual HRESULT call(int index, const char **text)               = 0;  // 4: valid until cleared
    virtual HRESULT clearCalls()                                     = 0;  // 5

    // Triggers; each returns the host's result (E_UNEXPECTED when the
    // toolkit has not been given what it would call).
    // The frame client's didFinishLoad with the main frame.
    virtual HRESULT finishLoad()                                     = 0;  // 6
    // The frame client's didFailLoad with the main frame and `code`.
    virtual HRESULT failLoad(int code)                               = 0;  // 7
    // The logger's log, and its getLevel.
    virtual HRESULT log(const char *message, int level)              = 0;  // 8
    virtual HRESULT logLevel(int *level)                             = 0;  // 9
    // The URL loader's handlesUrl, then loadUrl with the stand-in's own
    // client, which records what it receives ("client::dataReceived 7 4096").
    virtual HRESULT requestUrl(const char *url, int requestId, int *handles,
                               int *started)                         = 0;  // 10
    // An `IHost` operation without arguments (3, 4, 5, 7, 8, 9, 10, 21, 22),
    // or 24 with 0.
    virtual HRESULT callHost(int operation)                          = 0;  // 11
    // The frame client's createPlugin with a stand-in plug-in site whose
    // script context is `context`.
    virtual HRESULT createPlugin(const char *mimeType, void *context,
                                 kitcom::IPlugin **plugin)           = 0;  // 12
    // Queries the host for `kitcom::ISpellCheckClientHost` and connects the
    // stand-in's spell-check client (which records what it is given).
    virtual HRESULT connectSpellCheck()                              = 0;  // 13
    // The host and the frame client given at the view's creation (one
    // reference for the caller; null when none).
    virtual HRESULT host(kitcom::IHost **host)                       = 0;  // 14
    virtual HRESULT frameClient(kitcom::IWebFrameClient **client)    = 0;  // 15
    // The script context the main frame hands out from now on (null: the
    // frame has none, `scriptContext` fails with E_UNEXPECTED).
    virtual HRESULT setFrameContext(void *context)                   = 0;  // 16

  protected:
    ~IStandInControl() = default;
};

inline const IID &comInterfaceId(const IStandInControl *) { return IID_IStandInControl; }

// The resources the stand-in carries (type `RT_RCDATA`).
inline constexpr char k_RESOURCE_INSPECTOR[] = "inspector/inspector.html";
inline constexpr char k_RESOURCE_STYLE[]     = "kvovyt/standin.css";
inline constexpr char k_RESOURCE_BINARY[]    = "#101";

struct ControlUtil {
    // Every line recorded so far, in order.
    static std::vector<std::string> calls(IStandInControl *control);

    // The control of any object of the stand-in (released again; the
    // object keeps it alive), or null.
    static IStandInControl *control(IUnknown *object);
};

}  // namespace kvovyt

#endif
