#ifndef INCLUDED_GAXNET_PENDINGCHANNELHANDLE
#define INCLUDED_GAXNET_PENDINGCHANNELHANDLE

// The script class "gaxnet::PendingChannelHandle": one listen or connect
// operation of a script TCP channel factory (gaxnet_channelfactory.h).  It
// holds the script callback and the user data that the factory reports the
// operation's events with, and the native operation handle, whose release
// ends the operation (a listener stops listening, a connect stops trying).
// Scripts end the operation with `dispose` and ask `isDisposed`.
//
// The callback and the script objects in the user data are held by strong
// references (and reported to the collector) until `dispose`.
//
// The handle is always made as a shared object: its script object, the
// native factory's user data of the operation and every event queued for
// the script thread share it (`shared_from_this` gives a reference from the
// raw user-data pointer on a network thread).  The callback and the user
// data are reported to the collector while the handle lives; `dispose`
// releases them.  Disposal is final and idempotent.
//
// Thread safety: the script thread, except `shared_from_this` (atomic
// reference counts) from any thread.
//
//   std::shared_ptr<PendingChannelHandle> handle =
//       std::allocate_shared<PendingChannelHandle>(alloc, engine, &registry,
//                                                  callback, userData, a);
//   native->listen(handle->operationSlot(), ...);

#include <zuki_adaptedobject.h>

#include <moxsc_channelfactory.h>

#include <gaxnet_heldvalue.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <vector>


namespace gaxnet {

class PendingChannelHandle
: public zuki::AdaptedObject<PendingChannelHandle, PendingChannelHandle>
, public std::enable_shared_from_this<PendingChannelHandle> {
  public:
    // A handle of `engine` registered with `registry` (the factory's own),
    // reporting to `callback` (a script function) with a copy of
    // `userData` made from `basicAllocator` (null: the default; the
    // "d_userData" tagged allocator when tagging is on).
    PendingChannelHandle(zukp::Engine              *engine,
                         zukp::DisposablesRegistry *registry,
                         zukp::ScriptObject        *callback,
                         const kemd::Datum         &userData,
                         kyrma::Allocator          *basicAllocator = nullptr);

    // Releases the user data and ends the operation if still held.
    ~PendingChannelHandle() override;

    // The class description: "dispose" and "isDisposed".
    static void blueprint(zukt::Blueprint *blueprint);

    // The first call marks the handle disposed and leaves the registry;
    // every call ends the operation and drops the callback and user data.
    void dispose() override;

    // Reports the callback and every script object inside the user data.
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // Where the native factory stores the operation handle.
    moxsc::ChannelFactory::Handle *operationSlot() { return &d_handle; }

    // The callback (null once disposed) and the user data (null once
    // disposed).
    zukp::ScriptObject *callback() const { return d_callback.get(); }
    const kemd::Datum  &userData() const { return d_userData.datum(); }

  private:
    kyrma::ManagedPtr<zukp::ScriptObject> d_callback;  // strong reference
    moxsc::ChannelFactory::Handle         d_handle;
    HeldValue                             d_userData;
};

}  // namespace gaxnet

#endif
