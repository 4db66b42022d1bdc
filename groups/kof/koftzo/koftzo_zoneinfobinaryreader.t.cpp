/*
 * Builds zoneinfo files in memory, runs them through the reader and checks the return code, the
 * header counts, the resulting zone and the log output. A `Block` describes one data block;
 * `header` and `data` turn it into bytes, `version0` and `version2` join these into whole files,
 * and `readBytes` passes them to the reader as a stream. The log handler is a plain function, so
 * its records go to the global `g_records`, which the fixture empties before each test. Tests that
 * check several reads separately must clear it between them. The failure cases start from a good
 * file and cut it short or change one part.
 */
#include <koftzo_zoneinfobinaryreader.h>

#include <koftzo_zoneinfo.h>
#include <koftzo_zoneinfoutil.h>

#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kyrma_testallocator.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using koftzo::Zoneinfo;
using koftzo::ZoneinfoBinaryHeader;
using koftzo::ZoneinfoBinaryReader;

// ---------------------------------------------------------------- log capture
std::vector<std::pair<int, std::string>> g_records;

// Keeps the severity and the text and drops the two arguments between them, so expectations do not
// depend on where a record was logged.
void captureRecord(int severity, const char *, int, const char *text)
{
    g_records.emplace_back(severity, text);
}

// Swaps the log handler and threshold for the length of one test. Both are set through static
// functions and would outlast the test, so `TearDown` must put them back.
class ReaderTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        g_records.clear();
        // The setter returns the handler it replaces, which is the one to restore later.
        d_previous  = kyrs::Log::setMessageHandler(&captureRecord);
        d_threshold = kyrs::Log::severityThreshold();
        // Warnings must get through as well as errors: a test that expects no warning would prove
        // nothing if the threshold held them back.
        kyrs::Log::setSeverityThreshold(kyrs::LogSeverity::e_TRACE);
    }
    void TearDown() override
    {
        kyrs::Log::setMessageHandler(d_previous);
        kyrs::Log::setSeverityThreshold(d_threshold);
    }
    // Joins the texts of one severity in the order they were logged, each ended by a newline. An
    // empty result therefore means that nothing was logged at that severity, and two records "a"
    // and "b" give "a\nb\n".
    static std::string records(int severity)
    {
        std::string all;
        for (const auto &r : g_records) {
            if (r.first == severity) {
                all += r.second + "\n";
            }
        }
        return all;
    }
    kyrs::Log::MessageHandler d_previous;
    int                       d_threshold;
};

// ------------------------------------------------------------- file builder
struct Type {
    // Seconds east of UTC, so -18000 is five hours behind. In the file a type takes six bytes:
    // four for this offset and one for each of the other two fields.
    int           offset;
    unsigned char isDst;
    // A byte position in the abbreviation data, not the number of a string: in "EST\0EDT\0" the
    // value 4 selects "EDT".
    unsigned char abbreviationIndex;
};

// The contents of one data block, plus optional false counts for its header. `times` and `indices`
// run in parallel: entry i of `indices` names the type that takes effect at entry i of `times`.
struct Block {
    std::vector<std::int64_t>  times;
    std::vector<unsigned char> indices;
    std::vector<Type>          types;
    std::string                abbreviations;
    // Unlike the `count...` fields below, the two flag counts change the data as well as the
    // header: `data` writes as many flag bytes as they say.
    int                        numIsGmt = INT32_MIN;   // one per type
    int                        numIsStd = INT32_MIN;
    // Header counts overriding the real ones (INT_MIN: use the real one).
    int countTransitions = INT32_MIN;
    // Only `header` looks at the `count...` fields, while `data` goes on writing the real vectors.
    // Setting this to 0 gives a header that claims no types, followed by the bytes of the real
    // ones.
    int countTypes       = INT32_MIN;
    int countAbbrev      = INT32_MIN;
    // Written as it stands, without a "use the real one" value, because a `Block` holds no leap
    // records and `data` writes none.
    int countLeaps       = 0;
};

// Appends the low 32 bits, highest byte first, as the format requires on any host. The cast to
// unsigned makes negative values shift as two's complement: -18000 becomes FF FF B9 B0.
void put32(std::string *out, std::int64_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(char((std::uint64_t(v) >> shift) & 0xFF));
    }
}

// The high half goes first to keep the big-endian order; the second call relies on `put32`
// dropping the upper bits. 4000000000 becomes 00 00 00 00 EE 6B 28 00.
void put64(std::string *out, std::int64_t v)
{
    put32(out, std::int64_t(std::uint64_t(v) >> 32));
    put32(out, v);
}

// The marker is INT32_MIN rather than 0 or -1 because tests put those two into headers as bad
// counts. INT32_MIN itself can therefore not be written as a count.
int orCount(int override, std::size_t real)
{
    return override == INT32_MIN ? int(real) : override;
}

// Produces 44 bytes: the four-byte id, the version, 15 filler bytes and six 32-bit counts. The
// offsets in `failureCases` depend on this size, and the order of the counts is fixed by the
// format.
std::string header(char version, const Block &b)
{
    std::string out("TZif");
    out.push_back(version);
    out.append(15, '\0');
    const int gmt = orCount(b.numIsGmt, b.types.size());
    const int std = orCount(b.numIsStd, b.types.size());
    put32(&out, gmt);
    put32(&out, std);
    put32(&out, b.countLeaps);
    put32(&out, orCount(b.countTransitions, b.times.size()));
    put32(&out, orCount(b.countTypes, b.types.size()));
    put32(&out, orCount(b.countAbbrev, b.abbreviations.size()));
    return out;
}

// Writes the parts in file order: times, indices, types, abbreviations, flags. A `timeSize` of 4
// selects 32-bit times, and other values select 64-bit ones.
std::string data(const Block &b, int timeSize)
{
    std::string out;
    for (std::int64_t t : b.times) {
        timeSize == 4 ? put32(&out, t) : put64(&out, t);
    }
    for (unsigned char i : b.indices) {
        out.push_back(char(i));
    }
    for (const Type &t : b.types) {
        put32(&out, t.offset);
        out.push_back(char(t.isDst));
        out.push_back(char(t.abbreviationIndex));
    }
    out += b.abbreviations;
    const int gmt = orCount(b.numIsGmt, b.types.size());
    const int std = orCount(b.numIsStd, b.types.size());
    // The sum must not be negative, since it would turn into a huge size and `append` would throw.
    // Cases with a negative flag count therefore call `header` alone.
    out.append(std::size_t(gmt + std), '\0');
    return out;
}

// A two-type zone with two transitions (-5 h standard, -4 h daylight).
Block newYorkish()
{
    // The first transition switches to type 1 (daylight) and the second back to type 0. As a
    // version 0 file this takes 44 + 8 + 2 + 12 + 8 + 4 = 78 bytes.
    Block b;
    b.times         = {1000000, 2000000};
    b.indices       = {1, 0};
    b.types         = {{-18000, 0, 0}, {-14400, 1, 4}};
    // The explicit length keeps the embedded null bytes; without it the string would end after
    // "EST".
    b.abbreviations = std::string("EST\0EDT\0", 8);
    return b;
}

std::string version0(const Block &b) { return header('\0', b) + data(b, 4); }

// Both headers carry the same version, but the first block has 4-byte times and the second 8-byte
// ones. `tz` is appended unchanged, so the caller supplies the newlines around it, or leaves them
// out to test their absence.
std::string version2(const Block &first, const Block &second,
                     const std::string &tz = "\nEST5EDT,M3.2.0,M11.1.0\n",
                     char version = '2')
{
    return header(version, first) + data(first, 4) + header(version, second)
         + data(second, 8) + tz;
}

// Goes through the overload with a header; a caller that does not want the counts gets a local one
// that is thrown away.
int readBytes(Zoneinfo *zone, const std::string &bytes,
              ZoneinfoBinaryHeader *h = nullptr)
{
    std::istringstream in(bytes);
    ZoneinfoBinaryHeader local;
    return ZoneinfoBinaryReader::read(zone, h ? h : &local, in);
}

std::int64_t firstSeconds()
{
    return kemt::EpochUtil::convertToSeconds(kemt::Datetime(1, 1, 1));
}

// ------------------------------------------------------------------- tests
TEST_F(ReaderTest, Version0FileLoadsWithInitialTransition)
{
    // Declared outside the inner scope so that the zone is destroyed before the check for leftover
    // blocks.
    kyrma::TestAllocator ta;
    {
        Zoneinfo zone(&ta);
        ZoneinfoBinaryHeader h;
        ASSERT_EQ(0, readBytes(&zone, version0(newYorkish()), &h));
        EXPECT_EQ(0, h.version);
        EXPECT_EQ(2, h.numTransitions);
        EXPECT_EQ(2, h.numLocalTimeTypes);
        EXPECT_EQ(8, h.abbrevDataSize);
        // Two transitions from the file plus the initial one that the reader adds at 0001-01-01.
        ASSERT_EQ(3u, zone.numTransitions());
        EXPECT_EQ(firstSeconds(), zone.transitions()[0].utcTime());
        EXPECT_EQ("EST", zone.transitions()[0].descriptor().abbreviation());
        EXPECT_EQ(1000000, zone.transitions()[1].utcTime());
        EXPECT_EQ(-14400, zone.transitions()[1].descriptor().utcOffset());
        EXPECT_TRUE(zone.transitions()[1].descriptor().isDst());
        EXPECT_EQ("EDT", zone.transitions()[1].descriptor().abbreviation());
        // Compares addresses, not values: the initial and the last transition both use type 0 and
        // must share one descriptor in the zone.
        EXPECT_EQ(&zone.transitions()[0].descriptor(),
                  &zone.transitions()[2].descriptor());
        EXPECT_EQ("", zone.identifier()) << "the reader sets no id";
        EXPECT_TRUE(koftzo::ZoneinfoUtil::isWellFormed(zone));
        EXPECT_EQ("", records(kyrs::LogSeverity::e_ERROR));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST_F(ReaderTest, Version0WithoutTransitionsHasOnlyTheInitialOne)
{
    // With no transition to name a type, the initial transition is expected to take the first one,
    // -18000.
    Block b = newYorkish();
    b.times.clear();
    b.indices.clear();
    Zoneinfo zone;
    ASSERT_EQ(0, readBytes(&zone, version0(b)));
    ASSERT_EQ(1u, zone.numTransitions());
    EXPECT_EQ(firstSeconds(), zone.transitions()[0].utcTime());
    EXPECT_EQ(-18000, zone.transitions()[0].descriptor().utcOffset());
}

TEST_F(ReaderTest, Version2DropsFirstBlockAndReadsTzLine)
{
    // Only values are spoiled here, not sizes: the reader still has to step over this block by its
    // counts to find the second header.
    Block bad = newYorkish();
    bad.indices = {7, 9};              // out of range, but never checked
    bad.times   = {5, 5};              // not ascending, never checked
    Block second = newYorkish();
    second.times = {-3000000000LL, 4000000000LL};   // beyond 32 bits
    for (char version : {'2', '3'}) {
        Zoneinfo zone;
        ZoneinfoBinaryHeader h;
        ASSERT_EQ(0, readBytes(&zone, version2(bad, second,
                                               "\nEST5EDT,M3.2.0,M11.1.0\n",
                                               version), &h)) << version;
        EXPECT_EQ(version, h.version);
        ASSERT_EQ(3u, zone.numTransitions());
        EXPECT_EQ(-3000000000LL, zone.transitions()[1].utcTime());
        EXPECT_EQ(4000000000LL, zone.transitions()[2].utcTime());
        // The newlines around the text are delimiters and do not become part of the stored string.
        EXPECT_EQ("EST5EDT,M3.2.0,M11.1.0", zone.tzInformation());
    }

    // The closing newline may be missing at the end of the stream.
    Zoneinfo zone;
    ASSERT_EQ(0, readBytes(&zone, version2(newYorkish(), newYorkish(),
                                           "\n<+03>-3")));
    EXPECT_EQ("<+03>-3", zone.tzInformation());
}

TEST_F(ReaderTest, TransitionsBeforeYearOneFoldIntoTheInitialTransition)
{
    const std::int64_t zicDefault = -(std::int64_t(1) << 59);
    Block b;
    b.types         = {{-17762, 0, 0}, {-18000, 0, 4}, {-14400, 1, 8}};
    b.abbreviations = std::string("LMT\0EST\0EDT\0", 12);

    {   // The tz compiler's default first transition: no warning.
        Block s = b;
        // Only the first time lies before year 1. It becomes the initial transition with type 0
        // (LMT), and the other two are added as they are, which makes three.
        s.times   = {zicDefault, -2717650800LL, 1000000};
        s.indices = {0, 1, 2};
        Zoneinfo zone;
        ASSERT_EQ(0, readBytes(&zone, version2(b, s)));
        EXPECT_EQ("", records(kyrs::LogSeverity::e_WARN));
        ASSERT_EQ(3u, zone.numTransitions());
        EXPECT_EQ(firstSeconds(), zone.transitions()[0].utcTime());
        EXPECT_EQ("LMT", zone.transitions()[0].descriptor().abbreviation());
        EXPECT_EQ(3u, zone.descriptors().size());
        EXPECT_TRUE(koftzo::ZoneinfoUtil::isWellFormed(zone));
    }
    {   // Other early times warn once each; the last of them wins, and the
        // first type, no longer used, leaves the set.
        g_records.clear();
        Block s = b;
        s.times   = {-70000000000LL, -65000000000LL, 1000000};
        // The early transitions name type 2 and then type 1, so the initial descriptor must be
        // EST. The remaining transition uses EDT, which leaves type 0 without a user.
        s.indices = {2, 1, 2};
        Zoneinfo zone;
        ASSERT_EQ(0, readBytes(&zone, version2(b, s)));
        EXPECT_EQ("Minimal value, other than ZIC default transition, is "
                  "presented.\n"
                  "Minimal value, other than ZIC default transition, is "
                  "presented.\n",
                  records(kyrs::LogSeverity::e_WARN));
        ASSERT_EQ(2u, zone.numTransitions());
        EXPECT_EQ("EST", zone.transitions()[0].descriptor().abbreviation());
        EXPECT_EQ(2u, zone.descriptors().size()) << "LMT is unused";
        EXPECT_TRUE(koftzo::ZoneinfoUtil::isWellFormed(zone));
    }
}

TEST_F(ReaderTest, OffsetBounds)
{
    // Both limits are inclusive, one second short of a day; `failureCases` holds the rejected
    // neighbours, -86400 and 86400.
    for (int offset : {-86399, 86399}) {
        Block b = newYorkish();
        b.types[1].offset = offset;
        Zoneinfo zone;
        EXPECT_EQ(0, readBytes(&zone, version0(b))) << offset;
    }
}

struct FailureCase {
    // The source line of the table row, printed on failure because all rows run through the same
    // loop.
    int         line;
    std::string bytes;
    int         code;
    const char *message;   // the first ERROR record
};

std::string truncated(const std::string &s, std::size_t n)
{
    return s.substr(0, n);
}

// Lists one row per defect. Header errors give the same code in either header, while an error in
// the second block's data gives the first block's code minus 13: short transitions are -10 and
// then -23, a bad type index -18 and then -31.
std::vector<FailureCase> failureCases()
{
    // Both files begin with a block of the same layout, so the offsets into the first block fit
    // `v0` and `v2` alike. Cutting at a part's offset plus less than its size makes the read of
    // that part fail: `times + 7` leaves 7 of 8 bytes.
    const Block       ny = newYorkish();
    const std::string v0 = version0(ny);
    const std::string v2 = version2(ny, ny);
    // Offsets of the parts of the first block (two transitions, two types,
    // eight abbreviation bytes, two isGmt and two isStd bytes).
    const std::size_t times = 44, indices = 52, types = 54, abbrev = 66,
                      isGmt = 74, isStd = 76, second = 78;
    // The second block's parts start after its 44-byte header.
    const std::size_t times2 = second + 44, indices2 = times2 + 16,
                      types2 = indices2 + 2, abbrev2 = types2 + 12,
                      isGmt2 = abbrev2 + 8, isStd2 = isGmt2 + 2,
                      tz2 = isStd2 + 2;

    // Takes the block by value, so each row changes its own copy and `ny` stays intact for the
    // rows after it.
    auto with = [](Block b, auto change) { change(&b); return b; };
    std::vector<FailureCase> cases = {
        {__LINE__, truncated(v0, 43), -1, "Unable to read Zoneinfo header."},
        {__LINE__, "TZiX" + v0.substr(4), -2,
         "Did not find expected header id.  Expecting 'TZif', found 'TZiX'"},
        {__LINE__, std::string("\x01\x02\xAB\xFF", 4) + v0.substr(4), -2,
         "Did not find expected header id.  Expecting 'TZif', found "
         "'0102ABFF'"},
        {__LINE__, v0.substr(0, 4) + "1" + v0.substr(5), -3,
         "Found unexpected version value: 49 ('1'). Expecting '\\0', '2', "
         "or '3'."},
        {__LINE__, version0(with(ny, [](Block *b) { b->countTypes = 0; })),
         -4, "Empty list of local-time types in Zoneinfo file."},
        {__LINE__, version0(with(ny, [](Block *b) { b->countTypes = -2; })),
         -4, "Empty list of local-time types in Zoneinfo file."},
        {__LINE__, header('\0', with(ny, [](Block *b) { b->numIsGmt = -2147483647; })),
         -5, "Invalid number of 'isGmt' flags -2147483647 found in Zoneinfo "
             "file."},
        {__LINE__, header('\0', with(ny, [](Block *b) { b->numIsStd = -2147483643; })),
         -6, "Invalid number of 'isStd' flags -2147483643 found in Zoneinfo "
             "file."},
        {__LINE__, version0(with(ny, [](Block *b) { b->countLeaps = 1; })),
         -7, "Non-zero number of leap corrections found in Zoneinfo file.  "
             "Leap correction is not supported by "
             "'koftzo::ZoneinfoBinaryReader'."},
        {__LINE__,
         version0(with(ny, [](Block *b) { b->countTransitions = -1; })), -8,
         "Invalid number of transitions found in Zoneinfo file."},
        {__LINE__, version0(with(ny, [](Block *b) { b->countAbbrev = 0; })),
         -9, "No abbreviations data found in Zoneinfo file."},
        {__LINE__, truncated(v0, times + 7), -10,
         "Error reading transitions from Zoneinfo file."},
        {__LINE__, truncated(v0, indices + 1), -11,
         "Error reading local time indices from Zoneinfo file."},
        {__LINE__, truncated(v0, types + 11), -12,
         "Error reading local-time types from Zoneinfo file."},
        {__LINE__, truncated(v0, abbrev + 7), -13,
         "Error reading abbreviation buffer from Zoneinfo file."},
        {__LINE__, truncated(v0, isGmt + 1), -15,
         "Error reading 'isGmt' information from Zoneinfo file."},
        {__LINE__, truncated(v0, isStd + 1), -16,
         "Error reading 'isStd' information from Zoneinfo file."},
        {__LINE__,
         version0(with(ny, [](Block *b) { b->types[1].offset = 86400; })),
         -17, "Invalid UTC offset 86400 found in Zoneinfo file.  Expecting "
              "[-86399 .. 86399]."},
        {__LINE__,
         version0(with(ny, [](Block *b) { b->types[0].offset = -86400; })),
         -17, "Invalid UTC offset -86400 found in Zoneinfo file.  Expecting "
              "[-86399 .. 86399]."},
        {__LINE__, version0(with(ny, [](Block *b) {
             // One past the end: the block has eight abbreviation bytes, so 7 is the highest index
             // allowed.
             b->types[1].abbreviationIndex = 8; })),
         -17, "Invalid abbreviation buffer index 8 found in Zoneinfo file.  "
              "Expecting [0 .. 7]."},
        {__LINE__, version0(with(ny, [](Block *b) {
             // The size stays at eight but the last null is gone, so the string that starts at
             // index 4 runs to the end of the buffer without a terminator.
             b->abbreviations = std::string("EST\0EDTX", 8); })),
         -17, "Abbreviation string is not null-terminated."},
        {__LINE__, version0(with(ny, [](Block *b) { b->indices[1] = 2; })),
         -18, "Invalid local-time type index 2 found in Zoneinfo file.  "
              "Expecting [0 .. 1]."},
        {__LINE__, version0(with(ny, [](Block *b) {
             // Equal times are refused too: the order must be strictly ascending.
             b->times = {1000, 1000}; })),
         -19, "Transition time is not in ascending order."},
        {__LINE__, version0(with(ny, [](Block *b) {
             b->times = {1000, 999}; })),
         -19, "Transition time is not in ascending order."},
        // Version '2': a first-block short read keeps the first-block code.
        {__LINE__, truncated(v2, abbrev + 2), -13,
         "Error reading abbreviation buffer from Zoneinfo file."},
        {__LINE__, truncated(v2, second + 10), -1,
         "Unable to read Zoneinfo header."},
        {__LINE__, version2(ny, with(ny, [](Block *b) { b->countLeaps = 3; })),
         -7, "Non-zero number of leap corrections found in Zoneinfo file.  "
             "Leap correction is not supported by "
             "'koftzo::ZoneinfoBinaryReader'."},
        {__LINE__, truncated(v2, times2 + 9), -23,
         "Error reading transitions from Zoneinfo file."},
        {__LINE__, truncated(v2, indices2 + 1), -24,
         "Error reading local time indices from Zoneinfo file."},
        {__LINE__, truncated(v2, types2 + 6), -25,
         "Error reading local-time types from Zoneinfo file."},
        {__LINE__, truncated(v2, abbrev2 + 1), -26,
         "Error reading abbreviation buffer from Zoneinfo file."},
        {__LINE__, truncated(v2, isGmt2 + 1), -28,
         "Error reading 'isGmt' information from Zoneinfo file."},
        {__LINE__, truncated(v2, isStd2 + 1), -29,
         "Error reading 'isStd' information from Zoneinfo file."},
        {__LINE__, version2(ny, with(ny, [](Block *b) {
             b->types[0].offset = 90000; })),
         -30, "Invalid UTC offset 90000 found in Zoneinfo file.  Expecting "
              "[-86399 .. 86399]."},
        {__LINE__, version2(ny, with(ny, [](Block *b) { b->indices[0] = 5; })),
         -31, "Invalid local-time type index 5 found in Zoneinfo file.  "
              "Expecting [0 .. 1]."},
        {__LINE__, version2(ny, with(ny, [](Block *b) {
             b->times = {7, 7}; })),
         -32, "Transition time is not in ascending order."},
        {__LINE__, truncated(v2, tz2), -33,
         "Unable to read 'tz' information from Zoneinfo file."},
        {__LINE__, version2(ny, ny, "EST5\n"), -33,
         "Unable to read 'tz' information from Zoneinfo file."},
        // Huge counts with no data behind them fail as short reads without
        // allocating what the header claims.
        {__LINE__, header('\0', with(ny, [](Block *b) {
             b->countTransitions = 0x7FFFFFFF; })) + "abc",
         -10, "Error reading transitions from Zoneinfo file."},
        {__LINE__, header('\0', with(ny, [](Block *b) {
             // Without transitions there are no times or indices to read, so the types are the
             // first part to run short. That gives -12, although the abbreviation count is just as
             // large.
             b->countTransitions = 0; b->countAbbrev = 0x7FFFFFFF;
             b->countTypes = 0x7FFFFFFF; b->numIsGmt = 0; b->numIsStd = 0;
         })), -12, "Error reading local-time types from Zoneinfo file."},
    };
    return cases;
}

TEST_F(ReaderTest, EveryFailureHasItsCodeAndMessage)
{
    for (const FailureCase &c : failureCases()) {
        // Without this the first error of an earlier row would be found again below.
        g_records.clear();
        kyrma::TestAllocator ta;
        {
            Zoneinfo zone(&ta);
            EXPECT_EQ(c.code, readBytes(&zone, c.bytes)) << "line " << c.line;
            ASSERT_FALSE(g_records.empty()) << "line " << c.line;
            std::string firstError;
            // Takes the first error only, since a failure may log a more general one after it;
            // warnings logged earlier are passed over.
            for (const auto &r : g_records) {
                if (r.first == kyrs::LogSeverity::e_ERROR) {
                    firstError = r.second;
                    break;
                }
            }
            EXPECT_EQ(c.message, firstError) << "line " << c.line;
            // Allocations stay near the real input size, whatever the
            // header claims.
            EXPECT_GT(std::int64_t(1) << 20, ta.numBytesInUse() + 0)
                << "line " << c.line;
        }
        // The zone is gone by now, so this shows that a failed read leaks nothing, even when it
        // stopped after adding transitions.
        EXPECT_EQ(0, ta.numBlocksInUse()) << "line " << c.line;
    }
}

TEST_F(ReaderTest, DescriptorFailureIsFollowedByTheBlockMessage)
{
    Block b = newYorkish();
    // The precise cause is logged first and the message for the whole step second, while the code
    // returned covers both.
    b.types[1].offset = 86400;
    Zoneinfo zone;
    ASSERT_EQ(-17, readBytes(&zone, version0(b)));
    EXPECT_EQ("Invalid UTC offset 86400 found in Zoneinfo file.  Expecting "
              "[-86399 .. 86399].\n"
              "Error reading local time descriptors from Zoneinfo file.\n",
              records(kyrs::LogSeverity::e_ERROR));
}

TEST_F(ReaderTest, CountMismatchWarnsAndGoesOn)
{
    Block b = newYorkish();
    // `data` writes one flag byte to match, so the file is complete and only the relation to the
    // two types is odd.
    b.numIsGmt = 1;   // neither 0 nor the type count
    b.numIsStd = 0;
    Zoneinfo zone;
    ASSERT_EQ(0, readBytes(&zone, version0(b)));
    EXPECT_EQ("Unexpected number of isGmt or isStd values in Zoneinfo "
              "file.\n", records(kyrs::LogSeverity::e_WARN));
}

TEST_F(ReaderTest, HeaderOutParameterHoldsTheLastHeaderRead)
{
    Block first = newYorkish();
    Block second = newYorkish();
    second.times = {1, 2};
    second.indices = {0, 1};
    // Three bytes longer than the first block's data, so that 11 instead of 8 shows which header
    // was reported. No type refers to "XY".
    second.abbreviations = std::string("EST\0EDT\0XY\0", 11);
    Zoneinfo zone;
    ZoneinfoBinaryHeader h;
    // Fails after the second header: its counts are reported.
    ASSERT_EQ(-33, readBytes(&zone, version2(first, second, ""), &h));
    EXPECT_EQ(11, h.abbrevDataSize);

    // One type and one abbreviation byte are the smallest counts the reader accepts, since 0 is
    // refused for either (-4 and -9).
    const ZoneinfoBinaryHeader defaults;
    EXPECT_EQ(0, defaults.version);
    EXPECT_EQ(1, defaults.numLocalTimeTypes);
    EXPECT_EQ(1, defaults.abbrevDataSize);
    EXPECT_EQ(0, defaults.numTransitions);
}

TEST_F(ReaderTest, SystemZoneFilesLoadAndAreWellFormed)
{
    const char *names[] = {"America/New_York", "Europe/London",
                           "Asia/Kolkata", "Australia/Lord_Howe", "UTC"};
    int found = 0;
    for (const char *name : names) {
        std::ifstream in(std::string("/usr/share/zoneinfo/") + name,
                         std::ios::binary);
        // Zone files are optional on the host: a missing one is passed over, and the test is
        // skipped only if none is found.
        if (!in) {
            continue;
        }
        ++found;
        Zoneinfo zone;
        // Uses the overload without a header, which the tests on built files do not call.
        ASSERT_EQ(0, ZoneinfoBinaryReader::read(&zone, in)) << name;
        zone.setIdentifier(name);
        EXPECT_TRUE(koftzo::ZoneinfoUtil::isWellFormed(zone)) << name;
        EXPECT_EQ(firstSeconds(), zone.transitions()[0].utcTime()) << name;
    }
    if (found == 0) {
        GTEST_SKIP() << "no zone files in /usr/share/zoneinfo";
    }
    // Covers all files read above, as the records are not cleared between them.
    EXPECT_EQ("", records(kyrs::LogSeverity::e_ERROR));
}

}  // close unnamed namespace
