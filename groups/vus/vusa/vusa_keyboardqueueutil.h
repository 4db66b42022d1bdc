#ifndef INCLUDED_VUSA_KEYBOARDQUEUEUTIL
#define INCLUDED_VUSA_KEYBOARDQUEUEUTIL

// The script class "KeyboardQueueUtil": the operations on a keyboard queue
// (a script object wrapping a `vaji::Queue`, made by the desktop module's
// "KeyboardQueue" or "SharedKeyboardQueue"): queue a key message by hand,
// snapshot the keyboard state, replay the queue, and keep its escape and
// boundary keys.  The object holds no state; every method takes the queue
// first.
//
// Every queue operation's return code goes through `setRcodeResult`: 0
// leaves the result nil, anything else makes it the error (code 1)
// "Failed with rcode: <code>", which the script receives as an exception.
// A disposed queue wrapper fails with -1.
//
// Keys are read from {virtualKey, state}: `virtualKey` a non-negative
// number (an integer, a 64-bit integer below 2^32 or a non-negative double,
// truncated), `state` an array of exactly 256 such numbers; each stored as
// its low 8 bits.  A `state` of another length fails with UNEXPECTED_TYPE
// (5) "Expected array of size 256" and the path of the array.
//
// Thread safety: the script thread.
//
//   // script: var q = kernel.KeyboardQueue();
//   //         kernel.keyboardQueueUtil.addBoundary(q, {virtualKey: 13, state: s});
//   //         kernel.keyboardQueueUtil.playQueue(q);

#include <zuki_adaptedobject.h>
#include <zuki_objectwrapper.h>

#include <zuku_argumentconverter.h>

#include <vaji_key.h>
#include <vaji_queue.h>

#include <winuser_types.h>

namespace kemd {
class ManagedDatum;
}
namespace meft {
class ObjectPath;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class KeyboardQueueUtil
: public zuki::AdaptedObject<KeyboardQueueUtil, KeyboardQueueUtil, zukp::GarbageCollectable> {
  public:
    typedef zuki::ObjectWrapper<vaji::Queue> QueueWrapper;

    explicit KeyboardQueueUtil(zukp::Engine *engine, kyrma::Allocator *basicAllocator = nullptr);

    // The class "KeyboardQueueUtil" and its methods, in their order.
    static void blueprint(zukt::Blueprint *blueprint);

    // True when `message` was a WM_KEYDOWN or WM_KEYUP that is not an
    // escape and was queued.
    static bool handleMessage(kemd::ManagedDatum *result, QueueWrapper *queue, MSG message);

    // Stores the keyboard state as the queue's saved state.
    static void snapshotKeyboardState(kemd::ManagedDatum *result, QueueWrapper *queue);

    // Restores Shift, Control and Alt to the saved state, then sends the
    // queued keystrokes up to and including the first boundary.
    static void playQueue(kemd::ManagedDatum *result, QueueWrapper *queue);

    static void addBoundary(kemd::ManagedDatum *result, QueueWrapper *queue, vaji::Key key);
    static void removeBoundary(kemd::ManagedDatum *result, QueueWrapper *queue, vaji::Key key);
    static void addEscape(kemd::ManagedDatum *result, QueueWrapper *queue, vaji::Key key);
    static void removeEscape(kemd::ManagedDatum *result, QueueWrapper *queue, vaji::Key key);

    // See the class comment.
    static void setRcodeResult(kemd::ManagedDatum *result, int rcode);

    // The key reader: `value` at `path` into `*out` (zeroed first).
    // Returns 0, or non-zero with the error datum in `*result`.
    static int readKey(kemd::ManagedDatum     *result,
                       vaji::Key              *out,
                       const kemd::Datum      &value,
                       const meft::ObjectPath *path);
};

}  // namespace vusa

namespace zuku {

template <>
struct ArgumentConverter<vaji::Key> {
    static vaji::Key *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

}  // namespace zuku

#endif
