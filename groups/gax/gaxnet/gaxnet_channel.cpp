/*
 * Lets scripts drive a transport channel: blueprint binds the script members, which test for
 * disposal and closure and then call the wrapped channel. Events travel the other way: transport
 * callbacks post to a managed dispatcher, which runs notifyObservers for state changes and
 * onReadEvent for received data, and these call the script functions. A null native() means
 * disposed, while d_closed can be set earlier by close. During a notification d_dispatching sends
 * observer changes to d_observersDiff, which is merged when the round ends. dispose cuts both
 * directions and drops the script references.
 */
#include <gaxnet_channel.h>

#include <gaxnet_statusutil.h>

#include <gaxa_blob.h>

#include <zu3u_valueutil.h>
#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <meft_objectpath.h>
#include <meft_scriptvalueutil.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>

#include <moxskuq_channel.h>
#include <moxsc_status.h>

#include <kuqmt_asyncchannel.h>
#include <kuwb_blob.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrs_timeinterval.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace gaxnet {
namespace {

// The names scripts see for the observation types, by type.
const char *const k_OBSERVATION_NAMES[] = {"CLOSE", "HIGH_WATERMARK",
                                           "LOW_WATERMARK"};

// What a removal requested during a notification records: a user-defined
// value of type 0 pointing at this object, which no script value carries.
const char        k_REMOVAL_TARGET = 0;
const kemd::Datum k_REMOVAL_MARK =
    kemd::Datum::createUdt(const_cast<char *>(&k_REMOVAL_TARGET), 0);

// The socket options scripts name, in the order names are compared, with
// this platform's level and option of the same meaning.
struct SocketOption {
    const char *d_name;
    int         d_level;
    int         d_option;
};
// Names must be in capitals, because findSocketOption raises just the caller's letters:
// "tcpNoDelay" becomes "TCPNODELAY" and matches, while an entry with a small letter could never be
// found.
const SocketOption k_SOCKET_OPTIONS[] = {
    {"DEBUGINFO", SOL_SOCKET, SO_DEBUG},
    {"REUSEADDRESS", SOL_SOCKET, SO_REUSEADDR},
    {"KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE},
    {"DONTROUTE", SOL_SOCKET, SO_DONTROUTE},
    {"BROADCAST", SOL_SOCKET, SO_BROADCAST},
    {"OOBINLINE", SOL_SOCKET, SO_OOBINLINE},
    {"SENDBUFFER", SOL_SOCKET, SO_SNDBUF},
    {"RECEIVEBUFFER", SOL_SOCKET, SO_RCVBUF},
    {"SENDLOWATER", SOL_SOCKET, SO_SNDLOWAT},
    {"RECEIVELOWATER", SOL_SOCKET, SO_RCVLOWAT},
    {"SENDTIMEOUT", SOL_SOCKET, SO_SNDTIMEO},
    {"RECEIVETIMEOUT", SOL_SOCKET, SO_RCVTIMEO},
    {"TYPE", SOL_SOCKET, SO_TYPE},
    {"SOCKETERROR", SOL_SOCKET, SO_ERROR},
    {"TCPNODELAY", IPPROTO_TCP, TCP_NODELAY},
};

// The option `name` selects: ASCII letters compared without case, equal
// length required; null for none.
const SocketOption *findSocketOption(std::string_view name)
{
    for (const SocketOption &option : k_SOCKET_OPTIONS) {
        const std::size_t length = std::strlen(option.d_name);
        // Besides rejecting prefixes, the equal length keeps name[i] below within bounds.
        if (length != name.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; same && i < length; ++i) {
            char c = name[i];
            if ('a' <= c && c <= 'z') {
                c = char(c - 'a' + 'A');
            }
            same = c == option.d_name[i];
        }
        if (same) {
            return &option;
        }
    }
    return nullptr;
}

// Binds `member` resolving 'this' to the channel even when it is disposed:
// each member tests disposal itself, after its argument conversions.
template <class MEMBER>
zukt::NativeFunction bindChannel(MEMBER member)
{
    // Captures the member pointer by value, since the returned function is called after
    // bindChannel has returned.
    return [member](zukp::ScriptObject   *self,
                    zukt::CallContext    *context,
                    const zukt::CallArgs &arguments) {
        return zuku::CallUtil::invokeMethodMember(
            [](zukt::CallContext *, zukp::ScriptObject *object) -> Channel * {
                // Null both for a missing object and for an object that hosts something other than
                // a Channel.
                return object
                           ? dynamic_cast<Channel *>(object->hostedObject())
                           : nullptr;
            },
            zuku::TypeNameUtil::name<Channel>(), member, self, context,
            arguments);
    };
}

// The allocator of the member `tag`: the tagged one when tagging is on.
kyrma::Allocator *memberAllocator(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

// The allocator an observer map was made with.
kyrma::Allocator *allocatorOf(
       const std::pmr::unordered_map<zukp::ScriptObject *, Channel::Observer>
           &map)
{
    // The cast holds because both observer maps are built on a kyrma::Allocator from
    // memberAllocator; a map on any other memory resource must not be passed here.
    return static_cast<kyrma::Allocator *>(map.get_allocator().resource());
}

// Lets an absent object reach the script as null, such as the blob argument of a read event that
// carries no data.
kemd::Datum objectOrNull(zukp::ScriptObject *object)
{
    return object ? zuku::DatumUtil::createScriptObject(object)
                  : kemd::Datum::createNull();
}

}  // close unnamed namespace

const char *Channel::observationName(int type)
{
    // The type is used as an index, so the enumerators must follow the order of the names, with
    // LOW_WATERMARK last. A type outside the range, such as -1, gives null, and notifyObservers
    // then does nothing.
    return 0 <= type && type <= LOW_WATERMARK ? k_OBSERVATION_NAMES[type]
                                              : nullptr;
}

// The channel must not be null, as it is dereferenced at the end. Registration comes last, so that
// the dispatcher and the read callback exist before the transport can report anything. The
// dispatcher is registered as the observation's owner and comes back as the void pointer given to
// the on... methods.
Channel::Channel(zukp::Engine                          *engine,
                 zukp::DisposablesRegistry             *registry,
                 const std::shared_ptr<moxsc::Channel> &channel,
                 mefp::EventDispatcher                 *dispatcher,
                 zuki::ObjectFactory                   *objectFactory,
                 kyrma::Allocator                      *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_closed(false)
, d_dispatching(false)
, d_objectFactory_p(objectFactory)
, d_observers(memberAllocator(allocator(), "d_observers"))
, d_observersDiff(memberAllocator(allocator(), "d_observersDiff"))
, d_userData(memberAllocator(allocator(), "d_userData"))
{
    setNative(kyrma::SharedPtrUtil::toManaged(channel, allocator()));
    kyrma::Allocator *dispatcherAllocator =
        memberAllocator(allocator(), "d_dispatcher");
    d_dispatcher = mefm::ManagedEventDispatcher::makeShared(
                         dispatcher, dispatcherAllocator, dispatcherAllocator);

    // The transport threads reach the channel only through the dispatcher
    // bound here, which dispose detaches.
    Channel                                      *self = this;
    // The callback shares ownership of the dispatcher, so it can still post when this object has
    // gone; self is dereferenced just inside the posted event.
    std::shared_ptr<mefm::ManagedEventDispatcher> poster = d_dispatcher;
    d_readCallback = [self, poster](const moxsc::Status &status,
                                    int                 *numNeeded,
                                    kuwb::Blob          *received,
                                    moxsc::Channel *) {
        std::shared_ptr<kuwb::Blob> data;
        // With a failing status data stays null, and onReadEvent hands the script a null blob next
        // to the status.
        if (status.isSuccess() && numNeeded && received) {
            // Everything received so far goes out at once; the next event
            // comes with the next byte.
            *numNeeded = 1;
            // The buffers move to a blob owned by the posted event, because received belongs to
            // the transport and the event may run after this callback has returned.
            data       = std::make_shared<kuwb::Blob>();
            data->moveDataBuffers(received);
        }
        poster->dispatch(
            [self, status, data] { self->onReadEvent(status, data); });
    };
    channel->addObserver(this, std::shared_ptr<void>(d_dispatcher));
}

Channel::~Channel()
{
    // After an explicit dispose the wrapped channel is already released, so the block guarded by
    // native() is skipped this time.
    dispose();
}

// The strings are the names that scripts call. Each member goes through bindChannel, so isDisposed
// can still answer and the others can report disposal in their own way.
void Channel::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("gaxnet::Channel");
    blueprint->addMethod("dispose", bindChannel(&Channel::dispose));
    blueprint->addMethod("isDisposed", bindChannel(&Channel::isDisposed));
    blueprint->addMethod("close", bindChannel(&Channel::close));
    blueprint->addMethod("startRead", bindChannel(&Channel::startRead));
    blueprint->addMethod("cancelRead", bindChannel(&Channel::cancelRead));
    blueprint->addMethod("write", bindChannel(&Channel::write));
    blueprint->addMethod("addObserver", bindChannel(&Channel::addObserver));
    blueprint->addMethod("removeObserver",
                         bindChannel(&Channel::removeObserver));
    blueprint->addMethod("setOptions", bindChannel(&Channel::setOptions));
    blueprint->addMethod("setUserData", bindChannel(&Channel::setUserData));
    blueprint->addMethod("userData", bindChannel(&Channel::userData));
    blueprint->addMethod("peerUri", bindChannel(&Channel::peerUri));
    blueprint->addMethod("sourceId", bindChannel(&Channel::sourceId));
}

// The order matters. Observation ends before the channel is closed, so this close is not announced
// to the script's observers. A channel the script has closed is not closed again. Detaching the
// dispatcher comes before the maps and functions are emptied, since posted events would use them.
// d_closed is true afterwards in either case, which is what onReadEvent tests.
void Channel::dispose()
{
    if (moxsc::Channel *channel = native()) {
        channel->removeObserver(this);
        if (!d_closed) {
            channel->close();
            d_closed = true;
        }
        mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
        d_observers.clear();
        d_observersDiff.clear();
        d_readFunction.reset();
        d_userData.clear();
    }
    AdaptedObject::dispose();  // releases the wrapped channel
}

// Reports the script objects this channel holds: observer functions and their data, including
// changes still waiting in d_observersDiff, the read function and the user data. A new member that
// holds a script object has to be added here too. The pointers are borrowed; no ownership passes
// to the caller.
void Channel::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    // The removal marks hold no reference: `collect` adds nothing.
    for (const ObserverMap *map : {&d_observers, &d_observersDiff}) {
        for (const ObserverMap::value_type &entry : *map) {
            // Empty for a removal recorded during a notification.
            if (entry.second.d_function) {
                references->push_back(entry.second.d_function.get());
            }
            entry.second.d_data.collect(references);
        }
    }
    if (d_readFunction) {
        references->push_back(d_readFunction.get());
    }
    zu3u::ValueUtil::collectScriptObjects(references, d_userData.datum());
}

// ---- script members

void Channel::close(kemd::ManagedDatum *result)
{
    if (!native()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return;
    }
    if (d_closed) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Channel is already closed");
        return;
    }
    native()->close();
    d_closed = true;
    d_readFunction.reset();
}

kemd::Datum Channel::startRead(kemd::ManagedDatum *result,
                               const zuku::Reader &callback)
{
    if (!native()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return result->datum();
    }
    if (d_closed) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Cannot read from closed channel");
        return result->datum();
    }
    // One read at a time: the function stays set until a failing status, close or dispose clears
    // it. After cancelRead, a new startRead is therefore refused until the cancellation has come
    // back.
    if (d_readFunction) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Reading has already started");
        return result->datum();
    }
    // Tested after the state checks, so a disposed or closed channel reports that state even when
    // the argument is wrong as well.
    if (zuku::Reader::e_FUNCTION != callback.type()) {
        callback.throwExpected("function");
    }
    moxsc::Status status;
    // Asks for a single byte, so the callback runs as soon as anything arrives; it asks for one
    // more byte each time.
    native()->read(&status, 1, d_readCallback, kyrs::TimeInterval());
    // The function is kept just when the read was accepted; otherwise a second attempt would be
    // refused as already started.
    if (status.isSuccess()) {
        d_readFunction = engine()->makeStrongReference(callback.asScriptObject());
    }
    // The datum is built with the allocator of result because result takes it over.
    result->adopt(StatusUtil::toDatum(status, result->allocator()));
    return result->datum();
}

// The read function stays in place here, because onReadEvent still needs it to tell the script
// about the cancellation.
void Channel::cancelRead(kemd::ManagedDatum *result)
{
    if (!native()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return;
    }
    if (d_closed) {
        zuku::CallUtil::setUnspecifiedError(result, "Channel is closed");
        return;
    }
    // The read ends when the cancellation comes back as a read event.
    native()->cancelRead();
}

// data must not be null. The outcome of the write is returned as a status datum, while disposal,
// closure and a bad limit are reported as errors before anything is written.
kemd::Datum Channel::write(kemd::ManagedDatum *result,
                           gaxa::Blob         *data,
                           std::optional<int>  highWatermark)
{
    if (!native()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return result->datum();
    }
    if (d_closed) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Cannot write to closed channel");
        return result->datum();
    }
    int limit = INT_MAX;  // no limit of the caller's own
    if (highWatermark) {
        // Zero counts as invalid too: a highWatermark of 0 gives the text with "(0)" and nothing
        // is written, while 1 is the smallest limit accepted.
        if (*highWatermark <= 0) {
            const std::string text =
                "From 'arguments[1]: If specified, 'highWatermark' (" +
                std::to_string(*highWatermark) +
                ") must be a positive number of bytes";
            zuku::CallUtil::setUnspecifiedError(result, text);
            return result->datum();
        }
        limit = *highWatermark;
    }
    moxsc::Status status;
    native()->write(&status, *data->data(), limit);
    result->adopt(StatusUtil::toDatum(status, result->allocator()));
    return result->datum();
}

void Channel::addObserver(kemd::ManagedDatum *result,
                          const zuku::Reader &observer,
                          const kemd::Datum  &data)
{
    if (!native()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return;
    }
    if (zuku::Reader::e_FUNCTION != observer.type()) {
        observer.throwExpected("function");
    }
    // While notifyObservers walks d_observers an insertion could rehash it and invalidate the
    // iterator, so the change waits in d_observersDiff. A function added during a notification is
    // first called for the next one.
    ObserverMap        &map      = d_dispatching ? d_observersDiff : d_observers;
    zukp::ScriptObject *function = observer.asScriptObject();
    Observer &entry = map.try_emplace(function, allocatorOf(map)).first->second;
    // A function already present only changes its data.
    if (!entry.d_function) {
        // The strong reference keeps the function alive while its raw pointer serves as the map
        // key.
        entry.d_function = engine()->makeStrongReference(function);
    }
    // In d_observersDiff this also replaces a removal mark, so removing and then adding a function
    // in the same round leaves it registered: the last request wins.
    entry.d_data.hold(engine(), data);
}

void Channel::removeObserver(kemd::ManagedDatum *result,
                             zukp::ScriptObject *observer)
{
    if (!native()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return;
    }
    // Erasing now could destroy the entry notifyObservers is standing on, so the removal is
    // recorded instead. An observer removed this way is still called if its turn in the current
    // round has yet to come.
    if (d_dispatching) {
        Observer &entry =
            d_observersDiff.try_emplace(observer, allocatorOf(d_observersDiff))
                .first->second;
        // Drops what an earlier addObserver of the same round stored, so that the mark alone
        // decides when the changes are merged.
        entry.d_function.reset();
        entry.d_data.holdPlain(k_REMOVAL_MARK);
        return;
    }
    // Erasing a function that was never added does nothing and is not reported.
    d_observers.erase(observer);
}

void Channel::setOptions(const zuku::Reader &options)
{
    std::pmr::vector<std::pmr::string> names(options.allocator());
    options.propertyNames(&names);
    // The cast gives null both for a disposed channel, whose native() is null, and for a transport
    // of another kind; in either case the options are ignored without an error.
    moxskuq::Channel *channel = dynamic_cast<moxskuq::Channel *>(native());
    if (!channel || d_closed) {
        // A closed channel may have let go of its socket already.
        return;
    }
    for (const std::pmr::string &name : names) {
        const SocketOption *option = findSocketOption(name);
        // Unknown names are skipped, so {tcpNoDelay: 1, foo: 2} sets the first and ignores the
        // second.
        if (!option) {
            continue;
        }
        const int value = options.property(name).asInt();
        // The shared pointer keeps the underlying channel alive for the call; if there is none,
        // the option is skipped.
        if (std::shared_ptr<kuqmt_AsyncChannel> classic = channel->classic()) {
            // A refused option (a read-only one, say) is not reported.
            classic->setSocketOption(option->d_option, option->d_level,
                                     value);
        }
    }
}

void Channel::setUserData(kemd::ManagedDatum *result, const kemd::Datum &value)
{
    if (!native()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return;
    }
    // A detached copy: later changes of the script's object do not show.
    const meft::ObjectPath root(0, meft::ObjectPath::argumentsRoot());
    // The clone goes into a local first, so a failure leaves the earlier user data untouched. It
    // uses the allocator of d_userData, into which it is moved at the end.
    kemd::ManagedDatum     copy(d_userData.allocator());
    meft::ScriptValueUtil::clone(&copy, &root, value);
    // Cloning reports failure as an error datum; it is cloned again for result because copy is
    // destroyed on return.
    if (copy.datum().type() == kemd::Datum::e_ERROR) {
        result->adopt(kemd::Datum::clone(copy.datum(), result->allocator()));
        return;
    }
    d_userData = std::move(copy);
}

// Has no disposal error: after dispose it gives the cleared value. The reference is to the member
// itself, so a later setUserData or dispose changes what it shows.
const kemd::Datum &Channel::userData() const
{
    return d_userData.datum();
}

kemd::Datum Channel::peerUri(kemd::ManagedDatum *result) const
{
    if (!native()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return result->datum();
    }
    // Copied into the allocator of result, so the datum does not depend on the wrapped channel
    // staying alive.
    result->adopt(
        kemd::Datum::copyString(native()->peerUri(), result->allocator()));
    return result->datum();
}

int Channel::sourceId(kemd::ManagedDatum *result) const
{
    if (!native()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        // The return type has no room for an error, so the 0 is a filler and the error in result
        // is what counts.
        return 0;
    }
    return native()->sourceId();
}

// ---- state observation

void Channel::onChannelDown(moxsc::Channel *, void *owner)
{
    onStateChange(owner, CLOSE);
}

void Channel::onHighWatermark(moxsc::Channel *, void *owner)
{
    onStateChange(owner, HIGH_WATERMARK);
}

void Channel::onLowWatermark(moxsc::Channel *, void *owner)
{
    onStateChange(owner, LOW_WATERMARK);
}

// Takes the dispatcher from owner rather than from d_dispatcher, so a transport thread reads no
// member of this object. The cast is valid because the constructor registered exactly that
// dispatcher as owner. The tests of native() are left to notifyObservers, which runs as the posted
// event.
void Channel::onStateChange(void *owner, int type)
{
    if (!owner) {
        return;
    }
    Channel *self = this;
    static_cast<mefm::ManagedEventDispatcher *>(owner)->dispatch(
        [self, type] { self->notifyObservers(type); });
}

bool Channel::isRemovalMark(const kemd::Datum &value)
{
    // The type is tested first, since theUdt may be read just for a user-defined datum. The
    // address then decides, because another user-defined value could also have type 0.
    return value.type() == kemd::Datum::e_USERDEFINED &&
           value.theUdt().type() == 0 &&
           value.theUdt().data() == &k_REMOVAL_TARGET;
}

// Calls each observer with the event name, the channel object and its own data, then applies the
// changes requested meanwhile. If A removes B and adds C during CLOSE, B is still called in this
// round when it comes after A, and C is first called for the next event.
void Channel::notifyObservers(int type)
{
    const char *name = observationName(type);
    if (!name || !native()) {
        return;
    }
    const bool saved = d_dispatching;
    d_dispatching    = true;
    // Small arguments fit into 512 bytes on the stack, with allocator() as the fallback. The name
    // is copied once and shared by the calls, so the arena must outlive the loop.
    kemma::LocalSequentialAllocator<512> arena(allocator());
    const kemd::Datum eventName = kemd::Datum::copyString(name, &arena);
    for (ObserverMap::iterator it = d_observers.begin();
         it != d_observers.end();
         ++it) {
        const kemd::Datum arguments[] = {eventName,
                                         objectOrNull(scriptObject()),
                                         it->second.d_data.datum()};
        zuku::CallUtil::callFunction(it->second.d_function.get(), 3, nullptr,
                                     arguments, &arena);
        // Tested before the iterator is advanced, because dispose clears the map and so
        // invalidates it.
        if (!native()) {
            // Disposed by the observer: the maps are empty now.
            return;
        }
    }
    for (ObserverMap::value_type &change : d_observersDiff) {
        if (isRemovalMark(change.second.d_data.datum())) {
            d_observers.erase(change.first);
            continue;
        }
        // Finds the existing entry or makes an empty one. The swap then brings in the new function
        // reference and data, and whatever the old entry held is released when d_observersDiff is
        // cleared.
        Observer &entry =
            d_observers.try_emplace(change.first, allocatorOf(d_observers))
                .first->second;
        std::swap(entry, change.second);
    }
    d_observersDiff.clear();
    d_dispatching = saved;
}

void Channel::onReadEvent(const moxsc::Status               &status,
                          const std::shared_ptr<kuwb::Blob> &data)
{
    // Covers disposal as well, since dispose leaves d_closed set; an event posted before the close
    // is dropped here.
    if (d_closed) {
        return;
    }
    kemma::LocalSequentialAllocator<512>  arena(allocator());
    kyrma::ManagedPtr<zukp::ScriptObject> blobObject;
    if (data) {
        zukt::CallContext context(&arena);
        // The script needs a gaxa::Blob object and not a bare kuwb::Blob, so the factory creates
        // one by type name and the received buffers are assigned to it.
        d_objectFactory_p->create(&blobObject, &context,
                                  zuku::TypeNameUtil::name<gaxa::Blob>());
        gaxa::Blob *blob =
            blobObject ? gaxa::Blob::fromObject(blobObject.get()) : nullptr;
        if (!blob) {
            zuki::FactoryUtil::abortConstructionFailure(
                zuku::TypeNameUtil::name<gaxa::Blob>());
        }
        *blob->data() = *data;  // shares the buffers
    }
    // Kept for the call even when reading ends with it.
    kyrma::ManagedPtr<zukp::ScriptObject> callback =
        d_readFunction ? engine()->makeStrongReference(d_readFunction.get())
                       : kyrma::ManagedPtr<zukp::ScriptObject>();
    // Cleared before the call, so the callback can start a new read from within this last event;
    // startRead would otherwise refuse it as already started.
    if (!status.isSuccess()) {
        d_readFunction.reset();  // reading has ended
    }
    // Happens for an event that follows a failing status, which has already cleared the function.
    if (!callback) {
        return;
    }
    // The script function receives the status, the blob or null, and the channel, unlike
    // observers, which get the channel second. The status datum lives in the arena, which lasts
    // until after the call.
    const kemd::Datum arguments[] = {StatusUtil::toDatum(status, &arena),
                                     objectOrNull(blobObject.get()),
                                     objectOrNull(scriptObject())};
    zuku::CallUtil::callFunction(callback.get(), 3, nullptr, arguments,
                                 &arena);
}

}  // namespace gaxnet
