/*
 * Builds a service URL and a content type from the caller's options, sends the payload there, and
 * later turns the events that come back into callbacks. Control starts in `sendTo` or `send`,
 * which check the options in a fixed order, stop at the first error, and meet in `sendRequest`.
 * There the callback is copied into a heap holder that travels inside the request's correlator.
 * `handleEvents` is static and finds the callback again from the event's correlator alone, so the
 * two halves share nothing but that holder. The requester is made once, in the constructor, and
 * may stay null for the transport's whole life.
 */
#include <a_hlzhud_hudtransport.h>

#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_eventtype.h>
#include <hudt_request.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <meft_datumconversionutil.h>

#include <cctype>
#include <sstream>

namespace a_hlzhud {
namespace {

KIVL_LOG_SET_CATEGORY("A.HLZHUD.HUDTRANSPORT");


// What a request's correlator points to: the request's callback.
struct CallbackHolder {
    hlzp::Transport::ResponseCallback callback;
};

// Makes `*status` the error {`code`, `prefix` + `reason`}.
void setError(kemd::ManagedDatum *status,
              int                 code,
              std::string_view    prefix,
              std::string_view    reason = std::string_view())
{
    std::string message(prefix);
    message += reason;
    // The error is built with the allocator of `status` itself, because `adopt` hands the datum
    // over to it.
    status->adopt(
        kemd::Datum::createError(code, message, status->allocator()));
}

// The type error for `expected` where `received` was found.
std::string typeErrorText(std::string_view expected, const kemd::Datum &received)
{
    std::ostringstream out;
    meft::DatumConversionUtil::printTypeError(out, expected, received);
    return out.str();
}

// Reads the string option `key` of the map `options` into `*value`: 0 (with
// `*found` telling whether it was there), or -1 with `*reason` set when it
// is there but not a string.  `required` makes an absent key an error too.
int readString(std::string_view  *value,
               bool              *found,
               std::string       *reason,
               const kemd::Datum &options,
               std::string_view   key,
               bool               required)
{
    *found = false;
    // `theMap` is reached only for a map, so nil options read as a map without entries. This is
    // what lets `sendTo` accept nil without a branch of its own.
    const kemd::Datum *entry =
        options.type() == kemd::Datum::e_MAP ? options.theMap().find(key)
                                             : nullptr;
    if (!entry) {
        // An absent required key is reported as a found null, so the text ends in "but received
        // 'nil'". `*value` is left alone whenever the key is absent, which lets callers preset a
        // default.
        if (required) {
            *reason = typeErrorText("string", kemd::Datum::createNull());
            return -1;
        }
        return 0;
    }
    if (entry->type() != kemd::Datum::e_STRING) {
        *reason = typeErrorText("string", *entry);
        return -1;
    }
    *value = entry->theString();
    *found = true;
    return 0;
}

// Inserts "." + `machine` into `*url` before its third '/', or at the end
// when it has exactly two: 0, or -1 with `*reason` set with fewer.
int insertMachine(std::string *url, std::string *reason, std::string_view machine)
{
    int slashes = 0;
    for (std::size_t i = 0; i < url->size(); ++i) {
        if ((*url)[i] == '/' && ++slashes == 3) {
            url->insert(i, "." + std::string(machine));
            return 0;
        }
    }
    if (slashes == 2) {
        *url += '.';
        *url += machine;
        return 0;
    }
    std::ostringstream out;
    kemd::DatumError(-1, "Malformed service URL").print(out, 0, -1);
    *reason = out.str();
    return -1;
}

}  // close unnamed namespace

HudTransport::HudTransport(hudp::Interface  *interface,
                           kyrma::Allocator *basicAllocator)
: d_allocator_p(basicAllocator)
{
    // A null interface takes the same path as an interface that returns no requester, so both end
    // in the check below.
    kyrma::ManagedPtr<hudp::Requester> requester =
        interface ? interface->createRequester(&HudTransport::handleEvents)
                  : kyrma::ManagedPtr<hudp::Requester>();
    if (!requester) {
        // Nothing can be sent: every request fails at once, never through
        // a null requester.
        KIVL_LOG_ERROR << "Failed to create a requester: every resolution "
                          "request will fail";
        return;
    }
    d_requester = kyrma::SharedPtrUtil::toShared(std::move(requester));
}

HudTransport::~HudTransport()
{
    d_requester.reset();
}

const char *HudTransport::encodingName(int encoding)
{
    // The position in the table is the encoding's number, so the order is fixed, and the bound 6
    // below must grow with the table.
    static const char *const names[] = {"RAW",  "XML",  "BER",
                                        "RUVI", "DODI", "JSON"};
    return encoding >= 0 && encoding < 6 ? names[encoding] : "(* UNKNOWN *)";
}

std::string HudTransport::contentType(int encoding)
{
    // Lower-casing the name would give "json" here, so this encoding needs its own case.
    if (encoding == 5) {
        return "application/json";
    }
    std::string result = encodingName(encoding);
    for (char &c : result) {
        // `std::tolower` is undefined for negative arguments other than EOF, hence the cast
        // through `unsigned char`. An encoding of 9 yields "(* unknown *)".
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

int HudTransport::sendTo(kemd::ManagedDatum     *status,
                         std::string_view        path,
                         const kuwb::Blob       &payload,
                         int                     encoding,
                         const kemd::Datum      &options,
                         const ResponseCallback &callback)
{
    // Both options are optional here, so nil is as good as an empty map; `send` has required keys
    // and accepts only a map.
    if (options.type() != kemd::Datum::e_MAP
        && options.type() != kemd::Datum::e_NIL) {
        return meft::DatumConversionUtil::setTypeError(status, "map", options);
    }
    std::string_view prefix  = "hv://kla";
    std::string_view machine;
    bool             found   = false;
    std::string      reason;
    // The machine has to be read last: both calls write `found`, and the test further down uses it
    // to decide whether a machine was given. A missing prefix leaves the default in `prefix`.
    if (readString(&prefix, &found, &reason, options, "servicePrefix", false)
        || readString(&machine, &found, &reason, options, "machineOverride",
                      false)) {
        setError(status, -2, "Failed to parse service URL: ", reason);
        return -2;
    }
    std::string url(prefix);
    if (found) {
        url += '.';
        url += machine;
    }
    url += '/';
    url += encodingName(encoding);
    url += path;
    return sendRequest(status, url, contentType(encoding), payload, callback);
}

int HudTransport::send(kemd::ManagedDatum     *status,
                       const kuwb::Blob       &payload,
                       const kemd::Datum      &options,
                       const ResponseCallback &callback)
{
    if (options.type() != kemd::Datum::e_MAP) {
        return meft::DatumConversionUtil::setTypeError(status, "map", options);
    }
    std::string_view serviceUrl, machine, encoding;
    bool             found = false;
    std::string      reason;
    if (readString(&serviceUrl, &found, &reason, options, "serviceUrl",
                   true)) {
        setError(status, -2, "Failed to parse service URL: ", reason);
        return -2;
    }
    // A copy is needed because `insertMachine` edits the URL in place, while `serviceUrl` is only
    // a view.
    std::string url(serviceUrl);
    // The URL's shape is looked at only when a machine has to be inserted. Thus "svc/x" passes
    // without `machineOverride` and fails with it.
    if (readString(&machine, &found, &reason, options, "machineOverride",
                   false)
        || (found && insertMachine(&url, &reason, machine))) {
        setError(status, -2, "Failed to parse service URL: ", reason);
        return -2;
    }
    // Read after the URL is settled, so options with both a bad URL and a bad encoding report -2,
    // not -3.
    if (readString(&encoding, &found, &reason, options, "encoding", true)) {
        setError(status, -3, "Failed to parse encoding: ", reason);
        return -3;
    }
    return sendRequest(status, url, encoding, payload, callback);
}

int HudTransport::sendRequest(kemd::ManagedDatum     *status,
                              std::string_view        url,
                              std::string_view        contentType,
                              const kuwb::Blob       &payload,
                              const ResponseCallback &callback)
{
    if (!d_requester) {
        setError(status, -1, "Failed to send request");
        return -4;
    }
    // The holder has its own copy of the callback, so the caller's may go once the call returns.
    // The control block keeps a pointer to the allocator, which must therefore outlive each copy
    // of the correlator, even those that outlast the transport.
    std::shared_ptr<CallbackHolder> holder =
        std::allocate_shared<CallbackHolder>(
            std::pmr::polymorphic_allocator<CallbackHolder>(
                kyrma::DefaultAllocator::orDefault(d_allocator_p)),
            CallbackHolder{callback});
    hudt::Request request;
    // Converting to `shared_ptr<void>` hides the type but keeps the deleter, so the last owner
    // still destroys a `CallbackHolder`.
    request.correlator = hudt::Correlator(std::shared_ptr<void>(holder));
    request.message.payload().emplace_back(contentType, payload);
    const int rc = d_requester->sendRequest(url, request);
    if (rc != 0) {
        setError(status, rc, "Failed to send request");
        return -4;
    }
    return 0;
}

void HudTransport::handleEvents(const std::vector<hudt::Event> &events)
{
    for (const hudt::Event &event : events) {
        // This must come before the cast below, which needs an object to point to. `continue`
        // drops just this event, and the rest of the batch is still handled.
        if (!event.correlator.isObject() || !event.correlator.object()) {
            std::ostringstream printed;
            event.print(printed);
            KIVL_LOG_ERROR << "Unsupported correlator for event:\n"
                           << printed.str();
            continue;
        }
        // A void pointer carries no type to check, so the cast relies on the correlator's object
        // being the holder that `sendRequest` put there.
        const CallbackHolder *holder =
            static_cast<const CallbackHolder *>(event.correlator.object().get());
        // Both are new for each event, so nothing leaks from one callback into the next and
        // `payload` stays empty on the error branches.
        kemd::ManagedDatum status;
        kuwb::Blob         payload;
        // The type is tested before the payload count, so a payload that comes with some other
        // kind of event is ignored.
        if (event.type != hudt::EventType::e_RESPONSE_MESSAGE) {
            setError(&status, int(event.type),
                     "Received unexpected HUD event: ",
                     hudt::EventType::toString(event.type));
        }
        else if (event.message.payload().size() == 1) {
            const hudt::MessageElement &element = event.message.payload()[0];
            kemd::DatumMapBuilder       builder(1, status.allocator());
            builder.pushBack("type", kemd::Datum::copyString(
                                         element.type(), status.allocator()));
            status.adopt(builder.commit());
            payload = element.data();
        }
        else {
            setError(&status, -1, "Invalid response message size");
        }
        // Status and payload are locals of this iteration; a callback that needs them later must
        // take copies.
        holder->callback(status.datum(), payload);
    }
}

}  // namespace a_hlzhud
