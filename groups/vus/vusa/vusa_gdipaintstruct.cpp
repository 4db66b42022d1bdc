#include <vusa_gdipaintstruct.h>

#include <vusa_gdiobject.h>

#include <vusm_win32conversion.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>

#include <kemd_manageddatum.h>

#include <utility>

namespace vusa {

Gdi::PaintStruct::PaintStruct(zukp::Engine      *engine,
                              const PAINTSTRUCT &paint,
                              kyrma::Allocator  *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
    setNative(kyrma::ManagedPtrUtil::make<PAINTSTRUCT>(allocator(), paint));
}

kyrma::ManagedPtr<zukp::ScriptObject> Gdi::PaintStruct::create(zukp::Engine      *engine,
                                                               kyrma::Allocator  *allocator,
                                                               const PAINTSTRUCT &paint)
{
    kyrma::ManagedPtr<PaintStruct> object =
        kyrma::ManagedPtrUtil::make<PaintStruct>(allocator, engine, paint, allocator);
    // `EndPaint` frees the DC: its object releases nothing.
    object->d_dc = Object::create<DC>(engine, allocator, Object::Handle(paint.hdc, nullptr, nullptr));
    return zuki::FactoryUtil::create(engine, std::move(object));
}

void Gdi::PaintStruct::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("GdiPaintStruct");
    blueprint->addAccessorProperty("dc", bindAdapterGetter(&PaintStruct::dc));
    blueprint->addAccessorProperty("erase", bindAdapterGetter(&PaintStruct::erase));
    blueprint->addAccessorProperty("paintRect", bindAdapterGetter(&PaintStruct::paintRect));
}

void Gdi::PaintStruct::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_dc) {
        references->push_back(d_dc.get());
    }
}

bool Gdi::PaintStruct::erase() const
{
    return native()->fErase != FALSE;
}

const kemd::Datum &Gdi::PaintStruct::paintRect(kemd::ManagedDatum *result) const
{
    return vusm::Win32Conversion::writeRect(result, native()->rcPaint)->datum();
}

}  // namespace vusa
