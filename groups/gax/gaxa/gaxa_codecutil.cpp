/*
 * Lets scripts encode values to blobs and decode them again through schema-described aggregates.
 * On encoding, a script value fills an aggregate made for a named record, and the codec writes
 * that aggregate into a new blob. Decoding runs the other way and can hand out Blob and DateTz
 * objects for some elements. Parsed schemas and aggregates can also be wrapped in handles that a
 * script passes to later calls, so the calls that take one check first that it was not disposed.
 * Most failures are stored in the call context next to a null or -1 result, while faults in the
 * codec options travel as exceptions.
 */
#include <gaxa_codecutil.h>

#include <gaxa_blob.h>
#include <gaxa_datetz.h>

#include <meft_aggregatedatumutil.h>
#include <meft_datumconversionutil.h>
#include <mefma_taggedallocatorutil.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zuki_objectwrapper.h>
#include <zukm_scriptaggregateutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kyqapi_codecoptions.h>
#include <kyqapi_codecutilraw.h>
#include <kyqapi_encodingtype.h>

#include <kofxml_minireader.h>
#include <kofxml_readererror.h>
#include <kofxml_schemaparser.h>

#include <kezm_aggregate.h>
#include <konm_elemtype.h>
#include <konm_schema.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemma_sequentialallocator.h>
#include <kemsb_fixedmeminstreambuf.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory_resource>
#include <string>
#include <type_traits>
#include <vector>

namespace gaxa {
namespace {

// The code used for failures that are described by their message alone, such as codec, schema
// parsing and blob conversion errors. Disposed handles and option conversion faults go through
// `setDisposedError` and `setConversionError` instead.
const int k_UNSPECIFIED = zukt::ErrorCode::e_UNSPECIFIED_ERROR;

// A parsed schema and the arena that holds all its memory, released in one
// step with the schema.  The arena is the first base, so it is built
// before the schema and goes after it.
struct SchemaArena {
    explicit SchemaArena(kyrma::Allocator *allocator) : d_arena(allocator) {}
    kemma::SequentialAllocator d_arena;
};
struct ParsedSchema : SchemaArena, konm_Schema {
    explicit ParsedSchema(kyrma::Allocator *allocator)
    : SchemaArena(allocator), konm_Schema(&d_arena) {}
};

// ---- codec option keys

bool absent(const zuku::Reader &value)
{
    // Undefined and null both count as not given, so the option keeps the value it already has.
    // Other falsy values, such as false or 0, are not absent and do reach the setter.
    const int type = value.type();
    return type == zuku::Reader::e_UNDEFINED || type == zuku::Reader::e_NULL;
}

// An INTEGER, or an integral DOUBLE within 32 bits; `false` when absent.
bool readInt(int *result, const zuku::Reader &object, const char *key)
{
    const zuku::Reader value = object.property(key);
    if (absent(value)) {
        return false;
    }
    if (value.type() == zuku::Reader::e_INT) {
        *result = value.asInt();
        return true;
    }
    if (value.type() == zuku::Reader::e_DOUBLE) {
        // The range test comes before the cast, so the cast cannot overflow an int. For example
        // 3.0 gives 3, while 3.5 fails the `trunc` test, 2147483648.0 fails the range test, and
        // NaN fails because it does not equal itself.
        const double number = value.asDouble();
        if (std::trunc(number) == number && number >= -2147483648.0
            && number <= 2147483647.0) {
            *result = int(number);
            return true;
        }
    }
    // Reached by other types and by doubles that failed the test above. No return follows, so the
    // function relies on this call to throw.
    value.throwExpected("int");
}

// "COMPACT" 0 or "PRETTY" 1, exactly; `false` when absent.
bool readStyle(int *result, const zuku::Reader &object, const char *key)
{
    const zuku::Reader value = object.property(key);
    if (absent(value)) {
        return false;
    }
    // The comparison is exact and case-sensitive: "pretty" ends in the error below. The view is
    // read only while `value` is still in scope.
    const std::string_view text = value.asString();
    if (text == "COMPACT" || text == "PRETTY") {
        *result = text == "PRETTY" ? 1 : 0;
        return true;
    }
    value.throwExpected("either 'COMPACT' or 'PRETTY'");
}

// One key of an option record: its name and the setter its value goes to.
// The setter's parameter says how the value is read: a bool by truth, a
// text as a string, an encoding style by name, an int (or an optional int)
// as an integral number within 32 bits.
template <class OPTIONS, class VALUE>
struct OptionKey {
    // Only the pointer is kept, so the name must outlive the key. The string literals used for the
    // keys in this code do.
    const char *d_name;
    void (OPTIONS::*d_set)(VALUE);
};

// Deduces both the options class and the value type from the setter's address. This works only for
// a setter that returns void and is not overloaded, since the address of an overloaded one would
// leave the types ambiguous.
template <class OPTIONS, class VALUE>
constexpr OptionKey<OPTIONS, VALUE> key(const char                *name,
                                        void (OPTIONS::*set)(VALUE))
{
    return {name, set};
}

// The keys that several codecs' records share, by one name and setter.
template <class O>
constexpr auto k_MAX_DEPTH_KEY = key("maxDepth", &O::setMaxDepth);
template <class O>
constexpr auto k_SKIP_UNKNOWN_ELEMENTS_KEY =
    key("skipUnknownElements", &O::setSkipUnknownElements);
template <class O>
constexpr auto k_INITIAL_INDENT_LEVEL_KEY =
    key("initialIndentLevel", &O::setInitialIndentLevel);
template <class O>
constexpr auto k_SPACES_PER_LEVEL_KEY =
    key("spacesPerLevel", &O::setSpacesPerLevel);
template <class O>
constexpr auto k_TRACE_LEVEL_KEY = key("traceLevel", &O::setTraceLevel);
template <class O>
constexpr auto k_ENCODING_STYLE_KEY =
    key("encodingStyle", &O::setEncodingStyle);
template <class O>
constexpr auto k_ENCODE_EMPTY_ARRAYS_KEY =
    key("encodeEmptyArrays", &O::setEncodeEmptyArrays);

// A key whose int is read with the data layer's int conversion (INTEGER64
// in range included), its type error raised with code -1.
template <class OPTIONS>
struct DatumIntKey {
    // Kept as a type apart from `OptionKey`, so that overload resolution picks the matching
    // `readKey` and the two kinds of key can be mixed in one `readKeys` call.
    const char *d_name;
    void (OPTIONS::*d_set)(int);
};

template <class OPTIONS>
DatumIntKey<OPTIONS> datumIntKey(const char *name, void (OPTIONS::*set)(int))
{
    return {name, set};
}

// Chooses the way to read the value at compile time from the setter's parameter type. An absent
// value returns without a call to the setter, so the option keeps its former value.
template <class OPTIONS, class VALUE>
void readKey(const zuku::Reader              &object,
             OPTIONS                         *options,
             const OptionKey<OPTIONS, VALUE> &key)
{
    // Strips const and reference, so that a setter taking `const std::string&` is matched as a
    // plain string below.
    typedef std::decay_t<VALUE> Value;
    // Each setter with an enum parameter lands here and is read as COMPACT or PRETTY. An option
    // with another enum needs a branch of its own, or it would accept these two names only.
    if constexpr (std::is_enum_v<Value>) {
        // The 0 or 1 from `readStyle` is cast straight to the enum, so the enum must number its
        // compact style 0 and its pretty style 1.
        int style = 0;
        if (readStyle(&style, object, key.d_name)) {
            (options->*key.d_set)(Value(style));
        }
    }
    else if constexpr (std::is_same_v<Value, bool>
                       || std::is_same_v<Value, std::string>) {
        const zuku::Reader value = object.property(key.d_name);
        if (absent(value)) {
            return;
        }
        // An explicit false does call the setter and can turn off an option that is on by default;
        // only an absent value leaves the default alone.
        if constexpr (std::is_same_v<Value, bool>) {
            (options->*key.d_set)(!value.isFalsy());
        }
        else {
            (options->*key.d_set)(std::string(value.asString()));
        }
    }
    else {
        // The int goes to the setter as it is; where the setter takes an optional int, the usual
        // implicit conversion wraps it.
        int value = 0;
        if (readInt(&value, object, key.d_name)) {
            (options->*key.d_set)(value);
        }
    }
}

// The overload for keys that `datumIntKey` made. It hands the raw datum to the data layer instead
// of testing the type here as `readInt` does, so the two can differ in which values they accept
// and in the error they report.
template <class OPTIONS>
void readKey(const zuku::Reader         &object,
             OPTIONS                    *options,
             const DatumIntKey<OPTIONS> &key)
{
    const zuku::Reader value = object.property(key.d_name);
    if (absent(value)) {
        return;
    }
    kemd::DatumError error;
    int              result = 0;
    // A nonzero result means that the conversion failed and `error` holds the reason. The raised
    // exception carries the path of the value, so the script can see which key was wrong.
    if (meft::DatumConversionUtil::toInt(&error, value.allocator(), &result,
                                         value.value())) {
        zukt::ConversionException::raise(value.path(), error.code(),
                                         error.message(), value.allocator());
    }
    (options->*key.d_set)(result);
}

// Runs `body`, storing a conversion fault in `context`: 0 or -1.
template <class BODY>
int guarded(zukt::CallContext *context, BODY body)
{
    // Only a `ConversionException` is turned into a stored error; other exceptions pass through to
    // the caller.
    try {
        body();
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionError(context, exception);
        return -1;
    }
    return 0;
}

// Reads `keys` of `r` into `*options` in their order (the first fault
// wins), storing a conversion fault in `context`: 0 or -1.
template <class OPTIONS, class... KEYS>
int readKeys(zukt::CallContext  *context,
             const zuku::Reader &r,
             OPTIONS            *options,
             const KEYS &...keys)
{
    // The fold over the comma operator runs from left to right, and an exception skips the
    // remaining keys. Options set before the fault stay set, so after -1 the record may be partly
    // filled.
    return guarded(context, [&] { (readKey(r, options, keys), ...); });
}

// Reads the sub-object `key` of `codecOptions` with `reader` in a call
// context of its own, re-raising its fault with the sub-object's path.
template <class OPTIONS>
void readMember(const zuku::Reader &codecOptions,
                const char         *key,
                OPTIONS            *member,
                int (*reader)(zukt::CallContext *,
                              const zuku::Reader &,
                              OPTIONS *))
{
    // A falsy sub-object counts as not given, which leaves the member's defaults in place without
    // an error.
    const zuku::Reader value = codecOptions.property(key);
    if (value.isFalsy()) {
        return;
    }
    // Declared before the context that uses it, so it is destroyed after it.
    kemma::LocalSequentialAllocator<128> arena;
    zukt::CallContext                    context(&arena);
    // The reader stores its fault in the local context with a path that starts at the sub-object.
    // Passing it on through `value` is what lets the final message name the place inside the
    // sub-object.
    if (reader(&context, value, member) != 0) {
        value.throwIfError(&context);
    }
}

// ---- script objects into aggregate elements

// Copies the blob's bytes into a CHAR_ARRAY element (non-null, resized).
void fillCharArray(kemd::ManagedDatum   *callResult,
                   const kezm_Aggregate &element,
                   const kuwb::Blob     &data)
{
    // The element must hold a value before it can be resized and its storage reached. An empty
    // blob therefore gives a non-null array of length 0, not a null element.
    element.makeValue();
    const kezm_Aggregate resized = element.resize(data.length());
    if (resized.hasError()) {
        // The message is created with the result's own allocator because the error datum lives on
        // after this function.
        callResult->adopt(kemd::Datum::createError(
            k_UNSPECIFIED, resized.errorDescription(),
            callResult->allocator()));
        return;
    }
    std::pmr::vector<char> *bytes =
        static_cast<std::pmr::vector<char> *>(element.rawData().data());
    // Bytes are gathered across the buffers until the blob's length is reached; buffers past that
    // length are not read.
    int copied = 0;
    for (int i = 0; i < data.numBuffers() && copied < data.length(); ++i) {
        const kuwb::BlobBuffer &buffer = data.buffer(i);
        // The last buffer in use may be larger than the data it holds. With a length of 10 and two
        // buffers of 8 bytes, the first pass copies 8 and the second min(8, 10 - 8) = 2.
        const int               n = std::min(buffer.size(),
                                             data.length() - copied);
        std::memcpy(bytes->data() + copied, buffer.data(), std::size_t(n));
        copied += n;
    }
}

// The element type's name in conversion errors.
const char *typeName(int type)
{
    // The library is asked for a name only when the type is within -3 to 33; other values get the
    // fixed text, so an error message can be built for whatever type comes in.
    return type >= -3 && type <= 33 ? konm_ElemType::toAscii(type)
                                    : "(* UNKNOWN *)";
}

bool convertNativeValue(kemd::ManagedDatum       *callResult,
                        const kezm_Aggregate     &element,
                        zukp::GarbageCollectable *native);

// Called back by `setValue` for native script objects. True means that the object was dealt with
// here, even when the outcome is an error in `callResult`; false means that it is neither a Blob
// nor a DateTz and nothing was changed.
bool convertNativeValue(kemd::ManagedDatum       *callResult,
                        const kezm_Aggregate     &element,
                        zukp::GarbageCollectable *native)
{
    if (Blob *blob = dynamic_cast<Blob *>(native)) {
        // Blob bytes can go into a CHAR_ARRAY element only; the other element types get an error
        // that names the type.
        if (element.dataType() == konm_ElemType::CHAR_ARRAY) {
            fillCharArray(callResult, element, *blob->data());
        }
        else {
            std::string message("Invalid conversion when setting ");
            message += typeName(element.dataType());
            message += " value from BLOB value";
            callResult->adopt(kemd::Datum::createError(
                k_UNSPECIFIED, message, callResult->allocator()));
        }
        return true;
    }
    if (DateTz *date = dynamic_cast<DateTz *>(native)) {
        // Tested first because the code below takes a UTC datetime from the object, which needs a
        // valid date.
        if (!date->isValid()) {
            std::string message("Invalid conversion when setting ");
            message += typeName(element.dataType());
            message += " value from an invalid DateTz value";
            callResult->adopt(kemd::Datum::createError(
                k_UNSPECIFIED, message, callResult->allocator()));
            return true;
        }
        // Holds the temporary datum only until `setValue` returns, which is before this block
        // ends.
        kemma::LocalSequentialAllocator<256> arena;
        const kemd::Datum utc =
            kemd::Datum::createDatetime(date->utcDatetime(), &arena);
        // The date is passed on as an ordinary UTC datetime datum, so `setValue` applies its
        // normal rules for the element's type. The object's own offset is not passed along: 12:00
        // at +60 minutes arrives as 11:00.
        zukm::ScriptAggregateUtil::setValue(callResult, element,
                                            zuku::Reader(&arena, utc),
                                            &convertNativeValue);
        return true;
    }
    return false;
}

// ---- aggregate elements into script objects

struct ElementConverter {
    // Turns chosen elements into script objects as `AggregateDatumUtil` visits them.
    // `toScriptValue` fills these fields by position, so their order matters: the two flags are
    // both bools, and swapping them would still compile.
    bool                       d_useBlobs;
    bool                       d_useDateTz;
    const zuki::ObjectFactory *d_factory_p;
    zukt::CallContext         *d_context_p;

    // A new object of class T from the factory, or null.
    template <class T>
    T *make(kyrma::ManagedPtr<zukp::ScriptObject> *object) const
    {
        // The factory is looked up by the type's registered name. A missing factory is no error
        // here: the null makes the callers return false with `result` unchanged.
        const std::string_view name = zuku::TypeNameUtil::name<T>();
        if (!d_factory_p->hasFactory(name)) {
            return nullptr;
        }
        d_factory_p->create(object, d_context_p, name);
        // The returned pointer is borrowed from `*object`, which the caller must keep while using
        // it. The dynamic cast gives null when the factory built an object that hosts another
        // type.
        return *object ? dynamic_cast<T *>((*object)->hostedObject())
                       : nullptr;
    }

    // Stores a new DateTz in `result`. `local` is the wall-clock time at `offset` minutes from
    // UTC, not the UTC time, so callers that hold a UTC time must shift it first.
    bool makeDate(kemd::ManagedDatum    *result,
                  const kemt::Datetime  &local,
                  int                    offset) const
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object;
        DateTz *date = make<DateTz>(&object);
        if (!date) {
            return false;
        }
        date->setDatetimeTz(local, offset);
        // The engine keeps the object alive while the call returns it.
        result->adopt(zuku::DatumUtil::createScriptObject(object.get()));
        return true;
    }

    // Stores a new Blob in `result` that shares the element's bytes. A null or empty element gives
    // an empty blob, since appending is skipped but the object is still returned.
    bool makeBlob(kemd::ManagedDatum *result, const kezm_Aggregate &e) const
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object;
        Blob *blob = make<Blob>(&object);
        if (!blob) {
            return false;
        }
        const std::pmr::vector<char> *bytes =
            static_cast<const std::pmr::vector<char> *>(e.rawData().data());
        // The null test comes first, so the byte vector is looked into only when the element holds
        // a value.
        if (!e.isNull() && bytes && !bytes->empty()) {
            // Aliases the aggregate's storage: no byte is copied and the
            // storage lives as long as the blob.
            std::shared_ptr<char> shared(e.dataPtr(),
                                         const_cast<char *>(bytes->data()));
            blob->data()->appendDataBuffer(
                kuwb::BlobBuffer(std::move(shared), int(bytes->size())));
        }
        result->adopt(zuku::DatumUtil::createScriptObject(object.get()));
        return true;
    }

    // Returns true when the element became a script object in `result`, and false when it was left
    // alone: the matching flag is off, the type is not covered, or the object could not be made.
    bool operator()(kemd::ManagedDatum *result, const kezm_Aggregate &e) const
    {
        typedef konm_ElemType T;
        const int type = e.dataType();
        // Null dates and times skip this block, so no DateTz is made up for a missing value.
        if (d_useDateTz && !e.isNull()) {
            // Elements with a time but no date are placed on this day, because a DateTz needs a
            // full datetime. A TIME of 09:15 becomes 1970-01-01 09:15 at offset 0.
            const kemt::Date epoch(1970, 1, 1);
            switch (type) {
              case T::DATETIME:
                // A DATETIME carries no offset, so it is taken to be UTC.
                return makeDate(result, e.asDatetime(), 0);
              case T::TIME:
                return makeDate(result, kemt::Datetime(epoch, e.asTime()), 0);
              case T::DATETIMETZ: {
                // Local time and offset are taken from the same value, which keeps the offset that
                // was sent instead of turning it into UTC.
                const kemt::DatetimeTz value = e.asDatetimeTz();
                return makeDate(result, value.localDatetime(), value.offset());
              }
              case T::TIMETZ: {
                // `makeDate` wants local time, so the offset is added to the UTC time. The sum is
                // made on a full datetime so that it can cross midnight: 23:30 UTC at +60 minutes
                // becomes 1970-01-02 00:30, where a bare time would lose the day.
                const kemt::TimeTz value = e.asTimeTz();
                kemt::Datetime     local(epoch, value.utcTime());
                local.addMinutes(value.offset());
                return makeDate(result, local, value.offset());
              }
              default:
                break;
            }
        }
        // Unlike the dates above, a null CHAR_ARRAY is not filtered out here; `makeBlob` turns it
        // into an empty blob.
        if (d_useBlobs && type == T::CHAR_ARRAY) {
            return makeBlob(result, e);
        }
        return false;
    }
};

// The encoding of `name`, or -1 with "Unknown encoding type" stored.
int resolveEncoding(zukt::CallContext *context, std::string_view name)
{
    kyqapi::EncodingType::Value type;
    // The name is passed with its length, so the view needs no NUL terminator. A nonzero result
    // means that no encoding has this name, and `type` is not read in that case.
    if (kyqapi::EncodingType::fromAscii(&type, name.data(), int(name.size()))) {
        context->setError(k_UNSPECIFIED, "Unknown encoding type");
        return -1;
    }
    // Callers treat negative results as failure, so the encoding values themselves must not be
    // negative.
    return type;
}

// The flags of `decode`'s options: a boolean is "useBlobs"; an object
// gives the truthiness of its "useBlobs" and "useDateTz".
void readFlags(bool *useBlobs, bool *useDateTz, const zuku::Reader &options)
{
    *useBlobs  = false;
    *useDateTz = false;
    // The boolean form turns on blobs alone. Options of a type other than boolean or object leave
    // both flags false.
    if (options.type() == zuku::Reader::e_BOOL) {
        *useBlobs = options.asBool();
    }
    else if (options.type() == zuku::Reader::e_MAP) {
        *useBlobs  = !options.property("useBlobs").isFalsy();
        *useDateTz = !options.property("useDateTz").isFalsy();
    }
}

// The option record of `encode` (`forEncode`) or `decode`.
void readOptions(kyqapi::CodecOptions *record,
                 const zuku::Reader   &options,
                 bool                  forEncode)
{
    // The boolean form of the options carries no codec settings, so the record keeps its defaults.
    if (options.type() != zuku::Reader::e_MAP) {
        return;
    }
    const zuku::Reader codecOptions = options.property("codecOptions");
    // Faults in the codec options are not stored in a context here; they leave as exceptions
    // through `encode` or `decode`.
    if (!codecOptions.isFalsy()) {
        CodecUtil::readCodecOptions(codecOptions, record);
    }
    // Asks for six digits of fractional seconds. All three encoders are set because the chosen
    // encoding is not known here. Decoding has no such setting, hence the `forEncode` test.
    if (forEncode && !options.property("useDateTz").isFalsy()) {
        record->berEncoderOptions().setDatetimeFractionalSecondPrecision(6);
        record->xmlEncoderOptions().setDatetimeFractionalSecondPrecision(6);
        record->jsonEncoderOptions().setDatetimeFractionalSecondPrecision(6);
    }
}

// The object of a handle, or null with DISPOSED_OBJECT stored when the
// handle was disposed.
template <class TYPE>
TYPE *handleObject(zukt::CallContext *context, zuki::ObjectWrapper<TYPE> *h)
{
    // A disposed handle still exists but its object pointer is empty, so this test must come
    // before each use of `object()`. The returned pointer is borrowed from the handle.
    if (!h->object()) {
        context->setDisposedError();
        return nullptr;
    }
    return h->object().get();
}

// The encoding `name` of a call on `handle`, or -1 with the first fault
// stored: "Unknown encoding type", else DISPOSED_OBJECT when the handle
// was disposed.
template <class TYPE>
int encodingFor(zukt::CallContext         *context,
                std::string_view           name,
                zuki::ObjectWrapper<TYPE> *handle)
{
    // The order matters for the reported fault: with both a bad name and a disposed handle, the
    // `||` stops at the name and the handle is not looked at, so the first error is not
    // overwritten.
    const int type = resolveEncoding(context, name);
    return type < 0 || !handleObject(context, handle) ? -1 : type;
}

// `text` as a NUL-terminated copy in `allocator`.
std::pmr::string terminated(std::string_view text, kyrma::Allocator *allocator)
{
    // A string view need not end in NUL, but the record name is passed on as a C string. Callers
    // use `c_str()` on the temporary within one full expression, which keeps the copy alive until
    // that call returns.
    return std::pmr::string(text, allocator);
}

// `aggregate` encoded as `type` into the new blob `object`: `object`, or
// null with the codec's error stored.
kyrma::ManagedPtr<zukp::ScriptObject> encodeIntoBlob(
                                zukt::CallContext                    *context,
                                kyrma::ManagedPtr<zukp::ScriptObject> object,
                                const kezm_Aggregate                 &aggregate,
                                int                                   type,
                                const kyqapi::CodecOptions           &record)
{
    // Takes over the blob object: on failure it is dropped with the parameter, so a partly written
    // blob does not reach the script.
    kemma::LocalSequentialAllocator<1024> arena;
    std::pmr::string                      error(&arena);
    int                                   rc = 0;
    {
        // The inner block ends the stream buffer's life before the blob is returned, so whatever
        // its destructor still does to the blob is done by then.
        kuwb::OutBlobStreamBuf buffer(Blob::fromObject(object.get())->data());
        rc = kyqapi::CodecUtilRaw::encode(&error, &buffer, aggregate, type,
                                          record);
    }
    if (rc != 0) {
        context->setError(k_UNSPECIFIED, error);
        return nullptr;
    }
    return object;
}

// The bytes of `blob` decoded as `type` into `aggregate`: false with the
// codec's error stored.
bool decodeFromBlob(zukt::CallContext          *context,
                    Blob                       *blob,
                    const kezm_Aggregate       &aggregate,
                    int                         type,
                    const kyqapi::CodecOptions &record)
{
    // The callers discard the aggregate when this returns false, because a failed decode may have
    // filled some of its fields already.
    kuwb::InBlobStreamBuf                 buffer(blob->data());
    kemma::LocalSequentialAllocator<1024> arena;
    std::pmr::string                      error(&arena);
    if (kyqapi::CodecUtilRaw::decode(&error, &buffer, aggregate, type,
                                     record)) {
        context->setError(k_UNSPECIFIED, error);
        return false;
    }
    return true;
}

}  // close unnamed namespace

// The factory is kept as a plain pointer and used again by later calls, so it must stay valid for
// as long as this object is in use.
CodecUtil::CodecUtil(zukp::Engine              *engine,
                     const zuki::ObjectFactory *objectFactory,
                     kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_objectFactory_p(objectFactory)
{
}

// The allocator is passed twice on purpose: first to provide memory for the object, then as the
// constructor argument that the object uses for its own allocations.
kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::create(
                                     zukp::Engine              *engine,
                                     kyrma::Allocator          *allocator,
                                     const zuki::ObjectFactory *objectFactory)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<CodecUtil>(
                    allocator, engine, objectFactory, allocator));
}

// The strings are the names that scripts call, so changing one breaks those scripts even though
// the code still compiles. Methods not listed here, such as `readCodecOptions`, can be reached
// from C++ only.
void CodecUtil::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("CodecUtil");
    blueprint->addMethod("encode", bindMethod(&CodecUtil::encode));
    blueprint->addMethod("decode", bindMethod(&CodecUtil::decode));
    blueprint->addMethod("parseSchema", bindMethod(&CodecUtil::parseSchema));
    blueprint->addMethod("parseSchemaText",
                         bindMethod(&CodecUtil::parseSchemaText));
    blueprint->addMethod("convertToAggregate",
                         bindMethod(&CodecUtil::convertToAggregate));
    blueprint->addMethod("convertFromAggregate",
                         bindMethod(&CodecUtil::convertFromAggregate));
    blueprint->addMethod("createAggregate",
                         bindMethod(&CodecUtil::createAggregate));
    blueprint->addMethod("encodeAggregate",
                         bindMethod(&CodecUtil::encodeAggregate));
    blueprint->addMethod("decodeAggregate",
                         bindMethod(&CodecUtil::decodeAggregate));
}

// ---- codec options

void CodecUtil::readCodecOptions(const zuku::Reader   &reader,
                                 kyqapi::CodecOptions *options)
{
    // All six sub-objects are read whatever encoding the call uses, so a bad XML option also fails
    // a JSON call. The first fault ends the reading, which makes this order decide what is
    // reported when several are wrong.
    readMember(reader, "jsonEncoderOptions", &options->jsonEncoderOptions(),
               &readJsonEncoderOptions);
    readMember(reader, "jsonDecoderOptions", &options->jsonDecoderOptions(),
               &readJsonDecoderOptions);
    readMember(reader, "xmlEncoderOptions", &options->xmlEncoderOptions(),
               &readXmlEncoderOptions);
    readMember(reader, "xmlDecoderOptions", &options->xmlDecoderOptions(),
               &readXmlDecoderOptions);
    readMember(reader, "berEncoderOptions", &options->berEncoderOptions(),
               &readBerEncoderOptions);
    readMember(reader, "berDecoderOptions", &options->berDecoderOptions(),
               &readBerDecoderOptions);
}

int CodecUtil::readJsonEncoderOptions(zukt::CallContext      *context,
                                      const zuku::Reader     &r,
                                      kofjsn::EncoderOptions *o)
{
    typedef kofjsn::EncoderOptions O;
    // The order of the keys, here and in the readers below, decides which fault is reported when
    // several values are wrong.
    return readKeys(context, r, o, k_INITIAL_INDENT_LEVEL_KEY<O>,
                    k_SPACES_PER_LEVEL_KEY<O>, k_ENCODING_STYLE_KEY<O>,
                    k_ENCODE_EMPTY_ARRAYS_KEY<O>,
                    key("encodeNullElements", &O::setEncodeNullElements));
}

int CodecUtil::readJsonDecoderOptions(zukt::CallContext      *context,
                                      const zuku::Reader     &r,
                                      kofjsn::DecoderOptions *o)
{
    typedef kofjsn::DecoderOptions O;
    return readKeys(context, r, o, k_MAX_DEPTH_KEY<O>,
                    k_SKIP_UNKNOWN_ELEMENTS_KEY<O>);
}

int CodecUtil::readXmlEncoderOptions(zukt::CallContext      *context,
                                     const zuku::Reader     &r,
                                     kofxml::EncoderOptions *o)
{
    typedef kofxml::EncoderOptions O;
    // The key types are mixed in one list: texts, numbers, truth values and the style are told
    // apart by each setter's parameter, so a new option needs only its line here, as long as
    // `readKey` covers its type.
    return readKeys(
        context, r, o,
        key("objectNamespace", &O::setObjectNamespace),
        key("schemaLocation", &O::setSchemaLocation),
        key("tag", &O::setTag),
        key("formattingMode", &O::setFormattingMode),
        k_INITIAL_INDENT_LEVEL_KEY<O>,
        k_SPACES_PER_LEVEL_KEY<O>,
        key("wrapColumn", &O::setWrapColumn),
        key("maxDecimalTotalDigits", &O::setMaxDecimalTotalDigits),
        key("maxDecimalFractionDigits", &O::setMaxDecimalFractionDigits),
        key("significantDoubleDigits", &O::setSignificantDoubleDigits),
        k_ENCODING_STYLE_KEY<O>,
        key("allowControlCharacters", &O::setAllowControlCharacters),
        key("outputXMLHeader", &O::setOutputXMLHeader),
        key("outputXSIAlias", &O::setOutputXSIAlias));
}

int CodecUtil::readXmlDecoderOptions(zukt::CallContext      *context,
                                     const zuku::Reader     &r,
                                     kofxml::DecoderOptions *o)
{
    typedef kofxml::DecoderOptions O;
    // The formatting mode stands between the two shared keys.
    return readKeys(context, r, o, k_MAX_DEPTH_KEY<O>,
                    key("formattingMode", &O::setFormattingMode),
                    k_SKIP_UNKNOWN_ELEMENTS_KEY<O>);
}

int CodecUtil::readBerEncoderOptions(zukt::CallContext         *context,
                                     const zuku::Reader        &r,
                                     kofber::BerEncoderOptions *o)
{
    typedef kofber::BerEncoderOptions O;
    // `konVersionConformance` is the one key read through `datumIntKey`, so a wrong type there is
    // reported with the data layer's own message.
    return readKeys(
        context, r, o,
        k_TRACE_LEVEL_KEY<O>,
        datumIntKey("konVersionConformance", &O::setKonVersionConformance),
        k_ENCODE_EMPTY_ARRAYS_KEY<O>,
        key("encodeDateAndTimeTypesAsBinary",
            &O::setEncodeDateAndTimeTypesAsBinary));
}

int CodecUtil::readBerDecoderOptions(zukt::CallContext         *context,
                                     const zuku::Reader        &r,
                                     kofber::BerDecoderOptions *o)
{
    typedef kofber::BerDecoderOptions O;
    // A limit or flag that the script leaves out stays at the default of the decoder's options
    // class.
    return readKeys(context, r, o, k_MAX_DEPTH_KEY<O>,
                    k_SKIP_UNKNOWN_ELEMENTS_KEY<O>, k_TRACE_LEVEL_KEY<O>,
                    key("maxSequenceSize", &O::setMaxSequenceSize));
}

// ---- helpers

kyrma::Allocator *CodecUtil::tagged(const char *tag) const
{
    // Schemas, aggregates and the two kinds of wrapper each pass their own tag, so their memory is
    // requested separately instead of from the object's allocator directly.
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator(), tag);
}

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::newBlob(
                                             zukt::CallContext *context) const
{
    // May return null; the callers then return that null to the script without encoding.
    return Blob::createThrough(d_objectFactory_p, context);
}

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::wrapSchema(
                                         kyrma::ManagedPtr<konm_Schema> schema)
{
    // Ownership of the schema moves into the handle, which later calls receive as their schema
    // argument and check with `handleObject`.
    kyrma::Allocator *allocator = tagged("wrappedSchema");
    return zuki::FactoryUtil::create(
        engine(), kyrma::ManagedPtrUtil::make<SchemaHandle>(
                      allocator, std::move(schema), allocator));
}

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::wrapAggregate(
                                  kyrma::ManagedPtr<kezm_Aggregate> aggregate)
{
    // The same allocator provides the wrapper's memory and is passed to its constructor; the
    // aggregate keeps the allocator it was created with.
    kyrma::Allocator *allocator = tagged("wrappedAggregate");
    return zuki::FactoryUtil::create(
        engine(), kyrma::ManagedPtrUtil::make<AggregateHandle>(
                      allocator, std::move(aggregate), allocator));
}

kyrma::ManagedPtr<kezm_Aggregate> CodecUtil::newAggregate(
                                         zukt::CallContext *context,
                                         SchemaHandle      *schema,
                                         std::string_view   recordName) const
{
    // Null is returned only here, with the disposed error stored. An unusable record name does not
    // give null: the aggregate is returned in its error state and the caller has to deal with it.
    if (!handleObject(context, schema)) {
        return kyrma::ManagedPtr<kezm_Aggregate>();
    }
    // The aggregate is going into a handle that outlives the call, so it must not use the call's
    // allocator. Only the temporary copy of the name does.
    kyrma::Allocator                 *allocator = tagged("aggregate");
    kyrma::ManagedPtr<kezm_Aggregate> aggregate =
        kyrma::ManagedPtrUtil::make<kezm_Aggregate>(allocator);
    aggregate->initByName(schema->object(),
                          terminated(recordName, context->allocator()).c_str(),
                          -1, allocator);
    return aggregate;
}

int CodecUtil::fillAggregate(zukt::CallContext    *context,
                             const kezm_Aggregate &aggregate,
                             const zuku::Reader   &value) const
{
    // `setValue` reports failure through an error datum, so the datum's type is what decides the
    // result. Passing `convertNativeValue` is what makes Blob and DateTz objects acceptable inside
    // `value`.
    kemd::ManagedDatum result(context->allocator());
    zukm::ScriptAggregateUtil::setValue(&result, aggregate, value,
                                        &convertNativeValue);
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        context->copyError(result.datum().theError());
        return -1;
    }
    return 0;
}

kemd::Datum CodecUtil::toScriptValue(zukt::CallContext    *context,
                                     const kezm_Aggregate &aggregate,
                                     bool                  useBlobs,
                                     bool                  useDateTz) const
{
    // The result uses the call's allocator, since the datum is handed out by `release` without a
    // copy and has to outlive this function.
    kemd::ManagedDatum result(context->allocator());
    // The element converter is passed only when a flag is on; without it no element becomes a
    // script object.
    const int          rc =
        useBlobs || useDateTz
                     ? meft::AggregateDatumUtil::toDatum(
                           &result, aggregate,
                           ElementConverter{useBlobs, useDateTz,
                                            d_objectFactory_p, context})
                     : meft::AggregateDatumUtil::toDatum(&result, aggregate);
    // An error datum is tested before `rc`, so that a specific message wins over the general one
    // below.
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        context->copyError(result.datum().theError());
    }
    else if (rc != 0 && result.datum().type() == kemd::Datum::e_NIL) {
        // A record whose field failed leaves nil: a failure, not a value.
        context->setError(k_UNSPECIFIED,
                          "Failed to convert the aggregate to a script value");
    }
    // After an error the returned datum is not a usable value; the fault in `context` is what
    // tells the caller.
    return result.release();
}

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::parse(
                                              zukt::CallContext *context,
                                              std::streambuf    *streamBuffer)
{
    // The schema outlives the call inside its handle, so its arena draws on a tagged allocator. In
    // the next statement the first argument allocates the object and the second feeds its arena.
    kyrma::Allocator              *allocator = tagged("schema");
    kyrma::ManagedPtr<konm_Schema> schema(
        kyrma::ManagedPtrUtil::make<ParsedSchema>(allocator, allocator));
    // The parser holds pointers to the reader and the error, so both are declared before it and
    // destroyed after it.
    kofxml::MiniReader   reader;
    kofxml::ReaderError  error;
    kofxml::SchemaParser parser(&reader, &error);
    // On failure the partly built schema is released on return, arena included. An error without
    // text gets the general message, so the script does not see an empty one.
    if (parser.parse(streamBuffer, schema.get(), "") != 0) {
        context->setError(k_UNSPECIFIED,
                          error.message().empty() ? "Schema parsing failed"
                                                  : error.message());
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    return wrapSchema(std::move(schema));
}

// ---- script methods

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::encode(
                                          zukt::CallContext  *context,
                                          const zuku::Reader &value,
                                          SchemaHandle       *schema,
                                          std::string_view    recordName,
                                          std::string_view    encoding,
                                          const zuku::Reader &options)
{
    // The first check, made before any work on the value. It also ensures that `schema->object()`
    // below is not null.
    const int type = encodingFor(context, encoding, schema);
    if (type < 0) {
        return nullptr;
    }
    // The aggregate is needed only until this call ends, so it lives in a local arena whose first
    // 1024 bytes are on the stack. The arena is declared first and so outlives the aggregate.
    kemma::LocalSequentialAllocator<1024> arena;
    kezm_Aggregate                        aggregate;
    aggregate.initByName(schema->object(),
                         terminated(recordName, &arena).c_str(), -1, &arena);
    // The value is converted before the options are read, so with faults in both the value's fault
    // is the one reported.
    if (fillAggregate(context, aggregate, value)) {
        return nullptr;
    }
    kyrma::ManagedPtr<zukp::ScriptObject> object = newBlob(context);
    if (!object) {
        return object;
    }
    // Starts with the codecs' defaults; `readOptions` changes only what the script gave.
    kyqapi::CodecOptions record;
    readOptions(&record, options, true);
    return encodeIntoBlob(context, std::move(object), aggregate, type, record);
}

kemd::Datum CodecUtil::decode(zukt::CallContext  *context,
                              Blob               *blob,
                              SchemaHandle       *schema,
                              std::string_view    recordName,
                              std::string_view    encoding,
                              const zuku::Reader &options)
{
    bool      useBlobs = false, useDateTz = false;
    // On failure the method returns a null datum with the error in `context`, so a null alone does
    // not tell the script that decoding failed.
    const int type     = encodingFor(context, encoding, schema);
    if (type < 0) {
        return kemd::Datum::createNull();
    }
    // Must come before the aggregate is set up, because `useBlobs` decides which allocator it
    // gets.
    readFlags(&useBlobs, &useDateTz, options);
    kemma::LocalSequentialAllocator<1024> arena;
    // Blobs made with `useBlobs` share the aggregate's storage and outlive
    // the call.
    kezm_Aggregate aggregate;
    // With `useBlobs` the memory comes from the object's allocator, since `makeBlob` shares the
    // bytes instead of copying them. In the local arena those bytes would be gone when this method
    // returns. Without it nothing outlives the call and the cheaper arena will do.
    aggregate.initByName(schema->object(),
                         terminated(recordName, &arena).c_str(), -1,
                         useBlobs ? allocator()
                                  : static_cast<kyrma::Allocator *>(&arena));
    kyqapi::CodecOptions record;
    // Passing false leaves out the fractional second setting, which concerns encoders only.
    readOptions(&record, options, false);
    if (!decodeFromBlob(context, blob, aggregate, type, record)) {
        return kemd::Datum::createNull();
    }
    return toScriptValue(context, aggregate, useBlobs, useDateTz);
}

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::parseSchema(
                                                    zukt::CallContext *context,
                                                    Blob              *blob)
{
    // The stream buffer lives on the stack, which is enough because `parse` finishes reading
    // before it returns.
    kuwb::InBlobStreamBuf buffer(blob->data());
    return parse(context, &buffer);
}

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::parseSchemaText(
                                                 zukt::CallContext *context,
                                                 std::string_view   text)
{
    // Built from pointer and length, so the text needs no terminating NUL. It must stay valid only
    // until `parse` returns.
    kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
    return parse(context, &buffer);
}

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::convertToAggregate(
                                          zukt::CallContext  *context,
                                          const zuku::Reader &value,
                                          SchemaHandle       *schema,
                                          std::string_view    recordName)
{
    kyrma::ManagedPtr<kezm_Aggregate> aggregate =
        newAggregate(context, schema, recordName);
    // The null test guards the dereference after it. Both failures have already stored their
    // error, so none is set here.
    if (!aggregate || fillAggregate(context, *aggregate, value)) {
        return nullptr;
    }
    return wrapAggregate(std::move(aggregate));
}

kemd::Datum CodecUtil::convertFromAggregate(zukt::CallContext  *context,
                                            AggregateHandle    *aggregate,
                                            std::optional<bool> useBlobs)
{
    // Tested before the dereference below, because a disposed handle has no aggregate left.
    if (!handleObject(context, aggregate)) {
        return kemd::Datum::createNull();
    }
    // Leaving out `useBlobs` means false. DateTz objects are not offered by this method, so dates
    // and times keep their plain form.
    return toScriptValue(context, *aggregate->object(),
                         useBlobs.value_or(false), false);
}

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::createAggregate(
                                          zukt::CallContext *context,
                                          SchemaHandle      *schema,
                                          std::string_view   recordName)
{
    kyrma::ManagedPtr<kezm_Aggregate> aggregate =
        newAggregate(context, schema, recordName);
    if (!aggregate) {
        return nullptr;
    }
    // No fill or decode step follows here, so this check is what keeps an aggregate that could not
    // be set up, for example for an unknown record name, from being wrapped and given to the
    // script.
    if (aggregate->hasError()) {
        context->setError(k_UNSPECIFIED, aggregate->errorDescription());
        return nullptr;
    }
    return wrapAggregate(std::move(aggregate));
}

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::encodeAggregate(
                                          zukt::CallContext *context,
                                          AggregateHandle   *aggregate,
                                          std::string_view   encoding)
{
    // Here the disposed check applies to the aggregate's handle; no schema argument is needed,
    // since the aggregate was set up with one.
    const int type = encodingFor(context, encoding, aggregate);
    if (type < 0) {
        return nullptr;
    }
    kyrma::ManagedPtr<zukp::ScriptObject> object = newBlob(context);
    if (!object) {
        return object;
    }
    // This method takes no options from the script, so the codecs run with their defaults. The
    // aggregate stays in its handle and can be encoded again, for instance in another encoding.
    return encodeIntoBlob(context, std::move(object), *aggregate->object(),
                          type, kyqapi::CodecOptions());
}

kyrma::ManagedPtr<zukp::ScriptObject> CodecUtil::decodeAggregate(
                                          zukt::CallContext *context,
                                          Blob              *blob,
                                          SchemaHandle      *schema,
                                          std::string_view   recordName,
                                          std::string_view   encoding)
{
    // The encoding is resolved before `newAggregate` checks the schema handle, which gives the
    // same order of faults as `encodingFor`.
    const int type = resolveEncoding(context, encoding);
    if (type < 0) {
        return nullptr;
    }
    kyrma::ManagedPtr<kezm_Aggregate> aggregate =
        newAggregate(context, schema, recordName);
    if (!aggregate) {
        return nullptr;
    }
    // Decodes with default options. On failure the new aggregate is released here, so the script
    // gets a handle only after the whole decode succeeded.
    if (!decodeFromBlob(context, blob, *aggregate, type,
                        kyqapi::CodecOptions())) {
        return nullptr;
    }
    return wrapAggregate(std::move(aggregate));
}

}  // namespace gaxa
