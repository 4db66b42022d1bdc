/*
 * Lets scripts list and extract the items of an archive held in a StreamBuffer. The constructor
 * gives the stream to a native reader that parses at once, so an object exists even when the parse
 * failed, and the reading members report that failure later. They run checkReadable first, then
 * checkIndex where they take an index, because the index check dereferences the native reader.
 * Names, types and sizes come from the parsed table, while itemAsBlob needs the stream itself and
 * so checks it once more. Failures go into the caller's result slot.
 */
#include <gaxa_btarreader.h>

#include <gaxa_blob.h>
#include <gaxa_streambuffer.h>

#include <mefma_taggedallocatorutil.h>
#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kuwb_blob.h>

#include <climits>
#include <memory_resource>
#include <string>

namespace gaxa {
namespace {

const char k_STREAM_GONE[] =
    "The StreamBuffer of this BtarReader has been disposed";

// The native reader over `streamBuffer`, made with `allocator`.
kyrma::ManagedPtr<mefbt::BtarStreamBufReader> makeReader(
                                   StreamBuffer            *streamBuffer,
                                   kuwb::BlobBufferFactory *blobBufferFactory,
                                   kyrma::Allocator        *allocator)
{
    // The caller must pass a StreamBuffer whose native stream still exists, as just the raw stream
    // pointer goes in. `allocator` serves twice: for the reader object itself and for what the
    // reader allocates.
    return kyrma::ManagedPtrUtil::make<mefbt::BtarStreamBufReader>(
        allocator, streamBuffer->native(), blobBufferFactory, allocator);
}

}  // close unnamed namespace

BtarReader::BtarReader(zukp::Engine            *engine,
                       kuwb::BlobBufferFactory *blobBufferFactory,
                       const zuki::ObjectFactory *objectFactory,
                       StreamBuffer            *streamBuffer,
                       kyrma::Allocator        *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_blobBufferFactory_p(blobBufferFactory)
, d_objectFactory_p(objectFactory)
, d_streamBuffer_p(streamBuffer)
{
    // The base starts with a null native object, because its allocator() is needed to make the
    // reader and can be asked only once the base is built.
    setNative(makeReader(streamBuffer, blobBufferFactory,
                         mefma::TaggedAllocatorUtil::allocatorFor(allocator(),
                                                                  "native")));
}

BtarReader::~BtarReader()
{
    dispose();
}

zukp::ScriptObject *BtarReader::create(
                                   zukp::Engine            *engine,
                                   kyrma::Allocator        *allocator,
                                   kuwb::BlobBufferFactory *blobBufferFactory,
                                   const zuki::ObjectFactory *objectFactory)
{
    // The lambda holds the two factories as plain pointers and runs on each `new`, so both must
    // outlive the constructor function made here.
    return zuki::FactoryUtil::createConstructor(
        engine,
        [blobBufferFactory, objectFactory](
            zukt::CallContext *context, const zukt::CallArgs &arguments,
            zukp::Engine *e, kyrma::Allocator *a)
            -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
            StreamBuffer *streamBuffer = nullptr;
            try {
                zuku::ArgumentConverter<StreamBuffer *>::convert(
                    &streamBuffer, 0, &arguments[0], context->allocator());
            }
            catch (const zukt::ConversionException &exception) {
                // The exception stops here: the script gets its error through the context, and the
                // empty pointer says that no object was made.
                zuku::CallUtil::setConversionError(context, exception);
                return kyrma::ManagedPtr<zukp::GarbageCollectable>();
            }
            // A disposed StreamBuffer has no stream left to parse.
            if (streamBuffer->isDisposed() || !streamBuffer->native()) {
                context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                                  "The StreamBuffer has been disposed");
                return kyrma::ManagedPtr<zukp::GarbageCollectable>();
            }
            return kyrma::ManagedPtrUtil::make<BtarReader>(
                a, e, blobBufferFactory, objectFactory, streamBuffer, a);
        },
        &BtarReader::blueprint, zuku::TypeNameUtil::name<BtarReader>(),
        allocator);
}

void BtarReader::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("BtarReader");
    blueprint->addMethod("numItems", bindAdapterMethod(&BtarReader::numItems));
    blueprint->addMethod("itemInfo", bindAdapterMethod(&BtarReader::itemInfo));
    blueprint->addMethod("itemAsBlob", bindAdapterMethod(&BtarReader::itemAsBlob));
    blueprint->addMethod("dispose", bindAdapterMethod(&BtarReader::dispose));
    blueprint->addAccessorProperty(
        "disposed",
        [](zukp::ScriptObject *self, zukt::CallContext *context) {
            BtarReader *adapter = resolveAdapter(context, self);
            if (!adapter) {
                // resolveAdapter can return null with or without having set an error. An error it
                // set is kept, and the bad-this error fills in where there is none.
                if (!context->hasError()) {
                    zuku::CallUtil::setBadThisError(
                        context, zuku::TypeNameUtil::name<BtarReader>());
                }
                return kemd::Datum::createNull();
            }
            return kemd::Datum::createBoolean(adapter->disposed());
        },
        zukt::Blueprint::Setter());
}

void BtarReader::dispose()
{
    // The base's dispose is not called, so the adapter still resolves afterwards: a later
    // r.numItems() reaches checkReadable, finds no native reader and stores the disposed error.
    // The native reader goes before the stream pointer, because it was built over that stream.
    if (native()) {
        setNative(kyrma::ManagedPtr<mefbt::BtarStreamBufReader>());
    }
    // This ends the reporting in getReferences, so the collector may reclaim the StreamBuffer if
    // nothing else refers to it.
    d_streamBuffer_p = nullptr;
}

void BtarReader::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_streamBuffer_p && d_streamBuffer_p->scriptObject()) {
        references->push_back(d_streamBuffer_p->scriptObject());
    }
}

bool BtarReader::checkReadable(kemd::ManagedDatum *result) const
{
    // A missing native reader must be ruled out first, since isValid and errorMessage are asked of
    // it.
    if (!native()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return false;
    }
    if (!native()->isValid()) {
        zuku::CallUtil::setUnspecifiedError(result, native()->errorMessage());
        return false;
    }
    return true;
}

bool BtarReader::checkIndex(kemd::ManagedDatum *result, int index) const
{
    // Call this after checkReadable has passed, because native() is dereferenced unchecked. With
    // three items 0 to 2 pass, while 3 and -1 fail; an archive without items refuses every index.
    if (index < 0 || index >= native()->numItems()) {
        zuku::CallUtil::setUnspecifiedError(result, "Index out of range");
        return false;
    }
    return true;
}

int BtarReader::numItems(kemd::ManagedDatum *result)
{
    return checkReadable(result) ? native()->numItems() : -1;
}

kemd::Datum BtarReader::itemInfo(kemd::ManagedDatum *result, int index)
{
    // On failure the datum returned is the error that the check has just stored in `result`.
    if (!checkReadable(result) || !checkIndex(result, index)) {
        return result->datum();
    }
    const mefbt::BtarStreamBufReader::Entry &entry = native()->entry(index);
    kyrma::Allocator     *allocator = result->allocator();
    kemd::DatumMapBuilder builder(3, allocator);
    builder.pushBack("type", kemd::Datum::createInteger(entry.type));
    // Sizes are unsigned 32-bit: the large ones must not turn negative.
    builder.pushBack("size",
                     entry.size <= std::uint32_t(INT_MAX)
                         ? kemd::Datum::createInteger(int(entry.size))
                         : kemd::Datum::createInteger64(
                               std::int64_t(entry.size), allocator));
    // The name is copied with the result's allocator, so the map does not depend on the reader's
    // table and stays usable after dispose.
    builder.pushBack("name", kemd::Datum::copyString(entry.name, allocator));
    // The finished map passes to `result`; the datum returned next refers to the same memory and
    // holds no longer than `result` keeps it.
    result->adopt(builder.commit());
    return result->datum();
}

kyrma::ManagedPtr<zukp::ScriptObject> BtarReader::itemAsBlob(
                                                  kemd::ManagedDatum *result,
                                                  int                 index)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    if (!checkReadable(result) || !checkIndex(result, index)) {
        return object;
    }
    // checkReadable proves just that the table was parsed. The StreamBuffer can have been disposed
    // since, and readItem would still go through the stream pointer taken at construction.
    if (!d_streamBuffer_p || d_streamBuffer_p->isDisposed()
        || !d_streamBuffer_p->native()) {
        zuku::CallUtil::setUnspecifiedError(result, k_STREAM_GONE);
        return object;
    }
    const std::string_view type = zuku::TypeNameUtil::name<Blob>();
    // Asked before create, so that an unregistered Blob becomes an ordinary script error and does
    // not reach the construction failure below.
    if (!d_objectFactory_p || !d_objectFactory_p->hasFactory(type)) {
        zuku::CallUtil::setUnspecifiedError(
                        result, "No creator is registered for " + std::string(type));
        return object;
    }
    // The factory's Blob creator takes its allocator from the context.
    zukt::CallContext creation(allocator());
    d_objectFactory_p->create(&object, &creation, type);
    Blob *blob = object ? Blob::fromObject(object.get()) : nullptr;
    if (!blob) {
        // The lines below dereference `blob`, so this call must not return.
        zuki::FactoryUtil::abortConstructionFailure(type);
    }
    std::pmr::string error(result->allocator());
    // The content is read straight into the new Blob's data. After a failure that data may be
    // incomplete, so the Blob is dropped and the caller gets an empty pointer, with the text in
    // `result`.
    if (0 != native()->readItem(blob->data(), index, &error)) {
        zuku::CallUtil::setUnspecifiedError(result, error);
        object.reset();
    }
    return object;
}

}  // namespace gaxa
