#ifndef INCLUDED_VUSA_ASYNCURLLOADHANDLERADAPTER
#define INCLUDED_VUSA_ASYNCURLLOADHANDLERADAPTER

// The script class "AsyncUrlLoadHandlerAdapter": the script's end of one
// load that the web toolkit asked of a script URL loader.  It holds the
// host's `vusp::UrlLoadHandler` for that load, and the script answers
// through it, at once or later:
//   start(mimeType, statusCode, statusText, headers)   the response head
//   addData(blob)                                      a `Blob`'s bytes
//   complete() / failed()                              the end of the load
// Each method forwards to the host's handler at once and returns null; the
// adapter imposes no order or count on the calls.  A call whose arguments
// do not convert forwards nothing and fails with the binding layer's
// conversion error.
//
// `start`'s headers are a script object (its property names in order, a
// later equal name replacing the earlier value) or a MAP value; each value
// must be a string, converted with the name as its path; anything else
// fails naming "map".
//
// Scripts cannot construct one: the script URL loader makes one per load.
// The host's handler is destroyed when the adapter is disposed: when the
// engine has collected its script object, at the latest at engine shutdown.
// A load never answered ends there without an answer to the toolkit.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::AsyncUrlLoadHandlerAdapter>(
//                   a, engine, std::move(handler), a));

#include <zuki_adaptedobject.h>

#include <vusp_urlloadhandler.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace gaxa {
class Blob;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class AsyncUrlLoadHandlerAdapter
: public zuki::AdaptedObject<AsyncUrlLoadHandlerAdapter, vusp::UrlLoadHandler,
                             zukp::GarbageCollectable> {
  public:
    // An adapter of `engine` holding `handler`; memory from
    // `basicAllocator` (null: the default).
    AsyncUrlLoadHandlerAdapter(zukp::Engine                           *engine,
                               kyrma::ManagedPtr<vusp::UrlLoadHandler> handler,
                               kyrma::Allocator *basicAllocator = nullptr);

    // The class description: `start`, `addData`, `complete`, `failed`.
    static void blueprint(zukt::Blueprint *blueprint);

    // Loads `*result` with the headers of `headers` by the rules above, or
    // throws `zukt::ConversionException` (code -1, the datum conversions'
    // type-error text) leaving `*result` in an unspecified state.  Reading
    // a script object's properties may run script; a failure there throws
    // with its code and text.
    static void convertHeaders(vusp::UrlLoadHandler::Headers *result,
                               const kemd::Datum             &headers,
                               kyrma::Allocator              *allocator);

    // ---- script members

    void start(std::string_view   mimeType,
               int                statusCode,
               std::string_view   statusText,
               const kemd::Datum &headers);
    void addData(gaxa::Blob *data);
};

}  // namespace vusa

#endif
