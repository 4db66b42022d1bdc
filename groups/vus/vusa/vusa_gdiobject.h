#ifndef INCLUDED_VUSA_GDIOBJECT
#define INCLUDED_VUSA_GDIOBJECT

// The handle objects of the GDI adapter: every device context, bitmap,
// region, brush, cursor, enhanced metafile and icon that reaches a script
// is a `Gdi::Object` of the script class "GdiObject" that owns the handle
// together with its release function, so that scripts never hold a bare
// handle they could lose.  The derived classes add nothing but their type:
// a method that wants a brush converts its argument to `Gdi::Brush *` and
// so refuses a bitmap (the binding layer's type error names the class).
// A plain `Gdi::Object` is only the previous selection `selectObject`
// hands back.
//
// Ownership: the object holds the handle in a managed pointer whose
// deleter is the release call (`vusu::GdiUtil` makes them: `ReleaseDC`
// with the window, `DeleteDC`, `DeleteObject`, `DestroyIcon`, ...; a
// selection or a shared image releases nothing).  The handle is released
// exactly once: by `dispose` (the script method, or the binding layer's
// disposal when the collector frees the script object) or by the
// destructor.  `dispose` never marks the object disposed: it stays a valid
// argument holding a null handle, `handle` then answers 0 and a second
// `dispose` does nothing.  `takeHandle` hands the handle out without
// releasing it (a metafile recording that is closed, a bitmap given to the
// clipboard).
//
// Script class "GdiObject" (each class registered under its own type name,
// all with this content): `handle()`, the handle as a signed 32-bit
// number (handles stay below 2^31 on this platform), and `dispose()`.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> brush =
//       vusa::Gdi::Object::create<vusa::Gdi::Brush>(engine, allocator,
//                                                   std::move(managedBrush));
//   // script: brush.handle(); brush.dispose(); brush.handle() === 0

#include <vusa_gdi.h>

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <utility>

namespace zukt {
class Blueprint;
}

namespace vusa {

class Gdi::Object : public zuki::AdaptedObject<Gdi::Object, Gdi::Object, zukp::GarbageCollectable> {
  public:
    // A handle with its release function: the deleter's object is the
    // handle itself and its factory word the second word of the release
    // call (the window of a window DC, else null).
    typedef kyrma::ManagedPtr<void> Handle;

    // An object of `engine` owning `handle` (null: none); memory from
    // `basicAllocator` (null: the default).  Not marked disposed, in no
    // registry.
    Object(zukp::Engine *engine, Handle handle, kyrma::Allocator *basicAllocator = nullptr);

    // Releases the handle still held.
    ~Object() override;

    // A new CLASS (`Object` or one of its derived classes) holding
    // `handle`, made in `allocator` (null: the default) and wrapped as a
    // script object of `engine`; the class's script description is
    // registered under its type name on first use.  The handle is not
    // looked at: a null one gives an object holding nothing.  When the
    // engine makes no script object the process ends
    // (`zuki::FactoryUtil::abortConstructionFailure`).
    template <class CLASS>
    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine     *engine,
                                                        kyrma::Allocator *allocator,
                                                        Handle            handle);

    // The script class "GdiObject": `handle` and `dispose`.
    static void blueprint(zukt::Blueprint *blueprint);

    // Releases the handle now (once; later calls do nothing).  The
    // disposed mark stays clear.
    void dispose() override;

    // The script's view of the handle: its value as a signed 32-bit
    // number, 0 once released.
    int handle() const;

    // The handle for native callers (null once released).
    void *get() const { return d_handle.get(); }

    // Hands the handle out without releasing it; the object then holds
    // none.  A shared handle is then released by no share (see `disown`).
    void *takeHandle();

    // Gives `handle` up without its release ever running and returns the
    // handle.  A share of a handle that `share` made is dropped and the
    // original hold disarmed, so that no other share releases it either;
    // a share made elsewhere (`fromShare` of a pointer this class did not
    // make) cannot be disarmed and is kept for good.
    static void *disown(Handle handle);

    // Hands the handle out with its release function; the object then
    // holds none.
    Handle releaseHandle() { return std::move(d_handle); }

    // ---- Shares of the handle, for work that runs while the script may
    // dispose the object (the printing adapter's jobs)

    // A handle whose release drops one share of `share` (null: none), so
    // that the handle is released with the last share.
    static Handle fromShare(std::shared_ptr<void> share);

    // A share of the handle (null once released): the object's own hold
    // becomes a share the first time, released with the others' last one.
    // The value `get` answers does not change.
    std::shared_ptr<void> share();

    // Takes back a handle that `releaseHandle` handed out (a hand-over that
    // failed), releasing the one held now, if any.
    void restoreHandle(Handle handle) { d_handle = std::move(handle); }

  private:
    Handle d_handle;
};

class Gdi::DC : public Gdi::Object {
  public:
    using Object::Object;
};

class Gdi::Bitmap : public Gdi::Object {
  public:
    using Object::Object;
};

class Gdi::Region : public Gdi::Object {
  public:
    using Object::Object;
};

class Gdi::Brush : public Gdi::Object {
  public:
    using Object::Object;
};

class Gdi::Cursor : public Gdi::Object {
  public:
    using Object::Object;
};

class Gdi::Metafile : public Gdi::Object {
  public:
    using Object::Object;
};

class Gdi::Icon : public Gdi::Object {
  public:
    using Object::Object;
};

// The creators are made once, in vusa_gdiobject.cpp.
extern template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Object>(zukp::Engine *, kyrma::Allocator *, Handle);
extern template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::DC>(zukp::Engine *, kyrma::Allocator *, Handle);
extern template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Bitmap>(zukp::Engine *, kyrma::Allocator *, Handle);
extern template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Region>(zukp::Engine *, kyrma::Allocator *, Handle);
extern template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Brush>(zukp::Engine *, kyrma::Allocator *, Handle);
extern template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Cursor>(zukp::Engine *, kyrma::Allocator *, Handle);
extern template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Metafile>(zukp::Engine *, kyrma::Allocator *, Handle);
extern template kyrma::ManagedPtr<zukp::ScriptObject>
Gdi::Object::create<Gdi::Icon>(zukp::Engine *, kyrma::Allocator *, Handle);

}  // namespace vusa

#endif
