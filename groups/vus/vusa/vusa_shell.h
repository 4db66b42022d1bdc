#ifndef INCLUDED_VUSA_SHELL
#define INCLUDED_VUSA_SHELL

// The script class "Shell": the paths of the user's special folders.
//
// `getFolderPath(hwnd, csidl, flags)`: a window handle (0 for none), a
// folder number (optionally with the folder flags, e.g. create) and the
// path type; the folder's path as a string.  Any result of the shell other
// than success, "no path" included, is an error of code 1:
// "SHGetFolderPath failed with error " and the result as a signed decimal.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> shell = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::Shell>(a, engine, a));
//   // script: var home = shell.getFolderPath(0, 0x28, 0);

#include <zuki_adaptedobject.h>

#include <winbase_types.h>

#include <string>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class Shell : public zuki::AdaptedObject<Shell, Shell, zukp::GarbageCollectable> {
  public:
    explicit Shell(zukp::Engine *engine, kyrma::Allocator *basicAllocator = nullptr);

    // The class description: the name "Shell" and the method
    // "getFolderPath".
    static void blueprint(zukt::Blueprint *blueprint);

    // The path of folder `csidl` as a string held by `*result`, or the
    // error there when the shell gives none.
    kemd::Datum getFolderPath(kemd::ManagedDatum *result,
                              HWND                window,
                              int                 csidl,
                              unsigned            flags);
};

}  // namespace vusa

#endif
