#include <kemd_datum.h>

#include <kemdfp_compactdecimalutil.h>
#include <kemdfp_decimalcore.h>
#include <kemt_dateutil.h>
#include <kyrma_allocator.h>
#include <kyrma_testallocator.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using kemd::DatumMapEntry;
using kemdfp::Decimal64;

std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }
double doubleOf(std::uint64_t bits) { return std::bit_cast<double>(bits); }

std::uint64_t tag(int kind) { return std::uint64_t(0x7FF0 + kind) << 48; }
std::uint64_t ext(int extendedKind, std::uint32_t payload = 0)
{
    return tag(15) | std::uint64_t(extendedKind) << 32 | payload;
}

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
    return 1ULL << 63 | std::uint64_t(serial - 1) << 37 | microseconds;
}

// Records contract violations instead of aborting.
struct ViolationRecorder {
    static inline std::vector<std::string> s_texts;
    static inline std::vector<std::string> s_files;

    kyrs::Assert::ViolationHandler d_previous;

    ViolationRecorder()
    : d_previous(kyrs::Assert::setViolationHandler(&record))
    {
        s_texts.clear();
        s_files.clear();
    }
    ~ViolationRecorder() { kyrs::Assert::setViolationHandler(d_previous); }

    static void record(const char *text, const char *file, int)
    {
        s_texts.push_back(text);
        s_files.push_back(file);
    }
};

// An allocator that has no memory: returns null.
class EmptyAllocator : public kyrma::Allocator {
  public:
    void *allocate(size_type) override { return nullptr; }
    void  deallocate(void *) override {}
};

// ---------------------------------------------------------------------------
// The word and the data types

TEST(DatumTest, LayoutIsTwoWordsAndTrivial)
{
    EXPECT_EQ(16U, sizeof(Datum));
    EXPECT_TRUE(std::is_trivially_copyable_v<Datum>);
    EXPECT_EQ(0U, Datum{}.word());
    EXPECT_EQ(Datum::e_DOUBLE, Datum{}.type());
}

TEST(DatumTest, TypeNames)
{
    const char *names[] = {"NIL",      "INTEGER",           "DOUBLE",
                           "STRING",   "BOOLEAN",           "ERROR",
                           "DATE",     "TIME",              "DATETIME",
                           "DATETIME_INTERVAL", "INTEGER64", "USERDEFINED",
                           "ARRAY",    "MAP",               "BINARY",
                           "DECIMAL64"};
    for (int type = 0; type < Datum::k_NUM_TYPES; ++type) {
        EXPECT_STREQ(names[type], Datum::typeName(type)) << type;
    }
    EXPECT_STREQ("(* UNKNOWN *)", Datum::typeName(16));
    EXPECT_STREQ("(* UNKNOWN *)", Datum::typeName(-1));
}

TEST(DatumTest, TaggedOnlyWhenBits52To62AreSetAndBit63Clear)
{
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
        if (!c.tagged) {
            EXPECT_EQ(Datum::e_DOUBLE, d.type()) << std::hex << c.word;
            EXPECT_EQ(c.word, bitsOf(d.theDouble())) << std::hex << c.word;
        }
    }
}

TEST(DatumTest, EveryKindAndExtendedKindHasItsType)
{
    const Datum::DataType kinds[15] = {
        Datum::e_DOUBLE,   Datum::e_STRING,    Datum::e_BOOLEAN,
        Datum::e_STRING,   Datum::e_STRING,    Datum::e_DATE,
        Datum::e_TIME,     Datum::e_DATETIME,  Datum::e_DATETIME_INTERVAL,
        Datum::e_INTEGER,  Datum::e_INTEGER64, Datum::e_USERDEFINED,
        Datum::e_ARRAY,    Datum::e_STRING,    Datum::e_ARRAY};
    for (int kind = 0; kind < 15; ++kind) {
        EXPECT_EQ(kinds[kind],
                  Datum::fromRepresentation(tag(kind) | 0x123456789ULL).type())
            << "kind " << kind;
    }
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
    ViolationRecorder recorder;
    for (std::uint64_t extendedKind : {15ULL, 0x7FFFULL, 0xFFFFULL}) {
        const Datum d =
            Datum::fromRepresentation(tag(15) | extendedKind << 32);
        d.type();
        // Destroying it does nothing (nothing to free, no crash).
        Datum::destroy(d, nullptr);
    }
    ASSERT_EQ(3U, ViolationRecorder::s_texts.size());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ("type < convertLength", ViolationRecorder::s_texts[i]);
        EXPECT_EQ("kemd_datum.cpp", ViolationRecorder::s_files[i]);
    }
    EXPECT_EQ(-1, Datum::fromRepresentation(tag(15) | 0xFFFFULL << 32)
                      .extendedKind());
}

// ---------------------------------------------------------------------------
// Scalars

TEST(DatumTest, NullIntegerBooleanWords)
{
    EXPECT_EQ(0x7FFF000E00000000ULL, Datum::createNull().word());
    EXPECT_EQ(Datum::e_NIL, Datum::createNull().type());
    EXPECT_EQ(nullptr, Datum::createNull().pointer());

    for (int value : {0, 1, -1, std::numeric_limits<int>::min(),
                      std::numeric_limits<int>::max()}) {
        const Datum d = Datum::createInteger(value);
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
        kyrma::TestAllocator ta;
        const Datum          d = Datum::createInteger64(c.value, &ta);
        EXPECT_EQ(Datum::e_INTEGER64, d.type()) << c.value;
        EXPECT_EQ(c.value, d.theInteger64()) << c.value;
        if (c.inlined) {
            EXPECT_EQ(tag(10) | (std::uint64_t(c.value) & 0xFFFFFFFFFFFFULL),
                      d.word())
                << c.value;
            EXPECT_EQ(nullptr, d.pointer());
            EXPECT_EQ(0, ta.numAllocations()) << c.value;
        }
        else {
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
    for (int length = 0; length <= 13; ++length) {
        kyrma::TestAllocator ta;
        const Datum d = Datum::copyString(text.data(), length, &ta);
        EXPECT_EQ(Datum::e_STRING, d.type()) << length;
        EXPECT_EQ(text.substr(0, std::size_t(length)), d.theString())
            << length;
        if (length <= 5) {
            std::uint64_t expected = tag(3) | std::uint64_t(length) << 40;
            std::memcpy(&expected, text.data(), std::size_t(length));
            EXPECT_EQ(expected, d.word()) << length;
            EXPECT_EQ(0, ta.numAllocations());
        }
        else if (length == 6) {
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
        char *bytes = Datum::createUninitializedString(&d, length, &ta);
        std::memcpy(bytes, text.data(), std::size_t(length));
        EXPECT_EQ(text.substr(0, std::size_t(length)), d.theString())
            << length;
        const Datum copied = Datum::copyString(text.data(), length, nullptr);
        EXPECT_EQ(copied.kind(), d.kind()) << length;
        if (length <= 6) {
            EXPECT_EQ(copied.word(), d.word()) << length;
            EXPECT_EQ(static_cast<void *>(&d), static_cast<void *>(bytes));
            EXPECT_EQ(0, ta.numAllocations());
        }
        else {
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

    const Datum small = Datum::createStringRef(bytes.data(), 65535, &ta);
    EXPECT_EQ(tag(13) | 0xFFFFULL << 32, small.word());
    EXPECT_EQ(bytes.data(), small.pointer());
    EXPECT_EQ(Datum::e_STRING, small.type());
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
            bytes[std::size_t(i)] = static_cast<unsigned char>(i * 37);
        }
        const Datum d = Datum::copyBinary(bytes.data(), size, &ta);
        EXPECT_EQ(ext(10), d.word());
        EXPECT_EQ(Datum::e_BINARY, d.type());
        EXPECT_EQ(std::vector<std::size_t>{std::size_t(size) + 8},
                  ta.allocationSizes());
        const kemd::DatumBinaryRef ref = d.theBinary();
        EXPECT_EQ(size, ref.size());
        EXPECT_EQ(static_cast<char *>(d.pointer()) + 8, ref.data());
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
    for (int serial : {1, 639798, 639799, 737427, 3652061}) {
        const Datum d = Datum::createDateFromSerial(serial);
        EXPECT_EQ(tag(5) | std::uint32_t(serial), d.word());
        EXPECT_EQ(Datum::e_DATE, d.type());
        EXPECT_EQ(serial, d.theDateSerial());
    }
}

TEST(DatumTest, TimeHoldsMarkerAndMicroseconds)
{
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
    EXPECT_EQ(serialOf(2020, 1, 1), Datum::k_DATETIME_BASE_SERIAL);
    EXPECT_EQ(serialOf(1970, 1, 1) + 18262, Datum::k_DATETIME_BASE_SERIAL);

    const std::uint64_t noon = 43200000000ULL;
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
        int          days         = 12345;
        std::int64_t microseconds = 12345;
        d.theDatetimeInterval(&days, &microseconds);
        EXPECT_EQ(c.days, days) << c.days << " " << c.microseconds;
        EXPECT_EQ(c.microseconds, microseconds)
            << c.days << " " << c.microseconds;
        if (c.inlined) {
            EXPECT_EQ(tag(8) | (std::uint64_t(c.total) & 0xFFFFFFFFFFFFULL),
                      d.word());
            EXPECT_EQ(0, ta.numAllocations());
        }
        else {
            EXPECT_EQ(ext(8), d.word()) << c.days << " " << c.microseconds;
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
    EXPECT_EQ(tag(5) | 737427U, d.word());
    EXPECT_EQ(date, d.theDate());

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
    EXPECT_EQ(7, dt.kind());
    EXPECT_EQ(730120, dt.theDatetime().serialDate());
    EXPECT_EQ(12, dt.theDatetime().hour());
    EXPECT_EQ(30, dt.theDatetime().minute());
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
        EXPECT_EQ(c.inlined ? 7 : 15, d.kind()) << c.what;
        EXPECT_EQ(c.inlined ? 0 : 1, ta.numAllocations()) << c.what;
        EXPECT_EQ(c.value, d.theDatetime()) << c.what;
        EXPECT_EQ(c.value.representation(),
                  d.theDatetime().representation())
            << c.what;
        Datum::destroy(d, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

TEST(DatumTest, DatetimeIntervalValuesRoundTrip)
{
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
    EXPECT_EQ(0, minusOneMillisecond.days());
    EXPECT_EQ(-1000, minusOneMillisecond.microseconds());
}

// ---------------------------------------------------------------------------
// Decimals

TEST(DatumTest, DecimalForms)
{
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
    const Decimal64 negative = Decimal64::fromRaw(infinity.raw()
                                                  | 0x8000000000000000ULL);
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
    std::mt19937_64 rng(1135);
    int             inlined = 0;
    int             blocks  = 0;
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t raw = rng() >> (rng() % 64);
        if (i % 2) {
            // Near the exponent bias, where the inline forms live.
            raw = kemdfp::CompactDecimalUtil::makeDecimal(
                      rng() & 1, rng() % (1ULL << (rng() % 26)),
                      int(rng() % 40) - 20)
                      .raw();
        }
        if ((raw & 0x7800000000000000ULL) == 0x7800000000000000ULL) {
            continue;  // NaNs and infinities: special codes
        }
        kyrma::TestAllocator ta;
        const Datum d = Datum::createDecimal64(Decimal64::fromRaw(raw), &ta);
        ASSERT_EQ(raw, d.theDecimal64().raw()) << std::hex << raw;
        const bool shortForm = kemdfp::CompactDecimalUtil::encodedLength(
                                   Decimal64::fromRaw(raw))
                               <= 4;
        ASSERT_EQ(shortForm, d.extendedKind() == 11) << std::hex << raw;
        ASSERT_EQ(shortForm ? 0 : 1, ta.numAllocations());
        (shortForm ? inlined : blocks) += 1;
        Datum::destroy(d, &ta);
        ASSERT_EQ(0, ta.numBlocksInUse());
    }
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
    void *block = a->allocate((elements.size() + 1) * sizeof(Datum));
    std::memset(block, 0, sizeof(Datum));
    const std::int32_t length = std::int32_t(elements.size());
    std::memcpy(block, &length, sizeof length);
    if (!elements.empty()) {
        std::memcpy(static_cast<Datum *>(block) + 1, elements.data(),
                    elements.size() * sizeof(Datum));
    }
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
    const std::size_t size = (n + 1) * sizeof(DatumMapEntry)
                             + (ownKeys ? keyBytes : 0);
    char *block = static_cast<char *>(a->allocate(size));
    std::memset(block, 0, sizeof(DatumMapEntry));
    const std::int32_t count = std::int32_t(n);
    std::memcpy(block, &count, sizeof count);
    block[5]  = ownKeys ? 1 : 0;
    char *key = block + (n + 1) * sizeof(DatumMapEntry);
    for (std::size_t i = 0; i < n; ++i) {
        std::string_view name = entries[i].first;
        if (ownKeys) {
            std::memcpy(key, name.data(), name.size());
            name = std::string_view(key, name.size());
            key += name.size();
        }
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
    EXPECT_EQ(10, allocated);

    Datum::destroy(array, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(allocated, ta.numDeallocations());
    EXPECT_EQ(0, ta.numMismatches());  // keys were never freed on their own
}

TEST(DatumTest, DestroyLeavesTheDatumAndInlineFormsAlone)
{
    kyrma::TestAllocator ta;
    int                  object = 0;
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
        EXPECT_EQ(before.word(), d.word());
        EXPECT_EQ(before.pointer(), d.pointer());
    }
    EXPECT_EQ(0, ta.numAllocations() + ta.numDeallocations());
}

TEST(DatumTest, AllocationFailureCreatesNothing)
{
    const std::int64_t big = std::int64_t(1) << 50;
    kyrma::TestAllocator ta;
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
    const std::string        expected = read();
    const int                k_THREADS = 4;
    std::vector<std::string> seen(k_THREADS);
    std::latch               start(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 1000; ++i) {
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

}  // namespace
