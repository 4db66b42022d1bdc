/*
 * Carries out the parts of the datum's work that go beyond the tagged word: allocating and filling
 * blocks, reading them back, deep copying, comparison, printing, release and key lookup. A creator
 * fills a block completely and then pairs its address with a word whose kind says how to read it;
 * `type()`, the accessors and `destroyBlocks` depend on that kind alone. The block layouts are
 * therefore shared between the writers here and the inline readers of the class. Cloning,
 * equality, printing and destruction recurse through arrays and maps. A datum does not record its
 * allocator, so the same one has to reach both creation and destruction.
 */
#include <kemd_datum.h>

#include <kemd_datumblockutil.h>

#include <kemb_printer.h>
#include <kemb_printutil.h>
#include <kemdfp_compactdecimalutil.h>
#include <kemdfp_decimalcore.h>
#include <kemdfp_decimalnumput.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <ostream>
#include <type_traits>

namespace kemd {
namespace {

// `theString` returns the address of `d_word` itself for inline strings, so the first character
// has to be in bits 0-7 and the tag in the last two bytes. A big-endian word would put the tag
// first.
static_assert(std::endian::native == std::endian::little,
              "inline strings and decimals are read as the word's bytes");
// An array block's header takes one `Datum` slot, so elements start at byte 16 and the allocation
// size is a multiple of 16.
static_assert(sizeof(Datum) == 16 && alignof(Datum) == 8);
// Blocks are zeroed with `memset` and datums are assigned straight into them, without construction
// or destructor calls.
static_assert(std::is_trivially_copyable_v<Datum>
              && std::is_trivially_default_constructible_v<Datum>);
// The map header takes one entry slot of 32 bytes, and the entries are found by adding 1 to a
// `DatumMapEntry` pointer.
static_assert(sizeof(DatumMapEntry) == 32
              && std::is_trivially_copyable_v<DatumMapEntry>);

// The data type of each kind and extended kind, packed in `type()`.
constexpr std::uint64_t packTypes(const Datum::DataType (&types)[15])
{
    // Entry i lands in bits 4i to 4i+3. The first two kinds, DOUBLE (2) and STRING (3), give the
    // low byte 0x32. Fifteen entries fill 60 bits, and a type number must stay below 16 to fit its
    // nibble.
    std::uint64_t packed = 0;
    for (int i = 0; i < 15; ++i) {
        packed |= std::uint64_t(types[i]) << 4 * i;
    }
    return packed;
}

// Indexed by `Kind`, so the order must follow that enum. Kind 15 has no entry because `type()`
// then looks at the extended kind instead.
constexpr Datum::DataType k_KIND_TYPE_LIST[15] = {
    Datum::e_DOUBLE,            // 0 +infinity
    Datum::e_STRING,            // 1 six bytes
    Datum::e_BOOLEAN,           // 2
    Datum::e_STRING,            // 3 short
    Datum::e_STRING,            // 4 block
    Datum::e_DATE,              // 5
    Datum::e_TIME,              // 6
    Datum::e_DATETIME,          // 7
    Datum::e_DATETIME_INTERVAL, // 8
    Datum::e_INTEGER,           // 9
    Datum::e_INTEGER64,         // 10
    Datum::e_USERDEFINED,       // 11
    Datum::e_ARRAY,             // 12
    Datum::e_STRING,            // 13 reference
    Datum::e_ARRAY};            // 14 reference (reserved)

// Indexed by `ExtendedKind`. A change here must be matched in `k_EXTENDED_TYPES`, or the
// assertions in `typeName` stop the build.
constexpr Datum::DataType k_EXTENDED_TYPE_LIST[15] = {
    Datum::e_MAP,               // 0
    Datum::e_MAP,               // 1 owning keys
    Datum::e_DOUBLE,            // 2 NaN
    Datum::e_ERROR,             // 3 code only
    Datum::e_ERROR,             // 4 block
    Datum::e_STRING,            // 5 reference block
    Datum::e_ARRAY,             // 6 reference block (reserved)
    Datum::e_DATETIME,          // 7
    Datum::e_DATETIME_INTERVAL, // 8
    Datum::e_INTEGER64,         // 9
    Datum::e_BINARY,            // 10
    Datum::e_DECIMAL64,         // 11 compact
    Datum::e_DECIMAL64,         // 12 special
    Datum::e_DECIMAL64,         // 13 block
    Datum::e_NIL};              // 14

// Block layouts.  Only fields that are pointers are wider than on a 32-bit
// platform.
struct StringRefBlock {
    // Not owned: `destroyBlocks` releases this small block and leaves the bytes alone.
    const char  *data;
    std::int32_t length;
};

// The reserved array reference block (extended kind 6): no creator makes
// one, but readers accept it.
struct ArrayRefBlock {
    // Not owned either; destroying such a datum frees the block but does not visit the elements.
    const Datum *data;
    std::int32_t length;
};

// Eight bytes, so the message starts at byte 8 of the block.
struct ErrorBlockHeader {
    std::int32_t code;
    std::int32_t length;  // of the message bytes that follow
};

// `theError` reads the header at these offsets.
static_assert(offsetof(ErrorBlockHeader, code) == 0
              && offsetof(ErrorBlockHeader, length) == 4
              && sizeof(ErrorBlockHeader) == 8);

// `blockLength` reads `size` as the first four bytes, and `theBinary` skips eight bytes to reach
// the data. Both depend on this layout.
struct BinaryBlockHeader {
    std::int32_t size;    // of the bytes that follow
    // Written as zero; it keeps the data at byte 8.
    std::int32_t unused;
};

// Fills only the start of the 32-byte header slot. `theMap` reads the same fields by byte
// position: size at 0, sorted at 4, owns-keys at 5.
struct MapBlockHeader {
    std::int32_t size;
    std::uint8_t sorted;
    std::uint8_t ownsKeys;
};

// The encodings that `kemdfp::DecimalCore::parse` gives for "NaN", "INF"
// and "INF" with the sign bit set.
const std::uint64_t k_DECIMAL_NAN          = 0x7C00000000000000ULL;
// Differs from the NaN pattern only in bit 58, so a test for either must compare all five masked
// bits.
const std::uint64_t k_DECIMAL_INFINITY     = 0x7800000000000000ULL;
const std::uint64_t k_DECIMAL_SIGN         = 0x8000000000000000ULL;
// Covers bits 58-62 and leaves out the sign, so both infinities match one comparison.
const std::uint64_t k_DECIMAL_SPECIAL_MASK = 0x7C00000000000000ULL;

// Indexed by `DataType`; the order must follow that enum.
const char *const k_TYPE_NAMES[Datum::k_NUM_TYPES] = {
    "NIL",       "INTEGER",  "DOUBLE",    "STRING",
    "BOOLEAN",   "ERROR",    "DATE",      "TIME",
    "DATETIME",  "DATETIME_INTERVAL",     "INTEGER64",
    "USERDEFINED",           "ARRAY",     "MAP",
    "BINARY",    "DECIMAL64"};

// One block of `size` bytes; a null result becomes `std::bad_alloc` so that
// no creator ever writes through null.
void *allocateBlock(std::size_t size, kyrma::Allocator *allocator)
{
    // A null allocator stands for the default one here, and `destroyBlocks` applies the same rule,
    // so null at creation pairs with null at destruction.
    void *block = kyrma::DefaultAllocator::orDefault(allocator)->allocate(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

// Narrows a size for the signed 32-bit length fields. Should execution continue past the
// assertion, a larger size is cut to `INT_MAX`, so the result is never negative.
int checkedLength(std::size_t size)
{
    KYRS_ASSERT_OPT(size <= std::size_t(INT_MAX));
    return size <= std::size_t(INT_MAX) ? int(size) : INT_MAX;
}

}  // namespace

// Creators

Datum Datum::createInteger64Block(std::int64_t      value,
                                  kyrma::Allocator *allocator)
{
    // Reached from `createInteger64` for values outside the 48-bit signed range, such as 2^47
    // itself. `theInteger64` reads the block through an `int64_t` pointer, so it must be aligned
    // for that type.
    void *block = allocateBlock(sizeof value, allocator);
    new (block) std::int64_t(value);
    return Datum(extendedWord(e_EXT_INTEGER64_BLOCK, 0), block);
}

// Takes strings of more than 6 bytes from both `copyString` overloads. The inline callers have
// already handled the shorter ones.
Datum Datum::copyStringBlock(const char       *bytes,
                             std::size_t       length,
                             kyrma::Allocator *allocator)
{
    // A negative int length arrives here as a huge one.
    KYRS_ASSERT_OPT(length <= std::size_t(INT_MAX));
    if (length > std::size_t(INT_MAX)) {
        // The empty string in its inline form, which has no pointer and so needs no release.
        return Datum(inlineStringWord(0));
    }
    // 4 + length rounded up to a multiple of 4.
    void *block = allocateBlock((length + 7) & ~std::size_t(3), allocator);
    // For 7 bytes the block has (7 + 7) & ~3 = 12 bytes: 4 for this length, 7 for the text and 1
    // spare. The spare byte is not counted in the length.
    new (block) std::int32_t(std::int32_t(length));
    DatumBlockUtil::copyBytes(static_cast<char *>(block) + 4, bytes, length);
    return Datum(tagWord(e_KIND_STRING_BLOCK), block);
}

// Chooses between the word and a block by length alone. In the block case `*result` is assigned
// only after the allocation has succeeded, so an exception leaves it as it was.
char *Datum::createUninitializedString(Datum            *result,
                                       int               length,
                                       kyrma::Allocator *allocator)
{
    KYRS_ASSERT(0 <= length);
    // A negative length also takes this branch and becomes the empty string.
    if (length <= k_MAX_INLINE_STRING_LENGTH) {
        *result = Datum(inlineStringWord(length < 0 ? 0 : length));
        // For length 3 the caller fills bytes 0-2, while byte 5 already holds the length and bytes
        // 6-7 the tag. Writing more than `length` bytes could damage either. The address belongs
        // to `*result`, so a copy taken before the bytes are filled keeps zeros.
        return reinterpret_cast<char *>(&result->d_word);
    }
    // n + 4 bytes: the block may lie at any address, so the length word is
    // written bytewise.
    void *block = allocateBlock(std::size_t(length) + 4, allocator);
    // A fixed-width copy, since `blockLength` reads back exactly four bytes.
    const std::int32_t word = length;
    std::memcpy(block, &word, sizeof word);
    *result = Datum(tagWord(e_KIND_STRING_BLOCK), block);
    return static_cast<char *>(block) + 4;
}

// Checks the size before narrowing it; the `int` overload then picks the form with or without a
// block.
Datum Datum::createStringRef(std::string_view text, kyrma::Allocator *allocator)
{
    return createStringRef(text.data(), checkedLength(text.size()), allocator);
}

// Reached for lengths above 65535, which do not fit in the word's 16 length bits, and for negative
// ones, which the caller's unsigned comparison sends here.
Datum Datum::createStringRefBlock(const char       *bytes,
                                  int               length,
                                  kyrma::Allocator *allocator)
{
    KYRS_ASSERT(0 <= length);
    void *block = allocateBlock(sizeof(StringRefBlock), allocator);
    // A negative length is stored as 0, so `stringOfRefBlock` never turns one into a huge size.
    new (block) StringRefBlock{bytes, length < 0 ? 0 : length};
    return Datum(extendedWord(e_EXT_STRING_REF_BLOCK, 0), block);
}

Datum Datum::createError(int               code,
                         std::string_view  message,
                         kyrma::Allocator *allocator)
{
    if (message.empty()) {
        // The code survives the unsigned payload: -1 is stored as 0xFFFFFFFF and `theError`
        // converts it back to -1. The pointer stays null, so `destroy` has nothing to do.
        return Datum(extendedWord(e_EXT_ERROR_CODE, std::uint32_t(code)));
    }
    // For a 5-byte message the block takes 8 + 8 = 16 bytes, but 5 is the length stored, so the
    // padding never shows in the message.
    const int   length = checkedLength(message.size());
    // The header, then the message rounded up to a multiple of 4.
    void *block = allocateBlock(sizeof(ErrorBlockHeader)
                                    + ((std::size_t(length) + 3)
                                       & ~std::size_t(3)),
                                allocator);
    new (block) ErrorBlockHeader{code, length};
    std::memcpy(static_cast<char *>(block) + sizeof(ErrorBlockHeader),
                message.data(), std::size_t(length));
    return Datum(extendedWord(e_EXT_ERROR_BLOCK, 0), block);
}

// Takes the datetimes that the inline form cannot hold: a day too far from the base day, or
// microseconds that are not whole milliseconds, such as 1500.
Datum Datum::createDatetimeBlock(std::uint64_t     representation,
                                 kyrma::Allocator *allocator)
{
    // The block form returns the stored word as it is, whereas the inline form adds the marker
    // when read. The marker must therefore be present already.
    KYRS_ASSERT(representation & k_DATETIME_MARKER);
    void *block = allocateBlock(sizeof representation, allocator);
    new (block) std::uint64_t(representation);
    return Datum(extendedWord(e_EXT_DATETIME_BLOCK, 0), block);
}

// Takes intervals with a fraction of a millisecond or with a total beyond 48 signed bits.
Datum Datum::createDatetimeIntervalBlock(int               days,
                                         std::int64_t      microseconds,
                                         kyrma::Allocator *allocator)
{
    void *block = allocateBlock(sizeof(kemt::DatetimeInterval), allocator);
    // Constructed in place because `theDatetimeInterval` reads the block as a `DatetimeInterval`
    // object.
    new (block) kemt::DatetimeInterval(
        kemt::DatetimeInterval::fromDaysAndMicroseconds(days, microseconds));
    return Datum(extendedWord(e_EXT_INTERVAL_BLOCK, 0), block);
}

// An empty binary gets a block too, of 8 bytes: `theBinary` reads the size through the pointer
// without testing it for null.
Datum Datum::copyBinary(const void       *data,
                        int               size,
                        kyrma::Allocator *allocator)
{
    KYRS_ASSERT(0 <= size);
    const int length = size < 0 ? 0 : size;
    void     *block  = allocateBlock(sizeof(BinaryBlockHeader)
                                         + std::size_t(length),
                                     allocator);
    // n + 8 bytes: the block may lie at any address (see
    // `createUninitializedString`).
    const BinaryBlockHeader header{length, 0};
    std::memcpy(block, &header, sizeof header);
    // With no bytes to copy, `data` may be null, which `memcpy` does not allow even for size 0.
    if (length > 0) {
        std::memcpy(static_cast<char *>(block) + sizeof(BinaryBlockHeader),
                    data, std::size_t(length));
    }
    return Datum(extendedWord(e_EXT_BINARY, 0), block);
}

// Tries the forms from cheapest to largest: special code, compact encoding in the payload, then a
// block with the raw bits. NaNs and infinities are sorted out first, so the compact encoder sees
// only finite values.
Datum Datum::createDecimal64(kemdfp::Decimal64 value,
                             kyrma::Allocator *allocator)
{
    const std::uint64_t bits = value.raw();
    // The class test by the encoding: bits 62-58 are 11111 for every NaN
    // and 11110 for the infinities, which are greater than zero exactly
    // when the sign is clear.
    if ((bits & k_DECIMAL_SPECIAL_MASK) == k_DECIMAL_SPECIAL_MASK) {
        // The sign and payload of the NaN are dropped; `theDecimal64` gives back `k_DECIMAL_NAN`
        // for code 0.
        return Datum(extendedWord(e_EXT_DECIMAL64_SPECIAL, 0));
    }
    if ((bits & k_DECIMAL_SPECIAL_MASK) == k_DECIMAL_INFINITY) {
        return Datum(extendedWord(e_EXT_DECIMAL64_SPECIAL,
                                  bits & k_DECIMAL_SIGN ? 2 : 1));
    }
    std::uint32_t encoding = 0;
    const int length = kemdfp::CompactDecimalUtil::encodeShort(&encoding, value);
    // The shift moves the first byte to the top and the swap brings it to byte 0. A two-byte
    // encoding 0xAABB becomes 0xAABB0000 and then 0x0000BBAA. `theDecimal64` swaps again and hands
    // `decodeShort` the left-aligned 0xAABB0000.
    if (length <= 4) {
        // The bytes in the order written, the first in byte 0; those past
        // the end stay zero.
        return Datum(extendedWord(e_EXT_DECIMAL64_COMPACT,
                                  __builtin_bswap32(encoding
                                                    << 8 * (4 - length))));
    }
    // The raw bits are kept, so this form gives back the exact encoding it was made from.
    void *block = allocateBlock(sizeof bits, allocator);
    new (block) std::uint64_t(bits);
    return Datum(extendedWord(e_EXT_DECIMAL64_BLOCK, 0), block);
}

// Destruction

void Datum::destroyBlocks(const Datum &datum, kyrma::Allocator *allocator)
{
    // `destroy` calls this for any non-null pointer. An untagged word is a double, so a pointer
    // beside it is not treated as a block.
    if (!datum.isTagged()) {
        return;
    }
    // Resolved once and handed down, so nested datums go back to the same allocator as the block
    // that holds them.
    kyrma::Allocator *const a     = kyrma::DefaultAllocator::orDefault(allocator);
    void *const             block = datum.d_pointer_p;
    switch (datum.kind()) {
      case e_KIND_STRING_BLOCK:
        a->deallocate(block);
        return;
      // Elements must go before the block, since their words and pointers are stored in it.
      // Recursion goes as deep as the arrays and maps are nested.
      case e_KIND_ARRAY: {
        // The length is in the first 32 bits of the header slot; the
        // elements follow it.
        const std::int32_t length = *static_cast<const std::int32_t *>(block);
        const Datum *elements = static_cast<const Datum *>(block) + 1;
        for (std::int32_t i = 0; i < length; ++i) {
            destroy(elements[i], a);
        }
        a->deallocate(block);
        return;
      }
      case e_KIND_EXTENDED:
        break;
      // String references and user-defined values arrive here with a non-null pointer, which is
      // not the datum's to release.
      default:  // inline forms and references own nothing
        return;
    }
    switch (datum.extendedKind()) {
      case e_EXT_MAP:
      // In a map that does not own its keys, the key bytes belong to someone else and are left
      // alone too.
      case e_EXT_MAP_OWNING_KEYS: {
        // Owned keys live in the block's key area: only the values go.
        const std::int32_t size =
            static_cast<const MapBlockHeader *>(block)->size;
        const DatumMapEntry *entries =
            static_cast<const DatumMapEntry *>(block) + 1;
        for (std::int32_t i = 0; i < size; ++i) {
            destroy(entries[i].value(), a);
        }
        a->deallocate(block);
        return;
      }
      case e_EXT_ERROR_BLOCK:
      // Only the block that holds the address and length is released; the characters stay with
      // their owner.
      case e_EXT_STRING_REF_BLOCK:
      case e_EXT_ARRAY_REF_BLOCK:
      case e_EXT_DATETIME_BLOCK:
      case e_EXT_INTERVAL_BLOCK:
      case e_EXT_INTEGER64_BLOCK:
      case e_EXT_BINARY:
      case e_EXT_DECIMAL64_BLOCK:
        a->deallocate(block);
        return;
      // The remaining extended kinds keep their value in the word, so a pointer beside them is not
      // released.
      default:
        return;
    }
}

// Type

Datum::DataType Datum::typeOfInvalidExtendedKind(unsigned extendedKind)
{
    // Reached from `type()` when the extended kind is 15 or more once read as unsigned; a negative
    // one such as -1 arrives as 65535.
    const unsigned type          = extendedKind;
    const unsigned convertLength = k_NUM_EXTENDED_KINDS;
    KYRS_ASSERT(type < convertLength);
    (void)type;
    (void)convertLength;
    // If execution continues past the assertion, the datum counts as NIL, so the switches on
    // `type()` do not follow its pointer.
    return e_NIL;
}

// The unsigned comparison covers both ends of the range: -1 becomes 4294967295 and fails like 16
// does.
const char *Datum::typeName(int type)
{
    // Here, where the packed tables are visible: they say what the lists
    // say.
    static_assert(k_KIND_TYPES == packTypes(k_KIND_TYPE_LIST));
    // Evaluated at compile time, so a type list and its packed constant cannot drift apart
    // unnoticed.
    static_assert(k_EXTENDED_TYPES == packTypes(k_EXTENDED_TYPE_LIST));
    return unsigned(type) < unsigned(k_NUM_TYPES) ? k_TYPE_NAMES[type]
                                                  : "(* UNKNOWN *)";
}

// Accessors

std::string_view Datum::stringOfRefBlock() const
{
    // The default branch of `theString`, so the kind is not checked here. The view points at the
    // referenced characters, not into the block.
    const StringRefBlock *block = static_cast<const StringRefBlock *>(
                                                                 d_pointer_p);
    return std::string_view(block->data, std::size_t(block->length));
}

// Serves `theArray` for kinds other than the owning array. A null pointer is settled first because
// both forms below need one.
DatumArrayRef Datum::arrayOfReference() const
{
    if (!d_pointer_p) {
        return DatumArrayRef();
    }
    // This form keeps its length in bits 32-47 of the word and points straight at the elements;
    // the other goes through a block.
    if (kind() == e_KIND_ARRAY_REF) {
        return DatumArrayRef(static_cast<const Datum *>(d_pointer_p),
                             int(d_word >> 32 & 0xFFFF));
    }
    const ArrayRefBlock *block = static_cast<const ArrayRefBlock *>(
                                                                 d_pointer_p);
    return DatumArrayRef(block->data, block->length);
}

// Looks only at the extended kind, so the caller must know that the datum is a DECIMAL64.
kemdfp::Decimal64 Datum::theDecimal64() const
{
    switch (extendedKind()) {
      case e_EXT_DECIMAL64_COMPACT: {
        // Creators never store a first byte of 0xFF here; decodeShort reads
        // such a word as a 4-byte form, never past the payload.
        int length;
        return kemdfp::CompactDecimalUtil::decodeShort(
            &length, __builtin_bswap32(std::uint32_t(d_word)));
      }
      case e_EXT_DECIMAL64_SPECIAL:
        switch (std::uint32_t(d_word)) {
          case 0:
            return kemdfp::Decimal64::fromRaw(k_DECIMAL_NAN);
          case 1:
            return kemdfp::Decimal64::fromRaw(k_DECIMAL_INFINITY);
          // Code 2 is the one that creators store for negative infinity; any other code would read
          // the same way.
          default:
            return kemdfp::Decimal64::fromRaw(k_DECIMAL_INFINITY
                                              | k_DECIMAL_SIGN);
        }
      default:
        // Reads the eight raw bytes that `createDecimal64` stored, with no conversion.
        return kemdfp::Decimal64::fromRaw(
            *static_cast<const std::uint64_t *>(d_pointer_p));
    }
}

// Copying

Datum Datum::cloneOther(const Datum &datum, kyrma::Allocator *allocator)
{
    // Copies through an accessor and a creator rather than block by block, so the copy takes the
    // form chosen for its value. A 3-byte string reference, for instance, becomes an inline string
    // without an allocation.
    switch (datum.type()) {
      case e_NIL:
        return createNull();
      case e_INTEGER:
        return createInteger(datum.theInteger());
      case e_DOUBLE:
        return createDouble(datum.theDouble());
      case e_STRING:
        // The copy no longer depends on the life of referenced characters, because a reference is
        // read through its view and copied as bytes.
        return copyString(datum.theString(), allocator);
      case e_BOOLEAN:
        return createBoolean(datum.theBoolean());
      case e_ERROR: {
        const DatumError error = datum.theError();
        return createError(error.code(), error.message(), allocator);
      }
      case e_DATE:
        return createDateFromSerial(datum.theDateSerial());
      case e_TIME:
        return createTime(datum.theTime());
      case e_DATETIME:
        // Passes the packed form along, so 24:00 and the exact microseconds survive without a
        // conversion.
        return createDatetimeFromRepresentation(
                                datum.theDatetimeRepresentation(), allocator);
      case e_DATETIME_INTERVAL:
        return createDatetimeInterval(datum.theDatetimeInterval(), allocator);
      case e_INTEGER64:
        return createInteger64(datum.theInteger64(), allocator);
      case e_USERDEFINED: {
        const DatumUdt udt = datum.theUdt();
        // The accessor read only 16 bits, so the narrowing loses nothing.
        return createUdt(udt.data(), static_cast<unsigned short>(udt.type()));
      }
      case e_ARRAY:
        return cloneArray(datum.theArray(), allocator);
      case e_MAP:
        return cloneMap(datum.theMap(), allocator);
      case e_BINARY: {
        const DatumBinaryRef binary = datum.theBinary();
        return copyBinary(binary.data(), binary.size(), allocator);
      }
      case e_DECIMAL64:
        return createDecimal64(datum.theDecimal64(), allocator);
    }
    return createNull();  // not reached: `type` covers every datum
}

Datum Datum::cloneArray(const DatumArrayRef &array,
                        kyrma::Allocator    *allocator)
{
    const int length = array.length();
    if (length <= 0) {
        // An empty array is a null pointer with the array tag; `theArray` and `destroy` both
        // accept it.
        return Datum(tagWord(e_KIND_ARRAY));
    }
    kyrma::Allocator *const a = kyrma::DefaultAllocator::orDefault(allocator);
    // Exactly `length` slots; the length word stays 0 until every element
    // is in, so the block never claims an element it does not hold.
    void *block = allocateBlock((std::size_t(length) + 1) * sizeof(Datum), a);
    // Only the header slot is cleared. The element slots hold indeterminate data until assigned,
    // so cleanup must rely on `done`. For 3 elements the block has 4 * 16 = 64 bytes.
    std::memset(block, 0, sizeof(Datum));
    Datum *elements = static_cast<Datum *>(block) + 1;
    // Counts finished elements and is declared outside the `try` so that the handler can use it.
    int    done     = 0;
    try {
        for (; done < length; ++done) {
            // If this throws, the element's slot is unassigned and `done` has not moved. A nested
            // array or map has already released its own partial copy.
            elements[done] = clone(array[done], a);
        }
    }
    catch (...) {
        // Destroys just the elements before the failed one, then the block, and passes the
        // exception on.
        for (int i = 0; i < done; ++i) {
            destroy(elements[i], a);
        }
        a->deallocate(block);
        throw;
    }
    const std::int32_t storedLength = length;
    // Written last, when the slots it counts are filled.
    std::memcpy(block, &storedLength, sizeof storedLength);
    return Datum(tagWord(e_KIND_ARRAY), block);
}

Datum Datum::cloneMap(const DatumMapRef &map, kyrma::Allocator *allocator)
{
    const int size = map.size();
    if (size <= 0) {
        // The empty map also has a null pointer, so `theMap` reports no entries and no owned keys.
        return Datum(extendedWord(e_EXT_MAP_OWNING_KEYS, 0));
    }
    kyrma::Allocator *const a = kyrma::DefaultAllocator::orDefault(allocator);
    std::size_t keyLength = 0;
    // The first pass sums the key bytes so that one allocation can hold the header, entries and
    // keys.
    for (const DatumMapEntry &entry : map) {
        keyLength += entry.key().size();
    }
    // One owning-keys block: the header, exactly `size` entries, then the
    // keys back to back, rounded up to a multiple of 8.  The size word
    // stays 0 until every entry is in.
    const std::size_t entriesSize = (std::size_t(size) + 1)
                                    * sizeof(DatumMapEntry);
    // Two entries with keys "ab" and "cde" need 3 * 32 + 5 = 101 bytes, rounded up to 104; the
    // keys start at byte 96.
    void *block = allocateBlock((entriesSize + keyLength + 7)
                                    & ~std::size_t(7),
                                a);
    std::memset(block, 0, sizeof(DatumMapEntry));
    // The sorted flag stays 0 from the `memset`, so `find` on the copy scans in stored order even
    // if the source was sorted.
    static_cast<MapBlockHeader *>(block)->ownsKeys = 1;
    DatumMapEntry *entries = static_cast<DatumMapEntry *>(block) + 1;
    char          *keys    = static_cast<char *>(block) + entriesSize;
    int            done    = 0;
    try {
        for (; done < size; ++done) {
            const std::string_view key = map[done].key();
            // An empty key may have a null data pointer, which `memcpy` must not receive.
            if (!key.empty()) {
                std::memcpy(keys, key.data(), key.size());
            }
            // The key view points into the new block, not at the source, so the copy can outlive
            // the original map.
            entries[done] = DatumMapEntry(std::string_view(keys, key.size()),
                                          clone(map[done].value(), a));
            // The next key starts where this one ends. No terminator is stored, since the entry
            // keeps both ends.
            keys += key.size();
        }
    }
    catch (...) {
        // Only the values need destroying; the copied keys go with the block.
        for (int i = 0; i < done; ++i) {
            destroy(entries[i].value(), a);
        }
        a->deallocate(block);
        throw;
    }
    static_cast<MapBlockHeader *>(block)->size = size;
    return Datum(extendedWord(e_EXT_MAP_OWNING_KEYS, 0), block);
}

// Equality

bool Datum::equalOther(const Datum &lhs, const Datum &rhs)
{
    const Datum::DataType type = lhs.type();
    // Types must match before values are looked at, so INTEGER 1 and DOUBLE 1 are unequal.
    if (type != rhs.type()) {
        return false;
    }
    switch (type) {
      case Datum::e_NIL:
        return true;
      case Datum::e_INTEGER:
      case Datum::e_DATE:
        // The value is the low 32 bits in both types. Most integer pairs are settled in
        // `operator==` before they get here.
        return std::uint32_t(lhs.word()) == std::uint32_t(rhs.word());
      case Datum::e_DOUBLE:
        // Infinity is tagged and so is not a plain number, which brings it here; a NaN compares
        // unequal even to itself.
        return lhs.theDouble() == rhs.theDouble();
      case Datum::e_STRING:
        // Compares views, so an inline "abc" equals a reference to the same three bytes.
        return lhs.theString() == rhs.theString();
      case Datum::e_BOOLEAN:
        return lhs.theBoolean() == rhs.theBoolean();
      case Datum::e_ERROR: {
        const DatumError l = lhs.theError(), r = rhs.theError();
        return l.code() == r.code() && l.message() == r.message();
      }
      case Datum::e_TIME:
        return lhs.theTime() == rhs.theTime();
      case Datum::e_DATETIME:
        return lhs.theDatetime() == rhs.theDatetime();
      case Datum::e_DATETIME_INTERVAL:
        return lhs.theDatetimeInterval() == rhs.theDatetimeInterval();
      case Datum::e_INTEGER64:
        return lhs.theInteger64() == rhs.theInteger64();
      case Datum::e_USERDEFINED: {
        const DatumUdt l = lhs.theUdt(), r = rhs.theUdt();
        // Compares the pointers themselves; what they point to is not examined.
        return l.data() == r.data() && l.type() == r.type();
      }
      case Datum::e_ARRAY: {
        const DatumArrayRef l = lhs.theArray(), r = rhs.theArray();
        if (l.length() != r.length()) {
            return false;
        }
        for (int i = 0; i < l.length(); ++i) {
            // Goes through `operator==`, so nested values follow their own rules. An array that
            // contains a NaN is unequal to itself.
            if (!(l[i] == r[i])) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_MAP: {
        // By position: the same entries in another order are unequal.
        const DatumMapRef l = lhs.theMap(), r = rhs.theMap();
        if (l.size() != r.size()) {
            return false;
        }
        for (int i = 0; i < l.size(); ++i) {
            if (l[i].key() != r[i].key() || !(l[i].value() == r[i].value())) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_BINARY: {
        const DatumBinaryRef l = lhs.theBinary(), r = rhs.theBinary();
        // Sizes are compared first, which keeps `memcmp` within both blocks.
        return l.size() == r.size()
               && (l.size() == 0
                   || 0 == std::memcmp(l.data(), r.data(),
                                       std::size_t(l.size())));
      }
      case Datum::e_DECIMAL64: {
        // Receives the status of the comparison and is dropped; only the result counts here.
        unsigned flags = 0;
        return 0 != kemdfp::DecimalCore::quietEqual(lhs.theDecimal64(),
                                                    rhs.theDecimal64(),
                                                    &flags);
      }
    }
    return false;
}

// Printing

std::ostream &DatumError::print(std::ostream &stream,
                                int           level,
                                int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    kemb::PrintUtil::indent(stream, level, spacesPerLevel);
    stream << "error(" << d_code;
    if (!d_message.empty()) {
        stream << ",'";
        // Unformatted output of a counted range: embedded zero bytes go through, and the stream's
        // width and fill do not apply.
        stream.write(d_message.data(), std::streamsize(d_message.size()));
        stream << '\'';
    }
    stream << ')';
    kemb::PrintUtil::endLine(stream, spacesPerLevel);
    return stream;
}

std::ostream &DatumUdt::print(std::ostream &stream,
                              int           level,
                              int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    kemb::PrintUtil::indent(stream, level, spacesPerLevel);
    // Prints the address as a `const void *`; the object behind it is not read.
    stream << "user-defined(" << static_cast<const void *>(d_data_p) << ','
           << d_type << ')';
    kemb::PrintUtil::endLine(stream, spacesPerLevel);
    return stream;
}

std::ostream &DatumBinaryRef::print(std::ostream &stream,
                                    int           level,
                                    int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    // Prints the address of the bytes, not the bytes themselves, so output differs between equal
    // binaries.
    printer.printAttribute("binary", d_data_p);
    printer.printAttribute("size", d_size);
    printer.end();
    return stream;
}

// Writes the bare value without indentation, newline or flush, which lets arrays and maps nest it.
// `print` adds those around the outermost value.
void Datum::printValue(std::ostream &stream) const
{
    switch (type()) {
      case e_NIL:
        stream << "[nil]";
        return;
      case e_INTEGER:
        stream << theInteger();
        return;
      case e_DOUBLE:
        stream << theDouble();
        return;
      case e_STRING:
        kemb::PrintUtil::printQuoted(stream, theString());
        return;
      case e_BOOLEAN:
        stream << (theBoolean() ? "true" : "false");
        return;
      case e_ERROR:
        // The two negative arguments suppress the indentation and the newline, so an error inside
        // an array stays on its line.
        theError().print(stream, -1, -1);
        return;
      case e_DATE:
        stream << theDate();
        return;
      case e_TIME:
        stream << theTime();
        return;
      case e_DATETIME:
        stream << theDatetime();
        return;
      case e_DATETIME_INTERVAL:
        stream << theDatetimeInterval();
        return;
      case e_INTEGER64:
        stream << theInteger64();
        return;
      case e_USERDEFINED:
        theUdt().print(stream, -1, -1);
        return;
      case e_ARRAY:
        // Always one line, whatever the outer layout.
        stream << '[';
        // A space goes before each element and one before the closing bracket: two integers give
        // "[ 1 2 ]" and an empty array gives "[ ]".
        for (const Datum &element : theArray()) {
            stream << ' ';
            element.printValue(stream);
        }
        stream << " ]";
        return;
      case e_MAP:
        stream << '[';
        // One entry with key a and value 1 gives "[ [ a = 1 ] ]". Keys are written without quotes,
        // unlike string values.
        for (const DatumMapEntry &entry : theMap()) {
            stream << " [ ";
            stream.write(entry.key().data(),
                         std::streamsize(entry.key().size()));
            stream << " = ";
            entry.value().printValue(stream);
            stream << " ]";
        }
        stream << " ]";
        return;
      case e_BINARY:
        theBinary().print(stream, 0, -1);
        return;
      case e_DECIMAL64:
        stream << theDecimal64();
        return;
    }
}

// Only the outermost datum passes through here, so a nested structure is flushed once, after its
// last byte.
std::ostream &Datum::print(std::ostream &stream,
                           int           level,
                           int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    kemb::PrintUtil::indent(stream, level, spacesPerLevel);
    printValue(stream);
    kemb::PrintUtil::endLine(stream, spacesPerLevel);
    stream.flush();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const Datum &datum)
{
    // A negative `spacesPerLevel` leaves out the trailing newline, so a datum can be streamed in
    // the middle of a line.
    return datum.print(stream, 0, -1);
}

std::ostream &operator<<(std::ostream &stream, const DatumError &error)
{
    return error.print(stream, 0, -1);
}

std::ostream &operator<<(std::ostream &stream, const DatumUdt &udt)
{
    return udt.print(stream, 0, -1);
}

std::ostream &operator<<(std::ostream &stream, const DatumBinaryRef &binary)
{
    return binary.print(stream, 0, -1);
}

// Map lookup

const Datum *DatumMapRef::findSorted(std::string_view key) const
{
    // Lower bound over the key order.
    const DatumMapEntry *first = d_data_p;
    std::ptrdiff_t       count = d_size;
    // Entries before `first` have smaller keys, and those from `first + count` on do not. With
    // keys a, b, b, d and a search for b, `count` goes 4, 2, 1, 0 and `first` stops at index 1,
    // the first b.
    while (count > 0) {
        const std::ptrdiff_t half = count / 2;
        if (first[half].key() < key) {
            // The middle entry is itself too small, so it is skipped along with those before it;
            // `half + 1` also makes sure that the range shrinks.
            first += half + 1;
            count -= half + 1;
        }
        else {
            count = half;
        }
    }
    // The search may stop past the last entry, so `end()` is tested before the key is read. That
    // also covers the empty map. The result points into the map's block and is valid only as long
    // as the block.
    return first != end() && first->key() == key ? &first->value() : nullptr;
}

const Datum *DatumMapRef::findUnsorted(std::string_view key) const
{
    // Makes no assumption about order, at the cost of a linear scan; with duplicate keys, the
    // earliest stored entry wins.
    for (const DatumMapEntry &entry : *this) {
        if (entry.key() == key) {
            return &entry.value();
        }
    }
    return nullptr;
}

}  // namespace kemd
