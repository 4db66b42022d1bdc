#ifndef INCLUDED_VUSA_IMAGEUTIL
#define INCLUDED_VUSA_IMAGEUTIL

// The script class "ImageUtil": images held in script blobs, re-encoded,
// measured and turned into icons (vusm_gdiplusutil.h does the image work).
//   convert(blob, mimeType)  a new Blob with the image in that format;
//                            "invalid mime type" when no encoder has the
//                            type (compared exactly: "IMAGE/PNG" is none)
//                            or the image does not decode
//   size(blob)               {"width", "height"}; 0 by 0 for what does not
//                            decode (never fails)
//   getIcon(blob)            a new "Icon" (vusa_icon.h) of the image;
//                            "Failed to get icon, rcode: <status>, win32
//                            error: <last error>" otherwise
//   getMnemonicIcon(icon, text)  a new "GdiObject" icon: a copy of the
//                            "GdiObject" icon given with the text drawn on
//                            it; "Failed to generate icon, rcode: <code>,
//                            win32 error: <last error>" otherwise (code 1
//                            for a disposed icon)
// Failures are UNSPECIFIED_ERROR (1); arguments of the wrong kind fail in
// the binding layer's converters and the member is not called.  One
// instance per desktop module, published as "imageUtil".
//
// Allocators: the blobs come from `blobAllocator()`, the icons from
// `iconAllocator()`: the tagged allocators "d_blobAllocator_p" and
// "d_iconAllocator_p" when tagged allocation is on at verbosity 1 and the
// object's allocator is a tagged store, else the object's own.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> images = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::ImageUtil>(a, engine, buffers, a));
//   // script: imageUtil.convert(png, "image/jpeg").numBytes()

#include <vusa_gdi.h>

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace vusa {

class ImageUtil : public zuki::AdaptedObject<ImageUtil, ImageUtil, zukp::GarbageCollectable> {
  public:
    typedef kyrma::ManagedPtr<zukp::ScriptObject> ScriptObjectPtr;

    // The utilities of `engine`, whose blobs take their buffers from
    // `blobBufferFactory` (not owned); memory from `basicAllocator` (null:
    // the default).
    ImageUtil(zukp::Engine            *engine,
              kuwb::BlobBufferFactory *blobBufferFactory,
              kyrma::Allocator        *basicAllocator = nullptr);

    // The class description: "ImageUtil" and its four methods.
    static void blueprint(zukt::Blueprint *blueprint);

    ScriptObjectPtr    convert(kemd::ManagedDatum *result, gaxa::Blob *image, std::string_view mimeType);
    const kemd::Datum &size(kemd::ManagedDatum *result, gaxa::Blob *image);
    ScriptObjectPtr    getIcon(kemd::ManagedDatum *result, gaxa::Blob *image);
    ScriptObjectPtr    getMnemonicIcon(kemd::ManagedDatum        *result,
                                       Gdi::Icon                 *icon,
                                       const std::pmr::u16string &text);

    kyrma::Allocator *blobAllocator() const { return d_blobAllocator_p; }
    kyrma::Allocator *iconAllocator() const { return d_iconAllocator_p; }

  private:
    kuwb::BlobBufferFactory *d_blobBufferFactory_p;
    kyrma::Allocator        *d_blobAllocator_p;
    kyrma::Allocator        *d_iconAllocator_p;
};

}  // namespace vusa

#endif
