/*
 * Records calls on the test's own thread and checks what the archive's writer thread made of them,
 * read back from a test writer as items or lines of text. A batch is surely written only once the
 * archive is destroyed, so a test typically records inside a block and compares after it, or waits
 * for a known number of items. Random argument writes are compared with the same writes given
 * straight to an argument writer, and a test allocator shows that memory is freed and reused. The
 * fixture at the end adds a temporary directory and a log observer, for output to real
 * descriptors, failing writes and a writer thread that cannot start.
 */
#include <tuca_xsdarchive.h>

#include <tuca_testarchivewriter.h>
#include <tuca_xsdargumentwriter.h>

#include <tucp_archivefactory.h>
#include <tucp_argumentwriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_archiveitemutil.h>
#include <nyqt_argumentnameregistry.h>
#include <nyqt_namedargument.h>
#include <nyqt_functiontype.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kems_fdstreambuf.h>
#include <kems_filesystemutil.h>
#include <kemt_date.h>
#include <kemt_datetime.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace tuca_xsdarchive_t {
namespace {

using Lines = std::vector<std::string>;

const int k_FUNCTION    = nyqt::FunctionType::e_FUNCTION;
const int k_CONSTRUCTOR = nyqt::FunctionType::e_CONSTRUCTOR;

// `writer` as a managed pointer whose release leaves it alone, so that the
// test reads it after the archive is gone.
kyrma::ManagedPtr<tucp::ArchiveWriter> borrowed(tucp::ArchiveWriter *writer)
{
    // Both the object to pass to the deleter and the deleter are null, so the release does
    // nothing. The writer must outlive the archive, whose destructor still writes through it;
    // callers therefore declare the writer first.
    return kyrma::ManagedPtr<tucp::ArchiveWriter>(writer, nullptr, nullptr);
}

TEST(XsdArchiveTest, CookiesAndItemOrderOfNestedCalls)
{
    kyrma::TestAllocator    ta;
    tuca::TestArchiveWriter writer;
    {
        tuca::XsdArchive archive(borrowed(&writer), &ta);
        ASSERT_TRUE(archive.isRunning());
        archive.writeHeader("MEJ.1.1", kemt::Datetime(2024, 5, 6, 7, 8, 9));
        archive.begin(7, "outer", k_FUNCTION);
        // The temporary argument writer is released at the end of this statement, which adds its
        // function data to the batch before the next report. A writer kept in a variable would
        // have to be released before `end`.
        archive.argumentWriter()->writeInt("rows", 2);
        archive.begin(8, "inner", k_FUNCTION);
        // "name" is new and takes cookie 1, while "rows" keeps the 0 it got in the outer call.
        // Only "name" is therefore registered, and the data reads 1='x',0=3 in the order of the
        // writes.
        archive.argumentWriter()->writeString("name", "x").writeInt("rows", 3);
        archive.end();
        // The inner end brings the depth from 2 to 1, so the batch stays pending until the end
        // below brings it to 0.
        EXPECT_EQ(1, archive.depth());
        archive.end();
        archive.begin(7, "outer", k_FUNCTION);       // a known pair
        archive.end();
        archive.begin(9, "outer", k_CONSTRUCTOR);    // the same name, a new pair
        archive.argumentWriter();                   // released at once: no args
        archive.end();
        archive.begin(9, "last", 42);                // a type without name
        archive.end();
    }
    EXPECT_EQ((Lines{"header MEJ.1.1 1000000000",
                     "function 1 outer FUNCTION",
                     "call 7 1",
                     "argument 0 rows",
                     "data 0=2",
                     "function 2 inner FUNCTION",
                     "call 8 2",
                     "argument 1 name",
                     "data 1='x',0=3",
                     "return",
                     "return",
                     "call 7 1",
                     "return",
                     "function 3 outer CONSTRUCTOR",
                     "call 9 3",
                     "data ",
                     "return",
                     "function 4 last ",
                     "call 9 4",
                     "return"}),
              writer.lines());
    // The allocator is declared before the archive's block, so it can be asked after the
    // destructor has returned everything.
    EXPECT_EQ(0, ta.numBlocksInUse()) << "every node, item and list freed";
}

// One write of a generated call's arguments: a scalar, a date, a datum, or
// an object or array holding writes of its own.
struct Write {
    // The order matters to `randomWrites`, which casts numbers to kinds: 0 to 6 hold no other
    // writes, 7 to 9 are the object, array and range. It also takes every kind after e_STRING as
    // not scalar, so a new kind has to be placed with both uses in mind.
    enum Kind { e_BOOL, e_INT, e_INT64, e_DOUBLE, e_STRING, e_DATE, e_DATUM, e_OBJECT,
                e_ARRAY, e_RANGE };

    Kind               kind;
    const char        *name;
    // The value behind the numeric, date, datum and range kinds; `applyWrites` cuts it down to
    // what each of them can take.
    std::int64_t       number;
    std::string        text;
    std::vector<Write> inner;
};

// Makes 0 to 5 writes. Objects and arrays are filled by a recursive call one level deeper; at
// depth 2 the draw stops at the kinds that hold nothing, which bounds the recursion.
std::vector<Write> randomWrites(std::mt19937 *random, int depth)
{
    // So few names repeat within a call and between calls, so cookies are reused as well as handed
    // out. The empty and the null name are drawn like the others.
    static const char *const k_NAMES[] = {"a", "b", "row", "", nullptr,
                                          "a name longer than sixteen bytes"};
    std::vector<Write> writes(std::size_t((*random)() % 6));
    for (Write &write : writes) {
        const unsigned pick = (*random)() % (depth < 2 ? 10 : 7);
        // Picks below 7 are the kind itself. The rest wrap around: 7 gives 7 + 1, an array; 8
        // gives 7 + 2, a range; 9 gives 7 + 0, an object.
        write.kind   = pick < 7 ? Write::Kind(pick % 7) : Write::Kind(7 + pick % 3);
        write.name   = k_NAMES[(*random)() % 6];
        // The shift binds before the or: a 32-bit draw moved up by 0 to 31 bits, with a second
        // draw in the low bits. The result stays below 2 to the 63rd, so it is not negative here,
        // though its low 32 bits taken as an int may be.
        write.number = std::int64_t((*random)()) << ((*random)() % 32) | (*random)();
        // Now and then a text longer than a call's logged writes take.
        const std::size_t length = (*random)() % 8 == 0 ? 150 + (*random)() % 300
                                                         : (*random)() % 24;
        write.text   = std::string(length, char('a' + (*random)() % 26));
        if (write.kind == Write::e_OBJECT || write.kind == Write::e_ARRAY) {
            write.inner = randomWrites(random, depth + 1);
        }
    }
    // Mostly scalars, as recorded calls have them.
    if ((*random)() % 2) {
        // Half of the lists, nested ones included, lose their dates, datums, objects, arrays and
        // ranges to ints. An `inner` list already made stays in the write but is ignored, since
        // `applyWrites` reads it for objects and arrays only.
        for (Write &write : writes) {
            if (write.kind > Write::e_STRING) {
                write.kind = Write::e_INT;
            }
        }
    }
    return writes;
}

// Replays the writes in order on any argument writer, so that the archive's writer and a direct
// one get identical calls. Nested lists are replayed by recursion on the writer of the object or
// array.
void applyWrites(tucp::ArgumentWriter *writer, const std::vector<Write> &writes)
{
    for (const Write &write : writes) {
        switch (write.kind) {
          case Write::e_BOOL:
            writer->writeBool(write.name, write.number & 1);
            break;
          case Write::e_INT:
            writer->writeInt(write.name, int(write.number));
            break;
          case Write::e_INT64:
            writer->writeInt64(write.name, write.number);
            break;
          case Write::e_DOUBLE:
            writer->writeDouble(write.name, double(write.number) / 7.0);
            break;
          case Write::e_STRING:
            writer->writeString(write.name, write.text);
            break;
          case Write::e_DATE:
            // The low three bits give months 1 to 8, and each of them has a third day, so the date
            // is valid for every number.
            writer->writeDate(write.name, kemt::Date(2024, 1 + int(write.number & 7), 3));
            break;
          case Write::e_DATUM:
            writer->writeDatum(write.name, kemd::Datum::createInteger(int(write.number)));
            break;
          case Write::e_OBJECT:
            // The nested writer is a temporary that lives until the end of this statement: it
            // takes all the inner writes and is released before the outer writer gets its next
            // one, as the archive requires.
            applyWrites(writer->beginObject(write.name).get(), write.inner);
            break;
          case Write::e_ARRAY:
            applyWrites(writer->beginArray(write.name).get(), write.inner);
            break;
          case Write::e_RANGE:
            writer->writeRange(write.name, {int(write.number & 0xFF), 3});
            break;
        }
    }
}

// The argument registrations and data of calls, as the archive writes
// them, against the same writes given straight to an argument writer and
// made into items in the same order: random calls of scalars (logged on the
// recording thread), and of dates, datums, objects and arrays among them.
TEST(XsdArchiveTest, ArgumentsAreWhatAnArgumentWriterMakesOfTheSameWrites)
{
    // The fixed seed gives the same calls on each run of a build, so a mismatch can be reproduced.
    std::mt19937                    random(221);
    std::vector<std::vector<Write>> calls(300);
    for (std::vector<Write> &call : calls) {
        call = randomWrites(&random, 0);
    }
    tuca::TestArchiveWriter writer;
    {
        tuca::XsdArchive archive(borrowed(&writer));
        for (std::size_t i = 0; i < calls.size(); ++i) {
            archive.begin(int(i), "f", k_FUNCTION);
            applyWrites(archive.argumentWriter().get(), calls[i]);
            archive.end();
        }
    }
    Lines written;
    for (const std::string &line : writer.lines()) {
        // `rfind` with position 0 can match at the start of the line only, so this is a prefix
        // test. Headers, function registrations, calls and returns drop out, as the direct side
        // does not make them.
        if (line.rfind("argument ", 0) == 0 || line.rfind("data ", 0) == 0) {
            written.push_back(line);
        }
    }
    Lines                      expected;
    // One registry serves all calls, since argument cookies run through the whole archive: a name
    // registered for one call must not be registered again for a later one.
    nyqt::ArgumentNameRegistry registry;
    for (const std::vector<Write> &call : calls) {
        tuca::XsdArgumentWriter::Arguments list;
        {
            tuca::XsdArgumentWriter direct(&list);
            applyWrites(&direct, call);
        }
        // Making the data adds the call's new names to the registry, so the count taken before it
        // marks where they start. With 2 names known and 4 afterwards, cookies 2 and 3 are new.
        const int         known = registry.numNames();
        nyqt::ArchiveItem data;
        nyqt::ArchiveItemUtil::makeFunctionData(&data, &registry, list);
        for (int cookie = known; cookie < registry.numNames(); ++cookie) {
            nyqt::ArchiveItem registration;
            nyqt::ArchiveItemUtil::makeArgumentRegistration(&registration, cookie,
                                                            registry.name(cookie));
            expected.push_back(tuca::TestArchiveWriter::describe(registration));
        }
        // The data item was made first, because that is what finds the new names, but it is listed
        // after their registrations, the order a reader of the archive needs.
        expected.push_back(tuca::TestArchiveWriter::describe(data));
    }
    // Equal sizes are asserted first because the loop below indexes both lists with one counter.
    ASSERT_EQ(expected.size(), written.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(expected[i], written[i]) << "line " << i;
    }
}

TEST(XsdArchiveTest, TimestampsShareTheHeadersClock)
{
    tuca::TestArchiveWriter writer;
    const kemt::Datetime    start(2024, 5, 6, 7, 8, 9);
    {
        tuca::XsdArchive archive(borrowed(&writer));
        archive.writeHeader("MEJ.1.1", start);
        archive.begin(1, "f", k_FUNCTION);
        archive.end();
    }
    const std::vector<nyqt::ArchiveItem> items = writer.items();
    // Header, function registration, call and return; the indices below depend on this order. The
    // registration at index 1 is not looked at.
    ASSERT_EQ(4u, items.size());
    const nyqt::ArchiveHeader &header = items[0].archiveHeader();
    EXPECT_EQ(kemt::DatetimeTz(start, 0), header.startLocalTime());
    EXPECT_EQ(1000000000, header.timestampFrequency());
    const std::int64_t called   = items[2].functionCall().startTimestamp();
    const std::int64_t returned = items[3].functionReturn().finishTimestamp();
    // Equal times are accepted, since two readings of the clock close together may give the same
    // value.
    EXPECT_LE(header.startTimestamp(), called);
    EXPECT_LE(called, returned);
}

TEST(XsdArchiveTest, ObjectMembersShareTheCookiesOfArgumentNames)
{
    kyrma::TestAllocator            ta;
    kemd::DatumMapOwningKeysBuilder builder(2, 16, &ta);
    builder.pushBack("rows", kemd::Datum::createNull());
    builder.pushBack("other", kemd::Datum::createInteger(4));
    const kemd::Datum map = builder.commit();

    tuca::TestArchiveWriter writer;
    {
        tuca::XsdArchive archive(borrowed(&writer));
        archive.begin(1, "f", k_FUNCTION);
        {
            // A named writer is needed for two separate statements, and the block around it
            // releases it before `end`. "rows" takes cookie 0 here, and the map's member of that
            // name finds it again.
            kyrma::ManagedPtr<tucp::ArgumentWriter> arguments =
                                                     archive.argumentWriter();
            arguments->writeInt("rows", 1);
            arguments->writeDatum("map", map);
        }
        archive.end();
    }
    kemd::Datum::destroy(map, &ta);
    EXPECT_EQ((Lines{"function 1 f FUNCTION", "call 1 1", "argument 0 rows",
                     "argument 1 map", "argument 2 other",
                     "data 0=1,1={0,2=4}", "return"}),
              writer.lines())
        << "a member holding NIL keeps its name's cookie and has no value";
}

TEST(XsdArchiveTest, OpenCallsAreWrittenWithoutReturnsAtDestruction)
{
    tuca::TestArchiveWriter writer;
    {
        tuca::XsdArchive archive(borrowed(&writer));
        archive.begin(1, "open", k_FUNCTION);
        archive.argumentWriter()->writeBool("flag", true);
        archive.begin(2, "nested", k_FUNCTION);
        archive.end();
        // This does not depend on the timing of the threads: the nested end leaves the depth at 1,
        // so the writer thread has not been given anything yet.
        EXPECT_EQ(0, writer.numWrites()) << "nothing before the outermost end";
    }
    // The single return belongs to the nested call; "open" has its call and its data but no
    // return.
    EXPECT_EQ((Lines{"function 1 open FUNCTION", "call 1 1", "argument 0 flag",
                     "data 0=true", "function 2 nested FUNCTION", "call 2 2",
                     "return"}),
              writer.lines());
}

TEST(XsdArchiveTest, BatchesGoOverWhenTheOutermostCallEnds)
{
    // Declared before the archive and so destroyed after it, which keeps the writer there for the
    // batch the archive's destructor hands over.
    tuca::TestArchiveWriter writer;
    tuca::XsdArchive        archive(borrowed(&writer));
    archive.writeHeader("MEJ.1.1", kemt::Datetime(2024, 1, 1));
    archive.begin(1, "a", k_FUNCTION);
    archive.end();
    writer.waitForItems(4);   // header, registration, call, return
    archive.begin(1, "a", k_FUNCTION);
    archive.end();
    // The second call adds only its call and return to the first four items, as its function is
    // already registered.
    writer.waitForItems(6);
    EXPECT_EQ("return", writer.lines().back());

    // An end without a begin leaves the depth negative: later batches wait
    // for the destruction.
    archive.end();
    EXPECT_EQ(-1, archive.depth());
}

TEST(XsdArchiveTest, ManyCallsRecycleTheirNodes)
{
    kyrma::TestAllocator    ta;
    tuca::TestArchiveWriter writer;
    const int               k_CALLS = 20000;
    {
        tuca::XsdArchive archive(borrowed(&writer), &ta);
        for (int i = 0; i < k_CALLS; ++i) {
            archive.begin(i, "call", k_FUNCTION);
            archive.argumentWriter()->writeInt("i", i);
            archive.end();
        }
    }
    const std::vector<nyqt::ArchiveItem> items = writer.items();
    // One function and one argument registration, then call, data, return.
    ASSERT_EQ(std::size_t(2 + 3 * k_CALLS), items.size());
    // With 20000 calls there are 60002 items. Each call ends in call, data, return, so the last
    // item is a return and the last call stands three from the end, with instance cookie 19999.
    EXPECT_EQ(nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_RETURN,
              items.back().selectionId());
    EXPECT_EQ(k_CALLS - 1,
              items[items.size() - 3].functionCall().instanceCookie());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// Rounds of calls, each waited for until written: a call takes the memory
// of a written one, so what the archive holds stays what about two rounds
// need (a round's calls go back to the recording thread only after their
// batch is written, so the next round may start before they are back)
// instead of growing with every call.  The first round is held back from
// the writer so that it measures a whole round's memory, whatever the
// threads' timing.
TEST(XsdArchiveTest, CallsReuseTheMemoryOfWrittenArguments)
{
    kyrma::TestAllocator    ta;
    tuca::TestArchiveWriter writer;
    const int               k_ROUNDS = 20;
    const int               k_CALLS  = 1000;
    std::int64_t            afterFirstRound = 0;
    {
        // Held before the archive exists, so that not even the first batch can be written and its
        // nodes reused while the first round is still being recorded.
        writer.hold();
        tuca::XsdArchive archive(borrowed(&writer), &ta);
        // One function and two argument registrations, then call, data,
        // return.
        int items = 3;
        for (int round = 0; round < k_ROUNDS; ++round) {
            for (int i = 0; i < k_CALLS; ++i) {
                archive.begin(i, "call", k_FUNCTION);
                archive.argumentWriter()->writeInt("i", i).writeString("s", "text");
                archive.end();
            }
            // The release has to come before the wait below, which would otherwise wait for items
            // that the held writer does not write.
            if (round == 0) {
                writer.release();
            }
            // The count is a running total over all rounds: 3003 after the first, 6003 after the
            // second.
            items += 3 * k_CALLS;
            writer.waitForItems(items);
            if (round == 0) {
                afterFirstRound = ta.numBytesInUse();
            }
        }
        // Without reuse this would be twenty rounds' memory.
        EXPECT_GT(3 * afterFirstRound, ta.numBytesInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(XsdArchiveTest, WithoutAWriterEveryReportIsAcceptedAndNothingKept)
{
    kyrma::TestAllocator ta;
    {
        tuca::XsdArchive archive(nullptr, &ta);
        EXPECT_FALSE(archive.isRunning());
        archive.writeHeader("MEJ.1.1", kemt::Datetime(2024, 1, 1));
        for (int i = 0; i < 100; ++i) {
            archive.begin(i, "f", k_FUNCTION);
            // The text is long so that the discarded arguments own memory, which the block count
            // at the end would show if it were not freed.
            archive.argumentWriter()->writeString(
                "text", "long enough to need memory of its own, surely");
            archive.end();
        }
        // Left open on purpose: the destructor has to free a pending batch even when no writer
        // thread can take it.
        archive.begin(1, "open", k_FUNCTION);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// A test writer whose lines go to `fd` (owned).
kyrma::ManagedPtr<tucp::ArchiveWriter> lineWriter(int fd)
{
    return kyrma::ManagedPtrUtil::make<tuca::TestArchiveWriter>(
        nullptr, kyrma::ManagedPtrUtil::make<kems::FdStreamBuf>(
                     nullptr, fd, true, true, true));
}

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, 255, 0, 0);
    return configuration;
}

class XsdArchiveFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tuca_archive.XXXXXX")
                .string();
        // `mkdtemp` replaces the six X's in place, so it needs the string's own writable buffer,
        // and `pattern` then holds the directory's real name.
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        d_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(d_dir); }

    std::string path(const char *name) const { return (d_dir / name).string(); }

    // Reads the bytes unchanged up to the end of the file. A file that cannot be opened gives an
    // empty string as well.
    std::string contents(const char *name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    int errorsLogged() const
    {
        int count = 0;
        for (const kivl_TestObserver::Publication &p : d_observer.publications()) {
            count += p.severity == kivl_Severity::e_ERROR;
        }
        return count;
    }

    std::filesystem::path d_dir;
    kivl_TestObserver     d_observer;
    // Must stay below `d_observer`: members are built in the order of declaration, so the observer
    // exists before the manager gets its address and is destroyed after the manager.
    kivl_LoggerManager    d_manager{&d_observer, passEverything()};
};

kyrma::ManagedPtr<tucp::ArchiveWriter> makeLineWriter(
                                  tucp::ArchiveFactory::StreamBufPtr buffer,
                                  kyrma::Allocator                  *allocator)
{
    return kyrma::ManagedPtrUtil::make<tuca::TestArchiveWriter>(
                                                 allocator, std::move(buffer));
}

TEST_F(XsdArchiveFileTest, TheFileHoldsOnlyItsPrefixUntilTheFirstCallEnds)
{
    tucp::ArchiveFactory::Encodings encodings;
    // Registers the line writer for the encoding that the "tla:" in front of the path selects
    // below, so the real factory opens the file while the items stay readable text.
    encodings.writers[tucp::ArchivePrefix::e_TLA] = &makeLineWriter;
    const tucp::ArchiveFactory factory(encodings);
    {
        tuca::XsdArchive archive(
                       factory.openArchiveWriter("tla:" + path("archive")));
        archive.writeHeader("MEJ.1.1", kemt::Datetime(2024, 1, 1));
        archive.begin(3, "insertRows", nyqt::FunctionType::e_PROFILER);
        archive.argumentWriter()->writeRange("rows", {5, 2});
        // Even the header waits for the outermost end. The prefix can already be read from the
        // file, so it was written out when the archive was opened.
        EXPECT_EQ("TUCTLA1#", contents("archive"));
        archive.end();
    }
    // A range is stored as an object with members Start and Length, whose names take cookies 1 and
    // 2 after "rows". The range {5, 2} thus becomes 0={1=5,2=2}.
    EXPECT_EQ("TUCTLA1#"
              "header MEJ.1.1 1000000000\n"
              "function 1 insertRows PROFILER\n"
              "call 3 1\n"
              "argument 0 rows\n"
              "argument 1 Start\n"
              "argument 2 Length\n"
              "data 0={1=5,2=2}\n"
              "return\n",
              contents("archive"));
    EXPECT_EQ(0, errorsLogged());
}

TEST_F(XsdArchiveFileTest, AFullDeviceStopsTheWritingAndIsLoggedOnce)
{
    // On Linux this device opens normally but fails every write with ENOSPC, so the error arises
    // in the output and not in the opening.
    const int fd = kems::FilesystemUtil::open(
        "/dev/full", kems::FilesystemUtil::e_OPEN,
        kems::FilesystemUtil::e_WRITE_ONLY);
    ASSERT_NE(kems::FilesystemUtil::k_INVALID_FD, fd);
    kyrma::ManagedPtr<tucp::ArchiveWriter> writer = lineWriter(fd);
    tuca::TestArchiveWriter *recorder =
                           static_cast<tuca::TestArchiveWriter *>(writer.get());
    {
        tuca::XsdArchive archive(borrowed(writer.get()));
        for (int i = 0; i < 3; ++i) {
            archive.begin(i, "f", k_FUNCTION);
            archive.end();
        }
    }
    // Seven items were due: one registration, three calls and three returns. The count includes
    // the attempt that failed, hence 1 and not 0.
    EXPECT_EQ(1, recorder->numWrites()) << "nothing after the failed write";
    EXPECT_EQ(1, errorsLogged());
}

TEST_F(XsdArchiveFileTest, APipeClosedAtTheFarEndStopsTheWriting)
{
    // Writing to a pipe without a reader raises SIGPIPE, which ends the process by default. When
    // it is ignored the write fails with EPIPE instead, and the archive can report it.
    struct sigaction ignore = {}, previous;
    ignore.sa_handler       = SIG_IGN;
    ASSERT_EQ(0, ::sigaction(SIGPIPE, &ignore, &previous));
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    ::close(fds[0]);
    kyrma::ManagedPtr<tucp::ArchiveWriter> writer = lineWriter(fds[1]);
    tuca::TestArchiveWriter *recorder =
                           static_cast<tuca::TestArchiveWriter *>(writer.get());
    {
        tuca::XsdArchive archive(borrowed(writer.get()));
        archive.writeHeader("MEJ.1.1", kemt::Datetime(2024, 1, 1));
        archive.begin(1, "f", k_FUNCTION);
        archive.argumentWriter()->writeInt("i", 1);
        archive.end();
        archive.begin(1, "f", k_FUNCTION);
        archive.end();
    }
    EXPECT_EQ(1, recorder->numWrites()) << "nothing after the failed write";
    // Released while SIGPIPE is still ignored, since letting go of the buffer may try the pipe
    // once more.
    writer.reset();
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(1, errorsLogged());
}

#if defined(__x86_64__)
// From here on this process can start no thread: every clone fails with
// EAGAIN, as it does when the system is out of threads.  Returns 0 on
// success.
int refuseNewThreads()
{
    // A jump counts the instructions to skip after it. Other architectures are allowed at once, as
    // system call numbers mean something else there. On x86-64, clone skips 2 and clone3 skips 1,
    // both landing on the last instruction, which returns EAGAIN; all other calls reach the allow
    // before it.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    const sock_fprog program = {
        static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without this flag the kernel refuses a filter from a process that lacks CAP_SYS_ADMIN.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    // An installed filter stays until the process ends, so this must run in a child and not in the
    // test process itself.
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}
#endif

TEST_F(XsdArchiveFileTest, AWriterThreadThatCannotStartIsLoggedAndWritesNothing)
{
#if defined(__x86_64__)
    // In this style the child starts the test program afresh and runs this test alone, instead of
    // going on from a fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Run in a child process, whose threads the filter takes away; the exit
    // code names the first expectation that failed.
    const auto withoutThreads = [this] {
        if (refuseNewThreads() != 0) {
            std::_Exit(2);
        }
        const int fd = kems::FilesystemUtil::open(
            path("archive"), kems::FilesystemUtil::e_OPEN_OR_CREATE,
            kems::FilesystemUtil::e_WRITE_ONLY);
        if (fd == kems::FilesystemUtil::k_INVALID_FD) {
            std::_Exit(3);
        }
        kyrma::ManagedPtr<tucp::ArchiveWriter> writer = lineWriter(fd);
        tuca::TestArchiveWriter *recorder =
                           static_cast<tuca::TestArchiveWriter *>(writer.get());
        kyrma::TestAllocator ta;
        {
            tuca::XsdArchive archive(borrowed(writer.get()), &ta);
            if (archive.isRunning()) {
                std::_Exit(4);
            }
            archive.writeHeader("MEJ.1.1", kemt::Datetime(2024, 1, 1));
            for (int i = 0; i < 3; ++i) {
                archive.begin(i, "f", k_FUNCTION);
                archive.argumentWriter()->writeInt("i", i);
                archive.end();
            }
        }
        // Checked after the archive's block, so that a batch handed over by the destructor would
        // be seen too.
        if (recorder->numWrites() != 0 || !contents("archive").empty()) {
            std::_Exit(5);
        }
        if (ta.numBlocksInUse() != 0) {
            std::_Exit(6);
        }
        // The start that failed must be logged exactly once, however many reports follow it.
        // `_Exit` ends the child without running destructors or exit handlers.
        std::_Exit(errorsLogged() == 1 ? 0 : 7);
    };
    EXPECT_EXIT(withoutThreads(), ::testing::ExitedWithCode(0), "");
#else
    GTEST_SKIP() << "the thread filter is written for x86-64";
#endif
}

}  // namespace
}  // namespace tuca_xsdarchive_t
