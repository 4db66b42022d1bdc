#include <kemd_datumjsonutil.h>

#include <kemd_datumblockutil.h>
#include <kemd_datumjsontokenizer.h>
#include <kemd_datumjsonwriter.h>
#include <kemd_datummapowningkeysbuilder.h>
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

// A name of the object being read: where its bytes are in the parser's
// key area.
struct KeyRef {
    std::uint32_t offset;
    std::uint32_t length;
};

std::uint32_t hashKey(const char *bytes, std::size_t length)
{
    std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ length;
    for (; length >= 8; bytes += 8, length -= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
        hash ^= hash >> 32;
    }
    if (length) {
        // The last 1 to 7 bytes in fixed-size loads (two overlapping ones
        // from 4 bytes on): a copy of variable length is a library call.
        std::uint64_t word;
        if (length >= 4) {
            std::uint32_t low, high;
            std::memcpy(&low, bytes, 4);
            std::memcpy(&high, bytes + length - 4, 4);
            word = low | std::uint64_t(high) << 32;
        }
        else {
            word = std::uint64_t(static_cast<unsigned char>(bytes[0]))
                 | std::uint64_t(static_cast<unsigned char>(
                       bytes[length / 2])) << 8
                 | std::uint64_t(static_cast<unsigned char>(
                       bytes[length - 1])) << 16;
        }
        hash = (hash ^ word) * 0xC4CEB9FE1A85EC53ULL;
        hash ^= hash >> 29;
    }
    return std::uint32_t(hash ^ hash >> 32);
}

// Whether the names `a` and `b` are equal, without a library call for
// the short ones.
inline bool sameName(std::string_view a, std::string_view b)
{
    const std::size_t length = a.size();
    if (length != b.size()) {
        return false;
    }
    const char *x = a.data(), *y = b.data();
    if (length >= 8 && length <= 16) {
        std::uint64_t x0, x1, y0, y1;
        std::memcpy(&x0, x, 8);
        std::memcpy(&y0, y, 8);
        std::memcpy(&x1, x + length - 8, 8);
        std::memcpy(&y1, y + length - 8, 8);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (length >= 4 && length < 8) {
        std::uint32_t x0, x1, y0, y1;
        std::memcpy(&x0, x, 4);
        std::memcpy(&y0, y, 4);
        std::memcpy(&x1, x + length - 4, 4);
        std::memcpy(&y1, y + length - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (length < 4) {
        for (std::size_t i = 0; i < length; ++i) {
            if (x[i] != y[i]) {
                return false;
            }
        }
        return true;
    }
    return 0 == std::memcmp(x, y, length);
}

// A number from 0 to 63 that depends on the length and the bytes of the
// name `key` (its first and last four, or all of a shorter one): equal
// names get equal numbers.
inline unsigned nameFilterBit(std::string_view key)
{
    const std::size_t length = key.size();
    const char       *bytes  = key.data();
    std::uint32_t     word   = std::uint32_t(length);
    if (length >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, bytes, 4);
        std::memcpy(&tail, bytes + length - 4, 4);
        word ^= head ^ (tail << 7 | tail >> 25);
    }
    else if (length > 0) {
        word ^= std::uint32_t(static_cast<unsigned char>(bytes[0])) << 8
              | std::uint32_t(static_cast<unsigned char>(bytes[length / 2]))
                    << 16
              | std::uint32_t(static_cast<unsigned char>(bytes[length - 1]))
                    << 24;
    }
    return (word * 0x9E3779B1u) >> 26;
}

// One parse: the tokenizer and the temporaries, all in an 8 KiB arena on
// the stack (falling back to the scratch allocator).
//
// The values read so far wait on one stack shared by every level: an array
// or object, once complete, is built from the top of that stack in one
// block of exactly its size, and its place on the stack is taken by the
// datum that owns it.  Names wait likewise in a key area.  Whatever is on
// the value stack is owned by it, so a failure or an exception at any
// depth is cleaned up by destroying the stack.
class Parser {
  public:
    // Objects with at most this many names are checked for a repeated one
    // pair by pair; larger ones through a hash set.
    static constexpr std::size_t k_MAX_PAIRWISE_NAMES = 16;

    Parser(kyrma::Allocator *resultAllocator,
           kyrma::Allocator *scratchAllocator)
    : d_arena(scratchAllocator)
    , d_tokenizer(&d_arena)
    , d_values(&d_arena)
    , d_keyBytes(&d_arena)
    , d_keys(&d_arena)
    , d_table(&d_arena)
    , d_allocator_p(resultAllocator)
    {
        d_keyBytes.resize(512);
    }
    Parser(const Parser &)            = delete;
    Parser &operator=(const Parser &) = delete;

    ~Parser()
    {
        for (const Datum &value : d_values) {
            Datum::destroy(value, d_allocator_p);
        }
    }

    // Reads one JSON text from `streamBuffer`; on success moves the value
    // to `*result`.
    int parse(Datum *result, std::streambuf *streamBuffer)
    {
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
        *result = d_values.back();
        d_values.pop_back();
        return 0;
    }

  private:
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
        // The slot exists before the value is made, so that a value with a
        // block always has an owner.
        d_values.push_back(Datum::createNull());
        Datum &slot = d_values.back();
        switch (d_tokenizer.valueType()) {
          case Tokenizer::e_STRING: {
            const std::string_view text = d_tokenizer.stringValue();
            if (text.size() > std::size_t(INT_MAX)) {
                return false;
            }
            slot = Datum::copyString(text, d_allocator_p);
            return true;
          }
          case Tokenizer::e_DOUBLE:
            slot = Datum::createDouble(d_tokenizer.doubleValue());
            return true;
          case Tokenizer::e_BOOLEAN:
            slot = Datum::createBoolean(d_tokenizer.booleanValue());
            return true;
          case Tokenizer::e_NULL:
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
        const std::size_t first = d_values.size();
        for (;;) {
            const Tokenizer::TokenType token = d_tokenizer.advance();
            if (token == Tokenizer::e_END_ARRAY) {
                break;
            }
            if (!parseValue(token)) {
                return false;
            }
        }
        return finishArray(first);
    }

    bool parseObject()
    {
        const std::size_t first      = d_values.size();
        const std::size_t firstKey   = d_keys.size();
        const std::size_t firstBytes = d_keyLength;
        for (;;) {
            const Tokenizer::TokenType token = d_tokenizer.advance();
            if (token == Tokenizer::e_END_OBJECT) {
                break;
            }
            if (token != Tokenizer::e_ELEMENT_NAME || !pushKey()) {
                return false;
            }
            if (!parseValue(d_tokenizer.advance())) {
                return false;
            }
        }
        return finishObject(first, firstKey, firstBytes);
    }

    // Replaces the elements from `first` on with the array that owns them.
    [[gnu::noinline]] bool finishArray(std::size_t first)
    {
        const std::size_t count = d_values.size() - first;
        if (count > std::size_t(INT_MAX)) {
            return false;
        }
        // Room for the array's own slot, so that placing it cannot fail.
        d_values.reserve(first + 1);
        if (count == 0) {   // an empty array has no block
            d_values.push_back(DatumBlockUtil::arrayDatum(nullptr));
            return true;
        }
        // The block the builder would make for exactly these elements,
        // filled in one pass: a header slot holding the length, then the
        // elements as they lie on the stack.
        void *block = DatumBlockUtil::allocate(
            DatumBlockUtil::arrayBlockSize(int(count)), d_allocator_p);
        std::memset(block, 0, sizeof(Datum));
        DatumBlockUtil::setArrayLength(block, std::int32_t(count));
        std::memcpy(static_cast<void *>(DatumBlockUtil::arrayElements(block)),
                    d_values.data() + first, count * sizeof(Datum));
        d_values.resize(first);   // the block owns the elements now
        d_values.push_back(DatumBlockUtil::arrayDatum(block));
        return true;
    }

    // Replaces the values from `first` on, and their names from `firstKey`
    // and `firstBytes` on, with the map that owns them; fails on a
    // duplicate name.
    [[gnu::noinline]] bool finishObject(std::size_t first,
                                        std::size_t firstKey,
                                        std::size_t firstBytes)
    {
        const std::size_t count     = d_values.size() - first;
        const std::size_t keyLength = d_keyLength - firstBytes;
        if (count > std::size_t(INT_MAX) || keyLength > std::size_t(INT_MAX)
            || hasDuplicateKey(firstKey, count)) {
            return false;
        }

        d_values.reserve(first + 1);
        if (count == 0 || keyLength == 0) {   // no block, or no key bytes
            DatumMapOwningKeysBuilder builder(int(count), int(keyLength),
                                              d_allocator_p);
            for (std::size_t i = 0; i < count; ++i) {
                builder.pushBack(keyAt(firstKey + i), d_values[first + i]);
                d_values[first + i] = Datum::createNull();
            }
            d_values.resize(first);
            d_keys.resize(firstKey);
            d_keyLength = firstBytes;
            d_values.push_back(builder.commit());
            return true;
        }
        // The block the builder would make for exactly these entries and
        // names, filled in one pass: the names lie back to back in the key
        // area already, in entry order, so one copy places them all.
        void *block = DatumBlockUtil::allocateMapBlock(
            DatumBlockUtil::owningKeysMapBlockSize(int(count), int(keyLength)),
            true, d_allocator_p);
        DatumMapEntry *entries = DatumBlockUtil::mapEntries(block);
        char          *keys    = DatumBlockUtil::keyArea(block, int(count));
        std::memcpy(keys, d_keyBytes.data() + firstBytes, keyLength);
        for (std::size_t i = 0; i < count; ++i) {
            const KeyRef &key = d_keys[firstKey + i];
            entries[i] = DatumMapEntry(
                std::string_view(keys + (key.offset - firstBytes), key.length),
                d_values[first + i]);
        }
        DatumBlockUtil::setMapSize(block, std::int32_t(count));
        // The block owns the values now.
        d_values.resize(first);
        d_keys.resize(firstKey);
        d_keyLength = firstBytes;
        d_values.push_back(DatumBlockUtil::mapDatum(block, true));
        return true;
    }

    // Keeps the current name until its object is complete.
    [[gnu::noinline]] bool pushKey()
    {
        const std::string_view name = d_tokenizer.stringValue();
        if (d_keyLength + name.size() > UINT32_MAX) {
            return false;
        }
        d_keys.push_back(KeyRef{std::uint32_t(d_keyLength),
                                std::uint32_t(name.size())});
        if (d_keyBytes.size() - d_keyLength < name.size()) {
            d_keyBytes.resize(std::max(2 * d_keyBytes.size(),
                                       d_keyLength + name.size()));
        }
        DatumBlockUtil::copyBytes(d_keyBytes.data() + d_keyLength, name.data(),
                                  name.size());
        d_keyLength += name.size();
        return true;
    }

    std::string_view keyAt(std::size_t index) const
    {
        const KeyRef &key = d_keys[index];
        return std::string_view(d_keyBytes.data() + key.offset, key.length);
    }

    // Whether two of the `count` names from `first` on are equal.
    bool hasDuplicateKey(std::size_t first, std::size_t count)
    {
        // Up to 16 names, a 64-bit filter of one bit per name costs less
        // than filling a table: only a name whose bit is taken already is
        // compared with the names before it.
        if (count <= k_MAX_PAIRWISE_NAMES) {
            std::uint64_t seen = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const std::string_view key = keyAt(first + i);
                const std::uint64_t    bit = std::uint64_t(1)
                                          << nameFilterBit(key);
                if (seen & bit) {
                    for (std::size_t j = 0; j < i; ++j) {
                        if (sameName(keyAt(first + j), key)) {
                            return true;
                        }
                    }
                }
                seen |= bit;
            }
            return false;
        }
        // An open-addressing set of (hash, index), at most half full.
        std::size_t size = 16;
        while (size < 2 * count) {
            size *= 2;
        }
        const std::uint64_t k_EMPTY = ~std::uint64_t(0);
        d_table.assign(size, k_EMPTY);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view key  = keyAt(first + i);
            const std::uint32_t    hash = hashKey(key.data(), key.size());
            std::size_t            slot = hash & (size - 1);
            for (; d_table[slot] != k_EMPTY; slot = (slot + 1) & (size - 1)) {
                const std::uint64_t entry = d_table[slot];
                if (std::uint32_t(entry >> 32) == hash
                    && sameName(keyAt(first + std::uint32_t(entry)), key)) {
                    return true;
                }
            }
            d_table[slot] = std::uint64_t(hash) << 32 | i;
        }
        return false;
    }

    // Declared first: everything below allocates from it.
    kemma::LocalSequentialAllocator<8192> d_arena;
    Tokenizer                             d_tokenizer;
    std::pmr::vector<Datum>               d_values;
    std::pmr::vector<char>                d_keyBytes;   // names, then room
    std::size_t                           d_keyLength = 0;   // bytes used
    std::pmr::vector<KeyRef>              d_keys;
    std::pmr::vector<std::uint64_t>       d_table;
    kyrma::Allocator                     *d_allocator_p;
};

}  // namespace

int DatumJsonUtil::decodeFromString(ManagedDatum     *result,
                                    std::string_view  text,
                                    kyrma::Allocator *scratchAllocator)
{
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
            Chunk *next = d_chunks_p->next;
            d_allocator_p->deallocate(d_chunks_p);
            d_chunks_p = next;
        }
    }

    // Replaces `*string` with the text: nothing changes when that fails.
    template <class STRING>
    void copyTo(STRING *string) const
    {
        const std::size_t inLast = std::size_t(pptr() - pbase());
        string->reserve(d_full + inLast);
        if (!d_chunks_p) {
            string->assign(pbase(), inLast);
            return;
        }
        string->assign(d_first_p, d_firstSize);
        for (const Chunk *chunk = d_chunks_p; chunk; chunk = chunk->next) {
            const char *bytes = reinterpret_cast<const char *>(chunk + 1);
            string->append(bytes, chunk->next ? chunk->size : inLast);
        }
    }

  protected:
    int_type overflow(int_type c) override
    {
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
    struct Chunk {
        Chunk      *next;
        std::size_t size;   // bytes after the header
    };
    static constexpr std::size_t k_MAX_CHUNK = 65536 - sizeof(Chunk);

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
        d_nextSize = std::min(2 * d_nextSize, k_MAX_CHUNK);
        char *bytes = reinterpret_cast<char *>(chunk + 1);
        setp(bytes, bytes + size);
    }

    kyrma::Allocator *d_allocator_p;
    char             *d_first_p;
    std::size_t       d_firstSize;
    Chunk            *d_chunks_p = nullptr;
    Chunk            *d_last_p   = nullptr;
    std::size_t       d_full     = 0;   // bytes in the full parts
    std::size_t       d_nextSize = 8192;
};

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
        writer->closeArray();
        return rc;
      }
      case Datum::e_MAP: {
        const DatumMapRef map = datum.theMap();
        int               rc  = 0;
        writer->openObject();
        for (int i = 0; i < map.size() && rc == 0; ++i) {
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
        try {
            writer->endBuffering();
        }
        catch (...) {
        }
        throw;
    }
    writer->endBuffering();
    return rc;
}

void DatumJsonUtil::writeQuotedString(std::ostream    &stream,
                                      std::string_view text)
{
    DatumJsonWriter::writeQuotedString(stream, text);
}

}  // namespace kemd
