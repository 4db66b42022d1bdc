#ifndef INCLUDED_VUSA_SCREENSHOT
#define INCLUDED_VUSA_SCREENSHOT

// The script class "ScreenShot": copies a rectangle of a window's client
// area, or of the whole screen, and hands it to the script as a new "Blob"
// holding a complete BMP file (`vusu::ScreenUtil` captures and encodes).
//
// `capture(hwnd, left, top, right, bottom)`: five integers; `hwnd` is a
// window handle as an integer, 0 meaning the screen; the rectangle is in
// that window's client coordinates (screen coordinates for 0), right and
// bottom exclusive.  Failures are errors of code 1: "unable to capture
// screenshot" (nothing is made) and "unable to produce bitmap blob" (the
// partly filled blob goes with its script object).  A handle that names
// no window fails the capture.
//
// The blobs take their buffers from the factory given at construction and
// their memory from the allocator's "d_blobAllocator_p" tag when tagged
// allocation is on (else from the object's allocator).
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> shot = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::ScreenShot>(a, engine, factory, a));
//   // script: var bmp = shot.capture(0, 0, 0, 640, 480);

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <cstdint>

namespace kemd {
class ManagedDatum;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class ScreenShot : public zuki::AdaptedObject<ScreenShot, ScreenShot, zukp::GarbageCollectable> {
  public:
    // Captures of `engine` into blobs whose buffers come from `factory`
    // (not owned; it outlives this object); memory from `basicAllocator`
    // (null: the default).
    ScreenShot(zukp::Engine            *engine,
               kuwb::BlobBufferFactory *factory,
               kyrma::Allocator        *basicAllocator = nullptr);

    // The class description: the name "ScreenShot" and the method
    // "capture".
    static void blueprint(zukt::Blueprint *blueprint);

    // A new "Blob" script object holding the BMP file of the rectangle
    // (`window` 0: the screen); empty with the error in `*result` on
    // failure.
    kyrma::ManagedPtr<zukp::ScriptObject> capture(kemd::ManagedDatum *result,
                                                  std::int64_t        window,
                                                  int                 left,
                                                  int                 top,
                                                  int                 right,
                                                  int                 bottom);

    kyrma::Allocator *blobAllocator() const { return d_blobAllocator_p; }

  private:
    kuwb::BlobBufferFactory *d_blobBufferFactory_p;
    kyrma::Allocator        *d_blobAllocator_p;
};

}  // namespace vusa

#endif
