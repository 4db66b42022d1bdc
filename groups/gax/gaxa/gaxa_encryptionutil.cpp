#include <gaxa_encryptionutil.h>

#include <gaxa_applicationadapter.h>
#include <gaxa_blob.h>
#include <gaxa_streambuffer.h>

#include <gaxp_application.h>

#include <epht_encryptionscheme.h>
#include <nire_aesdecryptbuf.h>
#include <nire_aesencryptbuf.h>
#include <nire_evpdecrypter.h>
#include <nire_evpencrypter.h>
#include <nirssl_hashutil.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zukt_scriptvalue.h>
#include <zuku_argumentconverter.h>

#include <kuwb_blob.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_blobutil.h>
#include <kuwb_inblobstreambuf.h>

#include <kemb_randomdevice.h>
#include <kemb_utf8util.h>
#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>
#include <kems_filesystemutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.ENCRYPTIONUTIL");

typedef std::vector<unsigned char> Bytes;

const int k_UNSPECIFIED_ERROR = zukt::ErrorCode::e_UNSPECIFIED_ERROR;

// Positions of the arguments, for conversion errors that name them.
enum { k_ARG_KEY = 2, k_ARG_IV = 3, k_ARG_APPLICATION = 4 };

const int k_KEY_BYTES   = 32;
const int k_IV_BYTES    = 16;
const int k_BLOCK_BYTES = 16;

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// A Blob's data bytes, one contiguous copy whatever its buffers.
Bytes bytesOf(const Blob &blob)
{
    Bytes bytes(std::size_t(blob.data().length()));
    if (!bytes.empty()) {
        kuwb::BlobUtil::copyOut(reinterpret_cast<char *>(bytes.data()),
                                blob.data(), int(bytes.size()));
    }
    return bytes;
}

// The optional IV argument: absent only when undefined; anything else
// converts as a string (or a Blob), so that null fails as the binding
// layer's type error.
std::optional<Bytes> ivText(zukt::CallContext *context, const kemd::Datum &iv)
{
    if (zukt::ScriptValue::isUndefined(iv)) {
        return std::nullopt;
    }
    alignas(std::string_view) unsigned char storage[sizeof(std::string_view)];
    std::string_view *text = zuku::ArgumentConverter<std::string_view>::convert(
                                  storage, k_ARG_IV, &iv, context->allocator());
    return bytesOf(*text);
}

std::optional<Bytes> ivBlob(zukt::CallContext *context, const kemd::Datum &iv)
{
    if (zukt::ScriptValue::isUndefined(iv)) {
        return std::nullopt;
    }
    Blob *blob = nullptr;
    zuku::ArgumentConverter<Blob *>::convert(&blob, k_ARG_IV, &iv,
                                             context->allocator());
    return bytesOf(*blob);
}

// Writes at most `room` bytes through `step` straight after `output`'s
// data when that much is contiguous there, else through `scratch`;
// returns what `step` returned (the bytes produced, or negative).
template <class STEP>
int produce(kuwb::Blob                      *output,
            std::size_t                      room,
            std::pmr::vector<unsigned char> *scratch,
            STEP                          &&step)
{
    char *area       = nullptr;
    int   areaLength = 0;
    kuwb::BlobUtil::getWritableArea(&area, &areaLength, output,
                                    output->factory());
    if (std::size_t(areaLength) >= room) {
        const int produced = step(reinterpret_cast<unsigned char *>(area));
        if (produced > 0) {
            output->setLength(output->length() + produced);
        }
        return produced;
    }
    scratch->resize(room);
    const int produced = step(scratch->data());
    if (produced > 0) {
        kuwb::BlobUtil::appendBytes(
            output, reinterpret_cast<const char *>(scratch->data()), produced);
    }
    return produced;
}

// How a pass through a cipher cuts its input: the length of the next
// piece and whether its output goes straight into the room after the
// result's data, or through `produce` with `produceRoom` bytes.
struct Piece {
    std::size_t d_length;
    bool        d_direct;
    std::size_t d_produceRoom;
};

// The bytes of `input` from `bytes` of its buffer `*index` on (`length`
// of them, to that buffer's end), extended over the buffers after it
// while each starts where the one before ends; `*index` is moved to the
// last buffer taken in.
std::size_t inputRun(const kuwb::Blob    &input,
                     int                 *index,
                     const unsigned char *bytes,
                     std::size_t          length)
{
    const int last = input.numDataBuffers() - 1;
    while (*index < last
           && reinterpret_cast<const unsigned char *>(
                  input.buffer(*index + 1).data())
                  == bytes + length) {
        ++*index;
        length += std::size_t(*index == last ? input.lastDataBufferLength()
                                             : input.buffer(*index).size());
    }
    return length;
}

// The writable area after `output`'s data, as `BlobUtil::getWritableArea`
// gives it, extended over the buffers after it while each starts where the
// one before ends, until it holds `want` bytes: the buffers it lacks are
// taken from the output's factory, as writing that far would take them.
void writableRun(char      **area,
                 std::size_t *room,
                 kuwb::Blob  *output,
                 std::size_t  want)
{
    int areaLength = 0;
    kuwb::BlobUtil::getWritableArea(area, &areaLength, output,
                                    output->factory());
    *room = std::size_t(areaLength);
    if (*room >= want) {
        return;
    }
    int index = output->length() > 0 ? output->numDataBuffers() - 1 : 0;
    int used  = output->lastDataBufferLength();
    while (output->buffer(index).size() == used) {
        ++index;
        used = 0;
    }
    while (*room < want) {
        if (index + 1 == output->numBuffers()) {
            kuwb::BlobBuffer buffer;
            output->factory()->allocate(&buffer);
            output->appendBuffer(std::move(buffer));
        }
        const kuwb::BlobBuffer &next = output->buffer(++index);
        if (next.size() == 0 || next.data() != *area + *room) {
            return;
        }
        *room += std::size_t(next.size());
    }
}

// Passes the data bytes of `input` through `update(to, bytes, length)`
// piece by piece, appending the output to `*output`: `cut(room, left)`
// makes each `Piece` from the contiguous room after the result's data and
// the contiguous bytes left of the input (buffers that follow each other
// in memory count as one), so that the cipher writes straight into the
// result's buffers where the room allows.  With `runAhead` (for a cipher
// that produces no more than it was given, into a result that is to grow
// by at least the input's length), the room reaches over the result's
// buffers that follow each other in memory as far as the input's bytes at
// hand: one library call covers as much as both sides have in one piece.
// False when an update fails.
template <class CUT, class UPDATE>
bool passPieces(kuwb::Blob                      *output,
                const kuwb::Blob                &input,
                std::pmr::vector<unsigned char> *scratch,
                CUT                              cut,
                UPDATE                           update,
                bool                             runAhead = false)
{
    const int last = input.numDataBuffers() - 1;
    for (int i = 0; i <= last; ++i) {
        const unsigned char *bytes =
            reinterpret_cast<const unsigned char *>(input.buffer(i).data());
        std::size_t length = inputRun(
            input, &i, bytes,
            std::size_t(i == last ? input.lastDataBufferLength()
                                  : input.buffer(i).size()));
        while (length > 0) {
            char       *area = nullptr;
            std::size_t room = 0;
            writableRun(&area, &room, output, runAhead ? length : 0);
            const Piece piece = cut(room, length);
            const auto  step  = [&](unsigned char *to) {
                return update(to, bytes, piece.d_length);
            };
            if (piece.d_direct) {
                const int produced =
                    step(reinterpret_cast<unsigned char *>(area));
                if (produced < 0) {
                    return false;
                }
                output->setLength(output->length() + produced);
            }
            else if (produce(output, piece.d_produceRoom, scratch, step) < 0) {
                return false;
            }
            bytes += piece.d_length;
            length -= piece.d_length;
        }
    }
    return true;
}

// Runs `input` through `cipher`, which may hold back and add up to `slack`
// bytes: a piece is as many whole blocks as fit before that slack in the
// room after the result's data; only where a buffer has less than a block
// and the slack left does a one-block piece go through `scratch`.  The
// output is the same whatever the pieces.
template <class CIPHER>
int runCipher(kuwb::Blob       *output,
              const kuwb::Blob &input,
              CIPHER           *cipher,
              std::size_t       slack)
{
    kemma::LocalSequentialAllocator<256> arena;
    std::pmr::vector<unsigned char>      scratch(&arena);
    const auto cut = [slack](std::size_t room, std::size_t left) {
        if (room >= slack + k_BLOCK_BYTES) {
            return Piece{std::min(left, (room - slack) / k_BLOCK_BYTES
                                            * k_BLOCK_BYTES),
                         true, 0};
        }
        const std::size_t piece = std::min(left, std::size_t(k_BLOCK_BYTES));
        return Piece{piece, false, piece + slack};
    };
    const auto update = [cipher](unsigned char       *to,
                                 const unsigned char *bytes,
                                 std::size_t          length) {
        return cipher->update(to, bytes, length);
    };
    if (!passPieces(output, input, &scratch, cut, update)) {
        return EncryptionUtil::k_CHUNK_FAILED;
    }
    const int produced =
        produce(output, k_BLOCK_BYTES, &scratch,
                [&](unsigned char *to) { return cipher->finalize(to); });
    return produced < 0 ? int(EncryptionUtil::k_FINAL_FAILED)
                        : int(EncryptionUtil::k_OK);
}

// Decrypts `input`, a whole number of `block`-byte blocks, into `*output`
// with the padding kept in the plaintext until the end: a piece then
// produces its whole blocks and holds nothing back (what it leaves of a
// block comes out with the next), so that a piece as long as the whole
// blocks of room after the result's data fills that room.  The result
// grows by exactly the input's length, so its room may reach ahead over
// its buffers that follow each other in memory: one library call per run
// of input buffers back to back where the result's buffers line up with
// it (a pooled factory's buffers made in order).  At the end the padding
// is checked and cut off as the library's final step would.  The same
// bytes and outcomes as `runCipher` with the decrypter padding as usual.
int decryptKeepingPadding(kuwb::Blob         *output,
                          const kuwb::Blob   &input,
                          nire::EvpDecrypter *decrypter,
                          std::size_t         block)
{
    decrypter->keepPadding();
    kemma::LocalSequentialAllocator<256> arena;
    std::pmr::vector<unsigned char>      scratch(&arena);
    // What is left over of a block and a piece come out as at most the
    // piece rounded up to whole blocks: no more than the whole blocks of
    // room, or one block through `scratch`.
    const auto cut = [block](std::size_t room, std::size_t left) {
        const std::size_t whole = room / block * block;
        return whole > 0 ? Piece{std::min(left, whole), true, 0}
                         : Piece{std::min(left, block), false, block};
    };
    const auto update = [decrypter](unsigned char       *to,
                                    const unsigned char *bytes,
                                    std::size_t          length) {
        return decrypter->update(to, bytes, length);
    };
    if (!passPieces(output, input, &scratch, cut, update, true)) {
        return EncryptionUtil::k_CHUNK_FAILED;
    }
    unsigned char lastBlock[k_BLOCK_BYTES];
    kuwb::BlobUtil::copyOut(reinterpret_cast<char *>(lastBlock), *output,
                            output->length() - int(block), int(block));
    const int padding = nire::EvpDecrypter::paddingLength(lastBlock, block);
    if (padding < 0) {
        return EncryptionUtil::k_FINAL_FAILED;
    }
    output->setLength(output->length() - padding);
    return EncryptionUtil::k_OK;
}

int fillFromSystem(unsigned char *bytes, std::size_t length)
{
    return kemb::RandomDevice::getRandomBytes(bytes, length);
}

int fillFromOpenSsl(unsigned char *bytes, std::size_t length)
{
    return length > std::size_t(INT_MAX) || 1 != RAND_bytes(bytes, int(length));
}

// Case-insensitive equality of ASCII names of equal length.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        const auto lower = [](unsigned char c) {
            return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
        };
        if (lower(x) != lower(y)) {
            return false;
        }
    }
    return true;
}

// A path the system would read differently from the script's text.
bool unusablePath(std::string_view path)
{
    return path.empty() || path.find('\0') != std::string_view::npos
           || !kemb::Utf8Util::isValid(path);
}

}  // close unnamed namespace

// Mode, key and IV of one call as the script gave them.
struct EncryptionUtil::Keying {
    std::string_view     d_mode;
    Bytes                d_key;
    std::optional<Bytes> d_iv;

    // A text key with a text iv, or a Blob key with a Blob iv.
    static Keying of(zukt::CallContext *context,
                     std::string_view   mode,
                     std::string_view   key,
                     const kemd::Datum &iv)
    {
        return Keying{mode, bytesOf(key), ivText(context, iv)};
    }

    static Keying of(zukt::CallContext *context,
                     std::string_view   mode,
                     Blob              *key,
                     const kemd::Datum &iv)
    {
        return Keying{mode, bytesOf(*key), ivBlob(context, iv)};
    }

    // The scheme in `*scheme`, or false with the refusal in `context`.
    bool resolve(zukt::CallContext *context,
                 std::optional<epht::EncryptionScheme> *scheme,
                 kyrma::Allocator *allocator) const
    {
        const int kind = EncryptionUtil::modeKind(d_mode);
        if (kind < 0) {
            context->setError(k_UNSPECIFIED_ERROR, "Unsupported cipher mode");
            return false;
        }
        if (d_key.size() < std::size_t(k_KEY_BYTES)) {
            context->setError(k_UNSPECIFIED_ERROR, "Key must be at least 32 bytes");
            return false;
        }
        const bool cbc = kind == epht::EncryptionScheme::k_AES_256_CBC;
        if (cbc && d_iv && d_iv->size() < std::size_t(k_IV_BYTES)) {
            context->setError(k_UNSPECIFIED_ERROR,
                              "Initialization vector must be at least 16 "
                              "bytes");
            return false;
        }
        const Bytes iv = d_iv ? *d_iv : cbc ? Bytes(k_IV_BYTES, 0) : Bytes();
        scheme->emplace(std::uint32_t(kind), d_key, iv, allocator);
        return true;
    }
};

EncryptionUtil::EncryptionUtil(zukp::Engine              *engine,
                               zukp::DisposablesRegistry *registry,
                               const zuki::ObjectFactory *objectFactory,
                               kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_objectFactory_p(objectFactory)
{
}

kyrma::ManagedPtr<zukp::ScriptObject> EncryptionUtil::create(
                                     zukp::Engine              *engine,
                                     zukp::DisposablesRegistry *registry,
                                     const zuki::ObjectFactory *objectFactory,
                                     kyrma::Allocator          *allocator)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<EncryptionUtil>(
                    allocator, engine, registry, objectFactory, allocator));
}

void EncryptionUtil::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("EncryptionUtil");
    // The plain forms take a text key and iv, the "2" forms Blobs.
    typedef std::string_view Text;
    blueprint->addMethod("encryptToBlob",
                         bindMethod(&EncryptionUtil::cipherToBlobWith<true, Text>));
    blueprint->addMethod("encryptToBlob2",
                         bindMethod(&EncryptionUtil::cipherToBlobWith<true, Blob *>));
    blueprint->addMethod("decryptFromBlob",
                         bindMethod(&EncryptionUtil::cipherToBlobWith<false, Text>));
    blueprint->addMethod("decryptFromBlob2",
                         bindMethod(&EncryptionUtil::cipherToBlobWith<false, Blob *>));
    blueprint->addMethod("openEncryptingStream",
                         bindMethod(&EncryptionUtil::openStreamWith<true, Text>));
    blueprint->addMethod("openEncryptingStream2",
                         bindMethod(&EncryptionUtil::openStreamWith<true, Blob *>));
    blueprint->addMethod("openDecryptingStream",
                         bindMethod(&EncryptionUtil::openStreamWith<false, Text>));
    blueprint->addMethod("openDecryptingStream2",
                         bindMethod(&EncryptionUtil::openStreamWith<false, Blob *>));
    blueprint->addMethod("getRandomBytes",
                         bindMethod(&EncryptionUtil::getRandomBytes));
    blueprint->addMethod("getRandomBytesNonBlocking",
                         bindMethod(&EncryptionUtil::getRandomBytes));
    blueprint->addMethod("generateRandomBytes",
                         bindMethod(&EncryptionUtil::generateRandomBytes));
    blueprint->addMethod("hash", bindMethod(&EncryptionUtil::hash));

    kemma::LocalSequentialAllocator<512> arena;
    {
        kemd::DatumMapBuilder modes(2, &arena);
        modes.pushBack("AES_256_CBC", kemd::Datum::createInteger(
                                          epht::EncryptionScheme::k_AES_256_CBC));
        modes.pushBack("AES_256_ECB", kemd::Datum::createInteger(
                                          epht::EncryptionScheme::k_AES_256_ECB));
        kemd::Datum value = modes.commit();
        blueprint->addConstant("CipherMode", value);
        kemd::Datum::destroy(value, &arena);
    }
    {
        kemd::DatumMapBuilder types(1, &arena);
        types.pushBack("SHA256", kemd::Datum::copyString("SHA256", &arena));
        kemd::Datum value = types.commit();
        blueprint->addConstant("HashType", value);
        kemd::Datum::destroy(value, &arena);
    }
}

int EncryptionUtil::modeKind(std::string_view name)
{
    if (sameName(name, "AES_256_CBC")) {
        return epht::EncryptionScheme::k_AES_256_CBC;
    }
    if (sameName(name, "AES_256_ECB")) {
        return epht::EncryptionScheme::k_AES_256_ECB;
    }
    return -1;
}

int EncryptionUtil::cipherBlob(kuwb::Blob                   *output,
                               const kuwb::Blob             &input,
                               const epht::EncryptionScheme &scheme,
                               bool                          encrypt)
{
    if (encrypt) {
        nire::EvpEncrypter encrypter(scheme);
        return runCipher(output, input, &encrypter, k_BLOCK_BYTES - 1);
    }
    nire::EvpDecrypter decrypter(scheme);
    const std::size_t  block = decrypter.blockSize();
    if (block > 1 && block <= std::size_t(k_BLOCK_BYTES) && input.length() > 0
        && std::size_t(input.length()) % block == 0) {
        return decryptKeepingPadding(output, input, &decrypter, block);
    }
    return runCipher(output, input, &decrypter, k_BLOCK_BYTES);
}

// ---- blobs

template <bool ENCRYPT, class KEY>
kyrma::ManagedPtr<zukp::ScriptObject> EncryptionUtil::cipherToBlobWith(
                                                zukt::CallContext *context,
                                                Blob              *data,
                                                std::string_view   mode,
                                                KEY                key,
                                                const kemd::Datum &iv)
{
    return cipherToBlob(context, data, Keying::of(context, mode, key, iv),
                        ENCRYPT);
}

kyrma::ManagedPtr<zukp::ScriptObject> EncryptionUtil::cipherToBlob(
                                                 zukt::CallContext *context,
                                                 Blob              *data,
                                                 const Keying      &keying,
                                                 bool               encrypt)
{
    kemma::LocalSequentialAllocator<2048>  arena;
    std::optional<epht::EncryptionScheme> scheme;
    if (!keying.resolve(context, &scheme, &arena)) {
        return nullptr;
    }
    kyrma::ManagedPtr<zukp::ScriptObject> result = newBlob(context);
    if (!result) {
        return result;
    }
    const int rc = cipherBlob(Blob::fromObject(result.get())->data(),
                              *data->data(), *scheme, encrypt);
    if (rc != k_OK) {
        const char *text =
            rc == k_CHUNK_FAILED
                ? (encrypt ? "Error encrypting data" : "Error decrypting data")
                : (encrypt ? "Error finalizing encryption"
                           : "Error finalizing decryption");
        context->setError(k_UNSPECIFIED_ERROR, text);
        return nullptr;
    }
    return result;
}

// ---- streams

template <bool ENCRYPT, class KEY>
kyrma::ManagedPtr<zukp::ScriptObject> EncryptionUtil::openStreamWith(
                                             zukt::CallContext *context,
                                             std::string_view   path,
                                             std::string_view   mode,
                                             KEY                key,
                                             const kemd::Datum &iv,
                                             const kemd::Datum &application)
{
    return openStream(context, path, Keying::of(context, mode, key, iv),
                      application, ENCRYPT);
}

kyrma::ManagedPtr<zukp::ScriptObject> EncryptionUtil::openStream(
                                             zukt::CallContext *context,
                                             std::string_view   path,
                                             const Keying      &keying,
                                             const kemd::Datum &application,
                                             bool               encrypt)
{
    // The stream lives as long as the application given (null included:
    // only undefined leaves it out), else as long as this adapter's module.
    zukp::DisposablesRegistry *chosen = registry();
    if (!zukt::ScriptValue::isUndefined(application)) {
        ApplicationAdapter *adapter = nullptr;
        zuku::ArgumentConverter<ApplicationAdapter *>::convert(
            &adapter, k_ARG_APPLICATION, &application, context->allocator());
        if (!adapter->native()) {
            context->setDisposedError();
            return nullptr;
        }
        chosen = adapter->native()->disposablesRegistry();
    }

    kemma::LocalSequentialAllocator<2048>  arena;
    std::optional<epht::EncryptionScheme> scheme;
    if (!keying.resolve(context, &scheme, &arena)) {
        return nullptr;
    }

    const std::string failure = "Failed to open file: '" + std::string(path)
                                + "'";
    kyrma::ManagedPtr<std::streambuf> buffer;
    if (encrypt) {
        const int fd =
            unusablePath(path)
                ? -1
                : ::open(std::string(path).c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            KIVL_LOG_ERROR << failure;
            context->setError(k_UNSPECIFIED_ERROR, failure);
            return nullptr;
        }
        buffer = kyrma::ManagedPtrUtil::make<nire::AesEncryptBuf>(
                                           allocator(), fd, *scheme, allocator());
    }
    else {
        typedef kems::FilesystemUtil Fs;
        const Fs::FileDescriptor fd =
            unusablePath(path)
                ? Fs::k_INVALID_FD
                : Fs::open(path, Fs::e_OPEN, Fs::e_READ_ONLY, Fs::e_KEEP);
        if (fd == Fs::k_INVALID_FD) {
            KIVL_LOG_ERROR << failure;
            context->setError(k_UNSPECIFIED_ERROR, failure);
            return nullptr;
        }
        kyrma::ManagedPtr<nire::AesDecryptBuf> decrypting =
            kyrma::ManagedPtrUtil::make<nire::AesDecryptBuf>(
                allocator(), fd, *scheme, true, allocator());
        if (decrypting->decryptedSize() < 0) {
            const std::string corrupted = "Corrupted file: '"
                                          + std::string(path) + "'";
            KIVL_LOG_ERROR << corrupted;
            context->setError(k_UNSPECIFIED_ERROR, corrupted);
            return nullptr;  // closes the file
        }
        buffer = std::move(decrypting);
    }
    // The stream object makes Blobs only through the factory's const
    // interface; its constructor merely takes a plain pointer.
    return StreamBuffer::create(engine(), allocator(), chosen,
                                const_cast<zuki::ObjectFactory *>(
                                    d_objectFactory_p),
                                std::move(buffer));
}

// ---- random bytes

kyrma::ManagedPtr<zukp::ScriptObject> EncryptionUtil::getRandomBytes(
                                                 zukt::CallContext *context,
                                                 int                count)
{
    return randomBlob(context, count, &fillFromSystem);
}

kyrma::ManagedPtr<zukp::ScriptObject> EncryptionUtil::generateRandomBytes(
                                                 zukt::CallContext *context,
                                                 int                count)
{
    return randomBlob(context, count, &fillFromOpenSsl);
}

kyrma::ManagedPtr<zukp::ScriptObject> EncryptionUtil::randomBlob(
                               zukt::CallContext *context,
                               int                count,
                               int (*fill)(unsigned char *, std::size_t))
{
    if (count < 0) {
        context->setError(k_UNSPECIFIED_ERROR, "Count must not be negative");
        return nullptr;
    }
    kyrma::ManagedPtr<zukp::ScriptObject> result = newBlob(context);
    if (!result) {
        return result;
    }
    kuwb::Blob *data = Blob::fromObject(result.get())->data();
    data->setLength(count);
    if (data->length() != count) {
        return nullptr;  // no buffers to be had: as a failed source
    }
    for (int i = 0; i < data->numDataBuffers(); ++i) {
        const kuwb::BlobBuffer &buffer = data->buffer(i);
        if (0 != fill(reinterpret_cast<unsigned char *>(buffer.data()),
                      std::size_t(buffer.size()))) {
            KIVL_LOG_ERROR << "The random source failed";
            return nullptr;
        }
    }
    return result;
}

// ---- digests

kyrma::ManagedPtr<zukp::ScriptObject> EncryptionUtil::hash(
                                                 zukt::CallContext *context,
                                                 const kemd::Datum &type,
                                                 const kemd::Datum &data)
{
    // The data argument is judged before the type.
    zukp::ScriptObject *object = nullptr;
    zuku::ArgumentConverter<zukp::ScriptObject *>::convert(
                                       &object, 1, &data, context->allocator());
    Blob           *blob   = Blob::fromObject(object);
    StreamBuffer   *stream = nullptr;
    if (!blob) {
        zuku::ArgumentConverter<StreamBuffer *>::convert(
                                       &stream, 1, &data, context->allocator());
    }
    alignas(std::string_view) unsigned char storage[sizeof(std::string_view)];
    const std::string_view name =
        *zuku::ArgumentConverter<std::string_view>::convert(
                                    storage, 0, &type, context->allocator());
    if (!sameName(name, "sha256")) {
        context->setError(k_UNSPECIFIED_ERROR,
                          "Invalid hash type '" + std::string(name)
                              + "', must be one of: 'sha256'");
        return nullptr;
    }

    std::streambuf *input = nullptr;
    std::optional<kuwb::InBlobStreamBuf> blobInput;
    if (blob) {
        input = &blobInput.emplace(blob->data());
    }
    else {
        input = stream->native();
        if (!input) {
            // A disposed StreamBuffer has no bytes left to digest.
            context->setError(k_UNSPECIFIED_ERROR,
                              "Failed to create hash.  The stream buffer has "
                              "been disposed");
            return nullptr;
        }
    }

    kemma::LocalSequentialAllocator<256> arena;
    std::pmr::vector<char>               digest(&arena);
    const int rc = nirssl::HashUtil::sha256(&digest, input);
    if (rc != 0) {
        context->setError(k_UNSPECIFIED_ERROR,
                          "Failed to create hash.  Error: "
                              + std::to_string(rc));
        return nullptr;
    }
    kyrma::ManagedPtr<zukp::ScriptObject> result = newBlob(context);
    if (result) {
        kuwb::BlobUtil::appendBytes(Blob::fromObject(result.get())->data(),
                                    digest.data(), int(digest.size()));
    }
    return result;
}

kyrma::ManagedPtr<zukp::ScriptObject> EncryptionUtil::newBlob(
                                             zukt::CallContext *context) const
{
    return Blob::createThrough(d_objectFactory_p, context);
}

}  // namespace gaxa
