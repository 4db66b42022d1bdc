/*
 * Lets scripts write an archive into a StreamBuffer, one appended file at a time. Construction
 * makes a native writer over the stream's buffer and remembers both the StreamBuffer and that
 * buffer, so that streamIsLive can tell later whether the writer may still touch it. appendFile
 * and dispose ask this first and detach the writer when the answer is no. Disposing a writer whose
 * stream is live finishes the archive; after that appendFile is refused, while "dispose" and
 * "disposed" still answer.
 */
#include <gaxa_btarwriter.h>

#include <gaxa_blob.h>
#include <gaxa_constructorutil.h>
#include <gaxa_streambuffer.h>

#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <optional>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.BTARWRITER");

// The adapter behind `object`, disposed or not: "dispose" and "disposed"
// answer after disposal too.
BtarWriter *adapterOf(zukp::ScriptObject *object)
{
    // Null comes back both for a null object and for one that hosts another class, so callers must
    // test the result.
    return object ? dynamic_cast<BtarWriter *>(object->hostedObject())
                  : nullptr;
}

template <class BODY>
zukt::NativeFunction lenient(BODY body)
{
    // Disposal is not checked here, which lets a script call dispose() twice without an error.
    // `body` is captured by value because the returned function outlives this call.
    return [body](zukp::ScriptObject *self, zukt::CallContext *context,
                  const zukt::CallArgs &) {
        BtarWriter *adapter = adapterOf(self);
        if (!adapter) {
            zuku::CallUtil::setBadThisError(
                context, zuku::TypeNameUtil::name<BtarWriter>());
            return kemd::Datum::createNull();
        }
        return body(adapter);
    };
}

}  // close unnamed namespace

// `stream` must be non-null and still have its native buffer. The buffer pointer is kept beside
// the stream because streamIsLive compares the two.
BtarWriter::BtarWriter(zukp::Engine     *engine,
                       StreamBuffer     *stream,
                       kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_stream_p(stream)
, d_streamBuffer_p(stream->native())
{
    setNative(kyrma::ManagedPtrUtil::make<mefbt::BtarWriter>(
                                      allocator(), d_streamBuffer_p, allocator()));
}

BtarWriter::~BtarWriter()
{
    dispose();
}

zukp::ScriptObject *BtarWriter::constructor(zukp::Engine     *engine,
                                            kyrma::Allocator *allocator)
{
    return ConstructorUtil::create<BtarWriter>(
        engine, allocator,
        [](zukt::CallContext *context, const zukt::CallArgs &arguments) {
            StreamBuffer      *stream   = nullptr;
            // A missing argument is converted as undefined, so arguments[0] is not read when the
            // count is 0.
            const kemd::Datum *argument = arguments.count() > 0
                                              ? &arguments[0]
                                              : &zukt::ScriptValue::undefined();
            zuku::ArgumentConverter<StreamBuffer *>::convert(
                             &stream, 0, argument, context->allocator());
            if (!stream->native()) {
                context->setDisposedError();  // nothing left to write into
                return std::optional<StreamBuffer *>();
            }
            return std::optional<StreamBuffer *>(stream);
        });
}

void BtarWriter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("BtarWriter");
    blueprint->addMethod(
        "appendFile",
        [](zukp::ScriptObject *self, zukt::CallContext *context,
           const zukt::CallArgs &arguments) {
            // The adapter is resolved itself: its native object is the
            // archive writer, but the checks belong to the adapter.
            return zuku::CallUtil::invokeMethodMember(
                [](zukt::CallContext *c, zukp::ScriptObject *o) -> BtarWriter * {
                    // Null is returned in two cases: for a disposed adapter with the error already
                    // set, and for a wrong `this` with none set.
                    BtarWriter *adapter = adapterOf(o);
                    if (adapter && adapter->isDisposed()) {
                        c->setDisposedError();
                        return nullptr;
                    }
                    return adapter;
                },
                zuku::TypeNameUtil::name<BtarWriter>(),
                &BtarWriter::appendFile, self, context, arguments);
        });
    blueprint->addMethod("dispose", lenient([](BtarWriter *adapter) {
                             adapter->dispose();
                             return kemd::Datum::createNull();
                         }));
    blueprint->addAccessorProperty(
        "disposed",
        [](zukp::ScriptObject *self, zukt::CallContext *context) {
            BtarWriter *adapter = adapterOf(self);
            if (!adapter) {
                zuku::CallUtil::setBadThisError(
                    context, zuku::TypeNameUtil::name<BtarWriter>());
                return kemd::Datum::createNull();
            }
            return kemd::Datum::createBoolean(adapter->disposed());
        },
        zukt::Blueprint::Setter());
}

bool BtarWriter::streamIsLive() const
{
    // The last test compares the present buffer with the one the writer was made over. A
    // StreamBuffer that now has another buffer, or none, counts as not live, since the writer's
    // pointer would be stale.
    return d_stream_p && !d_stream_p->isDisposed()
           && d_stream_p->native() == d_streamBuffer_p;
}

void BtarWriter::appendFile(zukt::CallContext *context,
                            std::string_view   name,
                            Blob              *content)
{
    // Both branches dereference the writer, so this relies on the blueprint's refusal of a
    // disposed adapter.
    mefbt::BtarWriter *writer = native();
    if (!streamIsLive()) {
        // The buffer may be gone: the writer must never reach it again.
        writer->detach();
        KIVL_LOG_ERROR << "The stream of the archive has been disposed";
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Failed to append file");
        return;
    }
    // Scripts get the same text for both failures; the log line above is what tells a disposed
    // stream from a failed write.
    if (0 != writer->appendFile(name, *content->data())) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Failed to append file");
    }
}

void BtarWriter::dispose()
{
    // The destructor calls this again after a script's dispose, so a repeat must do nothing.
    if (isDisposed()) {
        return;
    }
    // This has to come before the base's dispose, which destroys the writer: finish needs it to
    // complete the archive, and detach keeps it from touching a buffer that may be gone.
    if (mefbt::BtarWriter *writer = native()) {
        if (streamIsLive()) {
            writer->finish();  // a failure is the archive's, not the call's
        }
        else {
            writer->detach();
        }
    }
    AdaptedObject::dispose();  // releases (destroys) the writer
    // From here on getReferences reports nothing, so this object no longer keeps the StreamBuffer
    // alive.
    d_stream_p = nullptr;
}

void BtarWriter::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_stream_p && d_stream_p->scriptObject()) {
        references->push_back(d_stream_p->scriptObject());
    }
}

}  // namespace gaxa
