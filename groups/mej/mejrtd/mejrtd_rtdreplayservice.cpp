// mejrtd_rtdreplayservice.cpp                                        -*-C++-*-
#include <mejrtd_rtdreplayservice.h>

#include <mejrtd_replaysubscriptionmanager.h>
#include <mejrtd_rtdservicemanager.h>
#include <mejrtd_scripttreeutil.h>

#include <mejgc_context.h>

#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <zukt_blueprint.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <cmath>
#include <limits>

// Feeds recorded subscription calls to the replay managers this service has created, with one
// current manager per node id. A script call enters through a scriptMon method; those with an
// argument pass through runOnTree, which turns the script object into a datum tree and calls the
// matching mon method. That method locks the node's manager, has parseAndDeliver build a typed
// list with a static parser, and hands the list over only if the whole argument parsed. The two
// sides meet in d_managers: createSubscriptionManager stores weak pointers there and managerFor
// reads them, so calls for a node take effect only between the creation and the release of its
// manager.
KIVL_LOG_SET_CATEGORY("MEJRTD.RTDREPLAYSERVICE");

namespace mejrtd {
namespace {

// Both texts are tails: the caller puts the place in front, which gives for instance "Argument
// subscriptions[1].id string must be numeric!". This one is for strings that parseDecimal refuses,
// the next for numbers that are fractional or out of range and for other datum types.
const char k_NOT_NUMERIC[] = "string must be numeric!";
const char k_NOT_INTEGER[] = "must be an integer (number or string)!";

// A decimal string with an optional '-'; beyond 64 bits it is not numeric
// rather than silently wrapped.
int parseDecimal(std::int64_t *result, std::string_view text)
{
    // An empty text or a lone "-" leaves no digits for the loop and so gives 0, not a failure. A
    // leading '+' is refused like any other non-digit.
    bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    // The magnitude is gathered unsigned because the negative range reaches one further than the
    // positive: 9223372036854775808 fits with a minus sign and not without.
    const std::uint64_t limit =
        negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                 : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    // Nothing is written to `*result` until all characters have passed, so a refusal leaves the
    // caller's value as it was.
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        unsigned digit = unsigned(c - '0');
        // Tests value * 10 + digit > limit without forming the product, which could wrap. With the
        // positive limit 9223372036854775807 and value 922337203685477580, digit 7 gives (limit -
        // 7) / 10 = 922337203685477580 and passes, while digit 8 gives 922337203685477579 and is
        // refused.
        if (value > (limit - digit) / 10) {
            return -1;
        }
        value = value * 10 + digit;
    }
    *result = negative ? std::int64_t(0 - value) : std::int64_t(value);
    return 0;
}

// True for a whole number within the 32-bit range: 12.0 and -2147483648.0 pass; 1.5, 2147483648.0,
// NaN and the infinities do not. parseId relies on this before it casts a double to an integer,
// since such a cast is undefined for values the target cannot hold.
bool isInt32(double value)
{
    return std::isfinite(value) && value == std::trunc(value) &&
           value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

// `object` must already be known to be a MAP; the element parsers may rely on that because
// parseObjects checks the type before it calls them. Callers pass the result through orNil to
// cover an absent name.
const kemd::Datum *property(const kemd::Datum &object, std::string_view name)
{
    return object.theMap().find(name);
}

// Lets a missing property fail the ordinary type check: it reads as a null datum, so an absent
// "topic" gives the same "must be a string!" as a number would. The null datum is static because
// callers keep the returned reference.
const kemd::Datum &orNil(const kemd::Datum *value)
{
    static const kemd::Datum nil = kemd::Datum::createNull();
    return value ? *value : nil;
}

// The strings of the array property `name` of subscription `index`.
int parseStrings(std::pmr::vector<std::pmr::string> *result,
                 std::string                        *message,
                 const kemd::Datum                  &object,
                 const char                         *name,
                 std::size_t                         index)
{
    const kemd::Datum &list   = orNil(property(object, name));
    const std::string  prefix = "Argument subscriptions[" +
                               std::to_string(index) + "]." + name;
    if (list.type() != kemd::Datum::e_ARRAY) {
        *message = prefix + " must be an array!";
        return -1;
    }
    kemd::DatumArrayRef elements = list.theArray();
    for (int j = 0; j < elements.length(); ++j) {
        // A failure at element j leaves the strings before it in `*result`; parseObjects then
        // clears the list that holds the half-filled entry.
        if (elements[j].type() != kemd::Datum::e_STRING) {
            *message = prefix + "[" + std::to_string(j) + "] must be a string!";
            return -1;
        }
        result->emplace_back(elements[j].theString());
    }
    return 0;
}

// Parses each element of the array `value`, the argument `name`, with
// `parseOne(&entry, message, element, index)` into a new entry of
// `*result`; the elements must be objects.  The first failure leaves
// `*result` empty and returns -1.
// "<what><name> argument!", appended in place: GCC 12 reports a false
// out-of-bounds copy for the chained string sums once they are inlined into
// the template below.
void refuseArgument(std::string *message, const char *what, const char *name)
{
    // assign drops whatever the message held before. Nothing is put between the parts, so `what`
    // has to end in a space.
    message->assign(what);
    message->append(name);
    message->append(" argument!");
}

// LIST is Identities or Events here, and a non-zero return from `parseOne` refuses the entry. An
// empty array is valid and gives an empty list. Elements are handled strictly in turn, so a bad
// property in an earlier element is reported before a later element that is no object at all.
template <class LIST, class PARSE>
int parseObjects(LIST              *result,
                 std::string       *message,
                 const kemd::Datum &value,
                 const char        *name,
                 PARSE              parseOne)
{
    result->clear();
    if (value.type() != kemd::Datum::e_ARRAY) {
        refuseArgument(message, "Array required for ", name);
        return -1;
    }
    kemd::DatumArrayRef elements = value.theArray();
    for (int i = 0; i < elements.length(); ++i) {
        const kemd::Datum &object = elements[i];
        if (object.type() != kemd::Datum::e_MAP) {
            refuseArgument(message, "Array of objects required for ", name);
            result->clear();
            return -1;
        }
        // The entry is appended first and filled through its reference, which stays valid because
        // nothing else is appended while `parseOne` runs. A refused entry is therefore already in
        // the list, and the clear below removes it together with the good ones before it.
        if (parseOne(&result->emplace_back(), message, object, i)) {
            result->clear();
            return -1;
        }
    }
    return 0;
}

// Parses `value` with `parse` into a LIST on a stack arena and hands the
// list to `deliver`; a refusal is logged under `what` and returns -1.
template <class LIST, class PARSE, class DELIVER>
int parseAndDeliver(std::string       *error,
                    int                nodeId,
                    const kemd::Datum &value,
                    const char        *what,
                    PARSE              parse,
                    DELIVER          &&deliver)
{
    // The order of these three matters: the list is destroyed before the arena and the arena
    // before the buffer, so the list never outlives its memory. What does not fit into the 4096
    // bytes comes from the default memory resource.
    char                                buffer[4096];
    std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer);
    LIST                                list(&arena);
    if (parse(&list, error, value)) {
        KIVL_LOG_WARN << "replayed " << what << " of node " << nodeId
                      << " refused: " << *error;
        return -1;
    }
    // The list dies when this function returns, so `deliver` has to finish with it, or copy what
    // it keeps, during the call.
    deliver(list);
    return 0;
}

}  // namespace

// The last initialiser hands out `this` before the constructor has finished, at a point where
// d_managers is already built. Being the last member, d_installation is also destroyed first,
// while the map still exists; keep it last in the class.
RtdReplayService::RtdReplayService(zukp::Engine          *engine,
                                   mejgc::Context        *context,
                                   RtdServiceManager     *manager,
                                   mefp::EventDispatcher *dispatcher,
                                   kyrma::Allocator      *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_context_p(context)
, d_managers(Alloc(d_allocator_p))
, d_installation(
      std::make_unique<RtdOverrideInstallation>(manager, this, dispatcher))
{
}

RtdReplayService::RtdReplayService(RtdServiceManager     *manager,
                                   mefp::EventDispatcher *dispatcher,
                                   kyrma::Allocator      *basicAllocator)
: RtdReplayService(nullptr, nullptr, manager, dispatcher, basicAllocator)
{
}

// Defaulted here and not in the header because the unique_ptr needs the full
// RtdOverrideInstallation to delete it, and the header only declares that class.
RtdReplayService::~RtdReplayService() = default;

kyrma::ManagedPtr<mefp::SubscriptionManager>
RtdReplayService::createSubscriptionManager(int nodeId)
{
    // The manager's memory comes from d_allocator_p, which must therefore outlive the returned
    // pointer and not just this service.
    std::shared_ptr<RtdReplaySubscriptionManager> manager =
        std::allocate_shared<RtdReplaySubscriptionManager>(
            std::pmr::polymorphic_allocator<RtdReplaySubscriptionManager>(
                d_allocator_p),
            d_allocator_p);
    // Stored as a weak pointer, before the move below empties `manager`. Once the returned pointer
    // is released the entry stays but locks to null, until the next creation for the node
    // overwrites it.
    d_managers[nodeId] = manager;
    return kyrma::ManagedPtrUtil::share(
        std::shared_ptr<mefp::SubscriptionManager>(std::move(manager)),
        d_allocator_p);
}

void RtdReplayService::dispose()
{
    // The override goes first, so that it is no longer in place while the adapted object is
    // disposed. The installation object itself is kept, so a second dispose can call uninstall
    // again.
    d_installation->uninstall();
    AdaptedObject::dispose();
}

void RtdReplayService::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    // A service built by the native constructor has no context, and a context may have no script
    // handle; in both cases there is nothing to keep reachable.
    if (d_context_p && d_context_p->scriptHandle()) {
        references->push_back(d_context_p->scriptHandle());
    }
}

void RtdReplayService::registerScriptMethods(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
    // The strings are the names a script calls. Each is bound to the scriptMon wrapper and not to
    // the mon method of the same name, because the wrappers take the result datum and, where there
    // is an argument, the script object.
    blueprint->addMethod("monStart",
                         bindAdapterMethod(&RtdReplayService::scriptMonStart));
    blueprint->addMethod("monSubscribe",
                         bindAdapterMethod(&RtdReplayService::scriptMonSubscribe));
    blueprint->addMethod("monResubscribe",
                         bindAdapterMethod(&RtdReplayService::scriptMonResubscribe));
    blueprint->addMethod("monEvents",
                         bindAdapterMethod(&RtdReplayService::scriptMonEvents));
}

// The common path of the script calls that carry an argument. `method` is a member pointer with
// the signature of monSubscribe; if it returns 0, `*result` is left untouched.
template <class METHOD>
void RtdReplayService::runOnTree(kemd::ManagedDatum *result,
                                 int                 nodeId,
                                 zukp::ScriptObject *argument,
                                 const char         *name,
                                 METHOD              method)
{
    // Without a live manager nothing is read, let alone validated.
    if (!managerFor(nodeId)) {
        return;
    }
    // The tree and what is parsed from it live until the call returns.
    kemma::LocalSequentialAllocator<4096> arena(d_allocator_p);
    kemd::Datum                           tree = kemd::Datum::createNull();
    std::string                           error;
    // Only an unreadable argument is logged here. A refusal by `method` is not logged again,
    // because parseAndDeliver has already done so.
    if (ScriptTreeUtil::toTree(&tree, zuku::DatumUtil::createScriptObject(argument),
                               &arena)) {
        error = std::string("Argument ") + name + " could not be read!";
        KIVL_LOG_WARN << "replayed " << name << " of node " << nodeId
                      << " refused: " << error;
    }
    else if ((this->*method)(&error, nodeId, tree) == 0) {
        // Also reached if the manager went away after the test at the top: `method` looks it up
        // again, and returns 0 when there is none.
        return;
    }
    zuku::CallUtil::setUnspecifiedError(result, error);
}

void RtdReplayService::scriptMonStart(kemd::ManagedDatum *, int nodeId)
{
    // monStart returns 0 with or without a manager, so there is no error to pass on to the script.
    std::string unused;
    monStart(&unused, nodeId);
}

void RtdReplayService::scriptMonSubscribe(kemd::ManagedDatum *result,
                                          int                 nodeId,
                                          zukp::ScriptObject *subscriptions)
{
    runOnTree(result, nodeId, subscriptions, "subscriptions",
              &RtdReplayService::monSubscribe);
}

void RtdReplayService::scriptMonResubscribe(kemd::ManagedDatum *result,
                                            int                 nodeId,
                                            zukp::ScriptObject *subscriptions)
{
    runOnTree(result, nodeId, subscriptions, "subscriptions",
              &RtdReplayService::monResubscribe);
}

void RtdReplayService::scriptMonEvents(kemd::ManagedDatum *result,
                                       int                 nodeId,
                                       zukp::ScriptObject *events)
{
    runOnTree(result, nodeId, events, "events", &RtdReplayService::monEvents);
}

// The returned shared pointer keeps the manager alive, so callers hold it for as long as they use
// the manager. An unknown node and one whose manager has been released look the same: null. find
// is used because operator[] would add an entry for an unknown node.
std::shared_ptr<RtdReplaySubscriptionManager>
RtdReplayService::managerFor(int nodeId) const
{
    auto entry = d_managers.find(nodeId);
    return entry == d_managers.end() ? nullptr : entry->second.lock();
}

int RtdReplayService::monStart(std::string *, int nodeId)
{
    if (std::shared_ptr<RtdReplaySubscriptionManager> manager =
            managerFor(nodeId)) {
        manager->start();
    }
    return 0;
}

// monSubscribe and monResubscribe both end here, so a replayed resubscription is treated exactly
// like a first subscription.
int RtdReplayService::mapSubscriptions(std::string       *error,
                                       int                nodeId,
                                       const kemd::Datum &subscriptions)
{
    std::shared_ptr<RtdReplaySubscriptionManager> manager = managerFor(nodeId);
    if (!manager) {
        return 0;
    }
    // The lambda may capture by reference because parseAndDeliver runs it before returning.
    // `manager` is a local shared pointer, so the manager survives the delivery even if its owner
    // lets go meanwhile.
    return parseAndDeliver<Identities>(
        error, nodeId, subscriptions, "subscriptions", &parseSubscriptions,
        [&](const Identities &identities) {
            manager->mapSubscriptions(identities);
        });
}

int RtdReplayService::monSubscribe(std::string       *error,
                                   int                nodeId,
                                   const kemd::Datum &subscriptions)
{
    return mapSubscriptions(error, nodeId, subscriptions);
}

int RtdReplayService::monResubscribe(std::string       *error,
                                     int                nodeId,
                                     const kemd::Datum &subscriptions)
{
    return mapSubscriptions(error, nodeId, subscriptions);
}

int RtdReplayService::monEvents(std::string       *error,
                                int                nodeId,
                                const kemd::Datum &events)
{
    std::shared_ptr<RtdReplaySubscriptionManager> manager = managerFor(nodeId);
    if (!manager) {
        return 0;
    }
    // The events of one call arrive as one batch in array order, or not at all, since one bad
    // element fails the parse before deliverEvents is reached. An empty array does parse and is
    // delivered as an empty batch.
    return parseAndDeliver<Events>(
        error, nodeId, events, "events", &parseEvents,
        [&](const Events &parsed) { manager->deliverEvents(parsed); });
}

int RtdReplayService::parseId(std::int64_t      *result,
                              std::string       *message,
                              const kemd::Datum &value)
{
    // Doubles and 64-bit integers are held to the 32-bit range, while strings may use all 64 bits:
    // 4294967296 is refused as a number and accepted as "4294967296". A failure does not touch
    // `*result`.
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        *result = value.theInteger();
        return 0;
      case kemd::Datum::e_DOUBLE:
        if (isInt32(value.theDouble())) {
            *result = std::int64_t(value.theDouble());
            return 0;
        }
        break;
      case kemd::Datum::e_INTEGER64:
        // Going through double lets no large value slip in: 32-bit integers are exact in a double,
        // and a value just outside, such as 2147483648, stays outside.
        if (isInt32(double(value.theInteger64()))) {
            *result = value.theInteger64();
            return 0;
        }
        break;
      case kemd::Datum::e_STRING:
        if (parseDecimal(result, value.theString())) {
            *message = k_NOT_NUMERIC;
            return -1;
        }
        return 0;
      default:
        break;
    }
    *message = k_NOT_INTEGER;
    return -1;
}

int RtdReplayService::parseSubscriptions(Identities        *result,
                                         std::string       *message,
                                         const kemd::Datum &value)
{
    return parseObjects(
        result, message, value, "subscriptions",
        [](meft::SubscriptionIdentity *identity,
           std::string                *message,
           const kemd::Datum          &object,
           int                         i) {
            // The checks run in the order id, groupId, topic, options, fields, and the first bad
            // property supplies the message. Properties with other names are ignored.
            const std::string prefix =
                "Argument subscriptions[" + std::to_string(i) + "]";
            std::string idMessage;
            if (parseId(&identity->subscriptionId, &idMessage,
                        orNil(property(object, "id")))) {
                *message = prefix + ".id " + idMessage;
                return -1;
            }
            if (parseId(&identity->groupId, &idMessage,
                        orNil(property(object, "groupId")))) {
                *message = prefix + ".groupId " + idMessage;
                return -1;
            }
            const kemd::Datum &topic = orNil(property(object, "topic"));
            if (topic.type() != kemd::Datum::e_STRING) {
                *message = prefix + ".topic must be a string!";
                return -1;
            }
            identity->topic = topic.theString();
            // The || stops after bad options, so a second failure in fields cannot replace the
            // message.
            if (parseStrings(&identity->options, message, object, "options", i) ||
                parseStrings(&identity->fields, message, object, "fields", i)) {
                return -1;
            }
            return 0;
        });
}

int RtdReplayService::parseEventType(int *result, std::string_view text)
{
    // Event types are the numbers 0 to 4, and one outside that range would not be found here. The
    // match is exact, so "data" and "STARTED " are refused.
    for (int type = 0; type < 5; ++type) {
        if (text == meft::SubscriptionEvent::typeName(type)) {
            *result = type;
            return 0;
        }
    }
    return -1;
}

int RtdReplayService::parseEvents(Events            *result,
                                  std::string       *message,
                                  const kemd::Datum &value)
{
    return parseObjects(
        result, message, value, "events",
        [](meft::SubscriptionEvent *event,
           std::string             *message,
           const kemd::Datum       &object,
           int                      i) {
            const std::string prefix = "Argument events[" + std::to_string(i) + "]";
            std::int64_t      id     = 0;
            std::string       idMessage;
            // Unlike for subscriptions, the message does not name the property: a boolean id gives
            // "Argument events[0] must be an integer (number or string)!".
            if (parseId(&id, &idMessage, orNil(property(object, "id")))) {
                *message = prefix + " " + idMessage;
                return -1;
            }
            event->setSubscriptionId(id);
            const kemd::Datum &typeText = orNil(property(object, "type"));
            if (typeText.type() != kemd::Datum::e_STRING) {
                *message = prefix + ".type must be a string!";
                return -1;
            }
            int type = 0;
            if (parseEventType(&type, typeText.theString())) {
                // The recorded text of this message lacks its closing quote.
                *message = "Event type '" + std::string(typeText.theString()) +
                           "not recognised!";
                return -1;
            }
            event->setEventType(type);
            // A start event is complete at this point, so {"id":1,"type":"STARTED"} is accepted
            // and its data and info are not looked at. The other types need both as objects, and
            // data is checked first, so an event that lacks both is refused for data.
            if (type == meft::SubscriptionEvent::e_STARTED) {
                return 0;
            }
            const kemd::Datum &data = orNil(property(object, "data"));
            if (data.type() != kemd::Datum::e_MAP) {
                *message = prefix + ".data must be an object!";
                return -1;
            }
            event->setValue(data);
            const kemd::Datum &info = orNil(property(object, "info"));
            if (info.type() != kemd::Datum::e_MAP) {
                *message = prefix + ".info must be an object!";
                return -1;
            }
            event->setInfo(info);
            return 0;
        });
}

}  // namespace mejrtd
