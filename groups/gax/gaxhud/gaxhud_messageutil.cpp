/*
 * Converts requests, correlators, messages and events between script values and the native message
 * types. Reading from a `zuku::Reader` reports bad input by exception, while conversions that take
 * a call context set an error on it and return early. Callers of the latter must therefore test
 * the context after each step that can fail, since a null datum alone does not carry the error.
 * Object correlators pass through as pointers that do not own the script object, so their use
 * count can be watched from outside.
 */
#include <gaxhud_messageutil.h>

#include <gaxa_blob.h>

#include <hudt_correlator.h>
#include <hudt_event.h>
#include <hudt_messageelement.h>
#include <hudt_request.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datumconvertutil.h>
#include <kemd_datummapbuilder.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>

namespace gaxhud {
namespace {

// Indexed directly by event type from 0 to 5, so the order must follow the values of
// `hudt::EventType`.
const char *const k_EVENT_TYPE_NAMES[] = {
    "RESPONSE_MESSAGE", "SESSION_MESSAGE", "RECEIVED",
    "RECEIVED_FAILURE", "SESSION_CLOSED",  "REQUEST_CLOSED"};

// A correlator naming `object` without owning it: the script engine owns
// the object; the count of the control block (from `allocator`) tells how
// many native copies exist.
hudt::Correlator objectCorrelator(zukp::ScriptObject *object,
                                  kyrma::Allocator   *allocator)
{
    // The deleter does nothing, since destroying the object is the engine's job. Each call makes a
    // new control block: copies of one correlator share a count, but two correlators made from the
    // same object are counted apart.
    return hudt::Correlator(std::shared_ptr<void>(
        object, [](zukp::ScriptObject *) {},
        std::pmr::polymorphic_allocator<char>(
            kyrma::DefaultAllocator::orDefault(allocator))));
}

void readFlag(bool *result, const zuku::Reader &record, const char *name)
{
    // An absent flag keeps the value already in `*result`, so the defaults of the request apply;
    // only a value that is present overwrites it.
    const zuku::Reader value = record.property(name);
    if (value.type() != zuku::Reader::e_UNDEFINED) {
        *result = value.asBool();
    }
}

}  // namespace

void MessageUtil::readRequest(hudt::Request      *result,
                              kyrma::Allocator   *allocator,
                              const zuku::Reader &reader)
{
    // Fields are filled in order and in place. If reading "data" raises, the correlator in
    // `result` has already been replaced, so a caller should not use the request after an
    // exception.
    hudt::Correlator correlator;
    readCorrelator(&correlator, allocator, reader.property("correlator"));
    result->correlator = correlator;
    readMessage(&result->message, reader.property("data"));
    readFlag(&result->doNotReply, reader, "doNotReply");
    readFlag(&result->receiptRequested, reader, "receiptRequested");
    readFlag(&result->retryable, reader, "retryable");
}

void MessageUtil::readCorrelator(hudt::Correlator   *result,
                                 kyrma::Allocator   *allocator,
                                 const zuku::Reader &reader)
{
    // Null and a missing property both mean no correlator. Script objects are recognised next, and
    // whatever is left must convert to a 64-bit integer.
    const int type = reader.type();
    if (type == zuku::Reader::e_NULL || type == zuku::Reader::e_UNDEFINED) {
        result->reset();
    }
    else if (zuku::DatumUtil::isScriptObject(reader.value())) {
        *result = objectCorrelator(
            zuku::DatumUtil::scriptObject(reader.value()), allocator);
    }
    else {
        *result = hudt::Correlator(reader.toInt64());
    }
}

void MessageUtil::readMessage(hudt::Message *result, const zuku::Reader &reader)
{
    readElements(&result->options(), reader.property("options"));
    readElements(&result->payload(), reader.property("payload"));
}

void MessageUtil::readElements(hudt::Message::Elements *result,
                               const zuku::Reader      &reader)
{
    const int length = reader.length();
    // Resizing first gives exactly one slot per script element and drops leftovers: a result that
    // held 3 elements has 1 after reading an array of length 1. Each remaining slot is then
    // overwritten by its element.
    result->resize(length);
    for (int i = 0; i < length; ++i) {
        readElement(&(*result)[i], reader.element(i));
    }
}

void MessageUtil::readElement(hudt::MessageElement *result,
                              const zuku::Reader   &reader)
{
    result->type() = reader.property("type").asString();
    // A copy of the blob shares its buffers: no bytes are copied.
    result->data() = *gaxa::Blob::fromReader(reader.property("data"))->data();
}

void MessageUtil::datumToCorrelator(zukt::CallContext *context,
                                    hudt::Correlator  *result,
                                    kyrma::Allocator  *allocator,
                                    const kemd::Datum &value)
{
    // The same three cases as `readCorrelator`, but for a plain datum. Failure goes to the
    // context, and `*result` then keeps its earlier value.
    if (value.type() == kemd::Datum::e_NIL || zuku::DatumUtil::isUndefined(value)) {
        result->reset();
        return;
    }
    if (zuku::DatumUtil::isScriptObject(value)) {
        *result = objectCorrelator(zuku::DatumUtil::scriptObject(value),
                                   allocator);
        return;
    }
    std::int64_t integer = 0;
    // User-defined values that are not script objects are refused before any numeric conversion is
    // tried.
    if (value.type() == kemd::Datum::e_USERDEFINED ||
        kemd::DatumConvertUtil::toInt64(&integer, value) != 0) {
        context->setTypeError("integer or object", value);
        return;
    }
    *result = hudt::Correlator(integer);
}

kemd::Datum MessageUtil::correlatorToDatum(zukt::CallContext      *context,
                                           const hudt::Correlator &correlator)
{
    // Unset comes back as undefined, so a script that passed null as its correlator sees undefined
    // in the events.
    if (correlator.isUnset()) {
        return zuku::DatumUtil::undefined();
    }
    if (correlator.isInteger()) {
        return kemd::Datum::createInteger64(correlator.integer(),
                                            context->allocator());
    }
    if (correlator.isObject()) {
        // A correlator can be of the object kind and still hold a null pointer, which is reported
        // as an error instead of being wrapped.
        if (!correlator.object()) {
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              "Correlator did not hold a valid object");
            return kemd::Datum::createNull();
        }
        // The pointer is cast back to the type that `objectCorrelator` stored. The script gets the
        // very object it passed in, so it can compare by identity.
        return zuku::DatumUtil::createScriptObject(
            static_cast<zukp::ScriptObject *>(correlator.object().get()));
    }
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                      "Unsupported 'hudt::Correlator' type.");
    return kemd::Datum::createNull();
}

kemd::Datum MessageUtil::toDatum(zukt::CallContext         *context,
                                 const zuki::ObjectFactory &factory,
                                 zukt::CallContext         *creationContext,
                                 const hudt::Message       &message)
{
    kemd::DatumMapBuilder builder(2, context->allocator());
    builder.pushBack("options", elementsToDatum(context, factory,
                                                creationContext,
                                                message.options()));
    // Checked before the payload is converted, so that a failure in the options ends the work and
    // the first error is the one reported.
    if (context->hasError()) {
        return kemd::Datum::createNull();
    }
    builder.pushBack("payload", elementsToDatum(context, factory,
                                                creationContext,
                                                message.payload()));
    if (context->hasError()) {
        return kemd::Datum::createNull();
    }
    return builder.commit();
}

kemd::Datum MessageUtil::elementsToDatum(
                               zukt::CallContext             *context,
                               const zuki::ObjectFactory     &factory,
                               zukt::CallContext             *creationContext,
                               const hudt::Message::Elements &elements)
{
    // Reserves one slot per element. An empty list skips the loop and yields an empty array, not
    // null.
    kemd::DatumArrayBuilder builder(static_cast<int>(elements.size()),
                                    context->allocator());
    for (const hudt::MessageElement &element : elements) {
        const kemd::Datum value =
            elementToDatum(context, factory, creationContext, element);
        // The first element that fails ends the loop, and the part built so far is not committed.
        if (context->hasError()) {
            return kemd::Datum::createNull();
        }
        builder.append(&value, 1);
    }
    return builder.commit();
}

kemd::Datum MessageUtil::elementToDatum(zukt::CallContext          *context,
                                        const zuki::ObjectFactory  &factory,
                                        zukt::CallContext  *creationContext,
                                        const hudt::MessageElement &element)
{
    kemd::DatumMapBuilder builder(2, context->allocator());
    builder.pushBack("type", kemd::Datum::copyString(element.type(),
                                                     context->allocator()));
    const std::string_view                blobType = zuku::TypeNameUtil::name<gaxa::Blob>();
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    // Two contexts are in play: the blob is created with `creationContext`, while a failure is
    // reported on `context`, the one callers test.
    if (factory.hasFactory(blobType)) {
        factory.create(&object, creationContext, blobType);
    }
    gaxa::Blob *blob = gaxa::Blob::fromObject(object.get());
    // Covers a created object that holds no Blob: the script gets a construction error naming the
    // blob type, not a wrong value.
    if (!blob) {
        zuki::FactoryUtil::setConstructionError(context, blobType);
        return kemd::Datum::createNull();
    }
    *blob->data() = element.data();
    builder.pushBack("data", zuku::DatumUtil::createScriptObject(object.get()));
    return builder.commit();
}

kemd::Datum MessageUtil::eventToDatum(zukt::CallContext         *context,
                                      const zuki::ObjectFactory &factory,
                                      zukt::CallContext       *creationContext,
                                      const SessionConverter  &sessionConverter,
                                      const hudt::Event       &event)
{
    // Room for the five entries pushed below: requestId, message, isFinal, type and session. Only
    // the three that convert through `context` are followed by an error test.
    kemd::DatumMapBuilder builder(5, context->allocator());
    builder.pushBack("requestId", correlatorToDatum(context, event.correlator));
    if (context->hasError()) {
        return kemd::Datum::createNull();
    }
    builder.pushBack("message",
                     toDatum(context, factory, creationContext, event.message));
    if (context->hasError()) {
        return kemd::Datum::createNull();
    }
    builder.pushBack("isFinal", kemd::Datum::createBoolean(event.isFinal));
    // Stored by reference, without a copy of the characters. This works because `eventTypeName`
    // returns only string literals, which live as long as the program.
    builder.pushBack("type", kemd::Datum::createStringRef(
                                 eventTypeName(event.type),
                                 context->allocator()));
    // The session is left to the caller's converter, which has to report failure on `context`,
    // because only that is tested here.
    builder.pushBack("session", sessionConverter(context, event.session));
    if (context->hasError()) {
        return kemd::Datum::createNull();
    }
    return builder.commit();
}

const char *MessageUtil::eventTypeName(int type)
{
    // Both bounds are checked before indexing: 0 gives "RESPONSE_MESSAGE", while -1 gives
    // "INVALID_TYPE". A new last event type needs a new table entry and a new upper bound
    // together.
    return 0 <= type && type <= hudt::EventType::e_REQUEST_CLOSED
               ? k_EVENT_TYPE_NAMES[type]
               : "INVALID_TYPE";
}

void MessageUtil::raiseExpected(const zuku::Reader &reader,
                                std::string_view    wanted)
{
    try {
        // `throwExpected` is used to compose the message and path, such as "Expected: int but
        // received: double from arguments[2].priority". The exception is caught at once and raised
        // again with the code UNEXPECTED_TYPE.
        reader.throwExpected(wanted);
    }
    catch (const zukt::ConversionException &error) {
        zukt::ConversionException::raise(error.path(),
                                         zukt::ErrorCode::e_UNEXPECTED_TYPE,
                                         error.message(), nullptr);
    }
}

}  // namespace gaxhud
