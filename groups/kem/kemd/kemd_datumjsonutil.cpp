/*
 * Turns JSON text into `Datum` values and back. Decoding a string first tries a single pass over
 * the text and, if that declines, starts again with the streaming `Parser`, which pulls tokens,
 * pushes values onto a builder and chooses the result code; decoding a stream uses the `Parser`
 * directly. In both cases the caller's `ManagedDatum` takes over a value only once the whole input
 * has been accepted. Encoding walks the datum recursively into a `DatumJsonWriter`, and the string
 * versions gather that output in chunks and copy it out only on success.
 */
#include <kemd_datumjsonutil.h>

#include <kemd_datumjsonbuilder.h>
#include <kemd_datumjsontextreader.h>
#include <kemd_datumjsontokenizer.h>
#include <kemd_datumjsonwriter.h>
#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>
#include <kemsb_fixedmeminstreambuf.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace kemd {
namespace {

typedef DatumJsonTokenizer Tokenizer;

// One parse from a stream: the tokenizer and the builder's stacks, all in
// an 8 KiB arena on the stack (falling back to the scratch allocator).
class Parser {
  public:
    // Two lifetimes are kept apart here: the builder gets `resultAllocator` for the value that
    // outlives the parse, while its stacks and the tokenizer's long values use the arena, which
    // goes away with the parser.
    Parser(kyrma::Allocator *resultAllocator,
           kyrma::Allocator *scratchAllocator)
    : d_arena(scratchAllocator)
    , d_tokenizer(&d_arena)
    , d_builder(resultAllocator, &d_arena)
    {
    }
    Parser(const Parser &)            = delete;
    Parser &operator=(const Parser &) = delete;

    // Reads one JSON text from `streamBuffer`; on success moves the value
    // to `*result`.
    int parse(Datum *result, std::streambuf *streamBuffer)
    {
        // The result code tells how far the parse got. An empty text or one starting with "x"
        // fails on the first token and is `k_NO_VALUE`; "[1,]" fails inside the array and is
        // `k_MALFORMED`; "1 2" has a complete value followed by something other than the end and
        // is `k_TRAILING_TEXT`.
        d_tokenizer.reset(streamBuffer);
        const Tokenizer::TokenType first = d_tokenizer.advance();
        if (first == Tokenizer::e_ERROR) {
            return DatumJsonUtil::k_NO_VALUE;
        }
        if (!parseValue(first)) {
            return DatumJsonUtil::k_MALFORMED;
        }
        if (d_tokenizer.advance() != Tokenizer::e_END) {
            return DatumJsonUtil::k_TRAILING_TEXT;
        }
        *result = d_builder.takeTop();
        return 0;
    }

  private:
    // Expects the token that begins the value to be current already. `e_ERROR`, and any other
    // token that cannot begin a value, lands in `default`, so the callers pass on what `advance`
    // returns without testing it. The recursion is bounded because the tokenizer reports an error
    // beyond `k_MAX_DEPTH` (512) open levels.
    bool parseValue(Tokenizer::TokenType token)
    {
        switch (token) {
          case Tokenizer::e_ELEMENT_VALUE:
            return pushScalar();
          case Tokenizer::e_START_ARRAY:
            return parseArray();
          case Tokenizer::e_START_OBJECT:
            return parseObject();
          default:
            return false;
        }
    }

    [[gnu::noinline]] bool pushScalar()
    {
        switch (d_tokenizer.valueType()) {
          case Tokenizer::e_STRING:
            // A false from the builder ends the parse just as a bad token does, with
            // `k_MALFORMED`.
            return d_builder.pushString(d_tokenizer.stringValue());
          case Tokenizer::e_DOUBLE:
            d_builder.pushValue(Datum::createDouble(d_tokenizer.doubleValue()));
            return true;
          case Tokenizer::e_BOOLEAN:
            d_builder.pushValue(
                           Datum::createBoolean(d_tokenizer.booleanValue()));
            return true;
          case Tokenizer::e_NULL:
            d_builder.pushValue(Datum::createNull());
            return true;
          default:
            return false;
        }
    }

    // The recursion goes through `parseValue`, `parseArray` and
    // `parseObject` only; building and checking are kept out of line so
    // that each level of nesting costs little stack.
    bool parseArray()
    {
        // Taken before any element is pushed, so it marks where this array's elements begin. In
        // [7,[8]] the inner array starts one higher than the outer, because 7 is already on the
        // stack.
        const std::size_t first = d_builder.numValues();
        for (;;) {
            // Commas need no check here: the tokenizer turns a missing or trailing one into
            // `e_ERROR`, which `parseValue` refuses.
            const Tokenizer::TokenType token = d_tokenizer.advance();
            if (token == Tokenizer::e_END_ARRAY) {
                break;
            }
            if (!parseValue(token)) {
                return false;
            }
        }
        return d_builder.finishArray(first);
    }

    bool parseObject()
    {
        const DatumJsonBuilder::ObjectMark mark = d_builder.objectMark();
        for (;;) {
            const Tokenizer::TokenType token = d_tokenizer.advance();
            if (token == Tokenizer::e_END_OBJECT) {
                break;
            }
            // The name has to be pushed before the next `advance`, which ends the validity of
            // `stringValue`.
            if (token != Tokenizer::e_ELEMENT_NAME || !pushName()) {
                return false;
            }
            // The tokenizer has checked the colon by the time it delivers this token; for {"a" 1}
            // it is `e_ERROR`.
            if (!parseValue(d_tokenizer.advance())) {
                return false;
            }
        }
        return d_builder.finishObject(mark);
    }

    [[gnu::noinline]] bool pushName()
    {
        return d_builder.pushName(d_tokenizer.stringValue());
    }

    // Declared first: everything below allocates from it.
    kemma::LocalSequentialAllocator<8192> d_arena;
    Tokenizer                             d_tokenizer;
    // Members are destroyed in reverse order, so the builder and the tokenizer are gone before the
    // arena they allocate from.
    DatumJsonBuilder                      d_builder;
};

}  // namespace

int DatumJsonUtil::decodeFromString(ManagedDatum     *result,
                                    std::string_view  text,
                                    kyrma::Allocator *scratchAllocator)
{
    KYRS_ASSERT(result);
    // The whole text is at hand: one pass over it reads the common case;
    // whatever that pass declines (every failure among it) is read again
    // by the streaming reader, which decides the result code.
    Datum value;
    if (0 == DatumJsonTextReader::read(
                 &value, text, result->allocator(),
                 kyrma::DefaultAllocator::orDefault(scratchAllocator))) {
        result->adopt(value);
        return 0;
    }
    // Starts again at the first byte, so nothing depends on how far the first pass came. Its
    // return code is dropped: an empty text, for instance, gets its `k_NO_VALUE` from the stream
    // version.
    kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
    return decodeFromStream(result, &buffer, scratchAllocator);
}

int DatumJsonUtil::decodeFromStream(ManagedDatum     *result,
                                    std::streambuf   *streamBuffer,
                                    kyrma::Allocator *scratchAllocator)
{
    KYRS_ASSERT(result);
    Datum value;
    int   rc;
    {
        // The inner block ends the parser and its arena before the value is adopted. The value
        // stays valid because it was built with the allocator of `result`. On failure `result`
        // keeps what it held.
        Parser parser(result->allocator(),
                      kyrma::DefaultAllocator::orDefault(scratchAllocator));
        rc = parser.parse(&value, streamBuffer);
    }
    if (rc == 0) {
        result->adopt(value);
    }
    return rc;
}

namespace {

// The memory stream of `encodeToString`: text gathers in a stack buffer
// and then in chunks of at most 64 KiB from the default allocator, so that
// growing never copies what was written and never asks the system for
// fresh pages; the text is copied out once at the end.
class ChunkedOutStreamBuf : public std::streambuf {
  public:
    // `buffer` stays the caller's and must outlive this object: it is the first put area, and
    // `copyTo` reads it again at the end.
    ChunkedOutStreamBuf(char *buffer, std::size_t size)
    : d_allocator_p(kyrma::DefaultAllocator::orDefault(nullptr))
    , d_first_p(buffer)
    , d_firstSize(size)
    {
        setp(buffer, buffer + size);
    }
    ChunkedOutStreamBuf(const ChunkedOutStreamBuf &)            = delete;
    ChunkedOutStreamBuf &operator=(const ChunkedOutStreamBuf &) = delete;

    ~ChunkedOutStreamBuf() override
    {
        while (d_chunks_p) {
            // The link lies inside the chunk, so it must be read before the chunk is freed.
            Chunk *next = d_chunks_p->next;
            d_allocator_p->deallocate(d_chunks_p);
            d_chunks_p = next;
        }
    }

    // Replaces `*string` with the text: nothing changes when that fails.
    template <class STRING>
    void copyTo(STRING *string) const
    {
        // The text is `d_full` bytes in the filled areas plus what stands in the current one. For
        // 20000 bytes written from a first buffer of 8192, the chunks have 8192 and 16384 bytes,
        // `d_full` is 16384 and `inLast` is 3616.
        const std::size_t inLast = std::size_t(pptr() - pbase());
        // Reserving the whole length up front makes this the one step that can fail for lack of
        // memory; the assign and appends after it fit the capacity.
        string->reserve(d_full + inLast);
        if (!d_chunks_p) {
            string->assign(pbase(), inLast);
            return;
        }
        string->assign(d_first_p, d_firstSize);
        for (const Chunk *chunk = d_chunks_p; chunk; chunk = chunk->next) {
            const char *bytes = reinterpret_cast<const char *>(chunk + 1);
            // A chunk with a successor was filled to its size before the next was added; only the
            // last one may be partly used.
            string->append(bytes, chunk->next ? chunk->size : inLast);
        }
    }

  protected:
    int_type overflow(int_type c) override
    {
        // An end-of-file argument means there is no character to store, and `not_eof` reports
        // success for it.
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (pptr() == epptr()) {
            addChunk();
        }
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    std::streamsize xsputn(const char *text, std::streamsize count) override
    {
        std::streamsize left = count;
        // A text longer than the space left is split over as many chunks as it needs. Each piece
        // is limited by the current put area, which also keeps `n` within the `int` that `pbump`
        // takes.
        while (left > 0) {
            if (pptr() == epptr()) {
                addChunk();
            }
            const std::streamsize n =
                std::min<std::streamsize>(left, epptr() - pptr());
            std::memcpy(pptr(), text, std::size_t(n));
            pbump(int(n));
            text += n;
            left -= n;
        }
        return count;
    }

  private:
    // Header of an allocation whose text bytes follow directly, so `chunk + 1` is the address of
    // the first one.
    struct Chunk {
        Chunk      *next;
        std::size_t size;   // bytes after the header
    };
    // The header is taken off, so that header and bytes together come to 64 KiB at most.
    static constexpr std::size_t k_MAX_CHUNK = 65536 - sizeof(Chunk);

    // To be called only when the put area is full, as both callers check, because the area's whole
    // size is added to `d_full`. The allocation comes before any member changes, so an exception
    // from it leaves the text gathered so far intact.
    void addChunk()
    {
        const std::size_t size = d_nextSize;
        Chunk *chunk = static_cast<Chunk *>(
                               d_allocator_p->allocate(sizeof(Chunk) + size));
        chunk->next = nullptr;
        chunk->size = size;
        d_full += std::size_t(epptr() - pbase());
        if (d_last_p) {
            d_last_p->next = chunk;
        }
        else {
            d_chunks_p = chunk;
        }
        d_last_p   = chunk;
        // Sizes double from 8192 to 16384 and 32768 and then stay at `k_MAX_CHUNK`.
        d_nextSize = std::min(2 * d_nextSize, k_MAX_CHUNK);
        char *bytes = reinterpret_cast<char *>(chunk + 1);
        setp(bytes, bytes + size);
    }

    kyrma::Allocator *d_allocator_p;
    char             *d_first_p;
    std::size_t       d_firstSize;
    Chunk            *d_chunks_p = nullptr;
    // Keeps appending a chunk at the end constant in cost, while the list stays in the order of
    // the text.
    Chunk            *d_last_p   = nullptr;
    std::size_t       d_full     = 0;   // bytes in the full parts
    std::size_t       d_nextSize = 8192;
};

// Shared by both string types. If encoding returns a nonzero code or throws, `*string` has not
// been touched, since the copy is the last step.
template <class STRING>
int encodeInto(STRING *string, const Datum &datum)
{
    char                buffer[8192];
    ChunkedOutStreamBuf text(buffer, sizeof buffer);
    std::ostream        stream(&text);
    const int           rc = DatumJsonUtil::encode(stream, datum);
    if (rc == 0) {
        text.copyTo(string);
    }
    return rc;
}

}  // namespace

int DatumJsonUtil::encodeToString(std::string *string, const Datum &datum)
{
    return encodeInto(string, datum);
}

int DatumJsonUtil::encodeToString(std::pmr::string *string,
                                  const Datum      &datum)
{
    return encodeInto(string, datum);
}

int DatumJsonUtil::encode(std::ostream &stream, const Datum &datum)
{
    DatumJsonWriter writer(stream, 4, DatumJsonWriter::k_COMPACT);
    return encodeValue(&writer, datum);
}

namespace {

// Returns 0 on success and otherwise the first nonzero code met, which each enclosing array or map
// passes up.
int encodeAny(DatumJsonWriter *writer, const Datum &datum)
{
    switch (datum.type()) {
      case Datum::e_NIL:
        writer->writeNull();
        return 0;
      case Datum::e_INTEGER:
        writer->writeInteger(datum.theInteger());
        return 0;
      case Datum::e_BOOLEAN:
        writer->writeBoolean(datum.theBoolean());
        return 0;
      case Datum::e_STRING:
        writer->writeString(datum.theString());
        return 0;
      case Datum::e_DOUBLE:
        return writer->writeDouble(datum.theDouble());
      case Datum::e_INTEGER64:
        // Goes through double, so integers beyond 2^53 are rounded: 9007199254740993 becomes
        // 9007199254740992 before it is written.
        return writer->writeDouble(double(datum.theInteger64()));
      case Datum::e_DATE:
        writer->writeDate(datum.theDate());
        return 0;
      case Datum::e_TIME:
        writer->writeTime(datum.theTime());
        return 0;
      case Datum::e_DATETIME:
        writer->writeDatetime(datum.theDatetime());
        return 0;
      case Datum::e_DATETIME_INTERVAL:
        writer->writeInterval(datum.theDatetimeInterval());
        return 0;
      case Datum::e_ARRAY: {
        const DatumArrayRef array = datum.theArray();
        int                 rc    = 0;
        writer->openArray();
        for (int i = 0; i < array.length() && rc == 0; ++i) {
            rc = encodeAny(writer, array[i]);
        }
        // Closed after a failed element too, so that open and close calls on the writer stay
        // paired.
        writer->closeArray();
        return rc;
      }
      case Datum::e_MAP: {
        const DatumMapRef map = datum.theMap();
        int               rc  = 0;
        writer->openObject();
        for (int i = 0; i < map.size() && rc == 0; ++i) {
            // Members are written in the order the map stores them, and keys are not compared with
            // each other here. The name is out before its value is tried.
            writer->writeMemberName(map[i].key());
            rc = encodeAny(writer, map[i].value());
        }
        writer->closeObject();
        return rc;
      }
      default:   // ERROR, USERDEFINED, BINARY, DECIMAL64
        return -1;
    }
}

}  // namespace

int DatumJsonUtil::encodeValue(DatumJsonWriter *writer, const Datum &datum)
{
    // The whole value gathers in the writer and reaches the stream in a
    // few large writes.
    writer->beginBuffering();
    int rc;
    try {
        rc = encodeAny(writer, datum);
    }
    catch (...) {
        // The writer must leave buffering on this path as well. A second exception from
        // `endBuffering` is swallowed, so that `throw` passes on the first one, which is the
        // cause.
        try {
            writer->endBuffering();
        }
        catch (...) {
        }
        throw;
    }
    // Runs for a nonzero `rc` too, so a caller that owns the writer gets it back with buffering
    // ended.
    writer->endBuffering();
    return rc;
}

void DatumJsonUtil::writeQuotedString(std::ostream    &stream,
                                      std::string_view text)
{
    DatumJsonWriter::writeQuotedString(stream, text);
}

}  // namespace kemd
