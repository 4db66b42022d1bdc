#ifndef INCLUDED_GAXA_BLOB
#define INCLUDED_GAXA_BLOB

// The script class "Blob": one `kuwb::Blob` that scripts fill from text or
// byte arrays, read back as text or bytes (leaving the data in place,
// "peek", or removing it from the front, "consume"), measure, cut, join
// and dump in hexadecimal.  Native services hand bytes to scripts and take
// them back as Blob script objects; native code reaches the bytes through
// `data()`.
//
// Characters of the text-front methods are counted by the lead byte's high
// nibble (0-7: one byte, 12-13: two, 14: three, 8-11 and 15: four); the
// bytes are not validated.  `slice` and `concat` share buffers with their
// sources instead of copying bytes.
//
// Thread safety: the script thread only; no lock is taken (shared buffers
// rely on their owners' reference counts).
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o =
//                           gaxa::Blob::create(engine, &factory, allocator);
//   gaxa::Blob *blob = gaxa::Blob::fromObject(o.get());
//   kuwb::BlobUtil::appendBytes(blob->data(), "abc", 3);

#include <zuki_adaptedobject.h>

#include <kuwb_blob.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <optional>
#include <string_view>

namespace kuwb {
class BlobBufferFactory;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class Blob : public zuki::AdaptedObject<Blob, Blob> {
  public:
    // An empty blob of `engine` whose buffers come from `factory`; memory
    // from `basicAllocator` (null: the default), the data's from its
    // "d_data" tagged allocator when tagged allocation is on.
    Blob(zukp::Engine            *engine,
         kuwb::BlobBufferFactory *factory,
         kyrma::Allocator        *basicAllocator = nullptr);

    // The same, added to `registry` (null: none), for the pools that hand
    // Blobs out and take them back.
    Blob(zukp::Engine              *engine,
         kuwb::BlobBufferFactory   *factory,
         zukp::DisposablesRegistry *registry,
         kyrma::Allocator          *basicAllocator);

    ~Blob() override;

    // A fresh (unpooled) Blob wrapped as a script object of `engine`, which
    // owns it from then on.  The process ends when the engine cannot wrap
    // it (`zuki::FactoryUtil::abortConstructionFailure`).
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                   zukp::Engine            *engine,
                                   kuwb::BlobBufferFactory *factory,
                                   kyrma::Allocator        *basicAllocator);

    // The class description: the name "Blob" and the seventeen methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // The Blob that `reader`'s value (a script object) hosts; anything
    // else raises the reader's mismatch error naming this class.
    static Blob *fromReader(const zuku::Reader &reader);

    // The Blob that `object` hosts, or null.
    static Blob *fromObject(zukp::ScriptObject *object);

    // A new Blob script object from `factory`'s creator for this class
    // (empty when it made none).  Requires a creator for this class.
    static std::shared_ptr<zukp::ScriptObject> createShared(
                                         const zuki::ObjectFactory &factory,
                                         zukt::CallContext         *argument);

    // A new Blob script object from `factory`'s creator for this class,
    // made with `creation` (null: `context`).  Empty, with the error in
    // `context`, when `factory` is null or has no such creator ("No
    // creator is registered for <name>") or when the creator made no Blob.
    static kyrma::ManagedPtr<zukp::ScriptObject> createThrough(
                                const zuki::ObjectFactory *factory,
                                zukt::CallContext         *context,
                                zukt::CallContext         *creation = nullptr);

    // Releases every buffer (as `removeAll`), then marks the object
    // disposed and leaves its registry; only the first call acts.
    void dispose() override;

    // ---- script members (result slot first where there is a result)

    kemd::Datum consumeTextFront(kemd::ManagedDatum *result, unsigned int n);
    kemd::Datum peekTextFront(kemd::ManagedDatum *result, unsigned int n);
    kemd::Datum consumeAllText(kemd::ManagedDatum *result);
    kemd::Datum peekAllText(kemd::ManagedDatum *result);
    kemd::Datum consumeBytesFront(kemd::ManagedDatum *result, unsigned int n);
    kemd::Datum peekBytesFront(kemd::ManagedDatum *result, unsigned int n);
    kemd::Datum consumeAllBytes(kemd::ManagedDatum *result);
    kemd::Datum peekAllBytes(kemd::ManagedDatum *result);
    int         numBytes() const;
    int         numCharacters() const;
    void        setFromText(std::string_view text);
    void        setFromBytes(const zuku::Reader &bytes);
    void        appendBytes(const zuku::Reader &bytes);
    kemd::Datum hexDump(kemd::ManagedDatum *result,
                        std::optional<int>  maxBytes);
    void        removeAll();

    // The new Blob this + each of the `count` Blobs at `arguments` (shared
    // buffers), or empty with the error in `*result`.
    kyrma::ManagedPtr<zukp::ScriptObject> concat(
                                               const kemd::Datum  *arguments,
                                               int                 count,
                                               kemd::ManagedDatum *result);

    // A new Blob over [begin, end or the data length) (shared buffers), or
    // empty with "Invalid range" in `*result`.
    kyrma::ManagedPtr<zukp::ScriptObject> slice(kemd::ManagedDatum *result,
                                                int                 begin,
                                                std::optional<int>  end);

    // ---- native access

    kuwb::Blob              *data() { return &d_data; }
    const kuwb::Blob        &data() const { return d_data; }
    kuwb::BlobBufferFactory *factory() const { return d_factory_p; }

  private:
    // The byte count of the first `n` characters, or -1 when the data ends
    // before them or inside one.
    int walkCharacters(unsigned int n) const;

    // The first `k` data bytes as text in `*result` (a reference into the
    // first buffer when peeking there), removed when `consume`.
    kemd::Datum extractText(kemd::ManagedDatum *result, int k, bool consume);

    // The first `k` data bytes as an array of integers, removed when
    // `consume`.
    kemd::Datum extractBytes(kemd::ManagedDatum *result, int k, bool consume);

    // Appends the bytes of the array `bytes` at once, or nothing when an
    // element does not convert (the mismatch error propagates).
    void appendArray(const zuku::Reader &bytes);

    // Stores "Blob does not contain the requested: <n>" in `*result`.
    static kemd::Datum setNotContained(kemd::ManagedDatum *result,
                                       unsigned int        n);

    kuwb::BlobBufferFactory *d_factory_p;
    kuwb::Blob               d_data;
};

}  // namespace gaxa

#endif
