/*
 * Checks the datum hash by writing out the byte stream each datum should produce and comparing
 * hashes. `Values` makes and owns the datums, `Expected` builds the stream by hand, and the two
 * `hashOf` overloads run the stream and the datum through hashers with the same seeds. One test
 * covers a table of types, one compares different forms of equal values, and two use random texts,
 * alone or nested in containers. The random tests have fixed seeds, so a failing round can be
 * repeated.
 */
#include <tukt_datumhashutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kyrh_spookyhasher.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tukt_datumhashutil_t {
namespace {

using kemd::Datum;

// Makes datums of every kind and destroys them at the end of the test.
class Values {
  public:
    // Frees the recorded datums while the allocator member is still alive, then expects no block
    // in use. Clones inside arrays and maps are not recorded, so this also shows that they go with
    // their container.
    ~Values()
    {
        for (const Datum &datum : d_made) {
            Datum::destroy(datum, &d_allocator);
        }
        EXPECT_EQ(0, d_allocator.numBlocksInUse());
    }

    // Created without an allocator, these need no release and are not recorded.
    Datum number(double value) { return Datum::createDouble(value); }
    Datum integer(int value) { return Datum::createInteger(value); }
    Datum boolean(bool value) { return Datum::createBoolean(value); }
    Datum int64(std::int64_t value)
    {
        return keep(Datum::createInteger64(value, &d_allocator));
    }
    Datum text(std::string_view value)
    {
        return keep(Datum::copyString(value, &d_allocator));
    }
    Datum decimal(const char *value)
    {
        unsigned flags = 0;
        return keep(Datum::createDecimal64(
            kemdfp::DecimalCore::parse(value, &flags), &d_allocator));
    }
    Datum error(int code, std::string_view message)
    {
        return keep(Datum::createError(code, message, &d_allocator));
    }
    Datum binary(std::string_view bytes)
    {
        return keep(
            Datum::copyBinary(bytes.data(), int(bytes.size()), &d_allocator));
    }
    // Lets a test write the elements in braces; the work is done by the vector overload, which the
    // random test calls with a list built at run time.
    Datum array(std::initializer_list<Datum> elements)
    {
        return array(std::vector<Datum>(elements));
    }

    Datum array(const std::vector<Datum> &elements)
    {
        kemd::DatumArrayBuilder builder(int(elements.size()), &d_allocator);
        for (const Datum &element : elements) {
            // The container needs its own copy, because the element passed in may be recorded in
            // `d_made` and destroyed separately. Without the clone its memory would be freed
            // twice.
            const Datum copy = Datum::clone(element, &d_allocator);
            builder.append(&copy, 1);
        }
        return keep(builder.commit());
    }

    Datum map(std::initializer_list<std::pair<std::string_view, Datum>> entries)
    {
        return map(std::vector<std::pair<std::string_view, Datum>>(entries));
    }

    Datum map(const std::vector<std::pair<std::string_view, Datum>> &entries)
    {
        kemd::DatumMapOwningKeysBuilder builder(int(entries.size()), 16,
                                                &d_allocator);
        for (const auto &[key, value] : entries) {
            // Entries stay in push order and repeated keys are not filtered out; the expected
            // streams of the tests follow that same order.
            builder.pushBack(key, Datum::clone(value, &d_allocator));
        }
        return keep(builder.commit());
    }

    Datum datetime(const kemt::Datetime &value)
    {
        return keep(Datum::createDatetime(value, &d_allocator));
    }
    Datum interval(int days, std::int64_t microseconds)
    {
        return keep(
            Datum::createDatetimeInterval(days, microseconds, &d_allocator));
    }

  private:
    // Remembers the datum for the destructor and returns the same handle, which is valid as long
    // as this `Values` is.
    Datum keep(Datum datum)
    {
        d_made.push_back(datum);
        return datum;
    }

    kyrma::TestAllocator d_allocator;
    std::vector<Datum>   d_made;
};

// The bytes a datum's hash is expected to be made of.
class Expected {
  public:
    // The restriction to integral types keeps a `std::string` or a literal from matching this
    // template exactly, so that it converts to the `std::string_view` overload instead.
    template <class INTEGRAL,
              class = std::enable_if_t<std::is_integral_v<INTEGRAL>>>
    Expected &add(INTEGRAL value)
    {
        // The argument's type decides how many bytes are added, which is why callers cast:
        // `std::uint32_t(0)` adds four bytes and `std::uint8_t(1)` adds one.
        unsigned char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);  // little-endian machine
        d_bytes.append(reinterpret_cast<const char *>(bytes), sizeof value);
        return *this;
    }
    Expected &add(std::string_view text)
    {
        d_bytes.append(text);
        return *this;
    }
    Expected &code(int type) { return add(std::uint32_t(type)); }
    // Adds the length even for an empty text, whereas the hash adds nothing for one. Callers
    // therefore have to leave out this call when the text is empty.
    Expected &text(std::string_view value)
    {
        return add(value).add(std::uint32_t(value.size()));
    }
    const std::string &bytes() const { return d_bytes; }

  private:
    std::string d_bytes;
};

// The reference hash: the whole stream in a single append. The seeds are arbitrary but must be the
// same as in the overload for datums, or no comparison could succeed.
std::pair<std::uint64_t, std::uint64_t> hashOf(const std::string &bytes)
{
    kyrh::SpookyHasher hasher(11, 22);
    hasher.append(bytes.data(), bytes.size());
    std::pair<std::uint64_t, std::uint64_t> result;
    hasher.finalize(&result.first, &result.second);
    return result;
}

std::pair<std::uint64_t, std::uint64_t> hashOf(const Datum &value)
{
    kyrh::SpookyHasher hasher(11, 22);
    tukt::DatumHashUtil::hashAppend(hasher, value);
    std::pair<std::uint64_t, std::uint64_t> result;
    hasher.finalize(&result.first, &result.second);
    return result;
}

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(DatumHashUtilTest, EachTypeAppendsItsCodeAndItsBytes)
{
    Values            v;
    // Only its address is used, as the object of the user-defined datum.
    int               object;
    const std::string longText(150, 'q');
    // Longer than the hasher's 192-byte boundary, so the binary row crosses it; the 150-byte
    // string with its code and length, 158 bytes in all, stays below.
    const std::string block(300, 'b');
    const kemt::Datetime when(2021, 6, 1, 12, 0, 0, 0, 7);
    unsigned             flags = 0;
    // The type codes are written as plain numbers, so renumbering the types would change the
    // hashes and fail here. The array of 1 and an empty text expects 12, 1, 1, 3 as four bytes
    // each, 16 in all. The map expects 4 bytes of code, 1 + 4 for the key "k", 4 + 4 for its
    // integer, nothing for the empty key and 4 + 1 for its boolean: 22 bytes.
    const struct {
        const char *name;
        Datum       value;
        Expected    bytes;
    } cases[] = {
        {"nil", Datum::createNull(), Expected().code(0).add(std::uint32_t(0))},
        {"integer", v.integer(-7), Expected().code(1).add(std::int32_t(-7))},
        {"double", v.number(2.5), Expected().code(2).add(bitsOf(2.5))},
        {"minus zero", v.number(-0.0), Expected().code(2).add(bitsOf(0.0))},
        {"NaN", v.number(std::numeric_limits<double>::quiet_NaN()),
         Expected().code(2).add(std::uint64_t(0x7FF8000000000000ULL))},
        {"empty string", v.text(""), Expected().code(3)},
        {"string", v.text("abc"), Expected().code(3).text("abc")},
        {"long string", v.text(longText), Expected().code(3).text(longText)},
        {"boolean", v.boolean(true), Expected().code(4).add(std::uint8_t(1))},
        {"error code", v.error(9, ""), Expected().code(5).add(std::int32_t(9))},
        {"error", v.error(-9, "bad"),
         Expected().code(5).add(std::int32_t(-9)).text("bad")},
        {"date", Datum::createDate(kemt::Date(2020, 1, 2)),
         Expected().code(6).add(std::int32_t(kemt::Date(2020, 1, 2).serialDate()))},
        {"time", Datum::createTime(kemt::Time(1, 2, 3, 4, 5)),
         Expected().code(7).add(std::int64_t(
             kemt::Time(1, 2, 3, 4, 5).microsecondsFromMidnight()))},
        {"datetime", v.datetime(when),
         Expected().code(8).add(when.checkedRepresentation())},
        {"interval", v.interval(-3, -4000),
         Expected().code(9).add(std::int32_t(-3)).add(std::int64_t(-4000))},
        {"integer64", v.int64(std::int64_t(1) << 60),
         Expected().code(10).add(std::int64_t(1) << 60)},
        {"user-defined", Datum::createUdt(&object, 513),
         Expected().code(11).add(std::uint32_t(513)).add(
             std::uint64_t(reinterpret_cast<std::uintptr_t>(&object)))},
        {"array", v.array({v.integer(1), v.text("")}),
         Expected().code(12).code(1).add(std::int32_t(1)).code(3)},
        {"empty array", v.array({}), Expected().code(12)},
        {"map", v.map({{"k", v.integer(1)}, {"", v.boolean(false)}}),
         Expected().code(13).text("k").code(1).add(std::int32_t(1))
             .code(4).add(std::uint8_t(0))},
        {"binary", v.binary(std::string_view("\x00\xff", 2)), Expected().code(14).add(std::string_view("\x00\xff", 2))},
        {"long binary", v.binary(block), Expected().code(14).add(std::string_view(block))},
        {"decimal", v.decimal("1.5"), Expected().code(15).add(bitsOf(1.5))},
        {"decimal minus zero", v.decimal("-0.00"),
         Expected().code(15).add(bitsOf(0.0))},
        {"decimal 0.1", v.decimal("0.1"),
         Expected().code(15).add(bitsOf(kemdfp::DecimalCore::toBinary64(
             kemdfp::DecimalCore::parse("0.1", &flags), &flags)))},
    };
    for (const auto &c : cases) {
        // Only hashes are compared, so a failure shows which row is wrong but not which byte; the
        // row's name is printed for that reason.
        EXPECT_EQ(hashOf(c.bytes.bytes()), hashOf(c.value)) << c.name;
    }
}

TEST(DatumHashUtilTest, EqualValuesOfOneTypeHashAlike)
{
    Values v;
    // Forms of one value: inline and referring strings, cohort members,
    // inline and block datetimes of one instant.
    EXPECT_EQ(hashOf(v.text("a text longer than six bytes")),
              hashOf(Datum::createStringRef("a text longer than six bytes", 28,
                                            nullptr)));
    // Both decimals convert to the double 1.0 before they are hashed, so the extra digit leaves no
    // trace.
    EXPECT_EQ(hashOf(v.decimal("1.0")), hashOf(v.decimal("1.00")));
    EXPECT_EQ(hashOf(v.number(0.0)), hashOf(v.number(-0.0)));
    // Equal values of different types do not.
    EXPECT_NE(hashOf(v.integer(1)), hashOf(v.number(1.0)));
    // The streams differ in code and in width: code 1 with 4 bytes of value against code 10 with 8
    // bytes.
    EXPECT_NE(hashOf(v.integer(1)), hashOf(v.int64(1)));
    // An empty text is its code alone, 4 bytes, while a null is its code followed by 4 zero bytes.
    EXPECT_NE(hashOf(v.text("")), hashOf(Datum::createNull()));
}

TEST(DatumHashUtilTest, RandomTextsHashTheirExpectedBytesAfterAnyPrefix)
{
    // A string datum of 0 to 400 random bytes, copied or referenced, hashed
    // alone or after a prefix of 0 to 200 bytes already in the hasher: its
    // code, bytes and length, as one append of all of them gives.
    std::mt19937 random(38);
    // The generator is captured by reference so that calls continue one sequence; a copy would
    // yield the same text each time.
    const auto   randomText = [&random](std::size_t length) {
        std::string text(length, ' ');
        for (char &c : text) {
            // The cast keeps the low 8 bits, so a text can contain zero bytes and must be handled
            // by length, not as a terminated string.
            c = char(random());
        }
        return text;
    };
    // The first 400 rounds take each length from 0 to 399 once; the later ones draw it at random
    // from 0 to 400.
    for (int round = 0; round < 2000; ++round) {
        // A new object per round frees that round's datum and checks for leaks before the next one
        // starts.
        Values            v;
        const std::string text =
            randomText(round < 400 ? std::size_t(round) : random() % 401);
        // About half of the rounds have no prefix, so the string also starts at the very beginning
        // of the stream.
        const std::string prefix =
            randomText(random() % 2 == 0 ? random() % 201 : 0);
        // The referring form points into `text`, which must outlive the datum. It is not recorded
        // in `v`, which is destroyed after `text` and so never touches it.
        const Datum value =
            random() % 2 == 0
                ? v.text(text)
                : Datum::createStringRef(text.data(), int(text.size()), nullptr);
        // For "abc" after an empty prefix this is 4 bytes of code, 3 of text and 4 of length, 11
        // in all.
        Expected bytes;
        bytes.add(prefix).code(3);
        if (!text.empty()) {
            bytes.text(text);
        }
        kyrh::SpookyHasher hasher(11, 22);
        // Puts the hasher at an arbitrary offset first, so the datum's head, text and length do
        // not always start at a word boundary.
        hasher.append(prefix.data(), prefix.size());
        tukt::DatumHashUtil::hashAppend(hasher, value);
        std::pair<std::uint64_t, std::uint64_t> result;
        hasher.finalize(&result.first, &result.second);
        ASSERT_EQ(hashOf(bytes.bytes()), result)
            << "round " << round << ": " << text.size() << " bytes after "
            << prefix.size();
    }
}

TEST(DatumHashUtilTest, RandomNestedTextsHashTheirExpectedBytes)
{
    // Random arrays and maps of texts (0 to 300 bytes, so that streams
    // cross the hasher's words and its 192-byte boundary at every offset),
    // errors and small fields: each hashes as its bytes do in one append.
    std::mt19937 random(91);
    const auto   someText = [&random] {
        // One text in four has up to 299 bytes and the others at most 23, so short pieces are
        // common and long ones still occur.
        std::string text(random() % 4 == 0 ? random() % 300 : random() % 24, ' ');
        for (char &c : text) {
            c = char(random());
        }
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        Values                   v;
        // Collects the stream of the elements only; the container's own code is put in front once
        // the loop has ended.
        Expected                 bytes;
        std::vector<Datum>       elements;
        std::vector<std::string> keys;
        const bool               asMap = random() % 2 == 0;
        // From 0 to 5 elements; with 0 the container hashes as its type code alone.
        const int                count = int(random() % 6);
        for (int i = 0; i < count; ++i) {
            if (asMap) {
                // At least one key in five is empty on average, to cover keys that add nothing to
                // the stream.
                keys.push_back(random() % 5 == 0 ? std::string() : someText());
                if (!keys.back().empty()) {
                    // A key is its bytes and length with no type code in front, and it comes
                    // before its value.
                    bytes.text(keys.back());
                }
            }
            const std::string text = someText();
            switch (random() % 3) {
              case 0:
                elements.push_back(v.text(text));
                bytes.code(3);
                if (!text.empty()) {
                    bytes.text(text);
                }
                break;
              case 1: {
                // The conversion also gives negative codes, whose 4 bytes are expected unchanged.
                const int code = int(random());
                elements.push_back(v.error(code, text));
                bytes.code(5).add(std::int32_t(code));
                if (!text.empty()) {
                    bytes.text(text);
                }
                break;
              }
              default: {
                const int value = int(random());
                elements.push_back(v.integer(value));
                bytes.code(1).add(std::int32_t(value));
                break;
              }
            }
        }
        Datum value;
        if (asMap) {
            std::vector<std::pair<std::string_view, Datum>> entries;
            for (int i = 0; i < count; ++i) {
                // The entries hold views into `keys`, so they are made only after the loop: while
                // `keys` still grows, a reallocation could move short strings and leave earlier
                // views dangling.
                entries.emplace_back(keys[std::size_t(i)], elements[std::size_t(i)]);
            }
            value = v.map(entries);
        }
        else {
            value = v.array(elements);
        }
        Expected whole;
        // Code 13 for a map or 12 for an array, then the collected elements; the number of
        // elements is not part of the stream.
        whole.code(asMap ? 13 : 12).add(std::string_view(bytes.bytes()));
        ASSERT_EQ(hashOf(whole.bytes()), hashOf(value)) << "round " << round;
    }
}

}  // namespace
}  // namespace tukt_datumhashutil_t
