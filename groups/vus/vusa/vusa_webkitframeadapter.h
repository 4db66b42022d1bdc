#ifndef INCLUDED_VUSA_WEBKITFRAMEADAPTER
#define INCLUDED_VUSA_WEBKITFRAMEADAPTER

// The script class "WebkitFrameAdapter": the application script's handle on
// the main frame of a hosted web page.  It reads and writes globals of the
// page's own script world and switches the frame's printing mode.
//
// The page's script context is a context of the application's own V8
// engine, so values cross without serialisation: strings, numbers and
// booleans are converted, objects pass by reference.  Reading and writing
// globals therefore needs the V8 engine; on another engine both fail with
// "V8 Engine Required!".
//
// The adapter holds one reference to the frame from construction to
// destruction; disposal only marks it.  Scripts cannot construct one: the
// view adapters make it once per view (`getMainFrame`).
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::WebkitFrameAdapter>(
//                   a, engine, frame, a));

#include <zuki_adaptedobject.h>

#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace kitcom {
struct IWebFrame;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class WebkitFrameAdapter
: public zuki::AdaptedObject<WebkitFrameAdapter, WebkitFrameAdapter,
                             zukp::GarbageCollectable> {
  public:
    // An adapter of `engine` for `frame` (referenced when not null); memory
    // from `basicAllocator` (null: the default).
    WebkitFrameAdapter(zukp::Engine      *engine,
                       kitcom::IWebFrame *frame,
                       kyrma::Allocator  *basicAllocator = nullptr);
    WebkitFrameAdapter(const WebkitFrameAdapter &)            = delete;
    WebkitFrameAdapter &operator=(const WebkitFrameAdapter &) = delete;

    // Releases the frame.
    ~WebkitFrameAdapter() override;

    // The class description: `setOnGlobal`, `getFromGlobal`, `setPrinting`.
    static void blueprint(zukt::Blueprint *blueprint);

    // Sets the page's global `name` to `value` (writable, enumerable,
    // deletable); the result is null, also when the page refuses it.
    void setOnGlobal(kemd::ManagedDatum *result,
                     std::string_view    name,
                     const kemd::Datum  &value);

    // The page's global `name` (undefined when there is none), held in
    // `result`.
    kemd::Datum getFromGlobal(kemd::ManagedDatum *result, std::string_view name);

    // Passes `printing` to the frame's printing mode.
    void setPrinting(bool printing);

    kitcom::IWebFrame *frame() const { return d_frame_p; }

  private:
    kitcom::IWebFrame *d_frame_p;
};

}  // namespace vusa

#endif
