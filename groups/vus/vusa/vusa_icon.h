#ifndef INCLUDED_VUSA_ICON
#define INCLUDED_VUSA_ICON

// The script class "Icon": a script object that owns one icon handle.
// Native code makes icons (the image utilities) and native code consumes
// them (the tray icon reads the handle); scripts only see `handle`, the
// handle as a number, and cannot construct one.
//
// The icon is destroyed (`DestroyIcon`) when the engine reports the
// script object collected, at the latest when the engine shuts down.  That
// changes nothing else: `handle` keeps its value and the object is not
// marked disposed.  A native holder that needs the icon longer keeps the
// icon's script object alive (the tray icon reports it as a reference).
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::Icon>(a, engine, icon, a));

#include <zuki_adaptedobject.h>

#include <winuser_types.h>

namespace zukt {
class Blueprint;
}

namespace vusa {

class Icon : public zuki::AdaptedObject<Icon, Icon, zukp::GarbageCollectable> {
  public:
    // An icon of `engine` owning `icon`; memory from `basicAllocator`
    // (null: the default).
    Icon(zukp::Engine *engine, HICON icon, kyrma::Allocator *basicAllocator = nullptr);

    // The class description: the method `handle`.
    static void blueprint(zukt::Blueprint *blueprint);

    // Destroys the icon; nothing else changes.
    void scriptObjectCollected() override;

    // The handle as scripts see it: its 32-bit value (handles stay below
    // 2^31 on this platform, so the number is exact).
    int handle() const;

    // The handle for native users.
    HICON iconHandle() const { return d_handle; }

  private:
    HICON d_handle;
};

}  // namespace vusa

#endif
