#ifndef INCLUDED_GAXNET_CHANNEL
#define INCLUDED_GAXNET_CHANNEL

// The script class "gaxnet::Channel": one established TCP connection as
// scripts see it.  The TCP channel factory for scripts
// (gaxnet_channelfactory.h) makes one for every connection its `listen` or
// `connect` produces.  It wraps a messaging channel (`moxsc::Channel`, in
// practice a `moxskuq::Channel` over the classic transport) and gives
// scripts:
// - a callback-driven read stream (`startRead`, `cancelRead`): every
//   transport read becomes one event carrying every byte received since
//   the previous one, as a new "Blob"; a non-success status ends reading;
// - writes of Blobs with an optional per-call high watermark (`write`);
// - `close` and `dispose`;
// - observers of the connection's state ("CLOSE", "HIGH_WATERMARK",
//   "LOW_WATERMARK"; `addObserver`, `removeObserver`), which may change the
//   observer set while being notified: such changes are recorded aside and
//   applied when the notification ends;
// - socket options by name (`setOptions`); a user-data slot
//   (`setUserData`, `userData`); `peerUri` and `sourceId`.
// Transport failures never raise: `startRead` and `write` return them in a
// status object (gaxnet_statusutil.h), reads report them to the callback.
//
// Script functions and the script objects in observer data are held by
// strong references (and reported to the collector) until they are removed
// or the channel is disposed; the user data is a detached copy.
//
// Every script-visible call and every callback runs on the script thread.
// The transport calls in on its own threads only to post an event through
// the channel's managed event dispatcher, which dispose detaches: nothing
// queued reaches a disposed channel, and the destructor disposes first.
//
// Thread safety: the script thread, except the state-observer operations
// and the native read callback, which only post.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<gaxnet::Channel>(
//                   allocator, engine, &registry, wrapped, dispatcher,
//                   objectFactory, allocator));

#include <gaxnet_heldvalue.h>

#include <zuki_adaptedobject.h>

#include <moxsc_channel.h>
#include <moxsc_channelstateobserver.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <vector>

namespace gaxa {
class Blob;
}
namespace kuwb {
class Blob;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace moxsc {
struct Status;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxnet {

class Channel : public zuki::AdaptedObject<Channel, moxsc::Channel>
              , public moxsc::ChannelStateObserver {
  public:
    // The state events observers receive.
    enum ObservationType { CLOSE = 0, HIGH_WATERMARK = 1, LOW_WATERMARK = 2 };

    // The name scripts see for `type` ("CLOSE", "HIGH_WATERMARK",
    // "LOW_WATERMARK"); null for another value.
    static const char *observationName(int type);

    // A channel of `engine` over `channel`, registered with `registry`
    // (the factory's own), delivering on `dispatcher` (the script thread's;
    // must outlive every event posted to it), making Blobs with
    // `objectFactory`; memory from `basicAllocator` (null: the default).
    // Registers itself as state observer of `channel`.
    Channel(zukp::Engine                          *engine,
            zukp::DisposablesRegistry             *registry,
            const std::shared_ptr<moxsc::Channel> &channel,
            mefp::EventDispatcher                 *dispatcher,
            zuki::ObjectFactory                   *objectFactory,
            kyrma::Allocator                      *basicAllocator = nullptr);

    // Disposes first.
    ~Channel() override;

    // The class description: the thirteen methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // Stops observing and closes the wrapped channel (unless closed),
    // releases it, detaches the dispatcher (queued events are dropped),
    // forgets observers, read callback and user data, then marks the
    // channel disposed and leaves its registry.  Idempotent.
    void dispose() override;

    // Observers and their data, the read callback, the user data, and the
    // pending observer changes (removal marks excluded).
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- script members (result slot first where errors are stored)

    void        close(kemd::ManagedDatum *result);
    kemd::Datum startRead(kemd::ManagedDatum *result,
                          const zuku::Reader &callback);
    void        cancelRead(kemd::ManagedDatum *result);
    kemd::Datum write(kemd::ManagedDatum *result,
                      gaxa::Blob         *data,
                      std::optional<int>  highWatermark);
    void        addObserver(kemd::ManagedDatum *result,
                            const zuku::Reader &observer,
                            const kemd::Datum  &data);
    void        removeObserver(kemd::ManagedDatum *result,
                               zukp::ScriptObject *observer);
    void        setOptions(const zuku::Reader &options);
    void        setUserData(kemd::ManagedDatum *result,
                            const kemd::Datum  &value);
    const kemd::Datum &userData() const;
    kemd::Datum peerUri(kemd::ManagedDatum *result) const;
    int         sourceId(kemd::ManagedDatum *result) const;

    // ---- moxsc::ChannelStateObserver (transport threads: post only)

    void onChannelDown(moxsc::Channel *channel, void *owner) override;
    void onHighWatermark(moxsc::Channel *channel, void *owner) override;
    void onLowWatermark(moxsc::Channel *channel, void *owner) override;

    // ---- script-thread event handlers

    // Calls every observer with the name of `type`, this channel's script
    // object and the observer's data, then applies the changes requested
    // meanwhile.  Ends early when an observer disposes the channel.
    void notifyObservers(int type);

    // Delivers one transport read to the read callback (dropped once
    // closed); `data` is null for a failure, which ends reading.
    void onReadEvent(const moxsc::Status               &status,
                     const std::shared_ptr<kuwb::Blob> &data);

    // ---- accessors (tests)

    bool isClosed() const { return d_closed; }
    bool isReading() const { return static_cast<bool>(d_readFunction); }
    int  numObservers() const { return int(d_observers.size()); }

    // One observer: a strong reference to its function and its data (or,
    // among the pending changes, the removal mark).
    struct Observer {
        explicit Observer(kyrma::Allocator *allocator) : d_data(allocator) {}
        kyrma::ManagedPtr<zukp::ScriptObject> d_function;
        HeldValue                             d_data;
    };

  private:
    typedef std::pmr::unordered_map<zukp::ScriptObject *, Observer>
        ObserverMap;

    // Posts `notifyObservers(type)` through the dispatcher `owner`.
    void onStateChange(void *owner, int type);

    // Whether `value` is the mark of a removal requested during a
    // notification.
    static bool isRemovalMark(const kemd::Datum &value);

    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    bool                                          d_closed;
    bool                                          d_dispatching;
    zuki::ObjectFactory                          *d_objectFactory_p;
    ObserverMap                                   d_observers;
    ObserverMap                                   d_observersDiff;
    kyrma::ManagedPtr<zukp::ScriptObject>         d_readFunction;
    moxsc::Channel::ReadCallback                  d_readCallback;
    kemd::ManagedDatum                            d_userData;
};

}  // namespace gaxnet

#endif
