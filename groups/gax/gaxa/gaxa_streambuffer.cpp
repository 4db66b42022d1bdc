/*
 * Gives scripts access to a std::streambuf: reading and writing bytes or UTF-8 text, seeking,
 * syncing and disposing. Bound methods do their work through StreamBufferUtil, whose loops copy
 * bytes between two stream buffers or move whole UTF-8 characters, using the get area directly
 * where it holds enough. Byte calls count bytes and text calls count characters. Failures are
 * recorded as errors on the call context, so callers of the text loops must check the context, not
 * the returned count. Disposal syncs the native buffer before letting it go.
 */
#include <gaxa_streambuffer.h>

#include <gaxa_blob.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>

#include <kemd_datum.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <string>

namespace gaxa {
namespace {

typedef std::char_traits<char> Traits;

static_assert(std::endian::native == std::endian::little,
              "readUtf8 finds the first non-ASCII byte of a word by its low end");

const char k_INVALID_UTF8[]      = "Invalid UTF-8 character";
const char k_TRUNCATED[]         =
                    "Invalid UTF-8 character: not enough bytes for sequence";
const char k_STREAM_PUT_FAILED[] = "Failed to write to the stream buffer";

// The bytes of the sequence `lead` starts, or 0 (see `sequenceLength`);
// inline because the readers call it for every non-ASCII byte.
inline int leadLength(unsigned char lead)
{
    // Indexed by the top four bits: 0xE2 gives index 14 and so length 3, while a continuation byte
    // such as 0xA9 gives index 10 and so 0.
    static constexpr unsigned char k_BY_HIGH_NIBBLE[16] = {
        1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 3, 4};
    // Bytes from 0xF8 up share high nibble 15 with the four-byte leads, so they must be refused
    // before the lookup.
    return lead >= 0xF8 ? 0 : k_BY_HIGH_NIBBLE[lead >> 4];
}

// A null buffer counts as ended. The peek takes nothing, but it can make the buffer refill an
// empty get area, and the loops below rely on that before they look at the area directly.
bool atEnd(std::streambuf *in)
{
    return !in || Traits::eq_int_type(in->sgetc(), Traits::eof());
}

// Without a limit this is false for any count; a limit of zero or less is reached before the first
// item.
bool reached(const StreamBufferUtil::Limit &limit, std::int64_t count)
{
    return limit && count >= *limit;
}

// A null output counts as a refused byte. sputc returns the byte as an unsigned value, so 0xFF
// comes back as 255 and is not mistaken for eof.
bool put(std::streambuf *out, char byte)
{
    return out && !Traits::eq_int_type(out->sputc(byte), Traits::eof());
}

// The get area of any stream buffer, for reading runs of bytes in place
// (the members are protected; naming them through a derived class is
// allowed).
struct GetArea : std::streambuf {
    static const char *next(std::streambuf *buffer)
    {
        return (buffer->*&GetArea::gptr)();
    }
    static const char *end(std::streambuf *buffer)
    {
        return (buffer->*&GetArea::egptr)();
    }
    static void advance(std::streambuf *buffer, std::ptrdiff_t n)
    {
        (buffer->*&GetArea::gbump)(int(n));
    }
};

void streamSetUnspecified(zukt::CallContext *context, std::string_view message)
{
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, message);
}

// A string in the call's arena, which outlives the result datum that
// refers to it; the arena takes its memory back whole, so it is never
// destroyed.
std::pmr::string *streamArenaString(zukt::CallContext *context)
{
    void *memory = context->allocator()->allocate(sizeof(std::pmr::string));
    return new (memory) std::pmr::string(context->allocator());
}

// The seek direction named by `direction` (ASCII case ignored).
std::optional<std::ios_base::seekdir> parseDirection(
                                                  std::string_view direction)
{
    // The names are kept in lower case because only the caller's text is folded before the
    // comparison.
    static const struct {
        const char             *d_name;
        std::ios_base::seekdir  d_value;
    } k_DIRECTIONS[] = {{"beginning", std::ios_base::beg},
                        {"current", std::ios_base::cur},
                        {"end", std::ios_base::end}};
    for (const auto &entry : k_DIRECTIONS) {
        const std::string_view name(entry.d_name);
        // Lengths must agree first, which keeps the index below inside both strings and rejects
        // mere prefixes: "END" matches, "ending" does not.
        if (name.size() != direction.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = direction[i];
            if (c >= 'A' && c <= 'Z') {
                c = char(c - 'A' + 'a');
            }
            same = c == name[i];
        }
        if (same) {
            return entry.d_value;
        }
    }
    return std::nullopt;
}

}  // namespace

// ---- StreamBufferUtil

int StreamBufferUtil::sequenceLength(unsigned char lead)
{
    return leadLength(lead);
}

// Copies until the limit, the end of input or a refused byte, and returns the bytes taken. An
// absent limit means up to the end. The return value alone does not tell a refusal from a normal
// stop; outputFailed, which may be null, does.
std::int64_t StreamBufferUtil::copyBytes(const Limit    &limit,
                                         std::streambuf *in,
                                         std::streambuf *out,
                                         bool           *outputFailed)
{
    // Cleared before the early return, so that an empty input reports success even if the caller's
    // flag held something else.
    if (outputFailed) {
        *outputFailed = false;
    }
    std::int64_t count = 0;
    if (atEnd(in)) {
        return 0;
    }
    while (!reached(limit, count)) {
        // The bytes already in the get area go in one put (a whole file
        // need not pass byte by byte); the limit and the end peek fall
        // where the byte-wise steps below would make them, and a refused
        // byte stays in the input as it does there.
        const char  *begin = GetArea::next(in);
        std::int64_t run   = GetArea::end(in) - begin;
        // An area with one byte or none, as in an unbuffered input, goes to the single-byte step,
        // and so does a null output, which put then reports as a failure.
        if (run > 1 && out) {
            if (limit) {
                // The loop condition guarantees that at least one byte is still allowed here. With
                // a limit of 10, a count of 8 and 50 bytes buffered, the run becomes 2.
                run = std::min(run, *limit - count);
            }
            // gbump takes an int, so a larger area is passed over in several rounds.
            run = std::min<std::int64_t>(run, INT_MAX);
            std::streamsize taken = out->sputn(begin, std::streamsize(run));
            // A negative result from sputn is treated as nothing taken, so that neither the input
            // position nor the count moves backwards.
            taken = taken > 0 ? taken : 0;
            // Advances by what the output accepted, not by what was offered: if 60 of 100 bytes
            // are accepted, the next read starts at the 61st.
            GetArea::advance(in, std::ptrdiff_t(taken));
            count += taken;
            if (taken < run) {
                if (outputFailed) {
                    *outputFailed = true;
                }
                break;
            }
            // Besides testing for the end, this peek refills the area that the run may have used
            // up, ready for the next round.
            if (atEnd(in)) {
                break;
            }
            continue;
        }
        // Peeked, put, then taken: a refused byte stays in the input.
        if (!put(out, Traits::to_char_type(in->sgetc()))) {
            if (outputFailed) {
                *outputFailed = true;
            }
            break;
        }
        // Safe to discard the result: the byte was peeked and has already been put.
        in->sbumpc();
        ++count;
        if (atEnd(in)) {
            break;
        }
    }
    return count;
}

// Appends whole characters to target and returns how many. A delimiter that ends the read is
// consumed but neither appended nor counted. On malformed input the error is set on the context
// and the count so far is returned, with the earlier characters already in target and gone from
// the input. Reaching the end without a delimiter is not an error.
std::int64_t StreamBufferUtil::readUtf8(zukt::CallContext   *context,
                                        std::pmr::string    *target,
                                        std::optional<char>  delimiter,
                                        std::streambuf      *in,
                                        const Limit         &limit)
{
    std::int64_t count = 0;
    if (atEnd(in)) {
        return 0;
    }
    while (!reached(limit, count)) {
        // Whole characters already in the get area go in one append; the
        // limit, delimiter and end tests fall where the byte-wise steps
        // below would make them.
        const char *begin = GetArea::next(in);
        const char *end   = GetArea::end(in);
        const char *p     = begin;
        // Without a limit there is no count to watch inside the run, so characters can be skipped
        // in groups of eight; limited reads use the plain loop after this block.
        if (!limit) {
            // Up to the first delimiter byte (one inside a sequence makes
            // the byte-wise step below take that character whole), eight
            // ASCII bytes at a time where it can.
            const char *stop = end;
            if (delimiter && begin != end) {
                const void *found = std::memchr(begin, *delimiter,
                                                std::size_t(end - begin));
                if (found) {
                    stop = static_cast<const char *>(found);
                }
            }
            while (p < stop) {
                if (stop - p >= 8) {
                    // The ASCII bytes before the first other one, at once
                    // (the first in memory is the low byte of the word).
                    std::uint64_t word;
                    // Copied rather than read through a cast pointer, because p may have any
                    // alignment.
                    std::memcpy(&word, p, 8);
                    // The mask keeps the top bit of the eight bytes, which is clear in ASCII.
                    const std::uint64_t high = word & 0x8080808080808080ULL;
                    if (!high) {
                        p += 8;
                        count += 8;
                        continue;
                    }
                    // For the bytes 61 62 C3 A9 followed by ASCII, the lowest bit set is bit 23,
                    // and 23 >> 3 is 2: two ASCII bytes to skip, leaving p on C3.
                    const int ascii = std::countr_zero(high) >> 3;
                    p += ascii;
                    count += ascii;
                }
                const int length =
                    leadLength(static_cast<unsigned char>(*p));
                // Stops on an invalid lead or when the sequence crosses stop. With A9 as the
                // delimiter and the text C3 A9, stop is one byte past p while the length is 2, so
                // the match lies inside a character and the next loop decides.
                if (!length || stop - p < length) {
                    break;
                }
                p += length;
                ++count;
            }
            if (p == stop && stop != end) {
                // The delimiter at a character boundary, already in the
                // get area: taken with the line, nothing more to wait for.
                target->append(begin, p);
                // The extra one passes over the delimiter, which was left out of the append.
                GetArea::advance(in, p - begin + 1);
                return count;
            }
        }
        // Serves limited reads from the start, and unlimited ones from wherever the block above
        // left p. It tests the delimiter only at character boundaries, so a matching byte inside a
        // sequence is kept as text.
        while (p < end && !reached(limit, count)) {
            if (delimiter && *p == *delimiter) {
                break;
            }
            const int length =
                leadLength(static_cast<unsigned char>(*p));
            if (!length || end - p < length) {
                break;
            }
            p += length;
            ++count;
        }
        // The good characters are delivered before whatever stopped the scan is looked at. If that
        // was a bad lead, a delimiter or a split sequence, the next round starts on it with p
        // equal to begin and reaches the steps below.
        if (p != begin) {
            target->append(begin, p);
            GetArea::advance(in, p - begin);
            if (atEnd(in)) {
                break;
            }
            continue;
        }
        // Reached when no whole character could be taken from the area: it is empty, or it starts
        // with a delimiter, an invalid lead or a sequence that continues past its end.
        const char byte = Traits::to_char_type(in->sgetc());
        if (delimiter && byte == *delimiter) {
            in->sbumpc();
            return count;
        }
        const int length = leadLength(static_cast<unsigned char>(byte));
        if (!length) {
            // The offending byte was only peeked, so it is still the next byte of the input.
            streamSetUnspecified(context, k_INVALID_UTF8);
            return count;
        }
        int taken = 0;
        // The end test before each byte refills the area, which is what joins a character split
        // across two fills. For a three-byte character with one byte buffered, the first byte
        // comes from the old area and the other two from the next.
        while (taken < length && !atEnd(in)) {
            target->push_back(Traits::to_char_type(in->sbumpc()));
            ++taken;
        }
        // The input ended inside the sequence. The bytes that were there have been consumed and
        // appended, but the character is not counted.
        if (taken < length) {
            streamSetUnspecified(context, k_TRUNCATED);
            return count;
        }
        ++count;
        if (atEnd(in)) {
            break;
        }
    }
    return count;
}

// Writes whole characters of text until the limit or the end of text, and returns how many were
// completed. On an error the count excludes the character in progress, though some of its bytes
// may already be in the output.
std::int64_t StreamBufferUtil::writeUtf8(zukt::CallContext *context,
                                         std::string_view   text,
                                         const Limit       &limit,
                                         std::streambuf    *out)
{
    std::int64_t count    = 0;
    std::size_t  position = 0;
    while (position < text.size()) {
        // Tested between characters, so the limit cannot split a sequence: with a limit of 1, a
        // three-byte character is still written in full.
        if (reached(limit, count)) {
            return count;
        }
        const int length =
            leadLength(static_cast<unsigned char>(text[position]));
        if (!length) {
            streamSetUnspecified(context, k_INVALID_UTF8);
            return count;
        }
        const std::size_t start = position;
        while (position - start < std::size_t(length)
               && position < text.size()) {
            if (!put(out, text[position])) {
                streamSetUnspecified(context, k_STREAM_PUT_FAILED);
                return count;
            }
            ++position;
        }
        // The text ran out before the sequence did. Its bytes have already been put by the loop
        // above.
        if (position - start < std::size_t(length)) {
            streamSetUnspecified(context, k_TRUNCATED);
            return count;
        }
        ++count;
    }
    return count;
}

// ---- StreamBuffer

StreamBuffer::StreamBuffer(zukp::Engine                      *engine,
                           zukp::DisposablesRegistry         *registry,
                           const zuki::ObjectFactory         *objectFactory,
                           kyrma::ManagedPtr<std::streambuf> *streamBuffer,
                           kyrma::Allocator                  *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_objectFactory_p(objectFactory)
{
    // Ownership moves out of the caller's pointer, which is passed by address for that purpose;
    // from here on the base holds the native buffer.
    setNative(std::move(*streamBuffer));
}

// Disposing here, while this object's members still exist, means that a buffer dropped without an
// explicit dispose is synced as well.
StreamBuffer::~StreamBuffer()
{
    dispose();
}

// Takes the stream buffer by value, so the caller gives it up on the call; the constructor then
// moves it out of this parameter through the address passed below.
kyrma::ManagedPtr<zukp::ScriptObject> StreamBuffer::create(
                         zukp::Engine                      *engine,
                         kyrma::Allocator                  *allocator,
                         zukp::DisposablesRegistry         *registry,
                         const zuki::ObjectFactory         *objectFactory,
                         kyrma::ManagedPtr<std::streambuf>  streamBuffer)
{
    return zuki::FactoryUtil::create(
        engine,
        kyrma::ManagedPtrUtil::make<StreamBuffer>(allocator, engine, registry,
                                                  objectFactory,
                                                  &streamBuffer, allocator),
        &StreamBuffer::blueprint);
}

void StreamBuffer::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("StreamBuffer");
    // Bound without a receiver: answers on any object, disposed or not.
    blueprint->addMethod("eof", [](zukp::ScriptObject *, zukt::CallContext *,
                                   const zukt::CallArgs &) {
        return kemd::Datum::createInteger(StreamBuffer::eof());
    });
    blueprint->addMethod("dispose", bindAdapterMethod(&StreamBuffer::dispose));
    blueprint->addMethod(
        "getReadPosition",
        bindAdapterMethod(&StreamBuffer::readPosition));
    blueprint->addMethod(
        "getWritePosition",
        bindAdapterMethod(&StreamBuffer::writePosition));
    blueprint->addMethod("peekByte",
                         bindAdapterMethod(&StreamBuffer::peekByte));
    blueprint->addMethod("readBytes",
                         bindAdapterMethod(&StreamBuffer::readBytes));
    blueprint->addMethod("readLine", bindAdapterMethod(&StreamBuffer::readLine));
    blueprint->addMethod("readString",
                         bindAdapterMethod(&StreamBuffer::readString));
    blueprint->addMethod("seekForRead",
                         bindAdapterMethod(&StreamBuffer::seekForRead));
    blueprint->addMethod("seekForWrite",
                         bindAdapterMethod(&StreamBuffer::seekForWrite));
    blueprint->addMethod("sync", bindAdapterMethod(&StreamBuffer::sync));
    blueprint->addMethod("writeBytes",
                         bindAdapterMethod(&StreamBuffer::writeBytes));
    blueprint->addMethod("writeString",
                         bindAdapterMethod(&StreamBuffer::writeString));
    // The empty setter leaves script with a getter only.
    blueprint->addAccessorProperty("disposed",
                                   bindAdapterGetter(&StreamBuffer::disposed),
                                   zukt::Blueprint::Setter());
}

// The order matters: the sync needs the native buffer, which the base lets go of. Repeated calls
// return at once, and the result of the sync is not reported, so a script that must know whether
// its flush worked has to call sync first.
void StreamBuffer::dispose()
{
    if (isDisposed()) {
        return;
    }
    if (native()) {
        native()->pubsync();
    }
    // A stream buffer whose flush reached back into this object may have
    // disposed it already.
    if (isDisposed()) {
        return;
    }
    AdaptedObject::dispose();
}

// An offset of zero from the current place asks for the position without moving it. A buffer that
// cannot seek answers -1, and that value goes to script as it is, without an error.
std::int64_t StreamBuffer::getReadPosition()
{
    return std::int64_t(native()->pubseekoff(0, std::ios_base::cur,
                                             std::ios_base::in));
}

std::int64_t StreamBuffer::getWritePosition()
{
    return std::int64_t(native()->pubseekoff(0, std::ios_base::cur,
                                             std::ios_base::out));
}

kemd::Datum StreamBuffer::readPosition(zukt::CallContext *context)
{
    return kemd::Datum::createInteger64(getReadPosition(),
                                        context->allocator());
}

kemd::Datum StreamBuffer::writePosition(zukt::CallContext *context)
{
    return kemd::Datum::createInteger64(getWritePosition(),
                                        context->allocator());
}

// Takes nothing from the input. A byte comes back as 0 to 255, so the eof value cannot be confused
// with data.
int StreamBuffer::peekByte()
{
    return native()->sgetc();
}

kyrma::ManagedPtr<zukp::ScriptObject> StreamBuffer::readBytes(
                                 zukt::CallContext                 *context,
                                 std::optional<std::int64_t> count)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    // The blob is made before any input is read, so a failed construction loses no bytes. A
    // missing factory leaves object empty and ends in the same abort as a factory that creates
    // nothing.
    if (d_objectFactory_p) {
        d_objectFactory_p->create(&object, context,
                                  zuku::TypeNameUtil::name<Blob>());
    }
    Blob *blob = object ? Blob::fromObject(object.get()) : nullptr;
    if (!blob) {
        // Must not return, since blob is dereferenced right after this block.
        zuki::FactoryUtil::abortConstructionFailure(
                                            zuku::TypeNameUtil::name<Blob>());
    }
    bool failed = false;
    {
        // The inner scope ends the output buffer's life, after its sync, before the blob it writes
        // to is handed to the caller.
        kuwb::OutBlobStreamBuf out(blob->data());
        StreamBufferUtil::copyBytes(count, native(), &out, &failed);
        out.pubsync();
    }
    if (failed) {
        streamSetUnspecified(context, k_STREAM_PUT_FAILED);
    }
    return object;
}

kemd::Datum StreamBuffer::readLine(zukt::CallContext        *context,
                                   std::optional<int> delimiter)
{
    // The delimiter arrives as a signed byte value: the default is 10, and -87 selects the byte
    // 0xA9. A value such as 200 is refused, and the check runs before any input is consumed.
    const int value = delimiter.value_or('\n');
    if (value < -128 || value > 127) {
        streamSetUnspecified(context, "Delimiting char out of range");
        return kemd::Datum::createNull();
    }
    std::pmr::string *line = streamArenaString(context);
    // An empty line and the end of input both leave the string empty without an error.
    StreamBufferUtil::readUtf8(context, line,
                               static_cast<char>(static_cast<signed char>(
                                   value)),
                               native(), std::nullopt);
    if (context->hasError()) {
        return kemd::Datum::createNull();
    }
    return kemd::Datum::createStringRef(*line, context->allocator());
}

// The count is in characters, so asking for 2 may take up to 8 bytes. Without a count the rest of
// the input is read, and a malformed sequence gives null plus the error instead of the text before
// it.
kemd::Datum StreamBuffer::readString(zukt::CallContext                 *context,
                                     std::optional<std::int64_t> count)
{
    std::pmr::string *text = streamArenaString(context);
    StreamBufferUtil::readUtf8(context, text, std::nullopt, native(), count);
    if (context->hasError()) {
        return kemd::Datum::createNull();
    }
    return kemd::Datum::createStringRef(*text, context->allocator());
}

void StreamBuffer::seek(zukt::CallContext      *context,
                        std::int64_t            offset,
                        std::string_view        direction,
                        std::ios_base::openmode mode)
{
    const std::optional<std::ios_base::seekdir> way =
                                                   parseDirection(direction);
    // An unknown direction is refused before the buffer is touched, so its position stays where it
    // was.
    if (!way) {
        std::string message("Unexpected seekdir '");
        message.append(direction);
        message.append("'.  Expected one of: 'beginning', 'current', 'end'.");
        streamSetUnspecified(context, message);
        return;
    }
    // The mode selects whether the read or the write position is asked to move; -1 is how a stream
    // buffer reports that it could not.
    if (native()->pubseekoff(offset, *way, mode) == std::streampos(-1)) {
        streamSetUnspecified(context, "Failed to seek to position '"
                                    + std::to_string(offset) + "'");
    }
}

void StreamBuffer::seekForRead(zukt::CallContext *context,
                               std::int64_t       offset,
                               std::string_view   direction)
{
    seek(context, offset, direction, std::ios_base::in);
}

void StreamBuffer::seekForWrite(zukt::CallContext *context,
                                std::int64_t       offset,
                                std::string_view   direction)
{
    seek(context, offset, direction, std::ios_base::out);
}

void StreamBuffer::sync(zukt::CallContext *context)
{
    if (native()->pubsync() != 0) {
        streamSetUnspecified(context, "Failed to synchronize");
    }
}

kemd::Datum StreamBuffer::writeBytes(zukt::CallContext                 *context,
                                     Blob                              *blob,
                                     std::optional<std::int64_t> count)
{
    kuwb::InBlobStreamBuf in(blob->data());
    bool                  failed = false;
    // Copies from the blob into the native buffer, the reverse of readBytes. The count is a byte
    // limit, and a blob shorter than it is written whole and reported by its real size.
    const std::int64_t    written =
                 StreamBufferUtil::copyBytes(count, &in, native(), &failed);
    if (failed) {
        streamSetUnspecified(context, k_STREAM_PUT_FAILED);
        // Script gets null instead of a partial count; bytes accepted before the refusal are not
        // taken back.
        return kemd::Datum::createNull();
    }
    return kemd::Datum::createInteger64(written, context->allocator());
}

kemd::Datum StreamBuffer::writeString(zukt::CallContext                 *context,
                                      std::string_view                   text,
                                      std::optional<std::int64_t> count)
{
    const std::int64_t written =
                  StreamBufferUtil::writeUtf8(context, text, count, native());
    // The count alone cannot show a failure, because writeUtf8 also returns the characters
    // finished before an error.
    if (context->hasError()) {
        return kemd::Datum::createNull();
    }
    return kemd::Datum::createInteger64(written, context->allocator());
}

}  // namespace gaxa
