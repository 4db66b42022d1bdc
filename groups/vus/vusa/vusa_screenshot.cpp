/*
 * Copies a rectangle of a window or the screen into a bitmap, encodes it as a BMP file and returns
 * it to the script as a blob object. The work runs in two steps that can each fail, and the blob
 * is created only between them, once there is a bitmap to store. A failure sets an error in the
 * result and returns an empty pointer.
 */
#include <vusa_screenshot.h>

#include <vusu_screenutil.h>

#include <gaxa_blob.h>

#include <mefma_taggedallocatorutil.h>

#include <zukt_blueprint.h>
#include <zuku_callutil.h>

#include <kemd_manageddatum.h>
#include <kuwb_outblobstreambuf.h>
#include <kyrma_defaultallocator.h>

#include <winbase_types.h>

namespace vusa {

ScreenShot::ScreenShot(zukp::Engine            *engine,
                       kuwb::BlobBufferFactory *factory,
                       kyrma::Allocator        *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_blobBufferFactory_p(factory)
, d_blobAllocator_p(kyrma::DefaultAllocator::orDefault(
      mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_blobAllocator_p")))
{
}

void ScreenShot::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ScreenShot");
    blueprint->addMethod("capture", bindAdapterMethod(&ScreenShot::capture));
}

kyrma::ManagedPtr<zukp::ScriptObject> ScreenShot::capture(kemd::ManagedDatum *result,
                                                          std::int64_t        window,
                                                          int                 left,
                                                          int                 top,
                                                          int                 right,
                                                          int                 bottom)
{
    // The handle is only compared with the windows that exist: a number
    // that names none fails the capture.
    const HWND hwnd = reinterpret_cast<HWND>(static_cast<std::intptr_t>(window));
    vusu::GdiUtil::ManagedBitmap bitmap;
    // Zero means success. With right and bottom exclusive, (10, 20, 110, 70) asks for 100 by 50
    // pixels.
    if (vusu::ScreenUtil::captureWindowArea(&bitmap, hwnd, left, top, right, bottom) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "unable to capture screenshot");
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    kyrma::ManagedPtr<zukp::ScriptObject> blob =
        gaxa::Blob::create(engine(), d_blobBufferFactory_p, d_blobAllocator_p);
    // Writes directly into the blob object's own data, so nothing is copied afterwards.
    kuwb::OutBlobStreamBuf out(gaxa::Blob::fromObject(blob.get())->data());
    if (vusu::ScreenUtil::writeBitmapFile(std::move(bitmap), &out) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "unable to produce bitmap blob");
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    // Flushes what the stream buffer still holds, so the blob is complete before the script gets
    // it.
    out.pubsync();
    return blob;
}

}  // namespace vusa
