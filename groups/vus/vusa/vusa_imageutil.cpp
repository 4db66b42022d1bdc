/*
 * Turns images held in script blobs into other blobs, sizes and icon objects. Each method passes
 * the blob's data to `vusm::GdiplusUtil` and reports a non-zero status as an error in `*result`
 * together with a null object pointer; `size` alone has no error path. New icons pass at once to
 * an owner: `getIcon` gives them to an `Icon`, which ends them on collection, and
 * `getMnemonicIcon` to a GDI object whose handle carries its own deleter.
 */
#include <vusa_imageutil.h>

#include <vusa_gdiobject.h>
#include <vusa_icon.h>

#include <vusm_gdiplusutil.h>

#include <gaxa_blob.h>

#include <mefma_taggedallocatorutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>
#include <zuku_callutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <winbase_lasterror.h>
#include <wingdi_icon.h>

#include <cstdio>
#include <utility>

namespace vusa {
namespace {

kyrma::Allocator *imageMemberAllocator(kyrma::Allocator *allocator, const char *name)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, name, 1);
}

// The deleter of a `Gdi::Object::Handle`. The second parameter is the null that is given with the
// handle and is not used.
void destroyIcon(void *icon, void *)
{
    DestroyIcon(static_cast<HICON>(icon));
}

// "<prefix>, rcode: <code>, win32 error: <last error>" as the result's
// error; the last error is read at once, before anything can change it.
ImageUtil::ScriptObjectPtr failWithCodes(kemd::ManagedDatum *result, const char *prefix, int code)
{
    const unsigned lastError = static_cast<unsigned>(GetLastError());
    // The longest text, with "Failed to generate icon", an 11-character code and a 10-digit error,
    // takes 68 characters and the terminator. A much longer prefix would be cut off by `snprintf`,
    // not overflow.
    char           text[96];
    std::snprintf(text, sizeof text, "%s, rcode: %d, win32 error: %u", prefix, code, lastError);
    zuku::CallUtil::setUnspecifiedError(result, text);
    return ImageUtil::ScriptObjectPtr();
}

}  // close unnamed namespace

// The member allocators start from the base's `allocator()`, not from `basicAllocator`, which may
// be null. The base is constructed first, so the accessor can be used here.
ImageUtil::ImageUtil(zukp::Engine            *engine,
                     kuwb::BlobBufferFactory *blobBufferFactory,
                     kyrma::Allocator        *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_blobBufferFactory_p(blobBufferFactory)
, d_blobAllocator_p(imageMemberAllocator(allocator(), "d_blobAllocator_p"))
, d_iconAllocator_p(imageMemberAllocator(allocator(), "d_iconAllocator_p"))
{
}

void ImageUtil::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ImageUtil");
    blueprint->addMethod("convert", bindAdapterMethod(&ImageUtil::convert));
    blueprint->addMethod("size", bindAdapterMethod(&ImageUtil::size));
    blueprint->addMethod("getIcon", bindAdapterMethod(&ImageUtil::getIcon));
    blueprint->addMethod("getMnemonicIcon", bindAdapterMethod(&ImageUtil::getMnemonicIcon));
}

ImageUtil::ScriptObjectPtr ImageUtil::convert(kemd::ManagedDatum *result,
                                              gaxa::Blob         *image,
                                              std::string_view    mimeType)
{
    // The blob is created before the conversion because the encoder writes straight into its data.
    ScriptObjectPtr blob = gaxa::Blob::create(engine(), d_blobBufferFactory_p, d_blobAllocator_p);
    if (vusm::GdiplusUtil::convertImage(gaxa::Blob::fromObject(blob.get())->data(), *image->data(),
                                        mimeType) != 0) {
        // The new blob is dropped unseen.
        zuku::CallUtil::setUnspecifiedError(result, "invalid mime type");
        return ScriptObjectPtr();
    }
    return blob;
}

const kemd::Datum &ImageUtil::size(kemd::ManagedDatum *result, gaxa::Blob *image)
{
    int width  = 0;
    int height = 0;
    vusm::GdiplusUtil::getImageSize(&width, &height, *image->data());
    // The map is built in the result's allocator because the result adopts it and later frees it
    // there.
    kemd::DatumMapBuilder builder(2, result->allocator());
    builder.pushBack("width", kemd::Datum::createInteger(width));
    builder.pushBack("height", kemd::Datum::createInteger(height));
    result->adopt(builder.commit());
    // The reference points into `*result` and holds only until that is changed or destroyed.
    return result->datum();
}

ImageUtil::ScriptObjectPtr ImageUtil::getIcon(kemd::ManagedDatum *result, gaxa::Blob *image)
{
    HICON     icon   = nullptr;
    const int status = vusm::GdiplusUtil::createIcon(&icon, *image->data());
    if (status != 0) {
        return failWithCodes(result, "Failed to get icon", status);
    }
    // The tagged allocator is given twice: for the storage of the `Icon` and as the allocator the
    // object itself uses.
    return zuki::FactoryUtil::create(
        engine(), kyrma::ManagedPtrUtil::make<Icon>(d_iconAllocator_p, engine(), icon,
                                                    d_iconAllocator_p));
}

ImageUtil::ScriptObjectPtr ImageUtil::getMnemonicIcon(kemd::ManagedDatum        *result,
                                                      Gdi::Icon                 *icon,
                                                      const std::pmr::u16string &text)
{
    // Stays null unless the call succeeds. The text is copied because a `std::pmr::u16string` does
    // not convert to the `std::u16string` passed here.
    HICON     made = nullptr;
    const int code = vusm::GdiplusUtil::createMnemonicIcon(
        &made, static_cast<HICON>(icon->get()), std::u16string(text.begin(), text.end()));
    if (code != 0) {
        return failWithCodes(result, "Failed to generate icon", code);
    }
    // From here the holder destroys the icon on every way out.
    Gdi::Object::Handle handle(made, nullptr, &destroyIcon);
    return Gdi::Object::create<Gdi::Icon>(engine(), d_iconAllocator_p, std::move(handle));
}

}  // namespace vusa
