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

// The deleter of the shares `share` makes: it keeps the original hold and
// runs its release with the last share, unless a taker disarmed it.
struct GdiShareOwner {
    Gdi::Object::Handle hold;
    void operator()(void *) { hold.reset(); }
};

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
    return disown(std::move(d_handle));
}

void *Gdi::Object::disown(Handle handle)
{
    void *const raw = handle.get();
    if (raw && handle.deleter().function() == &dropGdiShare) {
        auto *share = static_cast<std::shared_ptr<void> *>(handle.deleter().factory());
        if (GdiShareOwner *owner = std::get_deleter<GdiShareOwner>(*share)) {
            (void)owner->hold.release();   // the taker's now: no share releases it
            return raw;                    // and `handle` drops its share as it goes
        }
        // A share made elsewhere cannot be disarmed: it is kept, so that
        // its last holder never releases what the taker owns.
    }
    (void)handle.release();
    return raw;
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
    // The original hold, with its own release call, lives on in the
    // shares' deleter; it moves there only once nothing more can fail.
    std::shared_ptr<void> owner(d_handle.get(), GdiShareOwner{});
    Handle                shared = fromShare(owner);
    std::get_deleter<GdiShareOwner>(owner)->hold = std::move(d_handle);
    d_handle = std::move(shared);
    return owner;
}

}  // namespace vusa
