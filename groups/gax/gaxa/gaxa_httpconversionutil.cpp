/*
 * Converts between script values and the C++ types of an HTTP client, in both directions. The
 * readers walk a value property by property, leave fields alone whose property is falsy, and raise
 * a conversion exception whose text names the path of the value that failed. `readConfig` differs
 * in catching that exception and returning a status and a text. Request lines, headers and the
 * option records go through a shared datum conversion, whose errors are turned into the same
 * exception. The writers build datum maps in the caller's allocator, with a response body as a
 * script Blob object.
 */
#include <gaxa_httpconversionutil.h>

#include <gaxa_blob.h>

#include <zukm_httpdatumconversion.h>

#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <klanet_httpclient.h>
#include <klanet_httprequest.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_epochutil.h>
#include <kyrs_timeinterval.h>

#include <climits>
#include <string_view>

namespace gaxa {
namespace {

typedef zukm::HttpDatumConversion Conv;

// Script values are named as the binding layer names them in type errors.
const meft::UserTypeNamer &httpNamer()
{
    // Built on first use and kept for the life of the program; the language makes that first
    // initialisation safe between threads.
    static const meft::UserTypeNamer s_namer(&zuku::CallUtil::scriptTypeName);
    return s_namer;
}

// Raises `error` (a datum conversion's failure whose text carries no path)
// with `value`'s path.
[[noreturn]] void raiseWithPath(const zuku::Reader     &value,
                                const kemd::DatumError &error)
{
    zukt::ConversionException::raise(value.path(), error.code(),
                                     error.message(), value.allocator());
}

// Raises the ERROR datum a header conversion left in `error`; its text
// already ends with the path of the failing property.
void raiseIfError(const zuku::Reader &value, const kemd::ManagedDatum &error)
{
    // A successful header conversion leaves a datum of another type here, often simply null, and
    // nothing is raised.
    if (error.datum().type() != kemd::Datum::e_ERROR) {
        return;
    }
    const kemd::DatumError failure = error.datum().theError();
    // The path argument is null because the message carries the path already; giving it here would
    // name it a second time.
    zukt::ConversionException::raise(nullptr, failure.code(),
                                     failure.message(), value.allocator());
}

// The same for the option records' conversion-result form.
void raiseIfFailed(const zuku::Reader     &value,
                   int                     status,
                   const kemd::DatumError &error)
{
    // The error is looked at only when the status is nonzero.
    if (status) {
        zukt::ConversionException::raise(nullptr, error.code(),
                                         error.message(), value.allocator());
    }
}

// Calls `read` with the property `name` of `object` unless it is falsy.
template <class READ>
void readProperty(const zuku::Reader &object, const char *name, READ &&read)
{
    // Falsy takes in 0 and the empty string as well as undefined and null, so {minConnections: 0}
    // leaves the field at the value it had.
    const zuku::Reader property = object.property(name);
    if (!property.isFalsy()) {
        read(property);
    }
}

// `interval` as a datetime interval of whole milliseconds.
kemd::Datum intervalDatum(const kyrs::TimeInterval &interval,
                          kyrma::Allocator         *allocator)
{
    // The part below a millisecond is cut off: 2 s and 345678901 ns become 2000 + 345 = 2345 ms.
    const std::int64_t milliseconds =
        interval.seconds() * 1000 + interval.nanoseconds() / 1000000;
    kemt::DatetimeInterval result;
    result.setIntervalFromParts(0, 0, 0, 0, milliseconds);
    return kemd::Datum::createDatetimeInterval(result, allocator);
}

// Moves the value of `holder` into a datum of `allocator` for a builder.
kemd::Datum moveInto(kemd::ManagedDatum *holder, kyrma::Allocator *allocator)
{
    // With the same allocator the memory changes owner without a copy and the holder is left
    // empty. Otherwise a deep copy is made, since the builder's map must own all its parts through
    // one allocator.
    if (holder->allocator() == allocator) {
        return holder->release();
    }
    kemd::ManagedDatum copy(allocator);
    copy.assign(holder->datum());
    return copy.release();
}

}  // namespace

// ---- typed property readers

void HttpConversionUtil::readString(std::string        *result,
                                    const zuku::Reader &value)
{
    // Serves the conversion's scratch space and its error text. It lasts until the exception has
    // been raised, and the result itself is a string of the caller's.
    kemma::LocalSequentialAllocator<256> arena;
    kemd::DatumError                     error;
    // The conversion gets no path, which is why a failure goes through `raiseWithPath`, which adds
    // that of the value.
    if (meft::DatumConversionUtil::toString(&error, &arena, result,
                                            value.value(), nullptr, httpNamer())) {
        raiseWithPath(value, error);
    }
}

void HttpConversionUtil::readInt(int *result, const zuku::Reader &value)
{
    kemma::LocalSequentialAllocator<256> arena;
    kemd::DatumError                     error;
    if (meft::DatumConversionUtil::toInt(&error, &arena, result,
                                         value.value(), nullptr, httpNamer())) {
        raiseWithPath(value, error);
    }
}

void HttpConversionUtil::readOptionalInt(std::optional<int> *result,
                                         const zuku::Reader &value)
{
    // Undefined and null empty the result. A 0 passed directly to this function is kept as a
    // number, although `readProperty` would not let it through.
    const int type = value.type();
    if (type == zuku::Reader::e_UNDEFINED || type == zuku::Reader::e_NULL) {
        result->reset();
        return;
    }
    int number = 0;
    // May raise. The result is assigned only after it, so a failed conversion leaves the earlier
    // value in place.
    readInt(&number, value);
    *result = number;
}

void HttpConversionUtil::readOptionalUnsignedInt(std::optional<int> *result,
                                                 const zuku::Reader &value)
{
    const int type = value.type();
    if (type == zuku::Reader::e_UNDEFINED || type == zuku::Reader::e_NULL) {
        result->reset();
        return;
    }
    kemma::LocalSequentialAllocator<256> arena;
    kemd::DatumError                     error;
    unsigned int                         number = 0;
    if (meft::DatumConversionUtil::toUnsignedInt(&error, &arena, &number,
                                                 value.value(), nullptr,
                                                 httpNamer())) {
        raiseWithPath(value, error);
    }
    // The field is a signed int, so a number that fits only an unsigned one is refused before the
    // cast: 2147483647 passes, 2147483648 raises.
    if (number > unsigned(INT_MAX)) {
        zukt::ConversionException::raise(
            value.path(), zukt::ErrorCode::e_UNSPECIFIED_ERROR,
            "Value out of range", value.allocator());
    }
    *result = int(number);
}

void HttpConversionUtil::readAddress(klanet::HttpClientAddress *result,
                                     const zuku::Reader        &value)
{
    // Host and port are independent; one that is missing leaves that part of the address as the
    // caller had it.
    readProperty(value, "host", [&](const zuku::Reader &p) {
        readString(&result->host, p);
    });
    readProperty(value, "port", [&](const zuku::Reader &p) {
        readOptionalUnsignedInt(&result->port, p);
    });
}

void HttpConversionUtil::readTimeInterval(kyrs::TimeInterval *result,
                                          const zuku::Reader &value)
{
    kemt::DatetimeInterval interval;
    if (value.type() == zuku::Reader::e_DATETIME_INTERVAL) {
        interval = value.asDatetimeInterval();
    }
    else if (value.type() == zuku::Reader::e_DATETIME) {
        // The engine hands intervals to scripts as dates that far from the
        // epoch, and a script's date comes back as a DATETIME: this is how
        // a script writes an interval.
        interval = value.asDatetime() - kemt::EpochUtil::epoch();
    }
    else {
        // This has to raise, since no interval has been read. A plain number ends up here, so a
        // script cannot give a time-out as 5.
        value.throwExpected("datetime interval");
    }
    // Split into seconds and nanoseconds with equal signs, because division and remainder both
    // truncate toward zero: 1500 ms gives 1 s and 500000000 ns, -1500 ms gives -1 s and -500000000
    // ns.
    const std::int64_t           milliseconds = interval.totalMilliseconds();
    *result = kyrs::TimeInterval(milliseconds / 1000,
                                 int(milliseconds % 1000) * 1000000);
}

// ---- readers

int HttpConversionUtil::readConfig(std::string              *errorText,
                                   kyrma::Allocator         *allocator,
                                   klanet::HttpClientConfig *config,
                                   const kemd::Datum        &value,
                                   const meft::ObjectPath   *path)
{
    // Small conversions stay on the stack, and larger ones go on to the caller's allocator.
    kemma::LocalSequentialAllocator<1024> arena(allocator);
    // The properties are read in a fixed order and the first failure ends the reading. Fields read
    // before it keep their new values, so after a -1 the configuration may be partly changed.
    try {
        const zuku::Reader reader(&arena, value, path);
        readProperty(reader, "name", [&](const zuku::Reader &p) {
            readString(&config->name, p);
        });
        readProperty(reader, "address", [&](const zuku::Reader &p) {
            readAddress(&config->address, p);
        });
        // Pairs each property name with the field it fills. A further plain int setting needs one
        // more row; `maxQueueSize` is read apart from these because its field is optional.
        const struct {
            const char *d_name;
            int        *d_field;
        } ints[] = {
            {"reconnectTimeout", &config->reconnectTimeout},
            {"minConnections", &config->minConnections},
            {"maxConnections", &config->maxConnections},
            {"maxIdleTime", &config->maxIdleTime},
            {"maxPipelineDepth", &config->maxPipelineDepth},
            {"options", &config->options},
        };
        for (const auto &field : ints) {
            readProperty(reader, field.d_name, [&](const zuku::Reader &p) {
                readInt(field.d_field, p);
            });
        }
        readProperty(reader, "maxQueueSize", [&](const zuku::Reader &p) {
            readOptionalInt(&config->maxQueueSize, p);
        });
    }
    catch (const zukt::ConversionException &exception) {
        // Formatted in the arena, then copied into the caller's string before the arena goes away.
        const kemd::DatumError error =
            zuku::CallUtil::formatConversionMessage(&arena, exception);
        errorText->assign(error.message());
        return -1;
    }
    return 0;
}

void HttpConversionUtil::readOptions(
                          std::optional<klanet::HttpClientOptions> *result,
                          const zuku::Reader                       &value)
{
    // No value means no options at all, while an empty object gives options with their defaults.
    const int type = value.type();
    if (type == zuku::Reader::e_UNDEFINED || type == zuku::Reader::e_NULL) {
        result->reset();
        return;
    }
    // Discards earlier options and starts from the defaults. If a property raises later, the
    // result stays engaged with what was read up to then.
    result->emplace();
    klanet::HttpClientOptions &options = **result;
    kemma::LocalSequentialAllocator<256> arena;
    readProperty(value, "serviceInformation", [&](const zuku::Reader &p) {
        klanet::ServiceInformation information;
        kemd::DatumError           error;
        // The conversion runs while the arguments are evaluated, and `error` is passed by
        // reference, so it is filled in by the time the function reads it. The record goes into a
        // local first and is stored only on success.
        raiseIfFailed(p, Conv::convert(&error, &arena, &information,
                                       p.value(), p.path()),
                      error);
        options.serviceInformation = information;
    });
    readProperty(value, "userIdentification", [&](const zuku::Reader &p) {
        // Starts from the default date-time, 0001/01/01 24:00:00.
        klanet::UserIdentification identification;
        kemd::DatumError           error;
        raiseIfFailed(p, Conv::convert(&error, &arena, &identification,
                                       p.value(), p.path()),
                      error);
        options.userIdentification = identification;
    });
    readProperty(value, "routeOverride", [&](const zuku::Reader &p) {
        klanet::RouteOverride route;
        kemd::DatumError      error;
        raiseIfFailed(p, Conv::convert(&error, &arena, &route, p.value(),
                                       p.path()),
                      error);
        options.routeOverride = route;
    });
    // `readTimeInterval` raises by itself with the property's path, so there is no status to
    // check.
    readProperty(value, "timeout", [&](const zuku::Reader &p) {
        kyrs::TimeInterval timeout;
        readTimeInterval(&timeout, p);
        options.timeout = timeout;
    });
}

void HttpConversionUtil::readRequest(klanet::HttpRequest *request,
                                     const zuku::Reader  &value)
{
    // A missing request line leaves the one already in `request`.
    readProperty(value, "requestLine", [&](const zuku::Reader &p) {
        kemd::ManagedDatum error(p.allocator());
        Conv::fromDatum(&error, &request->requestLine, p.value(), p.path());
        raiseIfError(p, error);
    });
    readProperty(value, "body", [&](const zuku::Reader &p) {
        // Checked before the value is treated as a Blob, so a plain string such as 'b' is reported
        // as a type error with the path of the body.
        if (!zuku::DatumUtil::isScriptObject(p.value())) {
            p.throwExpected("object");
        }
        request->body = *Blob::fromReader(p)->data();
    });
    // Starts from an empty header, so no field, and above all no content length, is left over from
    // earlier use of the request.
    request->header = kivnet_HttpRequestHeader();
    // Kept in a variable rather than read through `readProperty`, because its path is needed again
    // below for the length error.
    const zuku::Reader header = value.property("header");
    if (!header.isFalsy()) {
        kemd::ManagedDatum error(header.allocator());
        Conv::fromDatum(&error, &request->header, header.value(),
                        header.path());
        raiseIfError(header, error);
    }
    // A reference into the request's header, so filling it in changes what is sent. The body has
    // to be read before this point, since its length is compared here.
    std::optional<long long> &length =
        request->header.basicFields().contentLength;
    const long long bodyLength = request->body.length();
    // Without a stated length the header gets that of the body: 10 for a body of ten bytes, 0 for
    // none.
    if (!length) {
        length = bodyLength;
    }
    else if (*length != bodyLength) {
        // The path is linked from the inside out, contentLength to basicFields to the header. Its
        // parts refer to one another by pointer, so they must stay in scope until the exception is
        // raised.
        const meft::ObjectPath fields("basicFields", header.path());
        const meft::ObjectPath field("contentLength", &fields);
        zukt::ConversionException::raise(
            &field, zukt::ErrorCode::e_UNSPECIFIED_ERROR,
            "The content length " + std::to_string(*length)
                + " differs from the body's length "
                + std::to_string(bodyLength),
            value.allocator());
    }
}

// ---- writers

int HttpConversionUtil::writeResponse(
                               std::string                           *errorText,
                               kemd::ManagedDatum                    *result,
                               kyrma::ManagedPtr<zukp::ScriptObject> *body,
                               const zuki::ObjectFactory             &factory,
                               const klanet::HttpResponse            &response)
{
    // All parts are made with the result's own allocator, so `moveInto` hands them over without
    // copying and the result can adopt the finished map. Until that last step `result` is
    // untouched; a failure returns a negative status with a text, though `body` may hold an object
    // by then.
    kyrma::Allocator  *allocator = result->allocator();
    kemd::ManagedDatum statusLine(allocator);
    Conv::toDatum(&statusLine, response.statusLine);
    if (statusLine.datum().type() == kemd::Datum::e_ERROR) {
        errorText->assign(statusLine.datum().theError().message());
        return -1;
    }

    const std::string_view blobType = zuku::TypeNameUtil::name<Blob>();
    factory.create(body, nullptr, blobType);
    Blob *blob = Blob::fromObject(body->get());
    // Null when the factory produced nothing or an object that is not a Blob.
    if (!blob) {
        errorText->assign("Failed to construct object of type '"
                          + std::string(blobType) + "'");
        return -2;
    }
    *blob->data() = response.body;

    kemd::ManagedDatum header(allocator);
    // A response may come without a header. The holder then stays empty and is not used below.
    if (response.header) {
        Conv::toDatum(&header, *response.header);
        if (header.datum().type() == kemd::Datum::e_ERROR) {
            errorText->assign(header.datum().theError().message());
            return -11;
        }
    }

    // The map is given the body's raw pointer, while the owning handle goes to the caller through
    // `body`.
    kemd::DatumMapBuilder builder(3, allocator);
    builder.pushBack("statusLine", moveInto(&statusLine, allocator));
    builder.pushBack("body", zuku::DatumUtil::createScriptObject(body->get()));
    // The member is present in either case, so a script finds undefined rather than a missing
    // name.
    builder.pushBack("header", response.header
                                   ? moveInto(&header, allocator)
                                   : zuku::DatumUtil::undefined());
    // Takes ownership of the committed map without copying it.
    result->adopt(builder.commit());
    return 0;
}

// The returned datum belongs to the caller and must be destroyed with the same allocator, unless
// it is handed on. The URI is copied into it, so the context may go away afterwards.
kemd::Datum HttpConversionUtil::writeContext(
                                    kyrma::Allocator                  *allocator,
                                    const klanet::HttpResponseContext &context)
{
    kemd::ManagedDatum method(allocator);
    Conv::toDatum(&method, context.method);

    kemd::DatumMapBuilder builder(4, allocator);
    builder.pushBack("requestMethod", moveInto(&method, allocator));
    builder.pushBack("requestUri",
                     kemd::Datum::copyString(context.requestUri, allocator));
    // Time stamp and latency are both written as intervals, which reach scripts as dates that far
    // from the epoch. A latency of 15 ms is thus a date 15 ms after it.
    builder.pushBack("requestTimestamp",
                     intervalDatum(context.requestTimestamp, allocator));
    builder.pushBack("responseLatency",
                     intervalDatum(context.responseLatency, allocator));
    return builder.commit();
}

// Builds a map with the description as its single member and returns 0 in each case. The text is
// copied, and the caller owns the datum.
int HttpConversionUtil::writeError(kemd::Datum             *result,
                                   kyrma::Allocator        *allocator,
                                   const klanet::ErrorInfo &error)
{
    kemd::DatumMapBuilder builder(1, allocator);
    builder.pushBack("description",
                     kemd::Datum::copyString(error.description, allocator));
    *result = builder.commit();
    return 0;
}

}  // namespace gaxa
