#ifndef INCLUDED_VUSA_WTS
#define INCLUDED_VUSA_WTS

// The script class "WTS": scripts register any window of theirs for
// terminal-services session notifications (WM_WTSSESSION_CHANGE) and
// withdraw the registration:
//   registerSessionNotification(window, flags)  1, or raises
//   unRegisterSessionNotification(window)       1, or raises
// Errors (code 1): "'WTSRegisterSessionNotification' is unavailable" when
// the system lacks the function, "'WTSRegisterSessionNotification' failed
// with error " and the last-error code in decimal when it refuses; the
// same with 'WTSUnRegisterSessionNotification' for the other method.
//
// The entry points are looked up once per process, by the first
// construction (`vusa::WtsApi`, failures logged at ERROR under
// "VUSA.WTS").  The adapter keeps no state and tracks no registration.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> wts = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::WTS>(a, engine, a));

#include <vusa_wtsapi.h>

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>

#include <winuser_types.h>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class WTS : public zuki::AdaptedObject<WTS, WTS, zukp::GarbageCollectable> {
  public:
    // An adapter of `engine` (not enrolled anywhere); memory from
    // `basicAllocator` (null: the default).  Loads the entry points on the
    // first construction in the process.
    explicit WTS(zukp::Engine *engine, kyrma::Allocator *basicAllocator = nullptr);

    // The class description: "WTS" and its two methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // 1, or 0 with the error in `*result`.
    int registerSessionNotification(kemd::ManagedDatum *result, HWND window, unsigned flags);
    int unRegisterSessionNotification(kemd::ManagedDatum *result, HWND window);

    // The process's entry points (tests re-arm the load with `reset`).
    static WtsApi &api();
};

}  // namespace vusa

#endif
