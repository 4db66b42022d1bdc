#ifndef INCLUDED_GAXA_ENCRYPTIONUTIL
#define INCLUDED_GAXA_ENCRYPTIONUTIL

// The kernel module's "EncryptionUtil" object: AES-256 (ECB and CBC, block
// padding) of Blobs in memory and of files through StreamBuffers, random
// bytes and SHA-256 digests.  Results are new "Blob" and "StreamBuffer"
// objects; the adapter keeps no state between calls.
//
// Script methods (the "2" forms take key and IV as Blobs; an optional
// argument is absent only when omitted or undefined, null fails it):
//   encryptToBlob(data, mode, key[, iv])            -> Blob
//   decryptFromBlob(data, mode, key[, iv])          -> Blob
//   openEncryptingStream(path, mode, key[, iv][, application]) -> StreamBuffer
//   openDecryptingStream(path, mode, key[, iv][, application]) -> StreamBuffer
//   getRandomBytes(n), getRandomBytesNonBlocking(n)  (getrandom), and
//   generateRandomBytes(n) (OpenSSL)                -> Blob, null on failure
//   hash(type, Blob or StreamBuffer)                -> Blob of 32 bytes
// and the constants "CipherMode" {"AES_256_CBC": 1, "AES_256_ECB": 0} and
// "HashType" {"SHA256": "SHA256"}.
//
// Mode names match without regard to ASCII case.  A key shorter than 32
// bytes, or a given CBC IV shorter than 16, fails right after the mode
// check ("Key must be at least 32 bytes", "Initialization vector must be at
// least 16 bytes"), before any file or cipher is touched, so that no
// stream is handed out that could never write; longer ones are used up to
// 32 and 16 bytes.  CBC without an IV uses 16 zero bytes; ECB ignores the
// IV.  An empty Blob gives an empty Blob both ways.  Files are plain
// descriptors: the encrypting stream creates or truncates its file, the
// decrypting one refuses a file whose tail does not decrypt ("Corrupted
// file: '<path>'").  A negative random count fails with "Count must not be
// negative".  Failures are UNSPECIFIED_ERROR (1) with the texts of the
// implementation file.
//
// Thread safety: the script thread only.
//
//   module->addObjectValue("EncryptionUtil", gaxa::EncryptionUtil::create(
//       engine, &registry, &objectFactory, allocator).get());

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <string_view>

namespace epht {
class EncryptionScheme;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class Blob;

class EncryptionUtil : public zuki::AdaptedObject<EncryptionUtil, EncryptionUtil> {
  public:
    // Outcomes of `cipherBlob`.
    enum { k_OK = 0, k_CHUNK_FAILED = 1, k_FINAL_FAILED = 2 };

    // An adapter of `engine` in `registry` (null: none) making its results
    // through `objectFactory` (which must outlive it).
    EncryptionUtil(zukp::Engine              *engine,
                   zukp::DisposablesRegistry *registry,
                   const zuki::ObjectFactory *objectFactory,
                   kyrma::Allocator          *basicAllocator = nullptr);

    // A new "EncryptionUtil" script object; the process ends when the
    // engine cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                     zukp::Engine              *engine,
                                     zukp::DisposablesRegistry *registry,
                                     const zuki::ObjectFactory *objectFactory,
                                     kyrma::Allocator          *allocator);

    static void blueprint(zukt::Blueprint *blueprint);

    // Runs the data of `input` through a cipher of `scheme` (encrypting
    // when `encrypt`) and appends the output to `*output`, whose buffers
    // come from its factory.  The data buffers of `input` are fed in
    // pieces sized to the room after `*output`'s data, so that the cipher
    // writes straight into its buffers (a piece may produce up to 15 bytes
    // more than it holds when encrypting, 16 when decrypting, and the
    // final block 16).  `k_OK`, or `k_CHUNK_FAILED` or `k_FINAL_FAILED`
    // with `*output` holding what was produced before.
    static int cipherBlob(kuwb::Blob                   *output,
                          const kuwb::Blob             &input,
                          const epht::EncryptionScheme &scheme,
                          bool                          encrypt);

    // The mode name's scheme kind (0 or 1), or -1 for any other name.
    static int modeKind(std::string_view name);

    // ---- script methods

    // "encryptToBlob" and "decryptFromBlob" (KEY `std::string_view`: a
    // text key and a text iv) and their "2" forms (KEY `Blob *`: a Blob
    // key and a Blob iv).
    template <bool ENCRYPT, class KEY>
    kyrma::ManagedPtr<zukp::ScriptObject> cipherToBlobWith(
                                            zukt::CallContext  *context,
                                            Blob               *data,
                                            std::string_view    mode,
                                            KEY                 key,
                                            const kemd::Datum  &iv);

    // "openEncryptingStream" and "openDecryptingStream" and their "2"
    // forms, keyed as above.
    template <bool ENCRYPT, class KEY>
    kyrma::ManagedPtr<zukp::ScriptObject> openStreamWith(
                                            zukt::CallContext  *context,
                                            std::string_view    path,
                                            std::string_view    mode,
                                            KEY                 key,
                                            const kemd::Datum  &iv,
                                            const kemd::Datum  &application);

    kyrma::ManagedPtr<zukp::ScriptObject> getRandomBytes(
                                                   zukt::CallContext *context,
                                                   int                count);
    kyrma::ManagedPtr<zukp::ScriptObject> generateRandomBytes(
                                                   zukt::CallContext *context,
                                                   int                count);
    kyrma::ManagedPtr<zukp::ScriptObject> hash(zukt::CallContext *context,
                                               const kemd::Datum &type,
                                               const kemd::Datum &data);

  private:
    struct Keying;

    // The blob operations behind the four script forms.
    kyrma::ManagedPtr<zukp::ScriptObject> cipherToBlob(
                                                 zukt::CallContext *context,
                                                 Blob              *data,
                                                 const Keying      &keying,
                                                 bool               encrypt);

    // The stream operations behind the four script forms.
    kyrma::ManagedPtr<zukp::ScriptObject> openStream(
                                           zukt::CallContext *context,
                                           std::string_view   path,
                                           const Keying      &keying,
                                           const kemd::Datum &application,
                                           bool               encrypt);

    // Random bytes from `fill` into a new Blob.
    kyrma::ManagedPtr<zukp::ScriptObject> randomBlob(
                               zukt::CallContext *context,
                               int                count,
                               int (*fill)(unsigned char *, std::size_t));

    // A new Blob from the factory, or empty with the error in `context`.
    kyrma::ManagedPtr<zukp::ScriptObject> newBlob(
                                             zukt::CallContext *context) const;

    const zuki::ObjectFactory *d_objectFactory_p;
};

}  // namespace gaxa

#endif
