#include <gaxa_blob.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <moxu_blobposition.h>

#include <mefma_taggedallocatorutil.h>
#include <mefs_memoutstream.h>

#include <kuwb_blobutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datumconvertutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace gaxa {
namespace {

// Bytes of the UTF-8 sequence that `lead` starts, by its high nibble; a
// continuation byte or 0xF8..0xFF counts as four.
int sequenceLength(unsigned char lead)
{
    const int nibble = lead >> 4;
    if (nibble < 8) {
        return 1;
    }
    if (nibble == 12 || nibble == 13) {
        return 2;
    }
    if (nibble == 14) {
        return 3;
    }
    return 4;
}

// Re-raises a reader mismatch with the code that type errors carry, so that
// a script sees UNEXPECTED_TYPE for a wrong array or element.
[[noreturn]] void raiseUnexpected(const zukt::ConversionException &error)
{
    zukt::ConversionException::raise(error.path(),
                                     zukt::ErrorCode::e_UNEXPECTED_TYPE,
                                     error.message(), nullptr);
}

}  // namespace

Blob::Blob(zukp::Engine            *engine,
           kuwb::BlobBufferFactory *factory,
           kyrma::Allocator        *basicAllocator)
: Blob(engine, factory, nullptr, basicAllocator)
{
}

Blob::Blob(zukp::Engine              *engine,
           kuwb::BlobBufferFactory   *factory,
           zukp::DisposablesRegistry *registry,
           kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_factory_p(factory)
, d_data(factory,
         mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_data", 1))
{
}

Blob::~Blob()
{
    d_data.removeAll();
}

kyrma::ManagedPtr<zukp::ScriptObject> Blob::create(
                                     zukp::Engine            *engine,
                                     kuwb::BlobBufferFactory *factory,
                                     kyrma::Allocator        *basicAllocator)
{
    return zuki::FactoryUtil::create(
        engine,
        kyrma::ManagedPtrUtil::make<Blob>(basicAllocator, engine, factory,
                                          basicAllocator),
        &Blob::blueprint);
}

void Blob::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Blob");
    blueprint->addMethod("consumeTextFront",
                         bindMethod(&Blob::consumeTextFront));
    blueprint->addMethod("peekTextFront", bindMethod(&Blob::peekTextFront));
    blueprint->addMethod("consumeAllText", bindMethod(&Blob::consumeAllText));
    blueprint->addMethod("peekAllText", bindMethod(&Blob::peekAllText));
    blueprint->addMethod("consumeBytesFront",
                         bindMethod(&Blob::consumeBytesFront));
    blueprint->addMethod("peekBytesFront", bindMethod(&Blob::peekBytesFront));
    blueprint->addMethod("consumeAllBytes",
                         bindMethod(&Blob::consumeAllBytes));
    blueprint->addMethod("peekAllBytes", bindMethod(&Blob::peekAllBytes));
    blueprint->addMethod("numBytes", bindMethod(&Blob::numBytes));
    blueprint->addMethod("numCharacters", bindMethod(&Blob::numCharacters));
    blueprint->addMethod("setFromText", bindMethod(&Blob::setFromText));
    blueprint->addMethod("setFromBytes", bindMethod(&Blob::setFromBytes));
    blueprint->addMethod("appendBytes", bindMethod(&Blob::appendBytes));
    blueprint->addMethod("hexDump", bindMethod(&Blob::hexDump));
    blueprint->addMethod("removeAll", bindMethod(&Blob::removeAll));
    // `concat` takes its arguments raw: any number of Blobs.
    blueprint->addMethod(
        "concat",
        [](zukp::ScriptObject   *self,
           zukt::CallContext    *context,
           const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeMethod(
                &Blob::resolveThis, zuku::TypeNameUtil::name<Blob>(), self,
                context, arguments,
                [](Blob *blob, zukt::CallContext *callContext,
                   const zukt::CallArgs &callArguments) {
                    typedef kyrma::ManagedPtr<zukp::ScriptObject> Object;
                    kemd::ManagedDatum result(callContext->allocator());
                    kemd::Datum value = zuku::CallUtil::callAndWrap<Object>(
                        callContext, [&]() {
                            return blob->concat(callArguments.data(),
                                                callArguments.count(),
                                                &result);
                        });
                    return zuku::CallUtil::checkResult<Object>(
                        callContext, &result, value);
                });
        });
    blueprint->addMethod("slice", bindMethod(&Blob::slice));
}

Blob *Blob::fromReader(const zuku::Reader &reader)
{
    return reader.toNative<Blob>();
}

Blob *Blob::fromObject(zukp::ScriptObject *object)
{
    return object ? dynamic_cast<Blob *>(object->hostedObject()) : nullptr;
}

std::shared_ptr<zukp::ScriptObject> Blob::createShared(
                                         const zuki::ObjectFactory &factory,
                                         zukt::CallContext         *argument)
{
    return zuki::FactoryUtil::createShared<Blob>(factory, argument);
}

kyrma::ManagedPtr<zukp::ScriptObject> Blob::createThrough(
                                        const zuki::ObjectFactory *factory,
                                        zukt::CallContext         *context,
                                        zukt::CallContext         *creation)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    const std::string_view name = zuku::TypeNameUtil::name<Blob>();
    if (!factory || !factory->hasFactory(name)) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "No creator is registered for " + std::string(name));
        return object;
    }
    factory->create(&object, creation ? creation : context, name);
    if (!object || !fromObject(object.get())) {
        zuki::FactoryUtil::setConstructionError(context, name);
        object.reset();
    }
    return object;
}

void Blob::dispose()
{
    if (isDisposed()) {
        return;
    }
    removeAll();
    AdaptedObject::dispose();
}

// ---- text

int Blob::walkCharacters(unsigned int n) const
{
    const int length = d_data.length();
    int       bufferIndex = 0, offset = 0, position = 0;
    // The byte at `position`; the cursor only moves forward.
    auto byteAt = [&](int target) {
        while (target - (position - offset) >= d_data.buffer(bufferIndex).size()) {
            position += d_data.buffer(bufferIndex).size() - offset;
            offset = 0;
            ++bufferIndex;
        }
        offset += target - position;
        position = target;
        return static_cast<unsigned char>(
            d_data.buffer(bufferIndex).data()[offset]);
    };
    int at = 0;
    for (unsigned int i = 0; i < n; ++i) {
        if (at >= length) {
            return -1;
        }
        const int size = sequenceLength(byteAt(at));
        if (size > length - at) {
            return -1;
        }
        at += size;
    }
    return at;
}

kemd::Datum Blob::extractText(kemd::ManagedDatum *result, int k, bool consume)
{
    kyrma::Allocator *allocator = result->allocator();
    if (k == 0) {
        result->adopt(kemd::Datum::copyString("", 0, allocator));
        return result->datum();
    }
    if (!consume) {
        const int firstData = d_data.numDataBuffers() == 1
                                  ? d_data.length()
                                  : d_data.buffer(0).size();
        if (k <= firstData) {
            // The engine copies the characters; nothing is copied here.
            result->adopt(kemd::Datum::createStringRef(
                d_data.buffer(0).data(), k, allocator));
            return result->datum();
        }
    }
    kemd::Datum text;
    char *bytes = kemd::Datum::createUninitializedString(&text, k, allocator);
    kuwb::BlobUtil::copyOut(bytes, d_data, k);
    result->adopt(text);
    if (consume) {
        kuwb::BlobUtil::erase(&d_data, 0, k);
    }
    return result->datum();
}

kemd::Datum Blob::setNotContained(kemd::ManagedDatum *result, unsigned int n)
{
    const std::string message =
        "Blob does not contain the requested: " + std::to_string(n);
    zuku::CallUtil::setUnspecifiedError(result, message);
    return kemd::Datum::createNull();
}

kemd::Datum Blob::consumeTextFront(kemd::ManagedDatum *result, unsigned int n)
{
    const int k = walkCharacters(n);
    return k < 0 ? setNotContained(result, n) : extractText(result, k, true);
}

kemd::Datum Blob::peekTextFront(kemd::ManagedDatum *result, unsigned int n)
{
    const int k = walkCharacters(n);
    return k < 0 ? setNotContained(result, n) : extractText(result, k, false);
}

kemd::Datum Blob::consumeAllText(kemd::ManagedDatum *result)
{
    return extractText(result, d_data.length(), true);
}

kemd::Datum Blob::peekAllText(kemd::ManagedDatum *result)
{
    return extractText(result, d_data.length(), false);
}

// ---- bytes

kemd::Datum Blob::extractBytes(kemd::ManagedDatum *result,
                               int                 k,
                               bool                consume)
{
    kemma::LocalSequentialAllocator<1024> arena;
    std::pmr::vector<char>                bytes(std::size_t(k), &arena);
    if (k > 0) {
        kuwb::BlobUtil::copyOut(bytes.data(), d_data, k);
    }
    if (consume) {
        kuwb::BlobUtil::erase(&d_data, 0, k);
    }
    kemd::DatumArrayBuilder builder(k, result->allocator());
    for (char byte : bytes) {
        const kemd::Datum value =
            kemd::Datum::createInteger(static_cast<unsigned char>(byte));
        builder.append(&value, 1);
    }
    result->adopt(builder.commit());
    return result->datum();
}

kemd::Datum Blob::consumeBytesFront(kemd::ManagedDatum *result,
                                    unsigned int        n)
{
    // Asking for more than the data holds fails as the text forms do,
    // rather than reading past the data.
    if (n > unsigned(d_data.length())) {
        return setNotContained(result, n);
    }
    return extractBytes(result, int(n), true);
}

kemd::Datum Blob::peekBytesFront(kemd::ManagedDatum *result, unsigned int n)
{
    if (n > unsigned(d_data.length())) {
        return setNotContained(result, n);
    }
    return extractBytes(result, int(n), false);
}

kemd::Datum Blob::consumeAllBytes(kemd::ManagedDatum *result)
{
    return extractBytes(result, d_data.length(), true);
}

kemd::Datum Blob::peekAllBytes(kemd::ManagedDatum *result)
{
    return extractBytes(result, d_data.length(), false);
}

// ---- measures

int Blob::numBytes() const
{
    return d_data.length();
}

int Blob::numCharacters() const
{
    const int length = d_data.length();
    if (length == 0) {
        return 0;
    }
    std::pmr::string flat;
    kuwb::BlobUtil::copyToString(&flat, d_data);
    int count = 0;
    for (int at = 0; at < length; ++count) {
        at += sequenceLength(static_cast<unsigned char>(flat[at]));
    }
    return count;
}

// ---- filling

void Blob::setFromText(std::string_view text)
{
    d_data.setLength(0);
    kuwb::BlobUtil::appendBytes(&d_data, text.data(), int(text.size()));
}

void Blob::appendArray(const zuku::Reader &bytes)
{
    int length = 0;
    try {
        length = bytes.length();
    }
    catch (const zukt::ConversionException &error) {
        raiseUnexpected(error);
    }
    kemma::LocalSequentialAllocator<1024> arena;
    std::pmr::vector<char>                staged(&arena);
    staged.reserve(std::size_t(length));
    for (int j = 0; j < length; ++j) {
        const zuku::Reader element = bytes.element(j);
        int                value   = 0;
        if (kemd::DatumConvertUtil::toInt(&value, element.value()) != 0) {
            try {
                element.throwExpected("int");
            }
            catch (const zukt::ConversionException &error) {
                raiseUnexpected(error);
            }
        }
        staged.push_back(static_cast<char>(value & 0xFF));
    }
    kuwb::BlobUtil::appendBytes(&d_data, staged.data(), int(staged.size()));
}

void Blob::setFromBytes(const zuku::Reader &bytes)
{
    d_data.setLength(0);
    appendArray(bytes);
}

void Blob::appendBytes(const zuku::Reader &bytes)
{
    appendArray(bytes);
}

kemd::Datum Blob::hexDump(kemd::ManagedDatum *result,
                          std::optional<int>  maxBytes)
{
    if (maxBytes && *maxBytes < 0) {
        zuku::CallUtil::setUnspecifiedError(result, "Invalid range");
        return kemd::Datum::createNull();
    }
    mefs::MemOutStream stream(result->allocator());
    if (maxBytes) {
        moxu::BlobPositionUtil::printRange(stream, d_data, *maxBytes);
    }
    else {
        kuwb::BlobUtil::hexDump(stream, d_data);
    }
    const std::string_view text = stream.str();
    result->adopt(kemd::Datum::copyString(text.data(), int(text.size()),
                                          result->allocator()));
    return result->datum();
}

void Blob::removeAll()
{
    d_data.removeAll();
}

// ---- new Blobs

kyrma::ManagedPtr<zukp::ScriptObject> Blob::concat(
                                               const kemd::Datum  *arguments,
                                               int                 count,
                                               kemd::ManagedDatum *result)
{
    if (count < 1) {
        zuku::CallUtil::setArgumentCountError(result, count, 1);
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    kyrma::Allocator *allocator =
        mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "concat",
                                                 1);
    kyrma::ManagedPtr<zukp::ScriptObject> joined =
        create(engine(), d_factory_p, allocator);
    Blob *target = fromObject(joined.get());
    kuwb::BlobUtil::append(&target->d_data, d_data);
    for (int i = 0; i < count; ++i) {
        alignas(Blob *) unsigned char storage[sizeof(Blob *)];
        try {
            Blob *source = *zuku::ArgumentConverter<Blob *>::convert(
                storage, i, &arguments[i], result->allocator());
            kuwb::BlobUtil::append(&target->d_data, source->d_data);
        }
        catch (const zukt::ConversionException &error) {
            zuku::CallUtil::setConversionErrorDatum(result, error);
            return kyrma::ManagedPtr<zukp::ScriptObject>();  // `joined` goes
        }
    }
    return joined;
}

kyrma::ManagedPtr<zukp::ScriptObject> Blob::slice(kemd::ManagedDatum *result,
                                                  int                 begin,
                                                  std::optional<int>  end)
{
    const int length = d_data.length();
    if (begin < 0 || (end && (*end < begin || *end > length))
        || (!end && begin > length)) {
        zuku::CallUtil::setUnspecifiedError(result, "Invalid range");
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    const int         stop = end ? *end : length;
    kyrma::Allocator *allocator =
        mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "slice",
                                                 1);
    kyrma::ManagedPtr<zukp::ScriptObject> piece =
        create(engine(), d_factory_p, allocator);
    kuwb::BlobUtil::append(&fromObject(piece.get())->d_data, d_data, begin,
                           stop - begin);
    return piece;
}

}  // namespace gaxa
