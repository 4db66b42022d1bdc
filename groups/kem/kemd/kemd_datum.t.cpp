/*
 * Checks a 16-byte tagged value type by creating values, or wrapping raw words, and comparing the
 * stored 64-bit word, the value read back and the allocator's counts with what the layout demands.
 * Small helpers compose the expected words and lay out array and map blocks by hand, so that the
 * early tests do not depend on the builders; the later ones use the builders for cloning, equality
 * and printing. Block ownership is tested by destroying values with the allocator that made them
 * and expecting no blocks left in use and no mismatched frees. The last tests read, clone and
 * print shared values from several threads at once.
 */
#include <kemd_datum.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemdfp_compactdecimalutil.h>
#include <kemdfp_decimalnumput.h>
#include <kemdfp_decimalcore.h>
#include <kemt_dateutil.h>
#include <kyrma_allocator.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include <bit>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using kemd::DatumMapEntry;
using kemdfp::Decimal64;

// Doubles are compared through their bits because == would call 0.0 and -0.0 equal and a NaN
// unequal to itself, hiding a lost sign or a changed NaN pattern.
std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }
double doubleOf(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// The kind lands in bits 48 to 51, under an exponent whose eleven bits are all ones, with bit 63
// clear: tag(9) is 0x7FF9000000000000. The argument must stay within 0 to 15, since 16 would carry
// through the exponent and give 0x8000 in the top 16 bits, which is no longer a tag.
std::uint64_t tag(int kind) { return std::uint64_t(0x7FF0 + kind) << 48; }
// Kind 15 is the escape to a second kind number in bits 32 to 47, which leaves the low 32 bits for
// a payload: ext(11, 0x7B00) is 0x7FFF000B00007B00. The payload is unsigned 32-bit so that a
// negative code such as -7 arrives as 0xFFFFFFF9 and does not sign-extend over the kind bits.
std::uint64_t ext(int extendedKind, std::uint32_t payload = 0)
{
    return tag(15) | std::uint64_t(extendedKind) << 32 | payload;
}

// The status flags stay in a local and are dropped, so a text that does not parse as intended
// shows up only as a wrong value in the test that uses it.
Decimal64 decimal(const char *text)
{
    unsigned flags = 0;
    return kemdfp::DecimalCore::parse(text, &flags);
}

int serialOf(int year, int month, int day)
{
    return kemt::DateUtil::ymdToSerial(year, month, day);
}

// The current datetime form: marker, serial day - 1, microseconds.
std::uint64_t datetimeOf(int serial, std::uint64_t microseconds)
{
    // A day has at most 86400000000 microseconds, which is less than 2^37, so even 24:00 stays
    // below the day field at bit 37 and the parts can be joined with OR. Serial days start at 1:
    // day 1 at midnight gives the bare marker bit.
    return 1ULL << 63 | std::uint64_t(serial - 1) << 37 | microseconds;
}

// An allocator that has no memory: returns null.
class EmptyAllocator : public kyrma::Allocator {
  public:
    void *allocate(size_type) override { return nullptr; }
    // No block is ever handed out by this allocator, so there is nothing to give back.
    void  deallocate(void *) override {}
};

// ---------------------------------------------------------------------------
// The word and the data types

TEST(DatumTest, LayoutIsTwoWordsAndTrivial)
{
    // The size is one 8-byte word plus one 8-byte pointer, so it holds where pointers are 64 bits
    // wide. Trivial copyability is a rule the code relies on: makeArray moves elements into a
    // block with memcpy.
    EXPECT_EQ(16U, sizeof(Datum));
    EXPECT_TRUE(std::is_trivially_copyable_v<Datum>);
    // An all-zero word is the bit pattern of 0.0, so a default datum is a DOUBLE and not NIL. NIL
    // has a tagged word of its own.
    EXPECT_EQ(0U, Datum{}.word());
    EXPECT_EQ(Datum::e_DOUBLE, Datum{}.type());
}

TEST(DatumTest, TypeNames)
{
    // The table is indexed by the numeric value of the data type, so its order must follow the
    // enumeration. The loop bound comes from the class while the table has 16 entries; a new type
    // needs a new name here, or the loop reads past the end.
    const char *names[] = {"NIL",      "INTEGER",           "DOUBLE",
                           "STRING",   "BOOLEAN",           "ERROR",
                           "DATE",     "TIME",              "DATETIME",
                           "DATETIME_INTERVAL", "INTEGER64", "USERDEFINED",
                           "ARRAY",    "MAP",               "BINARY",
                           "DECIMAL64"};
    for (int type = 0; type < Datum::k_NUM_TYPES; ++type) {
        EXPECT_STREQ(names[type], Datum::typeName(type)) << type;
    }
    // Both ends of the range are tried: 16 is the first number after the last type, and -1 would
    // index before the start of a name table. Either must give the placeholder text.
    EXPECT_STREQ("(* UNKNOWN *)", Datum::typeName(16));
    EXPECT_STREQ("(* UNKNOWN *)", Datum::typeName(-1));
}

TEST(DatumTest, TaggedOnlyWhenBits52To62AreSetAndBit63Clear)
{
    // Read as doubles, the tagged patterns are positive infinity and the NaNs with a clear sign
    // bit, so tags take no room from finite numbers. Negative infinity and negative NaN patterns
    // have bit 63 set and stay plain doubles. The two rows starting 0x7FE fail by bit 52 alone.
    struct {
        std::uint64_t word;
        bool          tagged;
    } cases[] = {
        {0x7FF0000000000000ULL, true},   // +infinity: kind 0
        {0x7FF9000000000001ULL, true},
        {0x7FFFFFFFFFFFFFFFULL, true},
        {0xFFF0000000000000ULL, false},  // -infinity
        {0xFFF8000000000000ULL, false},  // a negative NaN pattern
        {0xFFFFFFFFFFFFFFFFULL, false},
        {0x7FEFFFFFFFFFFFFFULL, false},  // the largest double
        {0x7FE0000000000000ULL, false},  // bit 52 clear
        {0x3FF0000000000000ULL, false},  // 1.0
        {0x0000000000000000ULL, false},
        {0x8000000000000000ULL, false},  // -0.0
    };
    for (const auto &c : cases) {
        const Datum d = Datum::fromRepresentation(c.word);
        EXPECT_EQ(c.tagged, d.isTagged()) << std::hex << c.word;
        // An untagged word is itself the double, and reading hands back the same bits, even for a
        // negative NaN pattern. Bringing NaNs to one form is the work of createDouble, not of the
        // reader.
        if (!c.tagged) {
            EXPECT_EQ(Datum::e_DOUBLE, d.type()) << std::hex << c.word;
            EXPECT_EQ(c.word, bitsOf(d.theDouble())) << std::hex << c.word;
        }
    }
}

TEST(DatumTest, EveryKindAndExtendedKindHasItsType)
{
    // The index is the kind. Several kinds share a type because they are different storage forms
    // of it: strings use 1 for exactly six inline bytes, 3 for up to five, 4 for a block and 13
    // for a reference, and arrays use 12 and 14. Kind 15 is left out since its type depends on the
    // extended kind.
    const Datum::DataType kinds[15] = {
        Datum::e_DOUBLE,   Datum::e_STRING,    Datum::e_BOOLEAN,
        Datum::e_STRING,   Datum::e_STRING,    Datum::e_DATE,
        Datum::e_TIME,     Datum::e_DATETIME,  Datum::e_DATETIME_INTERVAL,
        Datum::e_INTEGER,  Datum::e_INTEGER64, Datum::e_USERDEFINED,
        Datum::e_ARRAY,    Datum::e_STRING,    Datum::e_ARRAY};
    for (int kind = 0; kind < 15; ++kind) {
        // The payload has bits on both sides of bit 32 and no pointer is set, so the expected type
        // can come from the kind bits alone, without following anything.
        EXPECT_EQ(kinds[kind],
                  Datum::fromRepresentation(tag(kind) | 0x123456789ULL).type())
            << "kind " << kind;
    }
    // The index is the extended kind. 0 and 1 are maps without and with their own keys, 2 is the
    // NaN, 3 and 4 are errors without and with a message, 5 and 6 are references kept in a block,
    // 7 to 9 are the block forms of datetime, interval and 64-bit integer, 10 is a binary, 11 to
    // 13 are decimals stored inline, as a special code and in a block, and 14 is NIL.
    const Datum::DataType extended[15] = {
        Datum::e_MAP,       Datum::e_MAP,       Datum::e_DOUBLE,
        Datum::e_ERROR,     Datum::e_ERROR,     Datum::e_STRING,
        Datum::e_ARRAY,     Datum::e_DATETIME,  Datum::e_DATETIME_INTERVAL,
        Datum::e_INTEGER64, Datum::e_BINARY,    Datum::e_DECIMAL64,
        Datum::e_DECIMAL64, Datum::e_DECIMAL64, Datum::e_NIL};
    for (int kind = 0; kind < 15; ++kind) {
        EXPECT_EQ(extended[kind],
                  Datum::fromRepresentation(ext(kind, 0xDEADBEEF)).type())
            << "extended kind " << kind;
    }
}

TEST(DatumTest, InvalidExtendedKindIsAContractViolation)
{
    // The recorder must be alive before the first bad word is examined, because the violations are
    // read back from it after the loop.
    kyrs::ViolationRecorder recorder;
    // 15 is the first number beyond the table of extended kinds, 0x7FFF is the largest positive
    // 16-bit value and 0xFFFF has the sign bit set, so the range check is tried at both ends.
    for (std::uint64_t extendedKind : {15ULL, 0x7FFFULL, 0xFFFFULL}) {
        const Datum d =
            Datum::fromRepresentation(tag(15) | extendedKind << 32);
        // The returned type is ignored; the call is made for the violation it reports. Three words
        // must leave exactly three reports, so the destroy that follows may not add one of its
        // own.
        d.type();
        // Destroying it does nothing (nothing to free, no crash).
        Datum::destroy(d, nullptr);
    }
    const std::vector<std::string> texts = recorder.texts();
    const std::vector<std::string> files = recorder.files();
    ASSERT_EQ(3U, texts.size());
    for (std::size_t i = 0; i < 3; ++i) {
        // The recorded text is the source expression of the failed check and the file is where it
        // stands, so rewording that condition or moving it to another file makes this test fail.
        EXPECT_EQ("type < convertLength", texts[i]);
        EXPECT_EQ("kemd_datum.cpp", files[i]);
    }
    // The extended kind is read as a signed 16-bit number, so 0xFFFF comes back as -1 and not as
    // 65535.
    EXPECT_EQ(-1, Datum::fromRepresentation(tag(15) | 0xFFFFULL << 32)
                      .extendedKind());
}

// ---------------------------------------------------------------------------
// Scalars

TEST(DatumTest, NullIntegerBooleanWords)
{
    // The literal equals ext(14) with a zero payload. It is spelled out to pin the stored value
    // independently of the helpers.
    EXPECT_EQ(0x7FFF000E00000000ULL, Datum::createNull().word());
    EXPECT_EQ(Datum::e_NIL, Datum::createNull().type());
    EXPECT_EQ(nullptr, Datum::createNull().pointer());

    for (int value : {0, 1, -1, std::numeric_limits<int>::min(),
                      std::numeric_limits<int>::max()}) {
        const Datum d = Datum::createInteger(value);
        // The cast to 32 bits unsigned comes before the OR because a negative int would otherwise
        // widen to 64 bits with its sign and wipe out the tag. With the cast, -1 gives
        // 0x7FF90000FFFFFFFF.
        EXPECT_EQ(tag(9) | std::uint32_t(value), d.word()) << value;
        EXPECT_EQ(Datum::e_INTEGER, d.type());
        EXPECT_EQ(value, d.theInteger());
    }

    EXPECT_EQ(tag(2) | 1, Datum::createBoolean(true).word());
    EXPECT_EQ(tag(2), Datum::createBoolean(false).word());
    EXPECT_TRUE(Datum::createBoolean(true).theBoolean());
    EXPECT_FALSE(Datum::createBoolean(false).theBoolean());
    // Any non-zero payload reads as true.
    EXPECT_TRUE(Datum::fromRepresentation(tag(2) | 0x80000000U).theBoolean());
    EXPECT_EQ(Datum::e_BOOLEAN, Datum::createBoolean(false).type());
}

TEST(DatumTest, DoublesAreStoredAsTheirBitsAndEveryNanInOneForm)
{
    const double inf = std::numeric_limits<double>::infinity();
    // These values must be stored bit for bit, including the sign of zero and the smallest
    // subnormal, 5e-324. Positive infinity is missing because its own bit pattern already counts
    // as tagged, with kind 0; it is checked separately below.
    for (double value : {0.0, -0.0, 1.5, -2.25, 1e308, -1e-308, 5e-324, -inf,
                         std::numeric_limits<double>::max()}) {
        const Datum d = Datum::createDouble(value);
        EXPECT_FALSE(d.isTagged()) << value;
        EXPECT_EQ(bitsOf(value), d.word()) << value;
        EXPECT_EQ(Datum::e_DOUBLE, d.type()) << value;
        EXPECT_EQ(bitsOf(value), bitsOf(d.theDouble())) << value;
    }

    const Datum positiveInfinity = Datum::createDouble(inf);
    EXPECT_EQ(0x7FF0000000000000ULL, positiveInfinity.word());
    EXPECT_TRUE(positiveInfinity.isTagged());
    EXPECT_EQ(0, positiveInfinity.kind());
    EXPECT_EQ(Datum::e_DOUBLE, positiveInfinity.type());
    EXPECT_EQ(inf, positiveInfinity.theDouble());

    // A NaN kept as it came could be taken for another type: 0x7FF8000000000000 has the bits of
    // kind 8, an interval, and 0x7FF4000000000123 those of kind 4, a string block. So each of
    // them, whatever its sign and payload, must be replaced by the single word ext(2), which reads
    // back as the quiet NaN.
    for (std::uint64_t nan : {0x7FF8000000000000ULL, 0xFFF8000000000000ULL,
                              0x7FF0000000000001ULL, 0xFFFFFFFFFFFFFFFFULL,
                              0x7FF4000000000123ULL}) {
        const Datum d = Datum::createDouble(doubleOf(nan));
        EXPECT_EQ(0x7FFF000200000000ULL, d.word()) << std::hex << nan;
        EXPECT_EQ(Datum::e_DOUBLE, d.type());
        EXPECT_EQ(0x7FF8000000000000ULL, bitsOf(d.theDouble()))
            << std::hex << nan;
    }
    // Every other tagged form also reads as the quiet NaN.
    EXPECT_EQ(0x7FF8000000000000ULL,
              bitsOf(Datum::createInteger(7).theDouble()));
}

TEST(DatumTest, Integer64InlineWithin48Bits)
{
    // The low 48 bits hold a two's complement number, from -2^47 to 2^47 - 1. So 140737488355327
    // is still inline, while 140737488355328 needs a block; on the negative side -140737488355328
    // is the last inline value.
    const std::int64_t limit = std::int64_t(1) << 47;
    struct {
        std::int64_t value;
        bool         inlined;
    } cases[] = {
        {0, true},
        {1, true},
        {-1, true},
        {limit - 1, true},
        {-limit, true},
        {limit, false},
        {-limit - 1, false},
        {std::numeric_limits<std::int64_t>::max(), false},
        {std::numeric_limits<std::int64_t>::min(), false},
        {std::int64_t(1) << 32, true},
        {-(std::int64_t(1) << 32), true},
    };
    for (const auto &c : cases) {
        // A new allocator for each case keeps the counts and the list of sizes to this one value.
        kyrma::TestAllocator ta;
        const Datum          d = Datum::createInteger64(c.value, &ta);
        EXPECT_EQ(Datum::e_INTEGER64, d.type()) << c.value;
        EXPECT_EQ(c.value, d.theInteger64()) << c.value;
        if (c.inlined) {
            // The mask removes the sign bits above bit 47, which would otherwise overwrite the
            // tag: -1 becomes 0x7FFAFFFFFFFFFFFF. A reader has to extend the sign from bit 47 to
            // get the number back.
            EXPECT_EQ(tag(10) | (std::uint64_t(c.value) & 0xFFFFFFFFFFFFULL),
                      d.word())
                << c.value;
            EXPECT_EQ(nullptr, d.pointer());
            EXPECT_EQ(0, ta.numAllocations()) << c.value;
        }
        else {
            // In the block form the word says only which form it is; the number sits in the 8
            // bytes behind the pointer.
            EXPECT_EQ(ext(9), d.word()) << c.value;
            EXPECT_EQ(std::vector<std::size_t>{8}, ta.allocationSizes())
                << c.value;
        }
        Datum::destroy(d, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse()) << c.value;
        EXPECT_EQ(0, ta.numMismatches());
    }
}

TEST(DatumTest, UserDefinedHoldsPointerAndTypeWithoutOwning)
{
    kyrma::TestAllocator ta;
    int                  object = 0;
    // The user's type number takes bits 32 to 47, so 65535 is the largest that fits, and the
    // pointer member carries the object itself. The object is a local variable here, so destroying
    // the datum must not try to free it; the zero sum of allocations and deallocations at the end
    // shows that it does not.
    const Datum          d      = Datum::createUdt(&object, 65535);
    EXPECT_EQ(tag(11) | 0xFFFFULL << 32, d.word());
    EXPECT_EQ(&object, d.pointer());
    EXPECT_EQ(Datum::e_USERDEFINED, d.type());
    EXPECT_EQ(&object, d.theUdt().data());
    EXPECT_EQ(65535U, d.theUdt().type());
    EXPECT_EQ(2U, Datum::createUdt(nullptr, 2).theUdt().type());
    Datum::destroy(d, &ta);
    EXPECT_EQ(0, ta.numAllocations() + ta.numDeallocations());
}

// ---------------------------------------------------------------------------
// Strings

TEST(DatumTest, StringFormsByLength)
{
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    // Lengths 0 to 13 cross every change of form: up to 5 inline with a length, 6 inline without
    // one, 7 and more in a block. They also cross the rounding steps of the block, which takes 12
    // bytes for lengths 7 and 8, 16 for 9 to 12 and 20 for 13.
    for (int length = 0; length <= 13; ++length) {
        kyrma::TestAllocator ta;
        const Datum d = Datum::copyString(text.data(), length, &ta);
        EXPECT_EQ(Datum::e_STRING, d.type()) << length;
        EXPECT_EQ(text.substr(0, std::size_t(length)), d.theString())
            << length;
        if (length <= 5) {
            // Characters fill the word from byte 0 and the length stands in byte 5, so "abc" gives
            // 0x7FF3030000636261. Unused bytes stay zero. Copying characters over the integer this
            // way assumes a little-endian machine, where byte 0 is the lowest.
            std::uint64_t expected = tag(3) | std::uint64_t(length) << 40;
            std::memcpy(&expected, text.data(), std::size_t(length));
            EXPECT_EQ(expected, d.word()) << length;
            EXPECT_EQ(0, ta.numAllocations());
        }
        else if (length == 6) {
            // Six characters use up all bytes below the tag and leave none for a length, so the
            // kind itself stands for length 6: "abcdef" gives 0x7FF1666564636261.
            std::uint64_t expected = tag(1);
            std::memcpy(&expected, text.data(), 6);
            EXPECT_EQ(expected, d.word());
            EXPECT_EQ(0, ta.numAllocations());
        }
        else {
            EXPECT_EQ(tag(4), d.word()) << length;
            // 4 + length rounded up to a multiple of 4.
            EXPECT_EQ(std::vector<std::size_t>{
                          (std::size_t(length) + 7) / 4 * 4},
                      ta.allocationSizes())
                << length;
        }
        // A view of an inline string points into the datum object it was taken from. It is valid
        // only while that object lives, and a copy of the datum gives a view at another address.
        if (length <= 6) {
            // Inline: the bytes are the datum's own.
            EXPECT_EQ(static_cast<const void *>(&d),
                      static_cast<const void *>(d.theString().data()));
            EXPECT_EQ(nullptr, d.pointer());
        }
        Datum::destroy(d, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse()) << length;
    }
}

TEST(DatumTest, StringEdgeCases)
{
    kyrma::TestAllocator ta;
    // The empty string: kind 3, length 0.
    const Datum empty = Datum::copyString(std::string_view(), &ta);
    // A default string view has a null data pointer; with length 0 it must be accepted and give
    // the same bare word as any empty string.
    EXPECT_EQ(tag(3), empty.word());
    EXPECT_TRUE(empty.theString().empty());

    // Six bytes read back without a terminating zero: the next byte of the
    // word is the tag.
    const Datum six = Datum::copyString("123456", &ta);
    EXPECT_EQ(1, six.kind());
    EXPECT_EQ(6U, six.theString().size());
    EXPECT_EQ("123456", six.theString());

    // Any bytes, NUL included.
    const std::string binary("a\0b\xff\0", 5);
    const Datum       withNul = Datum::copyString(binary, &ta);
    EXPECT_EQ(binary, withNul.theString());
    const std::string longBinary("\0\0\0\0\0\0\0\x80xyz", 11);
    const Datum       longWithNul = Datum::copyString(longBinary, &ta);
    EXPECT_EQ(longBinary, longWithNul.theString());

    // A block string keeps its own copy.
    std::string source = "a string that is long";
    const Datum copy   = Datum::copyString(source, &ta);
    source[0]          = 'X';
    EXPECT_EQ("a string that is long", copy.theString());
    // Only the two block strings need a destroy. The others in this test are inline and own
    // nothing.
    Datum::destroy(copy, &ta);
    Datum::destroy(longWithNul, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumTest, UninitializedStringsTakeTheSameFormsWithoutRounding)
{
    const std::string text = "0123456789abcdef";
    for (int length : {0, 3, 5, 6, 7, 9, 16}) {
        kyrma::TestAllocator ta;
        Datum                d;
        // The datum already carries its form and length when this returns, and the caller fills in
        // the characters afterwards. Up to length 6 the returned pointer leads into d itself, so
        // the bytes must be written while d stays at its address.
        char *bytes = Datum::createUninitializedString(&d, length, &ta);
        std::memcpy(bytes, text.data(), std::size_t(length));
        EXPECT_EQ(text.substr(0, std::size_t(length)), d.theString())
            << length;
        // Passing null still yields block strings for the longer lengths, so null selects a
        // default allocator. The matching destroy below must pass null as well.
        const Datum copied = Datum::copyString(text.data(), length, nullptr);
        EXPECT_EQ(copied.kind(), d.kind()) << length;
        if (length <= 6) {
            EXPECT_EQ(copied.word(), d.word()) << length;
            EXPECT_EQ(static_cast<void *>(&d), static_cast<void *>(bytes));
            EXPECT_EQ(0, ta.numAllocations());
        }
        else {
            // The block is exactly 4 bytes plus the length here: length 7 takes 11 bytes, where
            // copyString would take 12. The kind is the same, so readers cannot tell the two
            // apart.
            EXPECT_EQ(std::vector<std::size_t>{std::size_t(length) + 4},
                      ta.allocationSizes());
        }
        Datum::destroy(copied, nullptr);
        Datum::destroy(d, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

TEST(DatumTest, StringReferences)
{
    kyrma::TestAllocator ta;
    std::string          bytes(70000, 'r');

    // The short form packs the length into bits 32 to 47 and points straight at the caller's
    // bytes. 65535 is the longest length those 16 bits can express; beyond it the length has to
    // move into a block.
    const Datum small = Datum::createStringRef(bytes.data(), 65535, &ta);
    EXPECT_EQ(tag(13) | 0xFFFFULL << 32, small.word());
    EXPECT_EQ(bytes.data(), small.pointer());
    EXPECT_EQ(Datum::e_STRING, small.type());
    // Equal addresses, not just equal text, show that the characters were referenced and not
    // copied, so the caller must keep them alive as long as the datum is read.
    EXPECT_EQ(bytes.data(), small.theString().data());
    EXPECT_EQ(65535U, small.theString().size());
    EXPECT_EQ(0, ta.numAllocations());

    const Datum none = Datum::createStringRef(std::string_view(), &ta);
    EXPECT_EQ(tag(13), none.word());
    EXPECT_TRUE(none.theString().empty());

    // Longer: an 8-byte block on a 32-bit platform, pointer and length;
    // here the pointer is 8 bytes, so 16.
    const Datum large = Datum::createStringRef(bytes, &ta);
    EXPECT_EQ(ext(5), large.word());
    EXPECT_EQ(Datum::e_STRING, large.type());
    EXPECT_EQ(bytes.data(), large.theString().data());
    EXPECT_EQ(70000U, large.theString().size());
    EXPECT_EQ(std::vector<std::size_t>{16}, ta.allocationSizes());

    // Destroying frees the block, never the referenced bytes (which are
    // not the allocator's: a free of them would count as a mismatch).
    Datum::destroy(small, &ta);
    Datum::destroy(large, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(1, ta.numDeallocations());
    EXPECT_EQ(0, ta.numMismatches());
    EXPECT_EQ(std::string(70000, 'r'), bytes);
}

// ---------------------------------------------------------------------------
// Errors and binaries

TEST(DatumTest, Errors)
{
    kyrma::TestAllocator ta;
    const Datum          codeOnly = Datum::createError(-7, "", &ta);
    // An error without a message needs no memory: its code fills the low 32 bits, so -7 gives
    // 0x7FFF0003FFFFFFF9.
    EXPECT_EQ(ext(3, std::uint32_t(-7)), codeOnly.word());
    EXPECT_EQ(Datum::e_ERROR, codeOnly.type());
    EXPECT_EQ(-7, codeOnly.theError().code());
    EXPECT_TRUE(codeOnly.theError().message().empty());
    EXPECT_EQ(0, ta.numAllocations());

    struct {
        const char *message;
        std::size_t blockSize;  // ((n + 3) rounded down to 4) + 8
    } cases[] = {{"x", 12}, {"bad", 12}, {"four", 12}, {"fives", 16},
                 {"numFormat: Invalid number or format string", 52}};
    for (const auto &c : cases) {
        // With a message the code moves into the block too, and the word is the same whatever the
        // code. The size is 8 bytes plus the message rounded up to a multiple of 4: "fives" needs
        // 8 + 8 = 16, and the 42-character message needs 8 + 44 = 52.
        kyrma::TestAllocator blocks;
        const Datum          d = Datum::createError(5, c.message, &blocks);
        EXPECT_EQ(ext(4), d.word()) << c.message;
        EXPECT_EQ(Datum::e_ERROR, d.type());
        EXPECT_EQ(5, d.theError().code());
        EXPECT_EQ(c.message, d.theError().message());
        EXPECT_EQ(std::vector<std::size_t>{c.blockSize},
                  blocks.allocationSizes())
            << c.message;
        Datum::destroy(d, &blocks);
        EXPECT_EQ(0, blocks.numBlocksInUse());
    }
}

TEST(DatumTest, BinaryAlwaysTakesABlock)
{
    for (int size : {0, 1, 5, 64}) {
        kyrma::TestAllocator       ta;
        std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) {
            // Multiplying by an odd number modulo 256 gives 64 different byte values, the first of
            // them zero, so a shifted or shortened copy is noticed.
            bytes[std::size_t(i)] = static_cast<unsigned char>(i * 37);
        }
        const Datum d = Datum::copyBinary(bytes.data(), size, &ta);
        EXPECT_EQ(ext(10), d.word());
        EXPECT_EQ(Datum::e_BINARY, d.type());
        // There is no inline form for a binary, so even size 0 takes a block of 8 bytes. The
        // content starts at offset 8 and the size is not rounded: 5 bytes take 13.
        EXPECT_EQ(std::vector<std::size_t>{std::size_t(size) + 8},
                  ta.allocationSizes());
        const kemd::DatumBinaryRef ref = d.theBinary();
        EXPECT_EQ(size, ref.size());
        EXPECT_EQ(static_cast<char *>(d.pointer()) + 8, ref.data());
        // Both sides are compared as strings with explicit lengths because the content begins with
        // a zero byte.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
                  std::string(static_cast<const char *>(ref.data()),
                              std::size_t(size)));
        Datum::destroy(d, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

// ---------------------------------------------------------------------------
// Dates and times

TEST(DatumTest, DateHoldsTheSerialDay)
{
    // The serial day goes unchanged into the low 32 bits. The list runs from 1, which is
    // 0001-01-01, to 3652061, which is 9999-12-31.
    for (int serial : {1, 639798, 639799, 737427, 3652061}) {
        const Datum d = Datum::createDateFromSerial(serial);
        EXPECT_EQ(tag(5) | std::uint32_t(serial), d.word());
        EXPECT_EQ(Datum::e_DATE, d.type());
        EXPECT_EQ(serial, d.theDateSerial());
    }
}

TEST(DatumTest, TimeHoldsMarkerAndMicroseconds)
{
    // The marker bit lies above every valid time, since 86400000000 is below 2^37, so setting it
    // never disturbs the microseconds. It is part of the stored word and of the value read back:
    // one microsecond after midnight is 0x7FF6004000000001.
    const std::int64_t marker = std::int64_t(1) << 38;
    for (std::int64_t us : {std::int64_t(0), std::int64_t(1),
                            std::int64_t(43200000001),   // 12:00:00.000001
                            std::int64_t(86399999999),
                            std::int64_t(86400000000)}) {  // 24:00
        const Datum d = Datum::createTimeFromMicroseconds(us);
        EXPECT_EQ(tag(6) | std::uint64_t(marker | us), d.word()) << us;
        EXPECT_EQ(Datum::e_TIME, d.type());
        EXPECT_EQ(marker | us, d.theTimeRepresentation()) << us;
    }
}

TEST(DatumTest, DatetimeInlineRange)
{
    // The base day is tied to the calendar in two ways, directly and as 18262 days after
    // 1970-01-01 (50 years of 365 days and 12 leap days). Stored inline datetimes are offsets from
    // this day, so changing it would change the meaning of their words.
    EXPECT_EQ(serialOf(2020, 1, 1), Datum::k_DATETIME_BASE_SERIAL);
    EXPECT_EQ(serialOf(1970, 1, 1) + 18262, Datum::k_DATETIME_BASE_SERIAL);

    const std::uint64_t noon = 43200000000ULL;
    // A datetime is inline when its day lies within a signed 16-bit offset of 2020-01-01 and its
    // time is a whole number of milliseconds. 1930-04-15 is offset -32768 and 2109-09-18 is 32767;
    // one day further either way, or a single extra microsecond, needs a block. In the rows that
    // are not inline the offset is not looked at.
    struct {
        const char   *what;
        int           serial;
        std::uint64_t microseconds;
        bool          inlined;
        int           offset;
    } cases[] = {
        {"2020-01-01 00:00", serialOf(2020, 1, 1), 0, true, 0},
        {"1930-04-15 noon", serialOf(1930, 4, 15), noon, true, -32768},
        {"2109-09-18 23:59:59.999", serialOf(2109, 9, 18), 86399999000ULL,
         true, 32767},
        {"2109-09-18 24:00", serialOf(2109, 9, 18), 86400000000ULL, true,
         32767},
        {"1930-04-14", serialOf(1930, 4, 14), noon, false, 0},
        {"2109-09-19", serialOf(2109, 9, 19), 0, false, 0},
        {"12:00:00.000001", serialOf(2020, 6, 1), noon + 1, false, 0},
        {"12:00:00.000999", serialOf(1999, 1, 1), noon + 999, false, 0},
        {"0001-01-01 24:00 (the default)", 1, 86400000000ULL, false, 0},
        {"9999-12-31", 3652061, noon, false, 0},
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator ta;
        const std::uint64_t  value = datetimeOf(c.serial, c.microseconds);
        const Datum d = Datum::createDatetimeFromRepresentation(value, &ta);
        EXPECT_EQ(Datum::e_DATETIME, d.type()) << c.what;
        EXPECT_EQ(value, d.theDatetimeRepresentation()) << c.what;
        if (c.inlined) {
            // The offset is narrowed to 16 bits before the shift, or a negative one would spread
            // its sign over the tag. Noon on 1930-04-15 is offset 0x8000 and 43200000
            // milliseconds, so the word is 0x7FF7800002932E00.
            EXPECT_EQ(tag(7) | std::uint64_t(std::uint16_t(c.offset)) << 32
                          | c.microseconds / 1000,
                      d.word())
                << c.what;
            EXPECT_EQ(0, ta.numAllocations()) << c.what;
        }
        else {
            EXPECT_EQ(ext(7), d.word()) << c.what;
            EXPECT_EQ(std::vector<std::size_t>{8}, ta.allocationSizes())
                << c.what;
        }
        Datum::destroy(d, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse()) << c.what;
    }
    // Midnight of the base day has offset 0 and 0 milliseconds, so nothing but the tag remains.
    EXPECT_EQ(0x7FF7000000000000ULL,
              Datum::createDatetimeFromRepresentation(
                  datetimeOf(serialOf(2020, 1, 1), 0), nullptr)
                  .word());
}

TEST(DatumTest, DatetimeIntervalInlineRange)
{
    // 2^47 - 1 milliseconds = 1628906 days and 9955327 milliseconds.
    const int          maxDays = 1628906;
    const std::int64_t maxRest = 9955327000;
    // The inline form is one signed 48-bit count of milliseconds. A value leaves it for two
    // reasons: a part smaller than a millisecond, as in (0, 1) and (-3, -999), or a total out of
    // range. The range is not symmetric: -2^47 is still inline although 2^47 is not, which is why
    // the negative limit row goes one millisecond further than the positive one.
    struct {
        int          days;
        std::int64_t microseconds;
        bool         inlined;
        std::int64_t total;  // milliseconds, when inline
    } cases[] = {
        {0, 0, true, 0},
        {0, -1000, true, -1},
        {0, 1, false, 0},
        {-3, -999, false, 0},
        {1, 86399999000, true, 172799999},
        {-1, -5000, true, -86400005},
        {maxDays, maxRest, true, (std::int64_t(1) << 47) - 1},
        {maxDays, maxRest + 1000, false, 0},
        {-maxDays, -maxRest - 1000, true, -(std::int64_t(1) << 47)},
        {-maxDays, -maxRest - 2000, false, 0},
        {std::numeric_limits<int>::max(), 0, false, 0},
        {std::numeric_limits<int>::min(), -86399999999, false, 0},
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator ta;
        const Datum d = Datum::createDatetimeInterval(c.days, c.microseconds,
                                                      &ta);
        EXPECT_EQ(Datum::e_DATETIME_INTERVAL, d.type());
        // The outputs start with a value that no row expects, so a reader that leaves one of them
        // unwritten is caught even in the rows whose answer is zero.
        int          days         = 12345;
        std::int64_t microseconds = 12345;
        d.theDatetimeInterval(&days, &microseconds);
        EXPECT_EQ(c.days, days) << c.days << " " << c.microseconds;
        EXPECT_EQ(c.microseconds, microseconds)
            << c.days << " " << c.microseconds;
        if (c.inlined) {
            // A total of -1 millisecond is masked to 48 ones and gives 0x7FF8FFFFFFFFFFFF; without
            // the mask the sign bits would run over the tag.
            EXPECT_EQ(tag(8) | (std::uint64_t(c.total) & 0xFFFFFFFFFFFFULL),
                      d.word());
            EXPECT_EQ(0, ta.numAllocations());
        }
        else {
            EXPECT_EQ(ext(8), d.word()) << c.days << " " << c.microseconds;
            // The block form keeps days and microseconds apart, which is what lets it hold the
            // largest and smallest day counts without computing a total that might not fit.
            EXPECT_EQ(std::vector<std::size_t>{16}, ta.allocationSizes());
        }
        Datum::destroy(d, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

TEST(DatumTest, DateAndTimeValues)
{
    const kemt::Date date(2020, 1, 1);
    const Datum      d = Datum::createDate(date);
    // 737427 is the serial day of 2020-01-01. Writing it as a number checks the calendar
    // conversion along with the storage.
    EXPECT_EQ(tag(5) | 737427U, d.word());
    EXPECT_EQ(date, d.theDate());

    // 24:00 and 00:00 are different times and must stay so: the first is stored as 86400000000
    // microseconds and the second as 0.
    struct {
        kemt::Time    time;
        std::uint64_t microseconds;
    } times[] = {
        {kemt::Time(), 86400000000ULL},  // 24:00, the default
        {kemt::Time(0, 0), 0},
        {kemt::Time(12, 0, 0, 0, 1), 43200000001ULL},
        {kemt::Time(23, 59, 59, 999, 999), 86399999999ULL},
    };
    for (const auto &c : times) {
        const Datum t = Datum::createTime(c.time);
        EXPECT_EQ(Datum::e_TIME, t.type());
        EXPECT_EQ(tag(6) | 1ULL << 38 | c.microseconds, t.word());
        EXPECT_EQ(c.time, t.theTime());
        EXPECT_EQ(kemt::Time::k_MARKER | std::int64_t(c.microseconds),
                  t.theTime().representation());
    }
}

TEST(DatumTest, LegacyTimesAreConvertedOnTheWayIn)
{
    // 01:00 in the legacy millisecond form: read (and counted) once, stored
    // in the current form.
    const std::int64_t before = kemt::Time::numLegacyReads();
    // 3600000 has no marker bit and is therefore taken as milliseconds. Creating the datum
    // multiplies it to 3600000000 microseconds and adds the marker. Reading the datum afterwards
    // must not raise the count again, because it now holds the current form.
    const Datum d = Datum::createTime(kemt::Time::fromRepresentation(3600000));
    EXPECT_EQ(before + 1, kemt::Time::numLegacyReads());
    EXPECT_EQ(tag(6) | 1ULL << 38 | 3600000000ULL, d.word());
    EXPECT_EQ(1, d.theTime().hour());
    EXPECT_EQ(before + 1, kemt::Time::numLegacyReads());

    // A legacy datetime: serial 730120 in the low word, 45000000
    // milliseconds (12:30) in the high word.
    const std::int64_t datetimesBefore = kemt::Datetime::numLegacyReads();
    const Datum        dt = Datum::createDatetime(
        kemt::Datetime::fromRepresentation(45000000ULL << 32 | 730120U),
        nullptr);
    EXPECT_EQ(datetimesBefore + 1, kemt::Datetime::numLegacyReads());
    // The day 730120 lies 7307 days before the base day 737427 and the time is a whole number of
    // milliseconds, so the converted value fits inline.
    EXPECT_EQ(7, dt.kind());
    EXPECT_EQ(730120, dt.theDatetime().serialDate());
    EXPECT_EQ(12, dt.theDatetime().hour());
    EXPECT_EQ(30, dt.theDatetime().minute());
    // Bit 63 is set only in the current form, so this shows that the legacy layout did not survive
    // storage.
    EXPECT_NE(0U, dt.theDatetime().representation() & 1ULL << 63);
}

TEST(DatumTest, DatetimeValuesRoundTrip)
{
    struct {
        const char    *what;
        kemt::Datetime value;
        bool           inlined;
    } cases[] = {
        {"2020-01-01 00:00", kemt::Datetime(2020, 1, 1), true},
        {"1930-04-15", kemt::Datetime(1930, 4, 15, 1, 2, 3, 4), true},
        {"2109-09-18", kemt::Datetime(2109, 9, 18, 23, 59, 59, 999), true},
        {"24:00 of an inline date",
         kemt::Datetime(kemt::Date(2024, 2, 29), kemt::Time()), true},
        {"2109-09-19", kemt::Datetime(2109, 9, 19), false},
        {"1930-04-14", kemt::Datetime(1930, 4, 14, 12), false},
        {"12:00:00.000001",
         kemt::Datetime(2020, 6, 1, 12, 0, 0, 0, 1), false},
        {"the default (0001-01-01 24:00)", kemt::Datetime(), false},
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator ta;
        const Datum          d = Datum::createDatetime(c.value, &ta);
        EXPECT_EQ(Datum::e_DATETIME, d.type()) << c.what;
        // Inline datetimes have a kind of their own, 7. Block forms are extended kinds, so their
        // plain kind is 15.
        EXPECT_EQ(c.inlined ? 7 : 15, d.kind()) << c.what;
        EXPECT_EQ(c.inlined ? 0 : 1, ta.numAllocations()) << c.what;
        EXPECT_EQ(c.value, d.theDatetime()) << c.what;
        // The representation is compared as well as the value, so that 24:00 of 2024-02-29 cannot
        // come back as midnight of the next day.
        EXPECT_EQ(c.value.representation(),
                  d.theDatetime().representation())
            << c.what;
        Datum::destroy(d, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

TEST(DatumTest, DatetimeIntervalValuesRoundTrip)
{
    // 1628906 whole days are 140737478400000 milliseconds, just inside the 48-bit limit of
    // 140737488355327. One more day passes it and moves the value to a block.
    struct {
        kemt::DatetimeInterval value;
        bool                   inlined;
    } cases[] = {
        {kemt::DatetimeInterval(), true},
        {kemt::DatetimeInterval(0, 0, 0, 0, -1), true},  // -1 millisecond
        {kemt::DatetimeInterval(0, 0, 0, 0, 0, 1), false},  // 1 microsecond
        {kemt::DatetimeInterval(-3, -4, -5, -6, -7), true},
        {kemt::DatetimeInterval(1628906), true},
        {kemt::DatetimeInterval(1628907), false},  // beyond 48 bits
        {kemt::DatetimeInterval(-2000000000), false},
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator ta;
        const Datum          d = Datum::createDatetimeInterval(c.value, &ta);
        EXPECT_EQ(Datum::e_DATETIME_INTERVAL, d.type());
        EXPECT_EQ(c.inlined ? 8 : 15, d.kind())
            << c.value.days() << " " << c.value.microseconds();
        EXPECT_EQ(c.value, d.theDatetimeInterval())
            << c.value.days() << " " << c.value.microseconds();
        Datum::destroy(d, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
    const kemt::DatetimeInterval minusOneMillisecond =
        Datum::createDatetimeInterval(kemt::DatetimeInterval(0, 0, 0, 0, -1),
                                      nullptr)
            .theDatetimeInterval();
    // The remainder keeps the sign of the total, so -1 millisecond splits into 0 days and -1000
    // microseconds. Rounding the day count down would give -1 day and a positive rest instead.
    EXPECT_EQ(0, minusOneMillisecond.days());
    EXPECT_EQ(-1000, minusOneMillisecond.microseconds());
}

// ---------------------------------------------------------------------------
// Decimals

TEST(DatumTest, DecimalForms)
{
    // A finite decimal whose compact encoding takes at most four bytes is kept in the low 32 bits,
    // first byte lowest and unused bytes zero: 89 E2 40 becomes 0x40E289. Negative zero has an
    // encoding of its own, so its sign is kept. NaNs and infinities have no encoding here but a
    // code: 0 for a NaN of any sort, 1 and 2 for the infinities.
    struct {
        const char   *text;
        std::uint64_t word;       // 0: an 8-byte block
    } cases[] = {
        // Compact bytes in the order written, first byte in byte 0.
        {"1.23", ext(11, 0x7B00)},         // 00 7B
        {"123.456", ext(11, 0x40E289)},    // 89 E2 40
        {"-1.5", ext(11, 0x0F0000EF)},     // EF 00 00 0F
        {"0", ext(11, 0x0040)},            // 40 00
        {"-0", ext(11, 0x000000F0)},       // F0 00 00 00
        {"1234567890123456", 0},
        {"1E-17", 0},
        {"NaN", ext(12, 0)},
        {"-NaN", ext(12, 0)},
        {"sNaN", ext(12, 0)},
        {"Inf", ext(12, 1)},
        {"-Inf", ext(12, 2)},
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator ta;
        const Decimal64      value = decimal(c.text);
        const Datum          d     = Datum::createDecimal64(value, &ta);
        EXPECT_EQ(Datum::e_DECIMAL64, d.type()) << c.text;
        if (c.word) {
            EXPECT_EQ(c.word, d.word()) << c.text;
            EXPECT_EQ(0, ta.numAllocations()) << c.text;
        }
        else {
            EXPECT_EQ(ext(13), d.word()) << c.text;
            EXPECT_EQ(std::vector<std::size_t>{8}, ta.allocationSizes());
        }
        Datum::destroy(d, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse()) << c.text;
    }
}

TEST(DatumTest, DecimalSpecialValuesReadAsTheParsedTexts)
{
    const Decimal64 nan      = decimal("NaN");
    const Decimal64 infinity = decimal("INF");
    // The negative infinity is made by setting the sign bit of the parsed positive one, so the
    // expected value does not rest on how "-Infinity" is parsed.
    const Decimal64 negative = Decimal64::fromRaw(infinity.raw()
                                                  | 0x8000000000000000ULL);
    // The stored code has no room for the sign, the signalling bit or a payload, so all of these
    // are lost: both of these NaNs read back with the raw bits of the plain parsed one.
    EXPECT_EQ(nan.raw(), Datum::createDecimal64(decimal("-sNaN"), nullptr)
                             .theDecimal64()
                             .raw());
    EXPECT_EQ(nan.raw(), Datum::createDecimal64(
                             Decimal64::fromRaw(0xFC00000000000123ULL),
                             nullptr)
                             .theDecimal64()
                             .raw());
    EXPECT_EQ(infinity.raw(),
              Datum::createDecimal64(infinity, nullptr).theDecimal64().raw());
    EXPECT_EQ(negative.raw(),
              Datum::createDecimal64(decimal("-Infinity"), nullptr)
                  .theDecimal64()
                  .raw());
    // A non-canonical infinity (payload bits set) still takes a code.
    EXPECT_EQ(ext(12, 1), Datum::createDecimal64(
                              Decimal64::fromRaw(0x7800000000000042ULL),
                              nullptr)
                              .word());
}

TEST(DatumTest, EveryFiniteDecimalReadsBackBitForBit)
{
    // The fixed seed lets a failure be repeated with the same build.
    std::mt19937_64 rng(1135);
    int             inlined = 0;
    int             blocks  = 0;
    for (int i = 0; i < 20000; ++i) {
        // Shifting by a random count from 0 to 63 spreads the raw values over all magnitudes;
        // without it nearly all would have their top bits in use.
        std::uint64_t raw = rng() >> (rng() % 64);
        if (i % 2) {
            // Near the exponent bias, where the inline forms live.
            raw = kemdfp::CompactDecimalUtil::makeDecimal(
                      rng() & 1, rng() % (1ULL << (rng() % 26)),
                      int(rng() % 40) - 20)
                      .raw();
        }
        // Bits 59 to 62 are all set in infinities and NaNs alone. Those are stored as codes that
        // drop sign or payload details, so the promise of identical bits does not cover them.
        if ((raw & 0x7800000000000000ULL) == 0x7800000000000000ULL) {
            continue;  // NaNs and infinities: special codes
        }
        kyrma::TestAllocator ta;
        const Datum d = Datum::createDecimal64(Decimal64::fromRaw(raw), &ta);
        ASSERT_EQ(raw, d.theDecimal64().raw()) << std::hex << raw;
        // The expected form is predicted from the encoder's own length: four bytes or fewer fit in
        // the word, anything longer takes the 8-byte block.
        const bool shortForm = kemdfp::CompactDecimalUtil::encodedLength(
                                   Decimal64::fromRaw(raw))
                               <= 4;
        ASSERT_EQ(shortForm, d.extendedKind() == 11) << std::hex << raw;
        ASSERT_EQ(shortForm ? 0 : 1, ta.numAllocations());
        (shortForm ? inlined : blocks) += 1;
        Datum::destroy(d, &ta);
        ASSERT_EQ(0, ta.numBlocksInUse());
    }
    // These two bounds guard the test itself. If the random mix drifted to one side, the loop
    // could pass while hardly trying the other form.
    EXPECT_LT(1000, inlined);
    EXPECT_LT(1000, blocks);
}

// ---------------------------------------------------------------------------
// Destruction and allocation failure

// Builds blocks as the array and map builders lay them out: an array block
// is a header slot of one datum (length in its first 32 bits) and then the
// elements; a map block is a header of one entry (size, sorted flag,
// owns-keys flag) and then the entries, and for owning maps the key area.
Datum makeArray(const std::vector<Datum> &elements, kyrma::Allocator *a)
{
    // The extra slot is the header, as large as one datum, so two elements need 48 bytes. Using a
    // whole slot keeps the elements aligned like any array of datums.
    void *block = a->allocate((elements.size() + 1) * sizeof(Datum));
    std::memset(block, 0, sizeof(Datum));
    const std::int32_t length = std::int32_t(elements.size());
    std::memcpy(block, &length, sizeof length);
    // An empty vector may return a null data pointer, and memcpy must not be given one even for
    // zero bytes.
    if (!elements.empty()) {
        std::memcpy(static_cast<Datum *>(block) + 1, elements.data(),
                    elements.size() * sizeof(Datum));
    }
    // The result owns the block and, through it, the blocks of its elements, so one destroy with
    // the same allocator releases them all. The elements must not be destroyed separately.
    return Datum::fromRepresentation(tag(12), block);
}

Datum makeMap(const std::vector<std::pair<std::string, Datum>> &entries,
              bool                                              ownKeys,
              kyrma::Allocator                                 *a)
{
    std::size_t keyBytes = 0;
    for (const auto &entry : entries) {
        keyBytes += entry.first.size();
    }
    const std::size_t n    = entries.size();
    // Header, entries and owned key bytes share one allocation, so freeing the block frees the
    // keys with it. Three entries with keys "k1" to "k3" need 4 entry slots plus 6 bytes.
    const std::size_t size = (n + 1) * sizeof(DatumMapEntry)
                             + (ownKeys ? keyBytes : 0);
    char *block = static_cast<char *>(a->allocate(size));
    std::memset(block, 0, sizeof(DatumMapEntry));
    const std::int32_t count = std::int32_t(n);
    std::memcpy(block, &count, sizeof count);
    // Byte 5 is the flag for owned keys. The sorted flag keeps the zero from the memset, so maps
    // built here read as unsorted whatever the order of their keys.
    block[5]  = ownKeys ? 1 : 0;
    char *key = block + (n + 1) * sizeof(DatumMapEntry);
    for (std::size_t i = 0; i < n; ++i) {
        std::string_view name = entries[i].first;
        // The key bytes are copied first and the view is then moved onto the copy, so the entry
        // built below points into its own block. The cursor moves on by the key's length; keys lie
        // end to end without terminators.
        if (ownKeys) {
            std::memcpy(key, name.data(), name.size());
            name = std::string_view(key, name.size());
            key += name.size();
        }
        // The storage is raw memory, so the entry is constructed in place. The index is shifted by
        // one to leave the header alone.
        new (block + (i + 1) * sizeof(DatumMapEntry))
            DatumMapEntry(name, entries[i].second);
    }
    return Datum::fromRepresentation(ext(ownKeys ? 1 : 0), block);
}

TEST(DatumTest, DestroyOfAnArrayOfMapsReturnsEveryBlockOnce)
{
    kyrma::TestAllocator ta;
    const std::string    keyA = "first key", keyB = "b";
    const Datum          mapOfStrings = makeMap(
        {{keyA, Datum::copyString("an allocated string", &ta)},
         {keyB, Datum::copyString("another allocated one", &ta)},
         {"inline", Datum::copyString("short", &ta)}},
        false, &ta);
    const Datum owningMap = makeMap(
        {{"k1", Datum::copyString("owned-keys map value", &ta)},
         {"k2", Datum::createInteger64(std::int64_t(1) << 60, &ta)},
         {"k3", makeArray({Datum::copyString("nested in an array", &ta),
                           Datum::createError(1, "message", &ta)},
                          &ta)}},
        true, &ta);
    const Datum array = makeArray(
        {mapOfStrings, owningMap, Datum::createInteger(3),
         Datum::fromRepresentation(tag(12)),   // the empty array
         Datum::fromRepresentation(ext(0)),    // the empty map
         Datum::fromRepresentation(ext(1))},
        &ta);
    EXPECT_EQ(Datum::e_ARRAY, array.type());
    EXPECT_EQ(Datum::e_MAP, mapOfStrings.type());
    EXPECT_EQ(Datum::e_MAP, owningMap.type());
    const std::int64_t allocated = ta.numAllocations();
    // The ten blocks are two long strings and the block of the first map; a string, a 64-bit
    // integer, a nested string, an error, the nested array and the block of the second map; and
    // the outer array. "short" is inline and takes none.
    EXPECT_EQ(10, allocated);

    // Destroying the outermost array must reach everything below it. The empty array and maps
    // among its elements have null pointers and must be passed over without reading a header.
    Datum::destroy(array, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(allocated, ta.numDeallocations());
    EXPECT_EQ(0, ta.numMismatches());  // keys were never freed on their own
}

TEST(DatumTest, ArrayAndMapViewsReadTheBlocks)
{
    kyrma::TestAllocator ta;
    const Datum array = makeArray({Datum::createInteger(4),
                                   Datum::createBoolean(true)},
                                  &ta);
    const kemd::DatumArrayRef elements = array.theArray();
    ASSERT_EQ(2, elements.length());
    // The elements begin one datum after the block pointer, because the first slot holds the
    // length.
    EXPECT_EQ(static_cast<const Datum *>(array.pointer()) + 1,
              elements.data());
    EXPECT_EQ(4, elements[0].theInteger());
    EXPECT_TRUE(elements[1].theBoolean());
    EXPECT_EQ(2, elements.end() - elements.begin());

    const Datum map = makeMap({{"x", Datum::createInteger(1)},
                               {"y", Datum::createInteger(2)}},
                              true, &ta);
    const kemd::DatumMapRef entries = map.theMap();
    ASSERT_EQ(2, entries.size());
    EXPECT_FALSE(entries.isSorted());
    EXPECT_TRUE(entries.ownsKeys());
    EXPECT_EQ("y", entries[1].key());
    EXPECT_EQ(2, entries.find("y")->theInteger());

    // These words come with a null pointer. Their views must report size 0 from the pointer alone,
    // since there is no header to read a length from.
    for (const Datum empty : {Datum::fromRepresentation(tag(12)),
                              Datum::fromRepresentation(ext(0)),
                              Datum::fromRepresentation(ext(1))}) {
        EXPECT_EQ(0, empty.type() == Datum::e_ARRAY
                         ? empty.theArray().length()
                         : empty.theMap().size());
    }
    Datum::destroy(array, &ta);
    Datum::destroy(map, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumTest, ReservedArrayReferenceFormsReadAsArrays)
{
    // No creator makes these; readers still see their elements.
    Datum elements[3] = {Datum::createInteger(1), Datum::createInteger(2),
                         Datum::createInteger(3)};
    // This form holds the length in bits 32 to 47 and points directly at the elements, so unlike
    // an array block there is no header slot to skip.
    const Datum inlineRef = Datum::fromRepresentation(
        tag(14) | std::uint64_t(3) << 32, elements);
    EXPECT_EQ(Datum::e_ARRAY, inlineRef.type());
    EXPECT_EQ(elements, inlineRef.theArray().data());
    EXPECT_EQ(3, inlineRef.theArray().length());

    // The longer form points at a pair of pointer and 32-bit length, and the members must stand in
    // that order to match what the reader expects. Starting at the second element shows that the
    // pointer in the pair is used.
    struct {
        const Datum *data;
        std::int32_t length;
    } block = {elements + 1, 2};
    const Datum blockRef = Datum::fromRepresentation(ext(6), &block);
    EXPECT_EQ(Datum::e_ARRAY, blockRef.type());
    EXPECT_EQ(elements + 1, blockRef.theArray().data());
    EXPECT_EQ(2, blockRef.theArray().length());
}

TEST(DatumTest, DestroyLeavesTheDatumAndInlineFormsAlone)
{
    kyrma::TestAllocator ta;
    int                  object = 0;
    // None of these owns memory, though some carry a pointer: to a literal, to a local variable or
    // to a reserved array reference. Handing any of those pointers to the allocator would show up
    // as a deallocation.
    const Datum          forms[] = {
        Datum::createNull(),
        Datum::createInteger(1),
        Datum::createDouble(2.5),
        Datum::createDouble(std::nan("")),
        Datum::createBoolean(true),
        Datum::copyString("abc", &ta),
        Datum::createStringRef("referenced", 10, &ta),
        Datum::createError(4, "", &ta),
        Datum::createUdt(&object, 1),
        Datum::createDecimal64(decimal("1.5"), &ta),
        Datum::createDecimal64(decimal("NaN"), &ta),
        Datum::createDateFromSerial(700000),
        Datum::createTimeFromMicroseconds(1000),
        Datum::fromRepresentation(tag(14), &object),  // reserved reference
    };
    for (const Datum &d : forms) {
        const Datum before = d;
        Datum::destroy(d, &ta);
        // Destroy does not reset the datum it is given. For a form that owns a block this means
        // the old pointer is still there afterwards, so a destroyed datum must not be read or
        // destroyed again.
        EXPECT_EQ(before.word(), d.word());
        EXPECT_EQ(before.pointer(), d.pointer());
    }
    EXPECT_EQ(0, ta.numAllocations() + ta.numDeallocations());
}

TEST(DatumTest, AllocationFailureCreatesNothing)
{
    const std::int64_t big = std::int64_t(1) << 50;
    kyrma::TestAllocator ta;
    // With a limit of zero the very first allocation fails. The list includes a binary of size 0,
    // which needs a block like any other binary.
    ta.setAllocationLimit(0);
    EXPECT_THROW(Datum::copyString("more than six bytes", &ta),
                 std::bad_alloc);
    EXPECT_THROW(Datum::createInteger64(big, &ta), std::bad_alloc);
    EXPECT_THROW(Datum::createError(1, "m", &ta), std::bad_alloc);
    EXPECT_THROW(Datum::copyBinary("", 0, &ta), std::bad_alloc);
    EXPECT_EQ(0, ta.numBlocksInUse());
    // Inline forms need no memory.
    EXPECT_EQ(tag(3) | 2ULL << 40 | 0x6968,
              Datum::copyString("hi", &ta).word());

    // An allocator that returns null: the creators throw rather than write
    // through it.
    EmptyAllocator empty;
    // Each argument in this group is chosen to need a block; an inline one would succeed and never
    // ask the allocator. For instance, one microsecond cannot be held as whole milliseconds, and
    // 1E-17 is too long for the compact form.
    EXPECT_THROW(Datum::copyString("more than six bytes", &empty),
                 std::bad_alloc);
    EXPECT_THROW(Datum::createInteger64(big, &empty), std::bad_alloc);
    EXPECT_THROW(Datum::createStringRef(std::string(70000, 'x'), &empty),
                 std::bad_alloc);
    EXPECT_THROW(Datum::createDatetimeInterval(0, 1, &empty), std::bad_alloc);
    EXPECT_THROW(Datum::createDatetimeFromRepresentation(datetimeOf(1, 1),
                                                         &empty),
                 std::bad_alloc);
    EXPECT_THROW(Datum::createDecimal64(decimal("1E-17"), &empty),
                 std::bad_alloc);
    Datum d;
    EXPECT_THROW(Datum::createUninitializedString(&d, 10, &empty),
                 std::bad_alloc);
}

// ---------------------------------------------------------------------------
// Copying, equality and printing

// One datum of every form that owns or refers to something, and the
// inline ones, made with `a`; `refs` holds the bytes of the references.
std::vector<Datum> everyForm(kyrma::Allocator *a, const std::string &refs)
{
    // The caller destroys each element with the same allocator and keeps `refs` alive until then.
    // `refs` needs at least 40 bytes, and more than 65535 for the third reference to take a block.
    // NaNs are left out because they never equal their own clone, which the test that uses this
    // list requires.
    return {
        Datum::createNull(),
        Datum::createInteger(-7),
        Datum::createDouble(2.5),
        Datum::createDouble(-0.0),
        Datum::createDouble(std::numeric_limits<double>::infinity()),
        Datum::createDouble(-std::numeric_limits<double>::infinity()),
        Datum::copyString("", a),
        Datum::copyString("abc", a),
        Datum::copyString("sixsix", a),
        Datum::copyString("a string with a block", a),
        Datum::createStringRef(refs.data(), 3, a),
        Datum::createStringRef(refs.data(), 40, a),
        Datum::createStringRef(refs.data(), int(refs.size()), a),
        Datum::createBoolean(true),
        Datum::createBoolean(false),
        Datum::createError(5, "", a),
        Datum::createError(5, "a message", a),
        Datum::createDate(kemt::Date(2024, 2, 29)),
        Datum::createTime(kemt::Time(13, 45, 0, 0, 1)),
        Datum::createDatetime(kemt::Datetime(2020, 1, 1, 1), a),
        Datum::createDatetime(kemt::Datetime(2200, 1, 1, 0, 0, 0, 0, 7), a),
        Datum::createDatetimeInterval(kemt::DatetimeInterval(1, 2), a),
        Datum::createDatetimeInterval(
            kemt::DatetimeInterval(0, 0, 0, 0, 0, 3), a),
        Datum::createInteger64(-5, a),
        Datum::createInteger64(std::numeric_limits<std::int64_t>::min(), a),
        Datum::createUdt(const_cast<std::string *>(&refs), 9),
        Datum::copyBinary("", 0, a),
        Datum::copyBinary("\x01\x02\x03", 3, a),
        Datum::createDecimal64(decimal("1.23"), a),
        Datum::createDecimal64(decimal("1234567890123456"), a),
        Datum::createDecimal64(decimal("-INF"), a),
    };
}

// Whether `copy` holds nothing of `source`: no block or reference in
// common (USERDEFINED pointers excepted).
bool sharesNothing(const Datum &source, const Datum &copy)
{
    // A copy with a null pointer is inline and cannot share. Otherwise the two pointers must
    // differ, which also holds for references, since a clone has to own its characters. Only the
    // outermost pointer is compared. User-defined values are exempt because cloning hands on the
    // same object.
    return copy.type() == Datum::e_USERDEFINED || !copy.pointer()
           || copy.pointer() != source.pointer();
}

TEST(DatumTest, CloneCopiesEveryScalarIntoTheTargetAllocator)
{
    kyrma::TestAllocator     source, target;
    const std::string        refs(70000, 'r');
    const std::vector<Datum> originals = everyForm(&source, refs);
    const std::int64_t       sourceBlocks = source.numBlocksInUse();
    for (const Datum &original : originals) {
        const Datum copy = Datum::clone(original, &target);
        EXPECT_EQ(original.type(), copy.type()) << original;
        EXPECT_TRUE(original == copy) << original;
        EXPECT_TRUE(sharesNothing(original, copy)) << original;
        // Each copy is destroyed before the next is made, so a leak is reported with the form that
        // caused it.
        Datum::destroy(copy, &target);
        EXPECT_EQ(0, target.numBlocksInUse()) << original;
    }
    EXPECT_EQ(0, target.numMismatches());
    // The clones must neither take blocks from the source's allocator nor give any back to it.
    EXPECT_EQ(sourceBlocks, source.numBlocksInUse());
    for (const Datum &original : originals) {
        Datum::destroy(original, &source);
    }
    EXPECT_EQ(0, source.numBlocksInUse());
}

TEST(DatumTest, CloneTakesTheCreatorsForm)
{
    kyrma::TestAllocator ta;
    const std::string    bytes(70000, 'x');
    // Cloning chooses the form afresh from the value, as a creator would, and does not repeat the
    // original's form. A reference to 6 bytes turns into an inline string, and one to 70000 bytes
    // into an owned block of 70004. A boolean with payload 5 is stored as 1, and NaNs take their
    // single word.
    struct {
        const char   *what;
        Datum         original;
        std::uint64_t word;  // of the copy; 0: not checked
        std::size_t   block; // bytes allocated for the copy; 0: none
    } cases[] = {
        {"reference of 6 bytes", Datum::createStringRef(bytes.data(), 6, &ta),
         tag(1) | 0x787878787878ULL, 0},
        {"reference of 1 byte", Datum::createStringRef(bytes.data(), 1, &ta),
         tag(3) | 1ULL << 40 | 'x', 0},
        {"reference block", Datum::createStringRef(bytes.data(), 70000, &ta),
         tag(4), 70004},
        {"boolean payload 5", Datum::fromRepresentation(tag(2) | 5), tag(2) | 1,
         0},
        {"NaN", Datum::createDouble(std::nan("7")), ext(2), 0},
        {"decimal NaN", Datum::createDecimal64(
                            Decimal64::fromRaw(0xFC00000000000123ULL), &ta),
         ext(12, 0), 0},
        {"binary", Datum::copyBinary("abcd", 4, &ta), ext(10), 12},
        {"error", Datum::createError(-1, "msg", &ta), ext(4), 12},
        {"integer64 block", Datum::createInteger64(1LL << 50, &ta), ext(9), 8},
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator target;
        const Datum          copy = Datum::clone(c.original, &target);
        if (c.word) {
            EXPECT_EQ(c.word, copy.word()) << c.what;
        }
        if (c.block) {
            EXPECT_EQ(std::vector<std::size_t>{c.block},
                      target.allocationSizes())
                << c.what;
        }
        else {
            EXPECT_EQ(0, target.numAllocations()) << c.what;
        }
        Datum::destroy(copy, &target);
        Datum::destroy(c.original, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    // A decimal NaN of any sign and payload comes back as the parsed "NaN".
    const Datum nan = Datum::createDecimal64(
        Decimal64::fromRaw(0xFE00000000000042ULL), nullptr);
    EXPECT_EQ(0x7C00000000000000ULL,
              Datum::clone(nan, nullptr).theDecimal64().raw());
}

TEST(DatumTest, NumbersHeldInTheWordCopyAndCompareAsTheirCreatorsMakeThem)
{
    // Plain doubles and INTEGERs are copied as they are; every other form
    // of the word, canonical or not, as its creator makes it.
    static int stray;
    // Words built by hand may carry bits or a pointer that mean nothing. The clone must drop them:
    // 0x1234 above an INTEGER's 32 bits, and a stray pointer beside a plain double. A negative NaN
    // pattern is untagged but still a NaN, so it becomes ext(2).
    struct {
        const char   *what;
        Datum         original;
        std::uint64_t word;     // of the copy
        bool          pointer;  // whether the copy keeps one
    } cases[] = {
        {"double", Datum::createDouble(2.5), 0x4004000000000000ULL, false},
        {"minus zero", Datum::createDouble(-0.0), 0x8000000000000000ULL, false},
        {"minus infinity", Datum::createDouble(-INFINITY), 0xFFF0000000000000ULL, false},
        {"infinity", Datum::createDouble(INFINITY), 0x7FF0000000000000ULL, false},
        {"integer", Datum::createInteger(-7), tag(9) | 0xFFFFFFF9ULL, false},
        {"negative NaN word", Datum::fromRepresentation(0xFFF8000000000001ULL), ext(2),
         false},
        {"integer with payload", Datum::fromRepresentation(tag(9) | 0x123400000005ULL),
         tag(9) | 5, false},
        {"double with a pointer", Datum::fromRepresentation(0x4004000000000000ULL, &stray),
         0x4004000000000000ULL, false},
    };
    for (const auto &c : cases) {
        const Datum copy = Datum::clone(c.original, nullptr);
        EXPECT_EQ(c.word, copy.word()) << c.what;
        EXPECT_EQ(c.pointer, copy.pointer() != nullptr) << c.what;
    }
    // Comparing words would give wrong answers in both directions: the two zeros are equal with
    // different words, and so are INTEGERs that differ in unused bits, while a NaN is unequal to a
    // datum with the very same word.
    struct {
        const char *what;
        Datum       lhs, rhs;
        bool        equal;
    } pairs[] = {
        {"zeros", Datum::createDouble(0.0), Datum::createDouble(-0.0), true},
        {"doubles", Datum::createDouble(1.5), Datum::createDouble(1.25), false},
        {"double and integer", Datum::createDouble(3), Datum::createInteger(3), false},
        {"integers", Datum::createInteger(9), Datum::createInteger(9), true},
        {"integer payloads", Datum::fromRepresentation(tag(9) | 0x77700000009ULL),
         Datum::createInteger(9), true},
        {"negative NaN word", Datum::fromRepresentation(0xFFF8000000000001ULL),
         Datum::fromRepresentation(0xFFF8000000000001ULL), false},
        {"NaN", Datum::createDouble(NAN), Datum::createDouble(NAN), false},
        {"integer and boolean", Datum::createInteger(1), Datum::createBoolean(true), false},
    };
    for (const auto &p : pairs) {
        EXPECT_EQ(p.equal, p.lhs == p.rhs) << p.what;
        EXPECT_EQ(p.equal, p.rhs == p.lhs) << p.what;
    }
}

TEST(DatumTest, CloneOfASortedMapIsAnUnsortedMapOwningItsKeys)
{
    kyrma::TestAllocator ta, target;
    const std::string    keyA = "alpha", keyB = "b", keyC = "charlie";
    kemd::DatumMapBuilder builder(0, &ta);
    builder.pushBack(keyC, Datum::copyString("a long string value", &ta));
    builder.pushBack(keyA, Datum::createInteger(1));
    builder.pushBack(keyB, Datum::createInteger64(1LL << 62, &ta));
    // The entries were added as charlie, alpha, b, and are put in key order here. The builder's
    // map only refers to the key strings above, which is why the source is not of the owning form.
    const Datum sorted = builder.sortAndCommit();
    ASSERT_TRUE(sorted.theMap().isSorted());

    // One block holds the copy's header, entries and keys, and it is allocated before the blocks
    // of the values. The keys need 5 + 1 + 7 = 13 bytes, so with four slots of 32 bytes the block
    // is 144 bytes after rounding up to a multiple of 8. The long string then takes 24.
    const Datum copy = Datum::clone(sorted, &target);
    EXPECT_EQ(ext(1), copy.word());
    const kemd::DatumMapRef view = copy.theMap();
    // The sorted flag is not carried over although the order is, so lookups in the copy cannot use
    // binary search.
    EXPECT_FALSE(view.isSorted());
    EXPECT_TRUE(view.ownsKeys());
    ASSERT_EQ(3, view.size());
    // The same entries in the same order, keys in the copy's key area.
    const char *keyArea = static_cast<const char *>(copy.pointer())
                          + 4 * sizeof(DatumMapEntry);
    const char *next = keyArea;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sorted.theMap()[i].key(), view[i].key());
        // Each key must start where the previous one ended, which shows that the views were moved
        // onto the copy's key area and no longer refer to the source's strings.
        EXPECT_EQ(next, view[i].key().data());
        next += view[i].key().size();
        EXPECT_TRUE(sorted.theMap()[i].value() == view[i].value());
    }
    // Header, 3 entries, 13 key bytes rounded up to 8, then the two values.
    // (in entry order: alpha, b, charlie).
    EXPECT_EQ((std::vector<std::size_t>{(4 * 32 + 13 + 7) & ~7U, 8, 24}),
              target.allocationSizes());
    // Linear search in the copy finds what the binary search finds.
    for (const char *key : {"alpha", "b", "charlie", "a", "d", ""}) {
        const Datum *inSource = sorted.theMap().find(key);
        const Datum *inCopy   = view.find(key);
        // Both must find the key or both must miss it. Stopping here on a difference keeps the
        // comparison below from following a null pointer.
        ASSERT_EQ(inSource == nullptr, inCopy == nullptr) << key;
        if (inSource) {
            EXPECT_TRUE(*inSource == *inCopy) << key;
        }
    }
    // The copy outlives the source and its keys.
    Datum::destroy(sorted, &ta);
    EXPECT_EQ("a long string value", view.find("charlie")->theString());
    Datum::destroy(copy, &target);
    EXPECT_EQ(0, target.numBlocksInUse());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumTest, CloneOfEmptyArraysAndMapsAllocatesNothing)
{
    kyrma::TestAllocator ta;
    kemd::DatumArrayBuilder arrayBuilder(4, &ta);   // a block, length 0
    const Datum emptyBlockArray = arrayBuilder.commit();
    // However an empty container is stored, its clone takes the form without a block. The array
    // from the builder has a block with room for 4 elements but length 0, and the copy needs none
    // of it. An empty map becomes the owning kind, like any cloned map.
    struct {
        Datum         original;
        std::uint64_t word;
    } cases[] = {
        {Datum::fromRepresentation(tag(12)), tag(12)},
        {emptyBlockArray, tag(12)},
        {Datum::fromRepresentation(ext(0)), ext(1)},
        {Datum::fromRepresentation(ext(1)), ext(1)},
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator target;
        const Datum          copy = Datum::clone(c.original, &target);
        EXPECT_EQ(c.word, copy.word());
        EXPECT_EQ(nullptr, copy.pointer());
        EXPECT_EQ(0, target.numAllocations());
        EXPECT_TRUE(copy == c.original);
    }
    Datum::destroy(emptyBlockArray, &ta);
}

// [ "first string value", { "k": [ 1, "nested string" ], "m": {} }, 2.5,
//   { "z": error(1,'boom') } ]
Datum nestedValue(kyrma::Allocator *a)
{
    kemd::DatumArrayBuilder inner(0, a);
    const Datum innerItems[] = {Datum::createInteger(1),
                                Datum::copyString("nested string", a)};
    // Appending hands the elements over: the committed array owns their blocks, and is in turn
    // owned by the map it is pushed into.
    inner.append(innerItems, 2);
    kemd::DatumMapOwningKeysBuilder map(0, 0, a);
    map.pushBack("k", inner.commit());
    map.pushBack("m", Datum::fromRepresentation(ext(0)));
    kemd::DatumMapBuilder second(0, a);
    second.pushBack("z", Datum::createError(1, "boom", a));
    kemd::DatumArrayBuilder outer(0, a);
    const Datum items[] = {Datum::copyString("first string value", a),
                           map.commit(), Datum::createDouble(2.5),
                           second.commit()};
    outer.append(items, 4);
    // The whole tree hangs from this one datum and is released by a single destroy with the same
    // allocator.
    return outer.commit();
}

TEST(DatumTest, CloneOfANestedValueSharesNothing)
{
    kyrma::TestAllocator ta, target;
    const Datum          original = nestedValue(&ta);
    const Datum          copy     = Datum::clone(original, &target);
    EXPECT_TRUE(original == copy);
    // An array block of exactly n elements.
    EXPECT_EQ(5 * sizeof(Datum), target.allocationSizes().front());
    // The original is gone before the copy is printed, so the text can come only from the copy's
    // own blocks.
    Datum::destroy(original, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    std::ostringstream out;
    out << copy;
    EXPECT_EQ("[ \"first string value\" [ [ k = [ 1 \"nested string\" ] ]"
              " [ m = [ ] ] ] 2.5 [ [ z = error(1,'boom') ] ] ]",
              out.str());
    Datum::destroy(copy, &target);
    EXPECT_EQ(0, target.numBlocksInUse());
    EXPECT_EQ(0, target.numMismatches());
}

TEST(DatumTest, CloneReleasesEverythingWhenAnAllocationFails)
{
    kyrma::TestAllocator ta;
    const Datum          original = nestedValue(&ta);
    kyrma::TestAllocator probe;
    // A trial run finds out how many allocations one clone needs. The seven are the outer array,
    // its string, the first map, the inner array, the nested string, the second map and the error.
    Datum::destroy(Datum::clone(original, &probe), &probe);
    const std::int64_t needed = probe.numAllocations();
    ASSERT_EQ(7, needed);
    // A limit of n lets n allocations succeed and fails the next, so the loop stops the clone at
    // each of its seven steps in turn. At every step the blocks already made must be returned,
    // including those of finished subtrees.
    for (std::int64_t limit = 0; limit < needed; ++limit) {
        kyrma::TestAllocator target;
        target.setAllocationLimit(limit);
        EXPECT_THROW(Datum::clone(original, &target), std::bad_alloc)
            << limit;
        EXPECT_EQ(0, target.numBlocksInUse()) << limit;
        EXPECT_EQ(0, target.numMismatches()) << limit;
    }
    Datum::destroy(original, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumTest, EqualityByTypeAndValue)
{
    kyrma::TestAllocator ta;
    const std::string    bytes = "xyz";
    int                  object = 0;
    const Datum nan = Datum::createDouble(std::nan(""));
    const Datum decimalNan = Datum::createDecimal64(decimal("NaN"), &ta);
    // Types are compared first, so 1 as INTEGER, INTEGER64 and DOUBLE are three different values.
    // Within a type the value counts and not its storage: an inline "x" equals a reference to the
    // same character, 1 day equals 24 hours, and 1.0 equals 1.00 although their digits differ.
    struct {
        const char *what;
        Datum       lhs;
        Datum       rhs;
        bool        equal;
    } cases[] = {
        {"NIL", Datum::createNull(), Datum::createNull(), true},
        {"NaN itself", nan, nan, false},
        {"decimal NaN itself", decimalNan, decimalNan, false},
        {"+0 and -0", Datum::createDouble(0.0), Datum::createDouble(-0.0),
         true},
        {"infinities", Datum::createDouble(1.0 / 0.0),
         Datum::createDouble(-1.0 / 0.0), false},
        {"INTEGER 1, INTEGER64 1", Datum::createInteger(1),
         Datum::createInteger64(1, &ta), false},
        {"DOUBLE 1, INTEGER 1", Datum::createDouble(1.0),
         Datum::createInteger(1), false},
        {"INTEGER", Datum::createInteger(-3), Datum::createInteger(-3), true},
        {"DATE", Datum::createDate(kemt::Date(2020, 1, 1)),
         Datum::createDate(kemt::Date(2020, 1, 2)), false},
        {"inline string, reference", Datum::copyString("x", &ta),
         Datum::createStringRef(bytes.data(), 1, &ta), true},
        {"block string, reference",
         Datum::copyString("a string long enough", &ta),
         Datum::createStringRef("a string long enough", 20, &ta), true},
        {"string prefix", Datum::copyString("xy", &ta),
         Datum::createStringRef(bytes.data(), 3, &ta), false},
        {"booleans by truth", Datum::fromRepresentation(tag(2) | 5),
         Datum::createBoolean(true), true},
        {"booleans", Datum::createBoolean(false), Datum::createBoolean(true),
         false},
        {"error messages", Datum::createError(5, "bad", &ta),
         Datum::createError(5, "bad", &ta), true},
        {"error codes", Datum::createError(5, "bad", &ta),
         Datum::createError(6, "bad", &ta), false},
        {"error with and without message", Datum::createError(5, "", &ta),
         Datum::createError(5, "x", &ta), false},
        {"times", Datum::createTime(kemt::Time(1, 2)),
         Datum::createTime(kemt::Time(1, 2)), true},
        {"24:00 and 00:00", Datum::createTime(kemt::Time()),
         Datum::createTime(kemt::Time(0, 0)), false},
        {"datetimes",
         Datum::createDatetime(kemt::Datetime(2300, 1, 1), &ta),
         Datum::createDatetime(kemt::Datetime(2300, 1, 1), &ta), true},
        {"intervals",
         Datum::createDatetimeInterval(kemt::DatetimeInterval(1), &ta),
         Datum::createDatetimeInterval(kemt::DatetimeInterval(0, 24), &ta),
         true},
        {"integer64 blocks", Datum::createInteger64(1LL << 60, &ta),
         Datum::createInteger64(1LL << 60, &ta), true},
        {"udt pointers", Datum::createUdt(&object, 1),
         Datum::createUdt(&object, 1), true},
        {"udt types", Datum::createUdt(&object, 1),
         Datum::createUdt(&object, 2), false},
        {"binaries", Datum::copyBinary("ab", 2, &ta),
         Datum::copyBinary("ab", 2, &ta), true},
        {"binary sizes", Datum::copyBinary("ab", 2, &ta),
         Datum::copyBinary("abc", 2 + 1, &ta), false},
        {"empty binaries", Datum::copyBinary("", 0, &ta),
         Datum::copyBinary("", 0, &ta), true},
        {"1.0 and 1.00", Datum::createDecimal64(decimal("1.0"), &ta),
         Datum::createDecimal64(decimal("1.00"), &ta), true},
        {"decimals", Datum::createDecimal64(decimal("1.5"), &ta),
         Datum::createDecimal64(decimal("1.500000000000001"), &ta), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.equal, c.lhs == c.rhs) << c.what;
        // The operands are swapped because the two sides often have different storage forms, and
        // the result must not depend on which form stands on the left.
        EXPECT_EQ(c.equal, c.rhs == c.lhs) << c.what;
        EXPECT_EQ(!c.equal, c.lhs != c.rhs) << c.what;
    }
    // The NaN rows hold the same datum on both sides and so destroy it twice, which works only
    // because both NaNs are inline. A row that used one block datum on both sides would free it
    // twice.
    for (const auto &c : cases) {
        Datum::destroy(c.lhs, &ta);
        Datum::destroy(c.rhs, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumTest, MapEqualityIsByPosition)
{
    kyrma::TestAllocator  ta;
    kemd::DatumMapBuilder ab(0, &ta), ba(0, &ta), sortedAb(0, &ta);
    kemd::DatumMapOwningKeysBuilder owningAb(0, 0, &ta);
    ab.pushBack("a", Datum::createInteger(1));
    ab.pushBack("b", Datum::createInteger(2));
    ba.pushBack("b", Datum::createInteger(2));
    ba.pushBack("a", Datum::createInteger(1));
    sortedAb.pushBack("b", Datum::createInteger(2));
    sortedAb.pushBack("a", Datum::createInteger(1));
    owningAb.pushBack("a", Datum::createInteger(1));
    owningAb.pushBack("b", Datum::createInteger(2));
    const Datum mapAb = ab.commit(), mapBa = ba.commit(),
                mapSorted = sortedAb.sortAndCommit(),
                mapOwning = owningAb.commit();
    // Entry i is compared with entry i and nothing is looked up by key, so the same pairs in
    // another order make a different map.
    EXPECT_FALSE(mapAb == mapBa);
    // The flags do not count.
    EXPECT_TRUE(mapAb == mapSorted);
    EXPECT_TRUE(mapAb == mapOwning);
    // Keys and values both count.
    kemd::DatumMapBuilder otherKey(0, &ta), otherValue(0, &ta), shorter(0, &ta);
    otherKey.pushBack("a", Datum::createInteger(1));
    otherKey.pushBack("c", Datum::createInteger(2));
    otherValue.pushBack("a", Datum::createInteger(1));
    otherValue.pushBack("b", Datum::createInteger(3));
    shorter.pushBack("a", Datum::createInteger(1));
    const Datum others[] = {otherKey.commit(), otherValue.commit(),
                            shorter.commit()};
    for (const Datum &other : others) {
        EXPECT_FALSE(mapAb == other) << other;
        Datum::destroy(other, &ta);
    }
    // Two empty maps are equal even though one is of the owning kind and the other is not.
    EXPECT_TRUE(Datum::fromRepresentation(ext(0))
                == Datum::fromRepresentation(ext(1)));
    // Arrays: length, then each element.
    const Datum one = Datum::createInteger(1), two = Datum::createInteger(2);
    kemd::DatumArrayBuilder a1(0, &ta), a2(0, &ta), a3(0, &ta);
    a1.append(&one, 1);
    a1.append(&two, 1);
    a2.append(&one, 1);
    a2.append(&two, 1);
    a3.append(&two, 1);
    a3.append(&one, 1);
    const Datum array1 = a1.commit(), array2 = a2.commit(),
                array3 = a3.commit();
    EXPECT_TRUE(array1 == array2);
    EXPECT_FALSE(array1 == array3);
    // Lengths 2 and 0 differ; the empty array has no block, so the comparison has to settle this
    // without reading elements from it.
    EXPECT_FALSE(array1 == Datum::fromRepresentation(tag(12)));
    EXPECT_TRUE(Datum::fromRepresentation(tag(12)) == Datum::fromRepresentation(tag(12)));
    for (const Datum &d : {mapAb, mapBa, mapSorted, mapOwning, array1, array2,
                           array3}) {
        Datum::destroy(d, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// The default of -1 spaces per level prints on one line without a newline at the end, which makes
// the result comparable with the stream operator's.
std::string printed(const Datum &d, int level = 0, int spacesPerLevel = -1)
{
    std::ostringstream out;
    d.print(out, level, spacesPerLevel);
    return out.str();
}

template <class TYPE>
std::string streamed(const TYPE &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(DatumTest, PrintForms)
{
    kyrma::TestAllocator ta;
    int                  object = 0;
    const char           bytes[] = "\x01\x02\x03";
    const Datum          binary  = Datum::copyBinary(bytes, 3, &ta);
    // The address differs from run to run, so just the text up to its "0x" is compared. That
    // prefix is how the library in use prints pointers.
    EXPECT_EQ("[ binary = 0x", streamed(binary.theBinary()).substr(0, 13));
    // Strings are printed between quotes without escaping, so inner quotes and newlines come out
    // as they are. Datetimes, intervals, decimals and addresses are expected in whatever form
    // their own stream operator gives, which ties this test to the delegation and not to those
    // formats.
    struct {
        Datum       datum;
        std::string text;
    } cases[] = {
        {Datum::createNull(), "[nil]"},
        {Datum::createInteger(-42), "-42"},
        {Datum::createInteger64(-(1LL << 60), &ta), "-1152921504606846976"},
        {Datum::createDouble(1.5), "1.5"},
        {Datum::createDouble(1e300), "1e+300"},
        {Datum::copyString("say \"hi\"\n", &ta), "\"say \"hi\"\n\""},
        {Datum::createBoolean(true), "true"},
        {Datum::createBoolean(false), "false"},
        {Datum::createError(5, "bad", &ta), "error(5,'bad')"},
        {Datum::createError(5, "", &ta), "error(5)"},
        {Datum::createDate(kemt::Date(2020, 1, 1)), "01JAN2020"},
        {Datum::createTime(kemt::Time(13, 45)), "13:45:00.000000"},
        {Datum::createDatetime(kemt::Datetime(2020, 1, 1, 13, 45), &ta),
         streamed(kemt::Datetime(2020, 1, 1, 13, 45))},
        {Datum::createDatetimeInterval(kemt::DatetimeInterval(1, 2), &ta),
         streamed(kemt::DatetimeInterval(1, 2))},
        {Datum::createUdt(&object, 7),
         "user-defined(" + streamed(static_cast<const void *>(&object))
             + ",7)"},
        {binary, "[ binary = "
                     + streamed(static_cast<const void *>(
                         binary.theBinary().data()))
                     + " size = 3 ]"},
        {Datum::createDecimal64(decimal("1.50"), &ta),
         streamed(decimal("1.50"))},
        {Datum::fromRepresentation(tag(12)), "[ ]"},
        {Datum::fromRepresentation(ext(1)), "[ ]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, printed(c.datum)) << c.text;
        EXPECT_EQ(c.text, streamed(c.datum)) << c.text;
        // The expected texts were built with the table, while the blocks were alive, so each datum
        // can be freed once it has been printed both ways.
        Datum::destroy(c.datum, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ("[ binary = NULL size = 0 ]",
              streamed(kemd::DatumBinaryRef(nullptr, 0)));
    EXPECT_EQ("1.5", streamed(decimal("1.5")));
}

TEST(DatumTest, PrintIndentsAndEndsOnlyTheOutermostValue)
{
    kyrma::TestAllocator    ta;
    kemd::DatumMapBuilder   map(0, &ta);
    map.pushBack("k", Datum::createBoolean(true));
    const Datum items[] = {Datum::createInteger(1), map.commit()};
    kemd::DatumArrayBuilder array(0, &ta);
    array.append(items, 2);
    const Datum value = array.commit();

    // The indent is the level times the absolute number of spaces: level 2 with -3 gives six
    // blanks. A negative number of spaces drops the newline at the end, and a negative level drops
    // the indent before the value, as in (-1, 4). Nested values never add a newline of their own.
    struct {
        int         level;
        int         spacesPerLevel;
        std::string text;
    } cases[] = {
        {0, -1, "[ 1 [ [ k = true ] ] ]"},
        {1, 4, "    [ 1 [ [ k = true ] ] ]\n"},
        {2, -3, "      [ 1 [ [ k = true ] ] ]"},
        {-1, 4, "[ 1 [ [ k = true ] ] ]\n"},
        {0, 0, "[ 1 [ [ k = true ] ] ]\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, printed(value, c.level, c.spacesPerLevel))
            << c.level << " " << c.spacesPerLevel;
    }
    EXPECT_EQ("    [nil]\n", printed(Datum::createNull(), 1, 4));
    Datum::destroy(value, &ta);
}

TEST(DatumTest, PrintUsesTheStreamSettingsAndRespectsAFailedStream)
{
    std::ostringstream out;
    // Numbers are printed with the stream's own precision and base, so 3.14159 shortens to 3.14
    // and 255 appears as ff.
    out << std::setprecision(3);
    Datum::createDouble(3.14159).print(out, 0, -1);
    out << ' ' << std::hex;
    Datum::createInteger(255).print(out, 0, -1);
    EXPECT_EQ("3.14 ff", out.str());

    std::ostringstream failed;
    // On a stream that has already failed nothing may be written, not even the eight blanks of the
    // indent asked for below.
    failed.setstate(std::ios::failbit);
    Datum::createInteger(1).print(failed, 2, 4);
    kemd::DatumError(1, "x").print(failed);
    failed.clear();
    EXPECT_EQ("", failed.str());
}

TEST(DatumTest, ErrorAndUdtPrintOnTheirOwn)
{
    EXPECT_EQ("error(5,'bad')", streamed(kemd::DatumError(5, "bad")));
    EXPECT_EQ("error(-1)", streamed(kemd::DatumError(-1, "")));
    std::ostringstream out;
    // One level of two spaces indents the text and ends it with a newline, just as for a whole
    // datum. The apostrophe in the message is not escaped.
    kemd::DatumError(2, "it's").print(out, 1, 2);
    EXPECT_EQ("  error(2,'it's')\n", out.str());
    EXPECT_EQ("user-defined(" + streamed(static_cast<const void *>(nullptr))
                  + ",2)",
              streamed(kemd::DatumUdt(nullptr, 2)));
}

TEST(DatumTest, ManyThreadsReadOneDatum)
{
    // Reading keeps no state: every thread sees the same values.
    kyrma::TestAllocator ta;
    const Datum          values[] = {
        Datum::copyString("a shared string block", &ta),
        Datum::copyString("inline", &ta),
        Datum::createDecimal64(decimal("123.456"), &ta),
        Datum::createDecimal64(decimal("1234567890123456"), &ta),
        Datum::createInteger64(std::int64_t(1) << 60, &ta),
        Datum::createError(3, "shared", &ta),
        Datum::createDatetimeInterval(5, 1, &ta),
    };
    // Each value is read through its typed accessor and joined into one text, so a wrong read in
    // any thread shows as a different string.
    auto read = [&values] {
        std::string text;
        for (const Datum &d : values) {
            text += Datum::typeName(d.type());
            switch (d.type()) {
              case Datum::e_STRING:
                text += d.theString();
                break;
              case Datum::e_DECIMAL64:
                text += std::to_string(d.theDecimal64().raw());
                break;
              case Datum::e_INTEGER64:
                text += std::to_string(d.theInteger64());
                break;
              case Datum::e_ERROR:
                text += d.theError().message();
                break;
              // Of the types in `values`, only the interval reaches this branch. A value of
              // another type added to the list needs a case of its own, or it would be read as an
              // interval.
              default: {
                int          days;
                std::int64_t us;
                d.theDatetimeInterval(&days, &us);
                text += std::to_string(days) + "/" + std::to_string(us);
              }
            }
        }
        return text;
    };
    // The reference text is made by this thread alone, before any other starts.
    const std::string        expected = read();
    const int                k_THREADS = 4;
    std::vector<std::string> seen(k_THREADS);
    // The latch holds every thread back until the last has arrived, so that the reads really
    // overlap; otherwise the first thread could be finished before the last one starts.
    std::latch               start(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        // The index is captured by value because the loop goes on changing it. The other captures
        // are references, which stay valid since all threads are joined before this scope ends.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 1000; ++i) {
                // Each thread writes to its own element and the main thread looks at them after
                // the joins, so no lock is needed.
                seen[t] = read();
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const std::string &text : seen) {
        EXPECT_EQ(expected, text);
    }
    for (const Datum &d : values) {
        Datum::destroy(d, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumTest, ManyThreadsCloneCompareAndPrintOneTree)
{
    // A committed tree is only read: each thread clones it into its own
    // allocator, compares, searches and prints it.
    kyrma::TestAllocator ta;
    const Datum          tree     = nestedValue(&ta);
    std::ostringstream   expected;
    expected << tree;
    const int                k_THREADS = 4;
    // Counters are kept as ints, one for each thread. A vector of bool would pack neighbouring
    // flags into shared storage, and writing them from different threads would be a data race.
    std::vector<int>         failures(k_THREADS);
    std::latch               start(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            // The allocator belongs to one thread, so only the tree is shared, and leaks can be
            // counted for each thread separately.
            kyrma::TestAllocator own;
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i) {
                const Datum copy = Datum::clone(tree, &own);
                std::ostringstream out;
                out << copy;
                const Datum *k = tree.theArray()[1].theMap().find("k");
                // Up to three is added for each round: one for an unequal copy, one for a
                // different text and one for a key that was not found. The main thread checks the
                // sums after the joins.
                failures[t] += !(copy == tree) + (out.str() != expected.str())
                               + (k == nullptr);
                Datum::destroy(copy, &own);
            }
            failures[t] += own.numBlocksInUse() != 0;
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < k_THREADS; ++t) {
        EXPECT_EQ(0, failures[t]) << t;
    }
    Datum::destroy(tree, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
