/*
 * Builds small recordings item by item, writes them to a temporary file, loads them through the
 * reader and compares the resulting tables, progress lists and script values with worked
 * expectations. The fixture loads synchronously and its dispatcher runs an event as soon as it
 * arrives, so a loaded reader can be examined at once. The last three tests load on the reader's
 * own thread instead and hold its notifications in a queue, which the test thread empties when it
 * chooses. Timestamps are written as absolute values and expected as differences from the header's
 * base.
 */
#include <mejarc_archivereader.h>

#include <mejarc_archiveopener.h>

#include <mefm_simpleeventdispatcher.h>
#include <mefp_eventdispatcher.h>

#include <tukb_basictable.h>
#include <tukb_indexedtable.h>

#include <tucp_archivewriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_value.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <zukt_blueprint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace archivereader_test {

typedef mejarc::ArchiveReader Reader;

// The items of an archive under construction.
class Archive {
  public:
    // With the default base of 1000, a call written at 1010 is expected as 10 in the tables and
    // script values. Changing the default shifts the expected times of the tests.
    Archive &header(const char *version, std::int64_t base = 1000)
    {
        nyqt::ArchiveItem &item = add();
        item.makeArchiveHeader().version()   = version;
        item.archiveHeader().startTimestamp() = base;
        item.archiveHeader().timestampFrequency() = 1000;
        return *this;
    }
    // The kind goes in as text and is not checked here, which lets a test register one the reader
    // rejects, such as "METHOD".
    Archive &function(int cookie, const char *name, const char *kind)
    {
        nyqt::FunctionRegistration &r = add().makeFunctionRegistration();
        r.functionCookie() = cookie;
        r.functionName()   = name;
        r.functionType()   = kind;
        return *this;
    }
    Archive &argument(int cookie, const char *name)
    {
        nyqt::ArgumentRegistration &r = add().makeArgumentRegistration();
        r.cookie() = cookie;
        r.name()   = name;
        return *this;
    }
    // Nesting is not stored in the item; it follows from the order. A call added before the
    // previous one has its ret() is a child of that call.
    Archive &call(int instance, int function, std::int64_t at)
    {
        nyqt::FunctionCall &c = add().makeFunctionCall();
        c.instanceCookie() = instance;
        c.functionCookie() = function;
        c.startTimestamp() = at;
        return *this;
    }
    // The argument belongs to the call added just before it. Each argument becomes a FunctionData
    // item of its own, so a call with two arguments is followed by two such items.
    Archive &stringArgument(int cookie, const char *text)
    {
        nyqt::FunctionData &d = add().makeFunctionData();
        d.args().emplace_back();
        d.args().back().cookie() = cookie;
        d.args().back().value().makeValue().makeString() = text;
        return *this;
    }
    Archive &integerArgument(int cookie, int value)
    {
        nyqt::FunctionData &d = add().makeFunctionData();
        d.args().emplace_back();
        d.args().back().cookie() = cookie;
        d.args().back().value().makeValue().makeInteger() = value;
        return *this;
    }
    // The item names no call: it closes the innermost one still open, whose duration is this time
    // minus its start.
    Archive &ret(std::int64_t at)
    {
        add().makeFunctionReturn().finishTimestamp() = at;
        return *this;
    }

    // The archive written to `path` through "tla:".
    void write(const std::string &path) const
    {
        auto writer = mejarc::openArchiveWriter("tla:" + path);
        // An ASSERT leaves only this function, which must return void for that. The calling test
        // goes on and then meets the failed load as well.
        ASSERT_TRUE(writer);
        for (const nyqt::ArchiveItem &item : d_items) {
            ASSERT_EQ(0, writer->write(item));
        }
    }

  private:
    // The reference points into the vector and may dangle after the next add(), so each builder
    // method finishes with its item before another is appended.
    nyqt::ArchiveItem &add()
    {
        d_items.emplace_back();
        return d_items.back();
    }
    std::vector<nyqt::ArchiveItem> d_items;
};

// Functions of a small data layer: a constructor (1), a call (2), the
// transaction pair (3, 4), a shutdown (5) and "setName" (6).
Archive dataLayer(const char *version)
{
    // Function and argument cookies are numbered separately, so function 1 ("BasicTable") and
    // argument 1 ("modelId") do not clash. These numbers reappear in the expected rows below.
    Archive a;
    a.header(version)
        .function(1, "BasicTable", "CONSTRUCTOR")
        .function(2, "insertRows", "FUNCTION")
        .function(3, "beginTransaction", "TRANSACT_BEGIN")
        .function(4, "endTransaction", "TRANSACT_END")
        .function(5, "shutdown", "SHUTDOWN")
        .function(6, "setName", "FUNCTION")
        .argument(0, "name")
        .argument(1, "modelId");
    return a;
}

// Readers are locals of the test bodies, so they are gone before the dispatcher and the file that
// the fixture owns.
class ArchiveReaderTest : public ::testing::Test {
  protected:
    // The process id keeps test processes running side by side from overwriting each other's file.
    // The dispatcher calls the event inside dispatch, so nothing stays queued after a synchronous
    // load.
    ArchiveReaderTest()
    : d_path(std::string(::testing::TempDir()) + "mejarc_reader_"
             + std::to_string(::getpid()) + ".merecord")
    , d_dispatcher([](const mefp::EventDispatcher::Event &e) { e(); })
    {
    }
    ~ArchiveReaderTest() override { std::remove(d_path.c_str()); }

    std::unique_ptr<Reader> load(const Archive &archive)
    {
        archive.write(d_path);
        return loadNamed("file:" + d_path);
    }
    // Takes the full name with its prefix so that a test can also pass names that cannot be
    // opened. Engine, context, model and callback are null; progress is then observed through
    // progressNotified() alone.
    std::unique_ptr<Reader> loadNamed(const std::string &name)
    {
        return std::make_unique<Reader>(nullptr, nullptr, name, nullptr,
                                        &d_dispatcher, nullptr,
                                        Reader::e_SYNCHRONOUS);
    }

    // Both integer widths print alike, so an expected row does not depend on which one a column
    // holds. An unset cell gives "nil", and any type not handled gives "?", which fails the
    // comparison visibly.
    static std::string cell(const tukp::Table &table, int row, int column)
    {
        kemd::ManagedDatum value;
        table.getValue(&value, row, column);
        // This refers into `value`, which must therefore live until the text has been made.
        const kemd::Datum &d = value.datum();
        switch (d.type()) {
          case kemd::Datum::e_NIL: return "nil";
          case kemd::Datum::e_INTEGER: return std::to_string(d.theInteger());
          case kemd::Datum::e_INTEGER64: return std::to_string(d.theInteger64());
          case kemd::Datum::e_STRING: return std::string(d.theString());
          default: return "?";
        }
    }
    // Cells are joined by single spaces in column order. An object row reads instance, type,
    // created, destroyed, name, model; an event row reads type, instance, function, start,
    // duration.
    static std::string row(const tukp::Table &table, int r)
    {
        std::string text;
        for (int c = 0; c < table.numColumns(); ++c) {
            text += (c ? " " : "") + cell(table, r, c);
        }
        return text;
    }

    std::string                 d_path;
    mefm::SimpleEventDispatcher d_dispatcher;
};

TEST_F(ArchiveReaderTest, ObjectsEventsAndChildCallsAreIndexed)
{
    Archive a = dataLayer("MEJ.1.1");
    // Three top-level calls: the constructor from 1010 to 1012, insertRows from 1020 to 1030 with
    // two calls nested in it, and the shutdown from 1040 to 1041.
    a.call(7, 1, 1010).stringArgument(0, "prices").integerArgument(1, 3).ret(1012)
        .call(7, 2, 1020).call(7, 2, 1021).ret(1023).call(7, 2, 1024).ret(1025)
        .ret(1030)
        .call(7, 5, 1040).ret(1041);
    auto reader = load(a);
    const std::vector<int> progress(reader->progressNotified().begin(),
                                    reader->progressNotified().end());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(100, progress.back());
    // Finding 100 at the end is not enough: it must also be there just once.
    EXPECT_EQ(1, std::count(progress.begin(), progress.end(), 100));
    EXPECT_TRUE(reader->isLoaded());
    ASSERT_TRUE(reader->archive()) << "kept open for re-reading";
    EXPECT_EQ(0, reader->currentPosition());

    const tukb::IndexedTable &objects = *reader->objects();
    ASSERT_EQ(1, objects.numRows());
    // Created is the start of the constructor, 1010 - 1000 = 10, not its return at 12. Destroyed
    // is likewise the start of the shutdown, 40. The name and the model come from the
    // constructor's two arguments.
    EXPECT_EQ("7 1 10 40 prices 3", row(objects, 0));

    const tukb::BasicTable &events = *reader->events();
    ASSERT_EQ(3, events.numRows());
    EXPECT_EQ("1 7 1 10 2", row(events, 0)) << "the constructor is an event";
    EXPECT_EQ("1 7 2 20 10", row(events, 1));
    EXPECT_EQ("1 7 5 40 1", row(events, 2));
    // The largest of the three durations 2, 10 and 1.
    EXPECT_EQ(10, reader->maxEventDuration());
    ASSERT_EQ(3u, reader->childLists().size());
    ASSERT_EQ(3u, reader->eventPositions().size());
    EXPECT_LT(reader->eventPositions()[0], reader->eventPositions()[1]);

    // A child list has the same index as its event row. It begins with the top-level call itself
    // at level 0, hence three records for two nested calls.
    const Reader::ChildList &children = reader->childLists()[1];
    ASSERT_EQ(3u, children.size());
    EXPECT_EQ(0, children[0].level);
    EXPECT_EQ(10, children[0].duration());
    EXPECT_EQ(1, children[1].level);
    // Child times also count from the base timestamp, not from the parent's start: 1021 gives 21,
    // not 1.
    EXPECT_EQ(21 - 0, children[1].start);
    EXPECT_EQ(2, children[1].duration());
    EXPECT_EQ(1, children[2].level);

    ASSERT_EQ(1u, reader->types().size());
    const nyqt::TypeEntry &type = reader->types().at(1);
    EXPECT_EQ("BasicTable", type.name());
    EXPECT_EQ(3u, type.functions().entries().size())
        << "the constructor, insertRows and shutdown seen on it";
    // The function table holds all six registrations, called or not, while the type above lists
    // only the functions seen on its objects.
    EXPECT_EQ(6u, reader->functions().entries().size());
    EXPECT_EQ("MEJ.1.1", std::string(reader->header().version()));
}

TEST_F(ArchiveReaderTest, ATransactionIsOneEvent)
{
    Archive a = dataLayer("MEJ.1.1");
    // The constructor comes first because an event of an instance never constructed makes the load
    // fail. It takes event row 0, so the transaction is row 1.
    a.call(7, 1, 1000).ret(1001)
        .call(7, 3, 1010).ret(1011)
        .call(7, 2, 1012).ret(1013)
        .call(7, 3, 1014).ret(1015)  // nested: only the outer one counts
        .call(7, 4, 1016).ret(1017)
        .call(7, 4, 1018).ret(1020);
    auto reader = load(a);
    ASSERT_EQ(100, reader->progressNotified().back());
    const tukb::BasicTable &events = *reader->events();
    ASSERT_EQ(2, events.numRows());
    // The row carries the cookie of the outer beginTransaction. Its duration runs from that call's
    // start to the return of the matching end: 1020 - 1010 = 10, not the 1 tick of the begin call.
    EXPECT_EQ("1 7 3 10 10", row(events, 1));
    ASSERT_EQ(2u, reader->childLists().size());
    const Reader::ChildList &children = reader->childLists()[1];
    ASSERT_EQ(3u, children.size()) << "no TRANSACT_END record";
    EXPECT_EQ(3, children[0].function);
    EXPECT_EQ(0, children[0].level);
    EXPECT_EQ(10, children[0].duration()) << "spans the transaction";
    EXPECT_EQ(2, children[1].function);
    EXPECT_EQ(1, children[1].level);
    // The inner begin at 1014 is kept as an ordinary child, and the end at 1016 closes only that
    // inner one. The event therefore goes on until the end at 1018.
    EXPECT_EQ(3, children[2].function);
    EXPECT_EQ(1, children[2].level);
}

TEST_F(ArchiveReaderTest, SetNameRenamesOnlyInDataLayerArchives)
{
    // The two archives differ only in the header version, so the differing name can come from
    // nothing else.
    for (const char *version : {"MER.2", "MEJ.1.1"}) {
        Archive a = dataLayer(version);
        a.call(7, 1, 1000).stringArgument(0, "first").ret(1001)
            .call(7, 6, 1002).stringArgument(0, "second").ret(1003);
        auto reader = load(a);
        ASSERT_EQ(100, reader->progressNotified().back()) << version;
        EXPECT_EQ(std::string(version) == "MER.2" ? "second" : "first",
                  cell(*reader->objects(), 0, 4))
            << version;
    }
}

TEST_F(ArchiveReaderTest, TwoConstructorsKeepTheFirstRow)
{
    Archive a = dataLayer("MEJ.1.1");
    // The second constructor has no name and starts at 5. Had it replaced the row, the name would
    // be nil and the creation time 5 instead of 0.
    a.call(7, 1, 1000).stringArgument(0, "first").ret(1001)
        .call(7, 1, 1005).ret(1006);
    auto reader = load(a);
    ASSERT_EQ(1, reader->objects()->numRows());
    EXPECT_EQ("7 1 0 nil first nil", row(*reader->objects(), 0));
    // The repeated constructor adds no object but still counts as an event.
    EXPECT_EQ(2, reader->events()->numRows());
}

TEST_F(ArchiveReaderTest, MalformedArchivesEndWithMinusOneOnce)
{
    // Each case holds a copy of its archive, because the chained calls return a reference to a
    // temporary that ends with this declaration. The case ending a transaction constructs object 7
    // first, so that the stray end is what fails and not an unknown object.
    const struct {
        const char *label;
        Archive     archive;
    } k_CASES[] = {
        {"unknown object", dataLayer("MEJ.1.1").call(9, 2, 1000).ret(1001)},
        {"return without call", dataLayer("MEJ.1.1").ret(1001)},
        {"end without transaction",
         dataLayer("MEJ.1.1").call(7, 1, 1000).ret(1001).call(7, 4, 1002).ret(1003)},
        {"unknown kind", Archive().header("MEJ.1.1").function(1, "x", "METHOD")},
    };
    for (const auto &c : k_CASES) {
        auto reader = load(c.archive);
        const std::vector<int> progress(reader->progressNotified().begin(),
                                        reader->progressNotified().end());
        ASSERT_FALSE(progress.empty()) << c.label;
        // Percentages may come before the failure, so only the last entry and the counts are
        // checked. A name that cannot be opened has no such prefix, and its list below must be
        // exactly -1.
        EXPECT_EQ(-1, progress.back()) << c.label;
        EXPECT_EQ(1, std::count(progress.begin(), progress.end(), -1)) << c.label;
        EXPECT_EQ(0, std::count(progress.begin(), progress.end(), 100)) << c.label;
        EXPECT_FALSE(reader->archive()) << c.label;
    }
    for (const char *name : {"file:/no/such/file", "not an archive"}) {
        auto reader = loadNamed(name);
        EXPECT_EQ(std::vector<int>({-1}),
                  std::vector<int>(reader->progressNotified().begin(),
                                   reader->progressNotified().end()))
            << name;
    }
}

TEST_F(ArchiveReaderTest, AnEmptyBodyNotifiesNothing)
{
    // Not even a header is written. The file opens but has nothing to read, which is neither the
    // success that gives 100 nor a failure that gives -1.
    Archive().write(d_path);
    auto reader = loadNamed("file:" + d_path);
    EXPECT_TRUE(reader->progressNotified().empty());
    EXPECT_EQ(0, reader->events()->numRows());
}

TEST_F(ArchiveReaderTest, ProgressGrowsStrictlyAndReservesFromTheFirstItem)
{
    Archive a = dataLayer("MEJ.1.1");
    a.call(7, 1, 1000).ret(1001);
    // Each call returns one tick before the next begins (1002 to 1003, then 1004 to 1005), so none
    // nests. Together with the constructor that makes 3001 events.
    for (int i = 0; i < 3000; ++i) {
        a.call(7, 2, 1002 + 2 * i).ret(1003 + 2 * i);
    }
    auto reader = load(a);
    const auto &progress = reader->progressNotified();
    ASSERT_GT(progress.size(), 10u);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        // Strictly less: a percentage reached again by a later item must not be notified twice.
        EXPECT_LT(progress[i - 1], progress[i]) << i;
    }
    EXPECT_GT(progress.front(), 0);
    EXPECT_EQ(100, progress.back());
    EXPECT_EQ(3001, reader->events()->numRows());
    EXPECT_GE(reader->reservedPositions(), 3001u)
        << "the header is small beside the whole body";
}

// An error value becomes "error " and its message, so a refusal can be compared as text just like
// a result.
std::string json(const kemd::Datum &datum)
{
    if (datum.type() == kemd::Datum::e_ERROR) {
        return "error " + std::string(datum.theError().message());
    }
    std::string text;
    kemd::DatumJsonUtil::encodeToString(&text, datum);
    return text;
}

TEST_F(ArchiveReaderTest, TheScriptMembersDescribeTheLoadedArchive)
{
    Archive a = dataLayer("MEJ.1.1");
    a.call(7, 1, 1000).ret(1001)
        .call(7, 2, 1010).call(7, 2, 1011).ret(1012).ret(1020);
    auto reader = load(a);
    ASSERT_TRUE(reader->isLoaded());
    // One holder serves all the calls below. Each result is turned into text before the next call
    // overwrites it.
    kemd::ManagedDatum result;
    EXPECT_EQ(R"({"maxEventDuration":10})", json(reader->getStats(&result)));
    EXPECT_EQ(2, reader->numEvents());
    EXPECT_EQ(1, reader->version());
    EXPECT_EQ(R"([{"instance":7,"function":2,"start":10,"duration":10,"level":0},)"
              R"({"instance":7,"function":2,"start":11,"duration":1,"level":1}])",
              json(reader->getChildEvents(&result, 1)));
    // With two events the valid indexes are 0 and 1. The cases are one below, the first past the
    // end, and a very large one.
    for (int index : {-1, 2, 1 << 30}) {
        EXPECT_EQ("error event index " + std::to_string(index) + " is out of bounds",
                  json(reader->getChildEvents(&result, index)));
    }
    const std::string functions = json(reader->getFunctions(&result));
    // Position 0 means the text begins with this entry; what follows it is left open.
    EXPECT_EQ(0u, functions.find(
                      R"([{"id":1,"name":"BasicTable","type":"CONSTRUCTOR"},)"))
        << functions;
    EXPECT_NE(std::string::npos, functions.find(
                      R"({"id":4,"name":"endTransaction","type":"TRANSACT_END"})"));
    const std::string types = json(reader->getTypes(&result));
    EXPECT_EQ(0u, types.find(R"([{"typeId":1,"typeName":"BasicTable","keys":[)"))
        << types;
    const std::string header = json(reader->getHeader(&result));
    EXPECT_EQ(0u, header.find(R"({"version":"MEJ.1.1")")) << header;

    reader->dispose();
    // After dispose the count falls back to 0, while the members returning values give the same
    // error as a failed load.
    EXPECT_EQ(0, reader->numEvents());
    EXPECT_EQ("error the archive is not loaded", json(reader->getStats(&result)));
}

TEST_F(ArchiveReaderTest, AFailedLoadRefusesTheScriptMembers)
{
    auto reader = load(dataLayer("MEJ.1.1").call(9, 2, 1000).ret(1001));
    kemd::ManagedDatum result;
    for (const kemd::Datum *value :
         {&reader->getStats(&result), &reader->getHeader(&result),
          &reader->getTypes(&result), &reader->getFunctions(&result),
          &reader->getChildEvents(&result, 0)}) {
        EXPECT_EQ("error the archive is not loaded", json(*value));
    }
    // The member table is filled by a static function and needs no reader, loaded or not.
    zukt::Blueprint blueprint;
    Reader::blueprint(&blueprint);
    for (const char *name : {"getHeader", "getEvent", "getTypes", "getFunctions", "getObjects",
                             "getArchive", "getStats", "getChildEvents",
                             "numEvents", "version"}) {
        EXPECT_NE(nullptr, blueprint.find(name)) << name;
    }
}

TEST_F(ArchiveReaderTest, EventsAreRebuiltFromTheArchive)
{
    Archive a = dataLayer("MEJ.1.1");
    // The transaction that forms event 3 has a function registration between its calls, which has
    // to be passed over when the event is read again.
    a.call(7, 1, 1000).stringArgument(0, "t").ret(1001)             // event 0
        .call(7, 2, 1010).ret(1012)                                   // event 1
        .call(7, 2, 1020).integerArgument(1, 4)
        .call(7, 2, 1021).ret(1022).ret(1030)                         // event 2
        .call(7, 3, 1040).ret(1041)
        .function(8, "late", "FUNCTION")
        .call(7, 2, 1042).ret(1043)
        .call(7, 4, 1044).ret(1045);                                  // event 3
    auto reader = load(a);
    ASSERT_TRUE(reader->isLoaded());
    ASSERT_EQ(4, reader->numEvents());
    kemd::ManagedDatum result;
    // "args" and "calls" are left out when there is nothing to put in them, not given as empty.
    EXPECT_EQ(R"({"instance":7,"key":2,"start":10,"duration":2})",
              json(reader->getEvent(&result, 1)))
        << "exactly four keys without arguments and calls";
    EXPECT_EQ(R"({"instance":7,"key":1,"start":0,"duration":1,"args":{"name":"t"}})",
              json(reader->getEvent(&result, 0)));
    const std::string nested =
        R"({"instance":7,"key":2,"start":20,"duration":10,"args":{"modelId":4},)"
        R"("calls":[{"instance":7,"key":2,"start":21,"duration":1}]})";
    EXPECT_EQ(nested, json(reader->getEvent(&result, 2)));
    // The whole transaction runs from 1040 to 1045, so its duration is 5. Unlike the child lists,
    // the rebuilt event includes the closing endTransaction, with key 4.
    EXPECT_EQ(R"({"instance":7,"key":"tx","start":40,"duration":5,"calls":[)"
              R"({"instance":7,"key":3,"start":40,"duration":1},)"
              R"({"instance":7,"key":2,"start":42,"duration":1},)"
              R"({"instance":7,"key":4,"start":44,"duration":1}]})",
              json(reader->getEvent(&result, 3)))
        << "the registration between the calls is skipped";
    // Event 3 was read just before, so this needs a return to an earlier position. Events can be
    // asked for in any order, and more than once.
    EXPECT_EQ(nested, json(reader->getEvent(&result, 2))) << "seeks back";
    for (int index : {-1, 4}) {
        EXPECT_EQ("error event index " + std::to_string(index) + " is out of bounds",
                  json(reader->getEvent(&result, index)));
    }
}

TEST_F(ArchiveReaderTest, EventsThatCannotBeRebuiltGiveErrors)
{
    Archive a = dataLayer("MEJ.1.1");
    // The load accepts both oddities, since it finishes with three events; they surface only when
    // the event is rebuilt. Argument cookie 9 has no registration, so its value has no name to be
    // stored under.
    a.call(7, 1, 1000).ret(1001)
        .call(7, 2, 1010).integerArgument(9, 1).ret(1011)     // unnamed argument
        .call(7, 3, 1020).ret(1021)
        .argument(5, "late")                                  // inside a transaction
        .call(7, 4, 1022).ret(1023);
    auto reader = load(a);
    ASSERT_TRUE(reader->isLoaded());
    ASSERT_EQ(3, reader->numEvents());
    kemd::ManagedDatum result;
    EXPECT_EQ("error unknown argument id 9", json(reader->getEvent(&result, 1)));
    // An argument registration between the calls of a transaction gives an error here, whereas a
    // function registration in that place is skipped.
    EXPECT_EQ("error expected func start", json(reader->getEvent(&result, 2)));
    EXPECT_EQ(R"({"instance":7,"key":1,"start":0,"duration":1})",
              json(reader->getEvent(&result, 0)))
        << "an error leaves the reader usable";
}

TEST(ChildRecordTest, DurationsKeep48SignedBits)
{
    // The last two values are the limits of 48 signed bits, 2^47 - 1 and -2^47. A negative one
    // such as -3 is stored as high 0xFFFF and low 0xFFFFFFFD and has to be sign-extended when
    // read.
    for (std::int64_t ticks : {std::int64_t(0), std::int64_t(5), std::int64_t(-3),
                               (std::int64_t(1) << 47) - 1, -(std::int64_t(1) << 47)}) {
        Reader::ChildRecord child{};
        child.setDuration(ticks);
        EXPECT_EQ(ticks, child.duration()) << ticks;
    }
    Reader::ChildRecord child{};
    // 2^48 has only bit 48 set, one above those kept, so what remains is 0.
    child.setDuration(std::int64_t(1) << 48);
    EXPECT_EQ(0, child.duration()) << "the low 48 bits";
}

// A dispatcher that queues, for the loading thread.
class QueueDispatcher : public mefp::EventDispatcher {
  public:
    void dispatch(const Event &event) override
    {
        // The loading thread appends here while the test thread reads the queue, so each access to
        // it takes the lock.
        std::lock_guard<std::mutex> guard(d_mutex);
        d_events.push_back(event);
    }
    // Runs the queued events once the last one is the end of a load.
    bool runIfFinished(int *last)
    {
        std::vector<Event> events;
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            // The events run only when two calls in a row find the same count. With 3 queued, the
            // first call notes 3 and returns false; the second, if nothing was added, takes them
            // all. An empty queue passes this test but still returns false at the end.
            if (d_events.size() != d_count) {
                d_count = d_events.size();
                return false;
            }
            // Emptying the queue into a local lets the events run without the lock. An event that
            // dispatched another would otherwise lock a mutex its own thread already holds.
            events.swap(d_events);
            d_count = 0;
        }
        for (const Event &e : events) {
            // Runs on the caller's thread, which plays the script thread in these tests.
            e();
        }
        (void)last;
        return !events.empty();
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_events.size();
    }

  private:
    std::mutex         d_mutex;
    std::vector<Event> d_events;
    std::size_t        d_count = 0;
};

TEST_F(ArchiveReaderTest, TheLoadingThreadPostsToTheScriptThread)
{
    Archive a = dataLayer("MEJ.1.1");
    a.call(7, 1, 1000).ret(1001).call(7, 2, 1002).ret(1003);
    a.write(d_path);
    // Declared before the reader and so destroyed after it: the loading thread never posts to a
    // queue that is gone.
    QueueDispatcher queue;
    Reader reader(nullptr, nullptr, "file:" + d_path, nullptr, &queue, nullptr);
    // The thread posts 100 as its very last step: wait for it (no timing).
    while (queue.size() == 0) {
        std::this_thread::yield();
    }
    int last = 0;
    // A batch may be taken before the final notification was posted, so this repeats until the
    // load is seen as complete.
    while (!reader.isLoaded()) {
        queue.runIfFinished(&last);
        std::this_thread::yield();
    }
    EXPECT_EQ(100, reader.progressNotified().back());
    EXPECT_EQ(2, reader.events()->numRows());
    reader.dispose();
    // dispose releases the tables, so events() is null afterwards and must not be dereferenced.
    EXPECT_FALSE(reader.events());
}

TEST_F(ArchiveReaderTest, DisposeStopsTheLoadAndDropsItsNotifications)
{
    Archive a = dataLayer("MEJ.1.1");
    a.call(7, 1, 1000).ret(1001);
    for (int i = 0; i < 2000; ++i) {
        a.call(7, 2, 1002 + 2 * i).ret(1003 + 2 * i);
    }
    a.write(d_path);
    QueueDispatcher queue;
    Reader reader(nullptr, nullptr, "file:" + d_path, nullptr, &queue, nullptr);
    reader.dispose();  // joins the thread, wherever it was
    int last = 0;
    // The first call only notes how many events were left behind; the second runs them. Both are
    // needed to show that a leftover event does nothing.
    queue.runIfFinished(&last);
    queue.runIfFinished(&last);
    // Progress is recorded when a queued event runs, not when it is posted. The list stays empty
    // whether the thread was stopped midway or had already finished.
    EXPECT_TRUE(reader.progressNotified().empty());
}

TEST_F(ArchiveReaderTest, DestructionStopsTheLoadAndDropsItsNotifications)
{
    Archive a = dataLayer("MEJ.1.1");
    a.call(7, 1, 1000).ret(1001);
    for (int i = 0; i < 2000; ++i) {
        a.call(7, 2, 1002 + 2 * i).ret(1003 + 2 * i);
    }
    a.write(d_path);
    QueueDispatcher queue;
    {
        // The inner scope destroys the reader without a call to dispose, while the queue outlives
        // it and may still hold its events.
        Reader reader(nullptr, nullptr, "file:" + d_path, nullptr, &queue, nullptr);
    }
    int last = 0;
    queue.runIfFinished(&last);  // would touch the destroyed reader
    queue.runIfFinished(&last);
    SUCCEED();
}

}  // namespace archivereader_test
