#ifndef INCLUDED_GAXA_ZLIBADAPTER
#define INCLUDED_GAXA_ZLIBADAPTER

// The kernel module's "zlib" object (script class "gaxa::ZlibAdapter"):
//   version()                       -> the linked zlib's version text
//   deflateFromBlob(blob[, level])  -> a new Blob with the zlib stream
//   inflateFromBlob(blob)           -> a new Blob with the bytes
// The level is -1 (the default, also for undefined or null) to 9; any
// other fails with "'level' must be in the range '[-1..9]'".  The work is
// `gaxa::ZlibUtil`'s (its texts, its output ceiling); output buffers come
// from the result Blob's own factory.  Failures are UNSPECIFIED_ERROR (1)
// and make no Blob.
//
// Thread safety: the script thread only.
//
//   module->addObjectValue("zlib", gaxa::ZlibAdapter::create(
//       engine, &objectFactory, allocator).get());

#include <gaxa_blobproducingadapter.h>

#include <kyrma_managedptr.h>

#include <optional>

namespace zukt {
class Blueprint;
}

namespace gaxa {

class Blob;

class ZlibAdapter : public BlobProducingAdapter<ZlibAdapter> {
  public:
    // (engine, objectFactory, basicAllocator) and `create`, the latter
    // making a "gaxa::ZlibAdapter" script object.
    using BlobProducingAdapter::BlobProducingAdapter;

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script methods

    kemd::Datum version(zukt::CallContext *context);
    kyrma::ManagedPtr<zukp::ScriptObject> deflateFromBlob(
                                          zukt::CallContext  *context,
                                          Blob               *source,
                                          std::optional<int>  level);
    kyrma::ManagedPtr<zukp::ScriptObject> inflateFromBlob(
                                          zukt::CallContext *context,
                                          Blob              *source);

  private:
    // Runs `run` (deflating when `level` is given) into a new Blob.
    kyrma::ManagedPtr<zukp::ScriptObject> transform(
                                          zukt::CallContext  *context,
                                          Blob               *source,
                                          std::optional<int>  level);
};

}  // namespace gaxa

#endif
