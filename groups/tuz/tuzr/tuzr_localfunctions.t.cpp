/*
 * Checks the rounding and clock functions through the calls an expression would make: arguments go
 * in as datums and the answer is read back from the first slot. Tables of literal cases fix
 * values, result types and error codes on the double and decimal paths. A pseudo-random run then
 * holds the integer shortcut to the decimal computation, bit for bit, wherever the shortcut
 * answers. The clock test resolves its functions by name through a resolver, with a fixed clock
 * that counts its readings.
 */
#include <tuzr_localfunctions.h>

#include <ryhqiv_clockvariables.h>

#include <jatx_simpleresolver.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimalcore.h>
#include <kemt_datetime.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using kemd::Datum;
using kemdfp::DecimalCore;

typedef void (*Rounding)(Datum *, int, kyrma::Allocator *);

// The parse flags are dropped, so a text that does not parse cleanly goes unreported here; pass
// well-formed literals.
Datum dec(const char *text)
{
    unsigned flags = 0;
    return Datum::createDecimal64(DecimalCore::parse(text, &flags),
                                   kyrma::DefaultAllocator::instance());
}

std::string decText(const Datum &value)
{
    char buffer[64];
    return DecimalCore::toText(value.theDecimal64(), buffer);
}

// Compares by numeric value, so a test using it does not depend on how the decimal would be
// written out as text.
double toDouble(const Datum &value)
{
    unsigned flags = 0;
    return DecimalCore::toBinary64(value.theDecimal64(), &flags);
}

// The arguments are copied into a local array because the function overwrites slot 0 with its
// result; the caller's datums stay as they were.
Datum call(Rounding f, Datum x, Datum s)
{
    Datum args[2] = {x, s};
    f(args, 2, kyrma::DefaultAllocator::instance());
    return args[0];
}

// `error` decides how a row is judged: 0 means a double equal to `expected`, anything else is the
// code wanted, and `expected` is then not read.
struct DoubleCase {
    const char *name;
    Rounding    function;
    double      x, s;
    double      expected;  // NaN: an error expected
    int         error;
};

TEST(LocalFunctions, DoublePathResultsAndErrors)
{
    const double E = std::numeric_limits<double>::quiet_NaN();
    // The decimal digits matter in ROUND(1.005,2): the nearest double lies slightly below 1.005,
    // so rounding its binary value would give 1.00, not 1.01. ROUND(1.26,1.9) truncates the count
    // to 1 and gives 1.3. A count of 1e300 leaves 1.5 unchanged, while -1e300 rounds it away to 0.
    const DoubleCase cases[] = {
        {"CEILING(2.5,1)", &tuzr::LocalFunctions::ceiling, 2.5, 1, 3, 0},
        {"CEILING(-2.5,-1)", &tuzr::LocalFunctions::ceiling, -2.5, -1, -3, 0},
        {"CEILING(2.5,-1)", &tuzr::LocalFunctions::ceiling, 2.5, -1, E, 3},
        {"CEILING(7,0)", &tuzr::LocalFunctions::ceiling, 7, 0, 0, 0},
        {"CEILING(0.21,0.1)", &tuzr::LocalFunctions::ceiling, 0.21, 0.1, 0.3, 0},
        {"FLOOR(0,0)", &tuzr::LocalFunctions::floor, 0, 0, 0, 0},
        {"FLOOR(5,0)", &tuzr::LocalFunctions::floor, 5, 0, E, 2},
        {"FLOOR(-5,2)", &tuzr::LocalFunctions::floor, -5, 2, E, 3},
        {"FLOOR(7.5,2)", &tuzr::LocalFunctions::floor, 7.5, 2, 6, 0},
        {"ROUND(2.5,0)", &tuzr::LocalFunctions::round, 2.5, 0, 3, 0},
        {"ROUND(-2.5,0)", &tuzr::LocalFunctions::round, -2.5, 0, -3, 0},
        {"ROUND(1234.5,-2)", &tuzr::LocalFunctions::round, 1234.5, -2, 1200, 0},
        {"ROUND(1.26,1.9)", &tuzr::LocalFunctions::round, 1.26, 1.9, 1.3, 0},
        {"ROUND(1.005,2)", &tuzr::LocalFunctions::round, 1.005, 2, 1.01, 0},
        {"ROUNDUP(1.21,1)", &tuzr::LocalFunctions::roundUp, 1.21, 1, 1.3, 0},
        {"ROUNDUP(1.2,1)", &tuzr::LocalFunctions::roundUp, 1.2, 1, 1.2, 0},
        {"ROUNDUP(-1.21,1)", &tuzr::LocalFunctions::roundUp, -1.21, 1, -1.3, 0},
        {"ROUNDDOWN(-1.29,1)", &tuzr::LocalFunctions::roundDown, -1.29, 1, -1.2, 0},
        {"ROUNDDOWN(1.29,0)", &tuzr::LocalFunctions::roundDown, 1.29, 0, 1, 0},
        {"ROUND(1.5,NaN)", &tuzr::LocalFunctions::round, 1.5, E, E, 3},
        {"ROUND(1.5,1e300)", &tuzr::LocalFunctions::round, 1.5, 1e300, 1.5, 0},
        {"ROUND(1.5,-1e300)", &tuzr::LocalFunctions::round, 1.5, -1e300, 0, 0},
    };
    for (const DoubleCase &c : cases) {
        const Datum r = call(c.function, Datum::createDouble(c.x),
                             Datum::createDouble(c.s));
        // The type is asserted before the accessor is used, since an error datum holds no double
        // and a double no error code. A failed assertion ends the whole test, leaving the later
        // rows unrun.
        if (c.error) {
            ASSERT_EQ(Datum::e_ERROR, r.type()) << c.name;
            EXPECT_EQ(c.error, r.theError().code()) << c.name;
        }
        else {
            ASSERT_EQ(Datum::e_DOUBLE, r.type()) << c.name;
            // This comparison allows four units in the last place, so 0.3 also matches a result
            // formed as 3 * 0.1, which is 0.30000000000000004.
            EXPECT_DOUBLE_EQ(c.expected, r.theDouble()) << c.name;
        }
    }
}

TEST(LocalFunctions, DecimalPathKeepsDecimals)
{
    // A zero significance is answered differently here than for doubles: FLOOR(5,0) gives error 2
    // with a double 5, but a plain double zero with a decimal 5.
    Datum r = call(&tuzr::LocalFunctions::floor, dec("5"), Datum::createDouble(0));
    ASSERT_EQ(Datum::e_DOUBLE, r.type());
    EXPECT_EQ(0.0, r.theDouble());

    r = call(&tuzr::LocalFunctions::ceiling, dec("2.5"), Datum::createInteger(1));
    ASSERT_EQ(Datum::e_DECIMAL64, r.type());
    EXPECT_EQ("3", decText(r));

    r = call(&tuzr::LocalFunctions::ceiling, dec("2.5"), dec("-1"));
    ASSERT_EQ(Datum::e_ERROR, r.type());
    EXPECT_EQ(3, r.theError().code());

    r = call(&tuzr::LocalFunctions::round, dec("-2.5"), Datum::createInteger(0));
    ASSERT_EQ(Datum::e_DECIMAL64, r.type());
    EXPECT_EQ(-3.0, toDouble(r));

    // The digits count comes as a 64-bit integer, which must still select the decimal path; the
    // result type shows that it did.
    r = call(&tuzr::LocalFunctions::roundUp, dec("1.21"),
             Datum::createInteger64(1, kyrma::DefaultAllocator::instance()));
    ASSERT_EQ(Datum::e_DECIMAL64, r.type());
    EXPECT_EQ(1.3, toDouble(r));
}

TEST(LocalFunctions, NonNumericArgumentGivesTheConversionError)
{
    kyrma::TestAllocator ta;
    Datum args[2] = {Datum::createStringRef("abc", &ta), Datum::createDouble(1)};
    tuzr::LocalFunctions::round(args, 2, &ta);
    // Just the type is checked; the code of the conversion error is left open.
    EXPECT_EQ(Datum::e_ERROR, args[0].type());
}

TEST(LocalFunctions, ClockFunctionsReadTheNeighbourhoodOncePerCall)
{
    // Declared ahead of the resolver so that it is destroyed after it: the installed functions
    // keep a borrowed pointer to this variable.
    ryhqiv::Neighborhood::CurrentTimeVariable clock;
    int readings = 0;
    clock.setClock([&readings] {
        ++readings;
        return kemt::Datetime(2026, 3, 4, 5, 6, 7);
    });
    jatx::SimpleResolver resolver;
    tuzr::LocalFunctions::install(&resolver, &clock);

    // Aliases sit side by side, so results 0 and 1, 2 and 3, and 4 and 5 must be equal. The mixed
    // spellings show that lookup ignores case.
    const char *names[] = {"date", "TODAY", "Now", "DATETIME", "nowtime", "TIME"};
    Datum results[6];
    for (int i = 0; i < 6; ++i) {
        jatx::FunctionHandler handler;
        ASSERT_EQ(0, resolver.resolveFunction(&handler, names[i], 0)) << names[i];
        // Code 2 means the name is known but not with this argument count. The same handler is
        // called just below, so this failed lookup must leave the one found before it intact.
        EXPECT_EQ(2, resolver.resolveFunction(&handler, names[i], 1)) << names[i];
        // One slot is needed even with no arguments, because the result is written to args[0].
        Datum args[1];
        handler(args, 0, kyrma::DefaultAllocator::instance());
        results[i] = args[0];
    }
    // Six calls must make exactly six readings; a function that read the clock separately for date
    // and time would raise the count.
    EXPECT_EQ(6, readings);
    ASSERT_EQ(Datum::e_DATE, results[0].type());
    EXPECT_EQ(kemt::Date(2026, 3, 4), results[0].theDate());
    EXPECT_EQ(results[0], results[1]);
    ASSERT_EQ(Datum::e_DATETIME, results[2].type());
    EXPECT_EQ(kemt::Datetime(2026, 3, 4, 5, 6, 7), results[2].theDatetime());
    EXPECT_EQ(results[2], results[3]);
    ASSERT_EQ(Datum::e_TIME, results[4].type());
    EXPECT_EQ(kemt::Time(5, 6, 7), results[4].theTime());
    EXPECT_EQ(results[4], results[5]);

    jatx::FunctionHandler handler;
    EXPECT_EQ(0, resolver.resolveFunction(&handler, "roundup", 2));
    EXPECT_EQ(2, resolver.resolveFunction(&handler, "ROUND", 1));
    // Code 1 tells an unknown name from a wrong argument count: SQRT is not in this table.
    EXPECT_EQ(1, resolver.resolveFunction(&handler, "SQRT", 1));
}

}  // namespace

namespace {

// Values of the kinds rounding meets: quotients, decimals typed by users,
// halves at the rounding position, numbers around the routes' bounds,
// and random bit patterns.
double roundingInput(std::uint64_t *state, int digits)
{
    // A xorshift step: the state must not be zero, or it would stay zero. The caller's state
    // advances, so a fixed seed repeats the same inputs on each run.
    const auto next = [state] {
        *state ^= *state << 13;
        *state ^= *state >> 7;
        *state ^= *state << 17;
        return *state;
    };
    const double sign = next() & 1 ? -1.0 : 1.0;
    switch (next() % 6) {
      case 0: {  // a quotient
        const double a = double(next() % 100000) / 100.0 + 0.5;
        const double b = double(next() % 5000) / 7.0 + 1.0;
        return sign * a / b;
      }
      case 1:  // a user's decimal
        return sign * double(next() % 100000000) / std::pow(10.0, double(next() % 9));
      case 2: {  // a half at the rounding position
        const double scale = std::pow(10.0, double(digits));
        // With 2 digits and a draw of 12 this gives 12.5 / 100 = 0.125, midway between 0.12 and
        // 0.13.
        return sign * (double(next() % 1000000) + 0.5) / scale;
      }
      case 3:  // near the bounds of the two routes
        return sign * std::nextafter(next() & 2 ? 1e6 : 1e-5, next() & 4 ? 0.0 : 1e300)
               * (1.0 + double(next() % 1000) * 1e-12);
      case 4: {  // a random double of moderate magnitude
        // The shift keeps 53 bits, which a double holds exactly, so the fraction is in [0, 1).
        // With exponents from -30 to 69 the magnitudes run from about 5e-10 to 9e20, past both
        // ends of the quick range.
        const double mantissa = double(next() >> 11) / double(1ULL << 53);
        return sign * std::ldexp(0.5 + mantissa, int(next() % 100) - 30);
      }
      default:  // integers and large values
        return sign * double(next() % 100000000000000ULL);
    }
}

}  // namespace

TEST(LocalFunctions, QuickRoundingGivesTheDecimalPathsDouble)
{
    // Where it answers, the integer form must give the decimal form's
    // double bit for bit; it must answer for at least half of these inputs.
    std::uint64_t state    = 0x9E3779B97F4A7C15ULL;
    int           answered = 0, total = 0;
    const tuzr::LocalFunctions::RoundMode k_MODES[] = {
        tuzr::LocalFunctions::e_NEAREST, tuzr::LocalFunctions::e_DOWN,
        tuzr::LocalFunctions::e_UP};
    for (int i = 0; i < 60000; ++i) {
        // Taken before `roundingInput` advances the state. The count of -1 lies outside the 0 to
        // 15 that the quick form covers.
        const int    digits = int(state % 17) - 1;  // -1 .. 15
        const double x      = roundingInput(&state, std::max(digits, 0));
        for (const auto mode : k_MODES) {
            double quick;
            ++total;
            if (!tuzr::LocalFunctions::roundQuickly(&quick, x, digits, mode)) {
                continue;
            }
            ++answered;
            const double plain = tuzr::LocalFunctions::roundAsDecimal(x, digits, mode);
            // Comparing bits also catches a zero of the wrong sign, which == would accept.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(plain), std::bit_cast<std::uint64_t>(quick))
                << std::hexfloat << x << " to " << digits << " digits, mode " << int(mode)
                << ": " << plain << " / " << quick;
        }
    }
    // Without this a quick form that declined everything would pass the loop. There are 180000
    // tries, so more than 90000 must be answered.
    EXPECT_GT(answered, total / 2);
    // Zeros, and inputs left to the decimal path.
    double quick;
    ASSERT_TRUE(tuzr::LocalFunctions::roundQuickly(&quick, -0.0, 2,
                                                   tuzr::LocalFunctions::e_NEAREST));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tuzr::LocalFunctions::roundAsDecimal(
                  -0.0, 2, tuzr::LocalFunctions::e_NEAREST)),
              std::bit_cast<std::uint64_t>(quick));
    // 1e16 is above the 1e15 limit; 1.234567e-7 is below 1e-5 and has 13 decimal places, more than
    // the nine allowed.
    for (const double x : {1e16, 1.234567e-7, double(NAN), double(INFINITY)}) {
        EXPECT_FALSE(tuzr::LocalFunctions::roundQuickly(&quick, x, 2,
                                                        tuzr::LocalFunctions::e_NEAREST))
            << x;
    }
}
