#ifndef INCLUDED_GAXA_STREAMBUFFER
#define INCLUDED_GAXA_STREAMBUFFER

// The script class "StreamBuffer": one native `std::streambuf` (a file, a
// pipe of a child process, an encrypting stream ...) that scripts read
// bytes, UTF-8 text and lines from, write blobs and text to, flush, seek
// and dispose.  Scripts cannot construct one: other adapters build a
// stream buffer and hand it out through `create`.  Native code that takes a
// StreamBuffer argument works on `native()`, null once disposed.
//
// `StreamBufferUtil` holds the byte-level transfers behind the methods:
// only lead bytes of UTF-8 are judged (the bytes after one are taken as
// its rest whatever they are); a limit is tested before each byte or
// character, and the end of the input is peeked after each, so on a pipe a
// read waits for the next byte (or the end) even when the limit has just
// been reached.  A put that the output refuses (a full disk, a closed
// pipe, a blob that cannot grow) ends the transfer there: the refused byte
// stays in the input, what went before stays written, and the caller is
// told (`*outputFailed`) so that the script call fails instead of counting
// lost data as written.
//
// Disposal flushes the stream buffer (its failure ignored), leaves the
// registry and destroys the stream buffer; the destructor does the same
// for an object still live.  The end-of-stream value scripts see is -1.
//
// Thread safety: the script thread only; reads and writes wait as long as
// the stream buffer's underflow or overflow waits.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o = gaxa::StreamBuffer::create(
//       engine, allocator, registry, &objectFactory, std::move(fileBuffer));
//   // script: s.readLine(); s.writeString("x"); s.sync(); s.dispose();

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <ios>
#include <memory_resource>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class Blob;

struct StreamBufferUtil {
    // Empty: no limit; a given limit is compared as a signed number, so 0
    // and below allow nothing.
    typedef std::optional<std::int64_t> Limit;

    // The bytes of the UTF-8 sequence that `lead` starts (1 to 4), or 0
    // for a continuation byte or 0xF8..0xFF.
    static int sequenceLength(unsigned char lead);

    // Copies bytes from `in` (null: at its end) to `out` (null: refuses
    // every byte) up to `limit`; the number copied.  A byte beyond the
    // limit, or refused by `out`, stays in `in`; then `*outputFailed`
    // (when given) is set to whether `out` refused one.
    static std::int64_t copyBytes(const Limit    &limit,
                                  std::streambuf *in,
                                  std::streambuf *out,
                                  bool           *outputFailed = nullptr);

    // Appends to `*target` the UTF-8 characters of `in` (null: at its end)
    // up to `limit` characters or the byte `delimiter` at a character
    // boundary (taken, not appended); the number of whole characters.
    // Stores "Invalid UTF-8 character" (the byte stays in `in`) or
    // "Invalid UTF-8 character: not enough bytes for sequence" (the partial
    // bytes appended, not counted) in `context` (code 1).
    static std::int64_t readUtf8(zukt::CallContext         *context,
                                 std::pmr::string          *target,
                                 std::optional<char>        delimiter,
                                 std::streambuf            *in,
                                 const Limit               &limit);

    // Puts the UTF-8 characters of `text` to `out` up to `limit`
    // characters; the number of whole characters put.  The two texts of
    // `readUtf8` for bad text (the bytes before put), and "Failed to write
    // to the stream buffer" when `out` (null: refuses all) refuses a byte.
    static std::int64_t writeUtf8(zukt::CallContext *context,
                                  std::string_view   text,
                                  const Limit       &limit,
                                  std::streambuf    *out);
};

class StreamBuffer
: public zuki::AdaptedObject<StreamBuffer, std::streambuf> {
  public:
    // A live object of `engine` owning `streamBuffer` (moved from), added
    // to `registry` (null: none); `readBytes` makes its Blobs through
    // `objectFactory`.  Memory from `basicAllocator` (null: the default).
    StreamBuffer(zukp::Engine                      *engine,
                 zukp::DisposablesRegistry         *registry,
                 const zuki::ObjectFactory         *objectFactory,
                 kyrma::ManagedPtr<std::streambuf> *streamBuffer,
                 kyrma::Allocator                  *basicAllocator = nullptr);

    // Disposes a live object first (flush included).
    ~StreamBuffer() override;

    // A new StreamBuffer script object over `streamBuffer`; the process
    // ends when the engine cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                         zukp::Engine                      *engine,
                         kyrma::Allocator                  *allocator,
                         zukp::DisposablesRegistry         *registry,
                         const zuki::ObjectFactory         *objectFactory,
                         kyrma::ManagedPtr<std::streambuf>  streamBuffer);

    // The class description: "StreamBuffer", thirteen methods and the
    // read-only property "disposed".
    static void blueprint(zukt::Blueprint *blueprint);

    // Flushes (result ignored), then, unless that disposed the object,
    // marks it disposed, leaves the registry and destroys the stream
    // buffer; only the first call acts.
    void dispose() override;

    // ---- script members

    static int   eof() { return -1; }
    std::int64_t getReadPosition();
    std::int64_t getWritePosition();
    int          peekByte();

    kyrma::ManagedPtr<zukp::ScriptObject> readBytes(
                                            zukt::CallContext    *context,
                                            std::optional<std::int64_t> count);
    kemd::Datum readLine(zukt::CallContext        *context,
                         std::optional<int> delimiter);
    kemd::Datum readString(zukt::CallContext                   *context,
                           std::optional<std::int64_t> count);
    void        seekForRead(zukt::CallContext *context,
                            std::int64_t       offset,
                            std::string_view   direction);
    void        seekForWrite(zukt::CallContext *context,
                             std::int64_t       offset,
                             std::string_view   direction);
    void        sync(zukt::CallContext *context);
    kemd::Datum writeBytes(zukt::CallContext                 *context,
                           Blob                              *blob,
                           std::optional<std::int64_t> count);
    kemd::Datum writeString(zukt::CallContext                 *context,
                            std::string_view                   text,
                            std::optional<std::int64_t> count);
    bool        disposed() const { return isDisposed(); }

  private:
    // The positions as script integers.
    kemd::Datum readPosition(zukt::CallContext *context);
    kemd::Datum writePosition(zukt::CallContext *context);

    void seek(zukt::CallContext      *context,
              std::int64_t            offset,
              std::string_view        direction,
              std::ios_base::openmode mode);

    const zuki::ObjectFactory *d_objectFactory_p;
};

}  // namespace gaxa

#endif
