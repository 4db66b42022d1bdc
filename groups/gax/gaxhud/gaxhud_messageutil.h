#ifndef INCLUDED_GAXHUD_MESSAGEUTIL
#define INCLUDED_GAXHUD_MESSAGEUTIL

// The one place where the script adapters of the network interface convert
// correlators, requests, messages, elements and events between script
// values (datums, read through `zuku::Reader`) and the network types.
//
// Script forms:
// - correlator: undefined or null (none), an integer (anything the datum's
//   64-bit conversion accepts, "42" included) or any script object;
// - request: {correlator, data: message, doNotReply, receiptRequested,
//   retryable}, the flags optional booleans;
// - message: {options: [element], payload: [element]}, both required;
// - element: {type: string, data: Blob}; the element shares the Blob's
//   buffers in both directions;
// - event (written only): {requestId, message, isFinal, type, session} in
//   this order, `type` the event type's name.
// An object correlator is a shared pointer to the `zukp::ScriptObject`
// that does not own it (its deleter does nothing) and whose control block
// comes from the allocator given, so its use count counts native copies
// (gaxhud_correlatorregistry.h).
//
// Readers raise the binding layer's conversion error (`zuku::Reader`:
// "Expected: <wanted> but received: <type>" with the value's path; wanted
// words "map", "array", "string", "bool", "int64" and the blob class's
// name); a half-filled target is the caller's to drop.  Writers never
// throw: they leave the error in the call context and return nil.  The
// writers make new script Blobs through the object factory: the caller
// keeps them alive (an engine guard) until the datum reaches the script.
//
// Thread safety: the script thread.
//
//   hudt::Request request{hudt::Correlator(), hudt::Message(&arena)};
//   gaxhud::MessageUtil::readRequest(&request, allocator(), reader);
//   kemd::Datum record = gaxhud::MessageUtil::eventToDatum(
//       context, factory, context, sessionConverter, event);

#include <hudt_message.h>

#include <kemd_datum.h>

#include <functional>
#include <string_view>

namespace hudp {
class ClientSession;
}
namespace hudt {
class Correlator;
class MessageElement;
struct Event;
struct Request;
}
namespace kyrma {
class Allocator;
}
namespace zuki {
class ObjectFactory;
}
namespace zukt {
class CallContext;
}
namespace zuku {
class Reader;
}

namespace gaxhud {

struct MessageUtil {
    // (call context, native session or null) -> the script value of the
    // session; an error left in the context ends the event's conversion.
    typedef std::function<kemd::Datum(zukt::CallContext *,
                                      hudp::ClientSession *)>
        SessionConverter;

    // ---- script to native (throw the conversion error)

    // Fills `*result` from the request record: correlator (object ones
    // from `allocator`), then message, then the flags given.
    static void readRequest(hudt::Request      *result,
                            kyrma::Allocator   *allocator,
                            const zuku::Reader &reader);

    // Null or undefined: none; a script object: an object correlator from
    // `allocator`; else the 64-bit integer ("int64").
    static void readCorrelator(hudt::Correlator   *result,
                               kyrma::Allocator   *allocator,
                               const zuku::Reader &reader);

    // `options` then `payload`.
    static void readMessage(hudt::Message *result, const zuku::Reader &reader);

    // Resizes `*result` to the array's length and reads each element.
    static void readElements(hudt::Message::Elements *result,
                             const zuku::Reader      &reader);

    static void readElement(hudt::MessageElement *result,
                            const zuku::Reader   &reader);

    // Raises `reader`'s mismatch for `wanted` (its text and path) with the
    // code of type errors, UNEXPECTED_TYPE, for the adapters' own checks.
    [[noreturn]] static void raiseExpected(const zuku::Reader &reader,
                                           std::string_view    wanted);

    // ---- script to native (errors in the context)

    // Nil or undefined: none; a script object: an object correlator from
    // `allocator`; another script value, or a value the 64-bit conversion
    // refuses: UNEXPECTED_TYPE "Type Error: expected 'integer or object',
    // but received '<type>'" in `context`, `*result` unchanged.
    static void datumToCorrelator(zukt::CallContext *context,
                                  hudt::Correlator  *result,
                                  kyrma::Allocator  *allocator,
                                  const kemd::Datum &value);

    // ---- native to script (errors in the context, nil returned); datums
    // from the context's allocator

    // None: undefined; integer: INTEGER64; object: the script object, or
    // "Correlator did not hold a valid object" for a null one.
    static kemd::Datum correlatorToDatum(zukt::CallContext      *context,
                                         const hudt::Correlator &correlator);

    static kemd::Datum toDatum(zukt::CallContext         *context,
                               const zuki::ObjectFactory &factory,
                               zukt::CallContext         *creationContext,
                               const hudt::Message       &message);

    static kemd::Datum elementsToDatum(
                               zukt::CallContext             *context,
                               const zuki::ObjectFactory     &factory,
                               zukt::CallContext             *creationContext,
                               const hudt::Message::Elements &elements);

    // {type, data: a new script Blob sharing the element's buffers};
    // "Failed to construct object of type '<Blob class>'" when the factory
    // makes none.
    static kemd::Datum elementToDatum(zukt::CallContext          *context,
                                      const zuki::ObjectFactory  &factory,
                                      zukt::CallContext          *creationContext,
                                      const hudt::MessageElement &element);

    static kemd::Datum eventToDatum(zukt::CallContext         *context,
                                    const zuki::ObjectFactory &factory,
                                    zukt::CallContext         *creationContext,
                                    const SessionConverter    &sessionConverter,
                                    const hudt::Event         &event);

    // "RESPONSE_MESSAGE" ... "REQUEST_CLOSED", "INVALID_TYPE" for any
    // other value.
    static const char *eventTypeName(int type);
};

}  // namespace gaxhud

#endif
