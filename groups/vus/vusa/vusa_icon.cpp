#include <vusa_icon.h>

#include <zukt_blueprint.h>

#include <wingdi_icon.h>

#include <cstdint>

namespace vusa {

Icon::Icon(zukp::Engine *engine, HICON icon, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_handle(icon)
{
}

void Icon::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Icon");
    blueprint->addMethod("handle", bindAdapterMethod(&Icon::handle));
}

void Icon::scriptObjectCollected()
{
    // The handle stays as it was: native holders compare it, never use it
    // after the collection (they keep the script object alive meanwhile).
    DestroyIcon(d_handle);
}

int Icon::handle() const
{
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(d_handle));
}

}  // namespace vusa
