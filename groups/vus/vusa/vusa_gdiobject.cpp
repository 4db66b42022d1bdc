#include <vusa_gdiobject.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>

#include <cstdint>
#include <utility>

namespace vusa {
namespace {

// The release function of a shared handle: its factory word is the share.
void dropGdiShare(void *, void *share)
{
    delete static_cast<std::shared_ptr<void> *>(share);
}

}  // close unnamed namespace

Gdi::Object::Object(zukp::Engine *engine, Handle handle, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_handle(std::move(handle))
{
}

Gdi::Object::~Object() = default;  // the holder releases what it still holds

template <class CLASS>
kyrma::ManagedPtr<zukp::ScriptObject> Gdi::Object::create(zukp::Engine     *engine,
                                                          kyrma::Allocator *allocator,
                                                          Handle            handle)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<CLASS>(allocator, engine, std::move(handle), allocator),
        &Object::blueprint);
}

template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Object>(zukp::Engine *, kyrma::Allocator *, Handle);
template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::DC>(zukp::Engine *, kyrma::Allocator *, Handle);
template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Bitmap>(zukp::Engine *, kyrma::Allocator *, Handle);
template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Region>(zukp::Engine *, kyrma::Allocator *, Handle);
template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Brush>(zukp::Engine *, kyrma::Allocator *, Handle);
template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Cursor>(zukp::Engine *, kyrma::Allocator *, Handle);
template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Metafile>(zukp::Engine *, kyrma::Allocator *, Handle);
template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Icon>(zukp::Engine *, kyrma::Allocator *, Handle);

void Gdi::Object::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("GdiObject");
    blueprint->addMethod("handle", bindAdapterMethod(&Object::handle));
    blueprint->addMethod("dispose", bindAdapterMethod(&Object::dispose));
}

void Gdi::Object::dispose()
{
    // Not the standard disposal: the object stays usable as an argument,
    // holding nothing.
    d_handle.reset();
}

int Gdi::Object::handle() const
{
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(d_handle.get()));
}

void *Gdi::Object::takeHandle()
{
    return d_handle.release().first;
}

// ---- Shares of the handle

Gdi::Object::Handle Gdi::Object::fromShare(std::shared_ptr<void> share)
{
    if (!share) {
        return Handle();
    }
    void *handle = share.get();
    return Handle(handle, new std::shared_ptr<void>(std::move(share)), &dropGdiShare);
}

std::shared_ptr<void> Gdi::Object::share()
{
    if (!d_handle) {
        return std::shared_ptr<void>();
    }
    if (d_handle.deleter().function() == &dropGdiShare) {
        return *static_cast<std::shared_ptr<void> *>(d_handle.deleter().factory());
    }
    // The original hold, with its own release call, lives on in the share.
    void *handle = d_handle.get();
    auto  owner  = std::make_shared<Handle>(std::move(d_handle));
    d_handle     = fromShare(std::shared_ptr<void>(owner, handle));
    return *static_cast<std::shared_ptr<void> *>(d_handle.deleter().factory());
}

}  // namespace vusa
