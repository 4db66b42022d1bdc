/*
 * Runs a `MessageWriter` through its call order (fields, group, records, values, deletes,
 * `finish`) and judges the bytes it leaves in `message()`. Small messages are compared as hex
 * text; others are read back with `MessageReader` and its iterators, or held against a second
 * writer or `WriteUtil` given the same input. The `WriterTest` fixture gives each test its own log
 * observer, so publication counts start at zero. Contract violations are collected in
 * `s_violations`, through a handler that the tests using it install and put back. The random tests
 * use fixed seeds, so a failing round repeats.
 */
#include <moqmsg_messagewriter.h>

#include <moqmsg_headerutil.h>
#include <moqmsg_iterators.h>
#include <moqmsg_messagereader.h>
#include <moqmsg_buffersource.h>
#include <moqmsg_optionswriter.h>
#include <moqmsg_writeutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_datetimeinterval.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace moqmsg_messagewriter_test {
namespace {

using moqmsg::MessageWriter;

// The blob is flattened first, so the text shows the bytes but not where one buffer ends;
// `bufferSizes` covers that. An empty blob gives an empty string, which the restart test relies on
// before it has kept any message.
std::string hexOfBlob(const kuwb::Blob &blob)
{
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Four characters hold exactly a space, two hex digits and the terminating null.
        char byte[4];
        // The detour over `unsigned char` matters where char is signed: a byte AA would otherwise
        // widen to FFFFFFAA and be cut to fit `byte`. The first byte gets no leading space, so the
        // text compares directly with a literal.
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X",
                      unsigned(static_cast<unsigned char>(bytes[i])));
        text += byte;
    }
    return text;
}

// Stops at `count` or at the last data buffer, whichever comes first. A message with too few
// buffers therefore gives a shorter list and a failed comparison, not an access past the end.
std::vector<int> bufferSizes(const kuwb::Blob &blob, int count)
{
    std::vector<int> sizes;
    for (int i = 0; i < count && i < blob.numDataBuffers(); ++i) {
        sizes.push_back(blob.buffer(i).size());
    }
    return sizes;
}

// Members are built in the order declared and destroyed in reverse. `logging` is given the address
// of `observer`, so `observer` has to stay ahead of it.
struct WriterTest : ::testing::Test {
    kivl_TestObserver             observer;
    kivl_LoggerManager            logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory factory{256};
    kyrma::TestAllocator          allocator;

    // Static because it runs inside the initializer of `logging`, while the fixture is still being
    // built and its later members do not exist yet.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }

    // Two records of field 5 in group 3 and one delete.
    void fill(MessageWriter *writer)
    {
        // The field index belongs to the writer's table and not to a group, so it may be taken
        // before `setGroup`. The records must come after it, since changing the group ends the
        // current one and their indexes count within a group.
        const int field = writer->fieldIndex(5);
        writer->setGroup(3);
        const int first  = writer->addRecord(1);
        const int second = writer->addRecord("k");
        EXPECT_EQ(0, first);
        EXPECT_EQ(1, second);
        writer->setInt32(first, field, 2);
        writer->setBool(second, field, true);
        writer->deleteRecord(4);
    }
};

// The part that is the same in both layouts: 7 bytes of record map, 5 of deletes and one column of
// 23. The column is its length 0x17 (4), field 5 (4), record index 0 (4) with the int 2 (5), then
// record index 1 (4) with true (2).
const char k_BODY[] =
    "14 00 00 00 01 61 6B "                                      // record map
    "14 00 00 00 04 "                                            // deletes
    "00 00 00 17 00 00 00 05 00 00 00 00 14 00 00 00 02 00 00 00 01 71 01";  // column

TEST_F(WriterTest, BothVersionsLayOutTheSameGroup)
{
    MessageWriter v1(&factory, 7, 0, 1, &allocator);
    fill(&v1);
    v1.updateHeader().sequenceId = 9;
    // Taken before `finish`, while the group is still pending, so it tests the predicted size of
    // an unwritten group. After `finish` the same call reports the length of the real message, and
    // the two must agree.
    const int estimated = v1.estimatedSize();
    ASSERT_TRUE(v1.finish());
    EXPECT_EQ(estimated, v1.estimatedSize());
    // The lengths nest. The group is 12 bytes of header, 20 of counts and the 35 of `k_BODY`,
    // which makes 67 or 0x43; with the common header (12) and the update header (16) the total is
    // 95 or 0x5F. The 20 bytes hold the map length 7, 2 records, the deletes length 5 and 1
    // column.
    EXPECT_EQ(std::string("00 00 00 5F 01 02 0C 00 00 00 00 00 "             // common
                          "10 00 00 01 00 00 00 07 00 00 00 00 00 00 00 09 "  // update
                          "0C 00 00 00 00 00 00 03 00 00 00 43 "              // group
                          "14 00 00 00 00 00 00 07 00 00 00 02 00 00 00 05 00 00 00 01 ")
                  + k_BODY,
              hexOfBlob(v1.message()));
    // The split into buffers is checked apart from the bytes: model id and sequence id each sit in
    // a buffer of their own, after the 12-byte common header and the first 4 bytes of the update
    // header.
    EXPECT_EQ((std::vector<int>{12, 4, 4, 8}), bufferSizes(v1.message(), 4));

    MessageWriter v0(&factory, 7, 0, 0, &allocator);
    fill(&v0);
    v0.updateHeader().sequenceId = 9;
    ASSERT_TRUE(v0.finish());
    // Version 0 has one 40-byte header (0x28) in front of the body, so the total is 40 + 35 = 75
    // or 0x4B. Group id 3 appears nowhere in it, because this layout has a single group without an
    // id.
    EXPECT_EQ(std::string("00 00 00 4B 00 02 28 00 00 00 00 00 00 00 00 09 00 00 00 07 "
                          "00 00 00 07 00 00 00 02 00 00 00 05 00 00 00 01 00 00 00 00 ")
                  + k_BODY,
              hexOfBlob(v0.message()));
    EXPECT_EQ((std::vector<int>{16, 4, 20}), bufferSizes(v0.message(), 3));
}

TEST_F(WriterTest, RecapHeadersCarryTheirFlagsAndSplitTheirIds)
{
    MessageWriter v0(&factory, 7, 1, 2, 0xAABBCCDD, 0, &allocator);
    v0.recapHeader().final = true;
    v0.recapHeader().empty = true;
    // A false result means nothing worth sending, not a failed write: the 56 header bytes are in
    // the message all the same. That lets an empty recap still carry its final and empty flags,
    // the two top bits of the C0 byte.
    EXPECT_FALSE(v0.finish());   // nothing in it, still written
    EXPECT_EQ("00 00 00 38 00 03 38 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 "
              "00 00 00 07 AA BB CC DD C0 00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
              hexOfBlob(v0.message()));
    EXPECT_EQ((std::vector<int>{24, 4, 4, 24}), bufferSizes(v0.message(), 4));

    MessageWriter v1(&factory, 7, 1, 2, 0xAABBCCDD, 1, &allocator);
    v1.recapHeader().final = true;
    v1.deleteAllRecords();
    EXPECT_TRUE(v1.finish());
    // 0x2C is 44, the 12-byte common header plus a 32-byte recap header (0x20). The 06 holds the
    // two flags set here, final and delete-all. Delete-all by itself is enough to make `finish`
    // return true.
    EXPECT_EQ("00 00 00 2C 01 03 0C 00 00 00 00 00 20 06 00 00 AA BB CC DD "
              "00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 07 00 00 00 00",
              hexOfBlob(v1.message()));
    EXPECT_EQ((std::vector<int>{12, 4, 4, 16, 4, 4}), bufferSizes(v1.message(), 6));
}

TEST_F(WriterTest, AGroupIsWrittenOnlyWithSomethingInIt)
{
    // The builders capture nothing, so each lambda converts to the plain function pointer `build`.
    // `numRecords` and `numColumns` are looked at only when `numGroups` is above zero.
    struct Case {
        const char *name;
        int         version;
        void (*build)(MessageWriter *);
        bool        finish;
        int         numGroups;
        int         numRecords;   // of the first group
        int         numColumns;
    };
    // The same calls give different results per layout. Delete-all needs a group to carry it in
    // version 0 (one group, no records) but none in version 1. Two `setGroup` calls give one group
    // of three records in version 0, and two groups in version 1, the first with one record.
    const Case cases[] = {
        {"nothing", 1, [](MessageWriter *) {}, false, 0, 0, 0},
        {"records without values", 1, [](MessageWriter *w) { w->addRecord(1); }, false, 0, 0, 0},
        {"only deletes", 1, [](MessageWriter *w) { w->deleteRecord("x"); }, true, 1, 0, 0},
        {"delete all", 1, [](MessageWriter *w) { w->deleteAllRecords(); }, true, 0, 0, 0},
        {"delete all, version 0", 0, [](MessageWriter *w) { w->deleteAllRecords(); }, true, 1, 0, 0},
        {"two groups, version 0", 0,
         [](MessageWriter *w) {
             const int f = w->fieldIndex(1);
             w->setGroup(1);
             w->setInt32(w->addRecord(1), f, 1);
             w->setGroup(2);
             w->setInt32(w->addRecord(2), f, 2);
             w->setInt32(w->addRecord(3), f, 3);
         },
         true, 1, 3, 1},
        {"two groups, version 1", 1,
         [](MessageWriter *w) {
             const int f = w->fieldIndex(1);
             w->setGroup(1);
             w->setInt32(w->addRecord(1), f, 1);
             w->setGroup(2);
             w->setInt32(w->addRecord(2), f, 2);
             w->setInt32(w->addRecord(3), f, 3);
         },
         true, 2, 1, 1},
        {"an unpublished field", 1,
         [](MessageWriter *w) {
             // A negative id still takes a place in the table and gets an index, but values set on
             // it are dropped. The record is then left without a column, so its group is dropped
             // too.
             const int f = w->fieldIndex(-4);
             w->setInt32(w->addRecord(1), f, 1);
         },
         false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        MessageWriter writer(&factory, 1, 0, c.version, &allocator);
        c.build(&writer);
        EXPECT_EQ(c.finish, writer.finish()) << c.name;
        // Read back even where `finish` returned false: the headers are written in that case as
        // well, so the message must still parse, with zero groups.
        moqmsg::MessageReader reader(writer.message());
        ASSERT_TRUE(reader.isValid()) << c.name;
        EXPECT_EQ(c.numGroups, reader.numGroups()) << c.name;
        int                   groups = 0;
        moqmsg::GroupIterator group  = reader.groups();
        if (c.version == 1) {
            // Walks the groups in addition to reading the header's count, so that a count that
            // does not match the groups really present is noticed.
            for (moqmsg::GroupIterator g = reader.groups(); g.isValid(); g.next()) {
                ++groups;
            }
            EXPECT_EQ(c.numGroups, groups) << c.name;
        }
        if (c.numGroups > 0) {
            ASSERT_TRUE(group.isValid()) << c.name;
            EXPECT_EQ(c.numRecords, group.operations().numRecords) << c.name;
            EXPECT_EQ(c.numColumns, group.operations().numColumns) << c.name;
        }
    }
}

TEST_F(WriterTest, FieldTablesAndIndexes)
{
    MessageWriter writer(&factory, 1, 0, 1, &allocator);
    // Indexes are positions in this list, so the unpublished -1 still occupies index 1 and field
    // 30 is at 2. Field 40 is new and is appended at 3; asking again must find it there and not
    // append it twice.
    const int ids[] = {10, -1, 30};
    writer.setFields(ids);
    EXPECT_EQ(0, writer.fieldIndex(10));
    EXPECT_EQ(2, writer.fieldIndex(30));
    EXPECT_EQ(3, writer.fieldIndex(40));   // appended
    EXPECT_EQ(3, writer.fieldIndex(40));
    EXPECT_EQ(4, writer.numFields());
    const int record = writer.addRecord(std::int64_t(5));
    // Set in the order 3, 0 so that the check below can tell field-index order from the order of
    // the calls. Field 30 never gets a value and therefore has no column at all.
    writer.setString(record, 3, "forty");
    writer.setString(record, 1, "unpublished");
    writer.setDouble(record, 0, 0.5);
    writer.setDouble(-1, 0, 1.0);   // negative indexes do nothing
    writer.setDouble(record, -1, 1.0);
    ASSERT_TRUE(writer.finish());
    moqmsg::MessageReader reader(writer.message());
    moqmsg::GroupIterator group = reader.groups();
    std::vector<int>      fields;
    for (moqmsg::ColumnIterator column(group); column.isValid(); column.next()) {
        fields.push_back(column.fieldId());
        int entries = 0;
        for (moqmsg::RecordIterator entry(column); entry.isValid(); entry.next()) {
            ++entries;
        }
        EXPECT_EQ(1, entries);
    }
    EXPECT_EQ((std::vector<int>{10, 40}), fields);   // in field-index order
}

TEST_F(WriterTest, ValuesBeyondTheFormatAreRefusedAndLeaveTheMessage)
{
    MessageWriter writer(&factory, 1, 0, 1, &allocator);
    const int     field  = writer.fieldIndex(1);
    const int     record = writer.addRecord(1);
    // With a record but no column the group would be dropped, so this size counts the headers
    // alone. It would catch a value or delete that slipped in, but not an extra record, which is
    // why `numRecords` is checked as well.
    const int     before = writer.estimatedSize();
    const std::string big(65536, 's');
    EXPECT_EQ(-1, writer.addRecord(big));
    EXPECT_EQ(-1, writer.setString(record, field, big));
    EXPECT_EQ(-1, writer.deleteRecord(big));
    // An error's content is its 4-byte code plus the message, so 65532 characters make 65536
    // bytes, one too many. The 65531 used further down come to exactly 65535, the largest that
    // fits.
    EXPECT_EQ(-1, writer.setError(record, field, 5, std::string(65532, 'e')));
    // A datum that cannot serve as a record id is refused with -1 alone. It logs nothing, so the
    // six refusals here leave only four log records.
    EXPECT_EQ(-1, writer.addRecord(kemd::Datum::createError(1, "", nullptr)));
    EXPECT_EQ(-1, writer.deleteRecord(kemd::Datum::createUdt(nullptr, 1)));
    EXPECT_EQ(before, writer.estimatedSize());
    EXPECT_EQ(1, writer.numRecords());

    const std::vector<std::string> messages = observer.messages();
    ASSERT_EQ(4u, messages.size());
    EXPECT_EQ("MOQ only supports strings of up to 64KB.  Tried using a longer string as "
              "recordId.  Length: 65536, Too long by: 1, String: " + big,
              messages[0]);
    EXPECT_EQ("MOQ only supports strings of up to 64KB.  Tried setting a longer string.  "
              "Length: 65536, Too long by: 1, String: " + big,
              messages[1]);
    EXPECT_EQ("MOQ only supports values of up to 64KB.  Tried setting a longer error value.  "
              "Length: 65536, Too long by: 1, ErrorCode: 5, ErrorMessage: "
                  + std::string(65532, 'e'),
              messages[3]);
    EXPECT_EQ(kivl_Severity::e_ERROR, observer.publication(0).severity);
    EXPECT_EQ("MOQ.MSG", observer.publication(0).category);

    // The largest values fit.
    EXPECT_EQ(1, writer.addRecord(std::string(65535, 'r')));
    EXPECT_EQ(0, writer.setString(record, field, std::string(65535, 'v')));
    EXPECT_EQ(0, writer.setError(record, field, 5, std::string(65531, 'e')));
    // The one refusal that does write: the call returns -1, yet an entry with the text
    // "#BAD_MOQ_DATUM" goes into the column.
    EXPECT_EQ(-1, writer.setValue(record, field, kemd::Datum::createUdt(nullptr, 1)));
    ASSERT_TRUE(writer.finish());

    moqmsg::MessageReader reader(writer.message());
    moqmsg::GroupIterator group = reader.groups();
    moqmsg::ColumnIterator column(group);
    std::vector<std::string> values;
    // Three values set for the same record and field give three entries in the order of the calls;
    // a later value does not replace an earlier one.
    for (moqmsg::RecordIterator entry(column); entry.isValid(); entry.next()) {
        std::ostringstream text;
        moqmsg::HeaderUtil::printValue(text, reader.scratchStore(), reader.blob(),
                                       entry.valuePosition());
        // Sixteen characters keep the 65535-byte string comparable and still leave the 14 of
        // "#BAD_MOQ_DATUM" whole.
        values.push_back(text.str().substr(0, 16));
    }
    EXPECT_EQ((std::vector<std::string>{"vvvvvvvvvvvvvvvv", "UNKNOWN", "#BAD_MOQ_DATUM"}),
              values);
}

// Outlives a single test, as the handler is a plain function with no state of its own. A test that
// installs the handler has to clear this list first.
std::vector<std::string> s_violations;

// Returns instead of aborting, so the writer carries on after the violation. Only that way can the
// tests see that nothing was written.
void recordViolation(const char *text, const char *, int)
{
    s_violations.push_back(text);
}

TEST_F(WriterTest, MisusedIndexesAreContractViolationsThatWriteNothing)
{
    s_violations.clear();
    // The handler is global to the program, so the old one is kept and put back before the checks.
    // Otherwise later violations, in other tests too, would be recorded here silently.
    const kyrs::Assert::ViolationHandler previous =
        kyrs::Assert::setViolationHandler(&recordViolation);
    MessageWriter writer(&factory, 1, 0, 1, &allocator);
    const int     field = writer.fieldIndex(1);
    // No record has been handed out, so even index 0 fails the check `0 < 0`.
    writer.setInt32(0, field, 1);                   // no record yet
    const int record = writer.addRecord(1);
    writer.setInt32(record, field + 1, 1);          // no such field
    writer.setInt32(record, field, 1);
    const int ids[] = {2};
    writer.setFields(ids);                          // a column is in use
    kyrs::Assert::setViolationHandler(previous);
    ASSERT_EQ(3u, s_violations.size());
    EXPECT_EQ("recordIndex < d_numRecords (Did you set the recordId?)", s_violations[0]);
    EXPECT_EQ("((size_t)fieldIndex) < d_columns.size() "
              "(Are you obtaining the fieldIndex correctly?)",
              s_violations[1]);
    EXPECT_EQ("d_columns.empty()", s_violations[2]);
    // The refused `setFields` left the old table of one field in place.
    EXPECT_EQ(1, writer.numFields());
    ASSERT_TRUE(writer.finish());
    moqmsg::MessageReader reader(writer.message());
    moqmsg::GroupIterator group = reader.groups();
    moqmsg::ColumnIterator column(group);
    ASSERT_TRUE(column.isValid());
    // 8 bytes of column length and field id, 4 of record index and 5 of int32 value. A second
    // entry from the misused calls would make the column longer.
    EXPECT_EQ(8 + 4 + 5, column.columnLength());    // the one good entry
}

TEST_F(WriterTest, ARestartedWriterRefusesAnIndexBeyondItsFieldsThoughItKeepsTheirColumns)
{
    // A restarted writer keeps the columns of its earlier, longer field
    // table; an index beyond its new fields is still a violation, and what
    // it writes is what a fresh writer writes.
    s_violations.clear();
    const kyrs::Assert::ViolationHandler previous =
        kyrs::Assert::setViolationHandler(&recordViolation);
    MessageWriter reused(&factory, 1, 0, 1, &allocator);
    const int     four[] = {1, 2, 3, 4};
    reused.setFields(four);
    // Puts 100 bytes into the column at index 3, the very one the misuse below aims at, so
    // leftovers from before the restart would show in the final comparison.
    reused.setString(reused.addRecord(1), 3, std::string(100, 'x'));
    ASSERT_TRUE(reused.finish());
    reused.restartUpdate(1, 1);
    MessageWriter fresh(&factory, 1, 0, 1, &allocator);
    const int     two[] = {5, 6};
    for (MessageWriter *writer : {&reused, &fresh}) {
        writer->setFields(two);
        const int row = writer->addRecord(2);
        // The restarted writer still holds four columns, so index 3 is within that list and only a
        // check against the two fields can refuse it. The fresh writer has just two columns; both
        // must report the same violation.
        writer->setInt32(row, 3, 1);   // beyond the two fields
        writer->setInt32(row, 1, 2);
        // The new field gets index 2, where the restarted writer already has a column from its
        // earlier table. The value set there next must come out as if the column were new.
        EXPECT_EQ(2, writer->fieldIndex(9));
        writer->setInt32(row, 2, 3);
        writer->updateHeader().sequenceId = 8;
        ASSERT_TRUE(writer->finish());
    }
    kyrs::Assert::setViolationHandler(previous);
    const std::string text = "((size_t)fieldIndex) < d_columns.size() "
                             "(Are you obtaining the fieldIndex correctly?)";
    EXPECT_EQ((std::vector<std::string>{text, text}), s_violations);
    EXPECT_EQ(3, reused.numFields());
    EXPECT_EQ(hexOfBlob(fresh.message()), hexOfBlob(reused.message()));
}

TEST_F(WriterTest, AVersionOneUpdateCarriesAtMost65535Groups)
{
    MessageWriter writer(&factory, 1, 0, 1, &allocator);
    // The bounds are inclusive, so this makes 65536 groups with ids 1 to 65536. One delete is
    // enough for a group to be written.
    for (int i = 0; i <= 65535; ++i) {
        writer.setGroup(i + 1);
        writer.deleteRecord(i);
    }
    // `setGroup` ends only the group before it. The last one is still pending here, so its refusal
    // has not been logged yet.
    EXPECT_EQ(0, observer.numPublications());
    EXPECT_TRUE(writer.finish());   // the 65536th group is refused here
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ("Couldn't add group: an update carries at most 65535 groups.  Dropping group.  "
              "Group: 65536",
              observer.publication(0).message);
    moqmsg::MessageReader reader(writer.message());
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(65535, reader.numGroups());
    int last = -1;
    for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
        last = int(group.header().groupId);
    }
    // It is the group past the limit that is lost; those already written stay, and `finish` still
    // returns true for them.
    EXPECT_EQ(65535, last);
}

TEST_F(WriterTest, TheSizeEstimateMatchesTheFinishedMessage)
{
    for (int version : {0, 1}) {
        for (bool recap : {false, true}) {
            MessageWriter update(&factory, 1, 0, version, &allocator);
            MessageWriter recapWriter(&factory, 1, 1, 2, 3, version, &allocator);
            MessageWriter &writer = recap ? recapWriter : update;
            // An option has to be finished before its blob is added. Having one here makes the
            // estimate count options as well as headers, written groups and the pending group.
            moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_MARKERS, &allocator);
            option.addInt32("n", 1);
            option.finish();
            writer.addOption(option.blob());
            const int f = writer.fieldIndex(9);
            for (int group = 0; group < 3; ++group) {
                writer.setGroup(group);
                writer.setInterval(writer.addRecord(group), f, kemt::DatetimeInterval(group));
                // Asked in the middle of building as well, where version 1 has earlier groups
                // already written and one pending, while version 0 has written nothing.
                EXPECT_GT(writer.estimatedSize(), 0);
            }
            const int estimated = writer.estimatedSize();
            writer.finish();
            EXPECT_EQ(estimated, writer.message().length()) << version << recap;
            moqmsg::CommonHeader common;
            moqmsg::HeaderUtil::loadCommonHeader(&common, writer.message());
            // The length stored in the message is compared too, as a reader goes by that field and
            // not by the blob.
            EXPECT_EQ(estimated, common.totalLength) << version << recap;
        }
    }
}

TEST_F(WriterTest, OptionsHoldKeyValuePairs)
{
    moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_METADATA, &allocator);
    EXPECT_EQ(0, option.addString("k", "v"));
    EXPECT_EQ(0, option.addBool("b", false));
    EXPECT_EQ(-1, option.addString(std::string(65536, 'k'), "v"));
    EXPECT_EQ(-1, option.addInt32(std::string(65536, 'k'), 1));
    // Here the key is fine and only the value is too long. The key must not stay behind without
    // its value, and the bytes below show that: after the 8-byte header come only the 8 bytes of
    // the two good pairs.
    EXPECT_EQ(-1, option.addString("k", std::string(65536, 'v')));
    EXPECT_EQ(3, observer.numPublications());
    ASSERT_EQ(0, option.finish());
    EXPECT_EQ("08 01 00 00 00 00 00 08 61 6B 61 76 61 62 71 00", hexOfBlob(option.blob()));

    moqmsg::OptionsWriter bad(&factory, 5, &allocator);
    bad.addInt32("x", 1);
    // The type 5 makes `finish` fail, and the blob stays empty instead of holding a partial
    // option.
    EXPECT_EQ(-1, bad.finish());
    EXPECT_EQ(0, bad.blob().length());
}

// One random update, the same for the same seed: options, fields set as a
// list or met one by one, groups of records with values of several kinds,
// deletes.
void writeRandomUpdate(MessageWriter *writer, std::uint32_t seed, kuwb::BlobBufferFactory *factory)
{
    std::mt19937 rng(seed);
    // Gives 0 to n - 1. `n` must be above zero, since it is the divisor.
    auto         pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    for (int n = pick(3); n > 0; --n) {
        moqmsg::OptionsWriter option(factory, moqmsg::OptionType::e_MARKERS);
        option.addString("k", std::string(std::size_t(pick(100)), 'o'));
        option.finish();
        writer->addOption(option.blob());
    }
    // Fields are set before any value, because `setFields` may not be called with a column in use.
    // The ids may repeat, so the table can hold the same field twice.
    if (pick(2)) {
        std::vector<int> ids;
        for (int n = pick(6); n > 0; --n) {
            ids.push_back(1 + pick(9));
        }
        writer->setFields(ids);
    }
    for (int g = pick(4); g > 0; --g) {
        if (pick(2)) {
            writer->setGroup(pick(6));
        }
        for (int r = pick(4); r > 0; --r) {
            const int row = pick(2) ? writer->addRecord(pick(100))
                                    : writer->addRecord(std::string(std::size_t(1 + pick(9)), 'r'));
            for (int f = pick(6); f > 0; --f) {
                // The draws depend on the writer's own `numFields`. A restarted writer that kept
                // old fields would take other draws from here on and drift away from the fresh
                // one. The check for zero also keeps `pick` from dividing by it.
                const int field = pick(3) && writer->numFields() > 0
                                      ? pick(writer->numFields())
                                      : writer->fieldIndex(1 + pick(12));
                switch (pick(6)) {
                  case 0: writer->setInt32(row, field, int(rng())); break;
                  // The shift takes the value past 32 bits, so both halves of the 64-bit integer
                  // are exercised; the sequence id below is shifted for the same reason.
                  case 1: writer->setInt64(row, field, std::int64_t(rng()) << 20); break;
                  case 2: writer->setDouble(row, field, double(rng()) / 7); break;
                  case 3:
                    writer->setString(row, field, std::string(std::size_t(pick(90)), 'v'));
                    break;
                  case 4: writer->setBool(row, field, pick(2) == 1); break;
                  case 5: writer->setNull(row, field); break;
                }
            }
        }
        if (pick(3) == 0) {
            writer->deleteRecord(pick(100));
        }
    }
    if (pick(6) == 0) {
        writer->deleteAllRecords();
    }
    writer->updateHeader().sequenceId = std::uint64_t(rng()) << 10;
}

TEST_F(WriterTest, ARestartedWriterWritesWhatAFreshOneWrites)
{
    // One writer restarted for update after update (made as an update or
    // as a recap, its messages sometimes moved out as a model delivers
    // them) against a fresh writer per update: the same bytes in the same
    // buffers, and a message kept from before stays as it was.
    std::mt19937 rng(3);
    for (const bool madeAsRecap : {false, true}) {
        // The writer cannot be copied. This compiles because both branches are temporaries, so
        // `reused` is built in place from the chosen one.
        MessageWriter reused = madeAsRecap ? MessageWriter(&factory, 9, 4, 8, 77, 1, &allocator)
                                           : MessageWriter(&factory, 9, 0, 1, &allocator);
        kuwb::Blob    kept;
        std::string   keptBytes;
        for (int round = 0; round < 300; ++round) {
            const std::uint32_t seed    = std::uint32_t(rng());
            const int           version = int(rng() % 2);
            const std::uint32_t modelId = rng() % 1000;
            MessageWriter       fresh(&factory, modelId, 0, version, &allocator);
            // The layout changes at random between rounds, so memory grown under one version is
            // used again under the other.
            reused.restartUpdate(modelId, version);
            writeRandomUpdate(&fresh, seed, &factory);
            writeRandomUpdate(&reused, seed, &factory);
            const std::string where = "round " + std::to_string(round);
            EXPECT_EQ(fresh.numFields(), reused.numFields()) << where;
            EXPECT_EQ(fresh.estimatedSize(), reused.estimatedSize()) << where;
            EXPECT_EQ(fresh.finish(), reused.finish()) << where;
            EXPECT_EQ(hexOfBlob(fresh.message()), hexOfBlob(reused.message())) << where;
            EXPECT_EQ(bufferSizes(fresh.message(), 100), bufferSizes(reused.message(), 100))
                << where;
            EXPECT_EQ(fresh.commonHeader().totalLength, reused.commonHeader().totalLength) << where;
            // Checked after the restarted writer has finished its next message, which is when a
            // block shared with the kept one would have been overwritten.
            EXPECT_EQ(keptBytes, hexOfBlob(kept)) << where << ": an earlier message changed";
            // Three ways to leave the message: shared by a copy, moved out of the writer, or left
            // alone so that the writer is its only holder and may use the block again.
            switch (rng() % 3) {
              case 0:
                kept      = reused.message();
                keptBytes = hexOfBlob(kept);
                break;
              case 1:
                kept      = std::move(reused.message());
                keptBytes = hexOfBlob(kept);
                break;
            }
            // One wrong round can make all later ones wrong, so the first failure ends the test.
            if (HasFailure()) {
                return;
            }
        }
    }
}

TEST_F(WriterTest, AVersionOneMessageIsWhatTheHeaderWritersFrameAroundItsBody)
{
    // The writer builds a version-1 message in one block; the header
    // writers, given the same headers, options and body, frame the same
    // bytes in buffers of the same sizes (the ids in buffers of their own).
    std::mt19937 rng(7);
    auto         pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    for (int round = 0; round < 200; ++round) {
        const bool    recap = pick(2) == 0;
        MessageWriter writer = recap ? MessageWriter(&factory, 9, 4, 8, 77, 1, &allocator)
                                     : MessageWriter(&factory, 9, 0, 1, &allocator);
        std::vector<kuwb::Blob> options;
        for (int n = pick(3); n > 0; --n) {
            moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_MARKERS);
            option.addString("k", std::string(std::size_t(pick(400)), 'o'));
            option.finish();
            options.push_back(option.blob());
            writer.addOption(options.back());
        }
        for (int g = pick(4); g > 0; --g) {
            writer.setGroup(pick(6));
            for (int r = pick(4); r > 0; --r) {
                const int row = writer.addRecord(pick(100));
                for (int f = pick(5); f > 0; --f) {
                    // Field ids run from 0 to 7, and 0 counts as published since only negative ids
                    // do not. Lengths up to 299 give runs on both sides of the 64 bytes where
                    // `copyBytes` changes its method.
                    writer.setString(row, writer.fieldIndex(pick(8)),
                                     std::string(std::size_t(pick(300)), 'v'));
                }
            }
            if (pick(3) == 0) {
                writer.deleteRecord(pick(100));
            }
        }
        if (pick(5) == 0) {
            writer.deleteAllRecords();
        }
        if (recap) {
            writer.recapHeader().final = pick(2) == 1;
            writer.recapHeader().empty = pick(2) == 1;
        }
        else {
            writer.updateHeader().sequenceId = std::uint64_t(rng()) << 20;
        }
        const bool        sent    = writer.finish();
        const kuwb::Blob &message = writer.message();

        const int headerSize = recap ? 32 : 16;
        // Valid only after `finish`, which completes the common header. For an update without
        // options the body starts at 12 + 0 + 16 = 28.
        const int bodyAt     = 12 + writer.commonHeader().optionsLength + headerSize;
        kuwb::Blob body;
        // With no groups the message ends at `bodyAt`, and the body stays an empty blob.
        if (message.length() > bodyAt) {
            kuwb::BlobUtil::append(&body, message, bodyAt, message.length() - bodyAt);
        }
        moqmsg::BufferSource source(64);
        kuwb::Blob           expected(&factory);
        const int rc = recap ? moqmsg::WriteUtil::writeRecapHeaders(
                                   &source, &expected, writer.commonHeader(), writer.recapHeader(),
                                   std::span<const kuwb::Blob>(options), body)
                             : moqmsg::WriteUtil::writeUpdateHeaders(
                                   &source, &expected, writer.commonHeader(),
                                   writer.updateHeader(), std::span<const kuwb::Blob>(options),
                                   body);
        ASSERT_EQ(0, rc) << round;
        EXPECT_EQ(hexOfBlob(expected), hexOfBlob(message)) << round;
        EXPECT_EQ(bufferSizes(expected, 100), bufferSizes(message, 100)) << round;
        EXPECT_EQ(expected.length(), writer.commonHeader().totalLength) << round;
        // Recomputes what `finish` should have returned: something to send means options, groups
        // or delete-all.
        EXPECT_EQ(sent, writer.commonHeader().optionsLength > 0 || body.length() > 0
                            || writer.updateHeader().deleteAll || writer.recapHeader().deleteAll)
            << round;
    }
    // No value here is over the limit, so a log record would mean that a valid message was refused
    // or failed to be written.
    EXPECT_EQ(0, observer.numPublications());
}

}  // namespace
}  // namespace moqmsg_messagewriter_test
