#ifndef INCLUDED_GAXA_CODECUTIL
#define INCLUDED_GAXA_CODECUTIL

// The script class "CodecUtil" (also published as "TranslationUtil"):
// scripts parse XML Schema text into schemas, turn script values into
// schema-driven aggregates and encode them as BER, XML, JSON or KONX bytes
// into new Blobs, and decode such bytes back into script values.  Schemas
// and aggregates reach scripts as opaque handles ("ObjectWrapper<...>"
// objects without members) that later calls take back; every call that
// returns a handle makes a new one.  An aggregate holds its schema, so an
// aggregate handle outlives the schema handle it came from.
//
// Methods, in blueprint order:
//   encode(value, schema, recordName, encoding[, options])    -> Blob
//   decode(blob, schema, recordName, encoding[, options])     -> value
//   parseSchema(blob)                                         -> schema
//   parseSchemaText(text)                                     -> schema
//   convertToAggregate(value, schema, recordName)             -> aggregate
//   convertFromAggregate(aggregate[, useBlobs])               -> value
//   createAggregate(schema, recordName)                       -> aggregate
//   encodeAggregate(aggregate, encoding)                      -> Blob
//   decodeAggregate(blob, schema, recordName, encoding)       -> aggregate
//
// Encoding names are matched ignoring ASCII case ("BER", "XML", "RAW",
// "KONX", "KONM", "JSON"); any other name fails with "Unknown encoding
// type" before anything else is done; RAW and KONM fail in the codec
// facade ("Unsupported encoding type").  The options of `encode` and
// `decode` are an object with "codecOptions" (read by `readCodecOptions`),
// "useDateTz" and, for `decode`, "useBlobs"; `decode` also takes a boolean
// as "useBlobs".  `encodeAggregate` and `decodeAggregate` use the default
// codec options.
//
// Script objects inside values: a Blob fills a CHAR_ARRAY element (any
// other element type fails "Invalid conversion when setting <TYPE> value
// from BLOB value"); a DateTz gives its UTC date-time.  On the way back,
// "useDateTz" turns DATETIME, TIME, DATETIMETZ and TIMETZ elements into
// DateTz objects and "useBlobs" CHAR_ARRAY elements into Blobs that share
// the aggregate's storage (no copy).
//
// Failures are stored in the call context (code 1 with a message unless
// the conversion gave another code) and the call returns nothing.  A
// decoded aggregate that does not convert to a script value (a zoned
// value with no UTC date-time) fails "Failed to convert the aggregate to
// a script value" rather than answering null.
//
// Thread safety: the script thread only.
//
//   module->addObjectValue("CodecUtil",
//        gaxa::CodecUtil::create(engine, allocator, &objectFactory).get());

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <iosfwd>
#include <optional>
#include <string_view>

class kezm_Aggregate;
class konm_Schema;

namespace kofber {
class BerDecoderOptions;
class BerEncoderOptions;
}
namespace kofjsn {
class DecoderOptions;
class EncoderOptions;
}
namespace kofxml {
class DecoderOptions;
class EncoderOptions;
}
namespace kyqapi {
class CodecOptions;
}
namespace zuki {
class ObjectFactory;
template <class TYPE>
class ObjectWrapper;
}

namespace gaxa {

class Blob;

class CodecUtil : public zuki::AdaptedObject<CodecUtil, CodecUtil> {
  public:
    typedef zuki::ObjectWrapper<konm_Schema>    SchemaHandle;
    typedef zuki::ObjectWrapper<kezm_Aggregate> AggregateHandle;

    // An adapter of `engine` creating Blobs and DateTzs through
    // `objectFactory` (which must outlive it); long-lived memory from
    // `basicAllocator` (null: the default) or its tagged allocators.
    CodecUtil(zukp::Engine              *engine,
              const zuki::ObjectFactory *objectFactory,
              kyrma::Allocator          *basicAllocator = nullptr);

    // A new "CodecUtil" script object.  An engine that cannot wrap it ends
    // the process.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                     zukp::Engine              *engine,
                                     kyrma::Allocator          *allocator,
                                     const zuki::ObjectFactory *objectFactory);

    // The class description: "CodecUtil" and its nine methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- codec options
    // Reads the "codecOptions" value under `reader` into `*options`: the
    // sub-objects "jsonEncoderOptions", "jsonDecoderOptions",
    // "xmlEncoderOptions", "xmlDecoderOptions", "berEncoderOptions" and
    // "berDecoderOptions", in this order, each when truthy.  The first bad
    // value raises `zukt::ConversionException` (its code and message, with
    // " from " and the path added at each level); what was read before it
    // stays in `*options`.
    static void readCodecOptions(const zuku::Reader   &reader,
                                 kyqapi::CodecOptions *options);

    // Each reads its sub-object's keys under `reader` into `*options`;
    // 0, or -1 with the first fault stored in `*context`.
    static int readJsonEncoderOptions(zukt::CallContext      *context,
                                      const zuku::Reader     &reader,
                                      kofjsn::EncoderOptions *options);
    static int readJsonDecoderOptions(zukt::CallContext      *context,
                                      const zuku::Reader     &reader,
                                      kofjsn::DecoderOptions *options);
    static int readXmlEncoderOptions(zukt::CallContext      *context,
                                     const zuku::Reader     &reader,
                                     kofxml::EncoderOptions *options);
    static int readXmlDecoderOptions(zukt::CallContext      *context,
                                     const zuku::Reader     &reader,
                                     kofxml::DecoderOptions *options);
    static int readBerEncoderOptions(zukt::CallContext         *context,
                                     const zuku::Reader        &reader,
                                     kofber::BerEncoderOptions *options);
    static int readBerDecoderOptions(zukt::CallContext         *context,
                                     const zuku::Reader        &reader,
                                     kofber::BerDecoderOptions *options);

    // ---- script methods
    kyrma::ManagedPtr<zukp::ScriptObject> encode(
                                          zukt::CallContext  *context,
                                          const zuku::Reader &value,
                                          SchemaHandle       *schema,
                                          std::string_view    recordName,
                                          std::string_view    encoding,
                                          const zuku::Reader &options);
    kemd::Datum decode(zukt::CallContext  *context,
                       Blob               *blob,
                       SchemaHandle       *schema,
                       std::string_view    recordName,
                       std::string_view    encoding,
                       const zuku::Reader &options);
    kyrma::ManagedPtr<zukp::ScriptObject> parseSchema(
                                                    zukt::CallContext *context,
                                                    Blob              *blob);
    kyrma::ManagedPtr<zukp::ScriptObject> parseSchemaText(
                                                 zukt::CallContext *context,
                                                 std::string_view   text);
    kyrma::ManagedPtr<zukp::ScriptObject> convertToAggregate(
                                          zukt::CallContext  *context,
                                          const zuku::Reader &value,
                                          SchemaHandle       *schema,
                                          std::string_view    recordName);
    kemd::Datum convertFromAggregate(zukt::CallContext  *context,
                                     AggregateHandle    *aggregate,
                                     std::optional<bool> useBlobs);
    kyrma::ManagedPtr<zukp::ScriptObject> createAggregate(
                                          zukt::CallContext *context,
                                          SchemaHandle      *schema,
                                          std::string_view   recordName);
    kyrma::ManagedPtr<zukp::ScriptObject> encodeAggregate(
                                          zukt::CallContext *context,
                                          AggregateHandle   *aggregate,
                                          std::string_view   encoding);
    kyrma::ManagedPtr<zukp::ScriptObject> decodeAggregate(
                                          zukt::CallContext *context,
                                          Blob              *blob,
                                          SchemaHandle      *schema,
                                          std::string_view   recordName,
                                          std::string_view   encoding);

    const zuki::ObjectFactory *objectFactory() const
    {
        return d_objectFactory_p;
    }

  private:
    // The allocator of what is made under `tag`.
    kyrma::Allocator *tagged(const char *tag) const;

    // A new empty Blob from the factory, or empty with the error stored.
    kyrma::ManagedPtr<zukp::ScriptObject> newBlob(
                                            zukt::CallContext *context) const;

    // The schema handle of `schema`, or the aggregate handle of
    // `aggregate`, as new script objects.
    kyrma::ManagedPtr<zukp::ScriptObject> wrapSchema(
                                    kyrma::ManagedPtr<konm_Schema> schema);
    kyrma::ManagedPtr<zukp::ScriptObject> wrapAggregate(
                                 kyrma::ManagedPtr<kezm_Aggregate> aggregate);

    // A new aggregate of the record `recordName` of `schema`, with the
    // memory tagged "aggregate"; empty with DISPOSED_OBJECT stored when the
    // schema was disposed.
    kyrma::ManagedPtr<kezm_Aggregate> newAggregate(
                                      zukt::CallContext *context,
                                      SchemaHandle      *schema,
                                      std::string_view   recordName) const;

    // Fills `aggregate` from `value` (Blob and DateTz objects included):
    // 0, or -1 with the conversion's error stored.
    int fillAggregate(zukt::CallContext    *context,
                      const kezm_Aggregate &aggregate,
                      const zuku::Reader   &value) const;

    // The datum of `aggregate` with `useBlobs`/`useDateTz` objects, its
    // error also stored in `context`.
    kemd::Datum toScriptValue(zukt::CallContext    *context,
                              const kezm_Aggregate &aggregate,
                              bool                  useBlobs,
                              bool                  useDateTz) const;

    // Parses the schema text in `streamBuffer` into a new handle, or
    // empty with the parser's message stored.
    kyrma::ManagedPtr<zukp::ScriptObject> parse(zukt::CallContext *context,
                                                std::streambuf *streamBuffer);

    const zuki::ObjectFactory *d_objectFactory_p;
};

}  // namespace gaxa

#endif
