/*
 * Checks WriteUtil on messages that MessageWriter builds and MessageReader reads back: patching
 * ids, filtering by field and group, converting to version 0, removing options, and copying
 * updates that stay whole. The fixture builds the messages, and walk() turns one into text lines
 * that can be compared with an expected list. The later tests damage lengths or random bytes and
 * compare the quick answer with a slower one worked out alongside it, by a plain walk of the
 * columns, by plainFilter(), or by the same copy without a layout. A kept layout is state that
 * passes from call to call, so it is used with one set of field ids and group ids only. Random
 * tests end with minimum counts, so that both answers are known to have been exercised.
 */
#include <moqmsg_writeutil.h>

#include <moqmsg_buffersource.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_iterators.h>
#include <moqmsg_messagereader.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>
#include <moqmsg_valueutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <type_traits>
#include <string>
#include <vector>

namespace moqmsg_writeutil_test {
namespace {

using moqmsg::MessageReader;
using moqmsg::MessageWriter;
using moqmsg::WriteUtil;
using moxu::BlobPosition;

// Joins the blob's buffers into one string, so that two messages compare byte for byte however
// they are spread over buffers. Where the spread itself matters, sizesOf() is compared as well.
std::string contentOf(const kuwb::Blob &blob)
{
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    return bytes;
}

// Holds the bytes in exactly one buffer, unlike messages from the factory, whose buffers are 128
// bytes. It serves where a message has to be contiguous, and for making pieces of a chosen length
// that are then joined into a message cut at a chosen place.
kuwb::Blob oneBuffer(const std::string &bytes)
{
    // The array deleter is named because a shared_ptr<char> would otherwise release the block with
    // plain delete, which does not match new char[].
    std::shared_ptr<char> block(new char[bytes.size()], std::default_delete<char[]>());
    bytes.copy(block.get(), bytes.size());
    kuwb::Blob blob;
    // The buffer shares ownership of the block, so the bytes outlive this function for as long as
    // a blob refers to them.
    blob.appendDataBuffer(kuwb::BlobBuffer(block, int(bytes.size())));
    return blob;
}

// Prints an id or a value through the library's printer, so that string ids and integer values
// both become text, such as a or 97, and walk() needs no case for each type.
std::string text(MessageReader &reader, BlobPosition position)
{
    std::ostringstream out;
    moqmsg::HeaderUtil::printValue(out, reader.scratchStore(), reader.blob(), position);
    return out.str();
}

// Every group as "g<id> r<records> c<columns>", its deletes as "-<id>" and
// its entries as "<field>/<index>:<id>=<value>".
std::vector<std::string> walk(const kuwb::Blob &message)
{
    MessageReader            reader(message);
    std::vector<std::string> lines;
    // A message that cannot be read gives the one line "invalid". No iterator is started on it,
    // and a comparison with expected lines fails with a readable difference.
    if (!reader.isValid()) {
        lines.push_back("invalid");
        return lines;
    }
    // Lines follow the order of the message: group by group, deletes before columns, columns as
    // they are stored. An expected list therefore checks the column order too, not just which
    // entries exist.
    for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
        lines.push_back("g" + std::to_string(group.header().groupId) + " r"
                        + std::to_string(group.operations().numRecords) + " c"
                        + std::to_string(group.operations().numColumns));
        for (moqmsg::DeletesIterator id(group); id.isValid(); id.next()) {
            lines.push_back("-" + text(reader, id.position()));
        }
        const auto ids = group.recordIdPositions();
        for (moqmsg::ColumnIterator column(group); column.isValid(); column.next()) {
            for (moqmsg::RecordIterator entry(column); entry.isValid(); entry.next()) {
                // The index counts records within the group. If it lies outside the id list, the
                // id is printed as "?", which keeps the lookup inside ids and makes the stray
                // entry visible in the comparison.
                const std::uint32_t index = entry.recordIndex();
                lines.push_back(std::to_string(column.fieldId()) + "/" + std::to_string(index)
                                + ":" + (index < ids->size() ? text(reader, (*ids)[index]) : "?")
                                + "=" + text(reader, entry.valuePosition()));
            }
        }
    }
    return lines;
}

// Builders shared by the tests. update() and recap() put the same contents into either kind of
// message and either version, so results can be compared across them, while withColumns() makes an
// update whose column bytes the test dictates.
struct TransformTest : ::testing::Test {
    kuwb::PooledBlobBufferFactory factory{128};
    // Holds a pointer to factory. Being declared after it, source is destroyed first and does not
    // outlive what it points to.
    moqmsg::BufferSource          source{&factory};

    // Group 4: records a, b, c with fields 1 and 2; group 8: records d, e
    // with field 2 and 3 and a delete of "x".  20 option bytes.
    void fill(MessageWriter *writer)
    {
        // A string takes its characters plus one byte: 3 + 1 for the key, 10 + 1 for the value.
        // With 8 header bytes that makes 23, a number the offset checks of other tests build on
        // (12 + 23 + 4, for instance), so changing the text here moves them all.
        moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_MARKERS);
        option.addString("key", "value-----");   // 8 + 4 + 11 = 23 bytes
        option.finish();
        EXPECT_EQ(23, option.blob().length());
        writer->addOption(option.blob());
        const int f1 = writer->fieldIndex(1), f2 = writer->fieldIndex(2), f3 = writer->fieldIndex(3);
        writer->setGroup(4);
        for (const char *id : {"a", "b", "c"}) {
            const int r = writer->addRecord(id);
            // Values come from the id's character code, so an expected line tells which record it
            // belongs to: record a has 97 in field 1 and -97 in field 2, record d has 100 in field
            // 2.
            writer->setInt32(r, f1, id[0]);
            writer->setInt32(r, f2, -id[0]);
        }
        writer->setGroup(8);
        for (const char *id : {"d", "e"}) {
            const int r = writer->addRecord(id);
            writer->setInt32(r, f2, id[0]);
            writer->setInt32(r, f3, 1);
        }
        // Recorded while group 8 is current, so the delete belongs to that group. It is the reason
        // group 8 survives filters that remove all of its columns.
        writer->deleteRecord("x");
    }

    kuwb::Blob update(int version, bool deleteAll = false)
    {
        // With version 0 the two setGroup() calls in fill() do not lead to two groups: the message
        // reads back as one group 0 with five records. The conversion test compares its result
        // with exactly this message.
        MessageWriter writer(&factory, 9, 0, version);
        fill(&writer);
        if (deleteAll) {
            writer.deleteAllRecords();
        }
        writer.finish();
        return writer.message();
    }

    // A one-group update whose columns are `area`, `numColumns` of them
    // by its header (the group's and the message's lengths set to match),
    // with its headers loaded.
    kuwb::Blob withColumns(const std::string     &area,
                           std::uint32_t          numColumns,
                           moqmsg::CommonHeader *common,
                           moqmsg::UpdateHeader *header)
    {
        // An ordinary message with one record and one field supplies valid headers and a valid
        // record id. Only the bytes after the record ids are exchanged further down.
        MessageWriter writer(&factory, 3, 0, 1);
        writer.setGroup(0);
        const int row = writer.addRecord(1);
        writer.setString(row, writer.fieldIndex(0), "x");
        writer.finish();
        std::string bytes = contentOf(writer.message());
        {
            const kuwb::Blob plain = oneBuffer(bytes);
            // This first load serves to find the offsets in the untouched message. EXPECT is used
            // because a failing ASSERT returns without a value, which a function that returns a
            // blob cannot do.
            EXPECT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(common, plain));
            EXPECT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(header, plain, *common));
        }
        const std::size_t body       = std::size_t(common->headerLength + common->optionsLength
                                                   + header->headerSize);
        // The body starts with a group header, and the operations header follows it. The columns
        // come after two areas whose lengths are stored at bytes 4 and 12 of the operations
        // header, so their place is computed and not assumed.
        const std::size_t operations = body + moqmsg::HeaderSizes::k_GROUP;
        // Captures the string itself and not a pointer into it, so the reads do not depend on
        // where the string keeps its bytes.
        auto u32 = [&bytes](std::size_t at) { return moqmsg::ValueUtil::getU32(&bytes[at]); };
        const std::size_t columns = operations + moqmsg::HeaderSizes::k_OPERATIONS
                                    + u32(operations + 4) + u32(operations + 12);
        // The lengths that locate the columns have to be read before this cut. The lengths written
        // next depend on the new size, so they have to come after it.
        bytes = bytes.substr(0, columns) + area;
        // The group's length counts from the group's own header, hence size minus body. The column
        // count is written as the caller gives it, even if area holds another number of columns,
        // which lets a test state a wrong count.
        moqmsg::ValueUtil::putU32(&bytes[body + 8], std::uint32_t(bytes.size() - body));
        moqmsg::ValueUtil::putU32(&bytes[operations + 16], numColumns);
        moqmsg::ValueUtil::putU32(&bytes[0], std::uint32_t(bytes.size()));
        kuwb::Blob message = oneBuffer(bytes);
        // Loaded a second time because the caller goes on with these headers, and they have to
        // carry the new total length. The ones from the first load describe the message before its
        // columns were exchanged.
        EXPECT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(common, message));
        EXPECT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(header, message, *common));
        return message;
    }

    kuwb::Blob recap(int version)
    {
        MessageWriter writer(&factory, 9, 1, 2, 55, version);
        fill(&writer);
        // Set before finish(), which completes the message. The filter and conversion tests check
        // that this flag and the request id 55 arrive in their results.
        writer.recapHeader().final = true;
        writer.finish();
        return writer.message();
    }
};

TEST_F(TransformTest, IdsArePatchedInPlaceAndTheRequestIdInABufferOfItsOwn)
{
    for (int version : {0, 1}) {
        kuwb::Blob original = recap(version);
        kuwb::Blob copy(original);   // shares every buffer
        // Only copy gets a new buffer for the id. Writing into the shared bytes would change
        // original too, which the checks for 55 and 66 below would reveal.
        ASSERT_EQ(0, WriteUtil::setRequestId(&copy, &source, 66));
        MessageReader a(original), b(copy);
        EXPECT_EQ(55u, a.recapHeader().requestId) << version;
        EXPECT_EQ(66u, b.recapHeader().requestId) << version;
        EXPECT_EQ(walk(original), walk(copy));

        int offset = 0;
        ASSERT_EQ(0, WriteUtil::requestIdPosition(&offset, original));
        // With version 1 the recap header follows 12 header bytes and 23 option bytes, and the
        // request id is 4 bytes into it: offset 39. Version 0 carries no options, so its offset is
        // 28 in any case.
        EXPECT_EQ(version ? 12 + 23 + 4 : 28, offset);
        ASSERT_EQ(0, WriteUtil::modelIdPosition(&offset, original));
        // For version 1 this is 12 + 23 + 24 = 59, for version 0 it is 24. The value stays in
        // offset and decides where the message is cut below.
        EXPECT_EQ(version ? 12 + 23 + 24 : 24, offset);

        // A received recap in one buffer has no buffer of its own to swap.
        kuwb::Blob flat = oneBuffer(contentOf(original));
        EXPECT_EQ(-4, WriteUtil::setRequestId(&flat, &source, 66));

        // The model id, across a buffer boundary.
        kuwb::Blob straddling;
        const std::string bytes = contentOf(original);
        // Two of the id's four bytes go to the first piece and two to the second, so the patch has
        // to write on both sides of a buffer boundary.
        const int cut = offset + 2;
        for (const std::string &piece : {bytes.substr(0, std::size_t(cut)), bytes.substr(std::size_t(cut))}) {
            kuwb::BlobUtil::append(&straddling, oneBuffer(piece));
        }
        // Four different bytes, so that one lost or out of order would show in the number read
        // back.
        ASSERT_EQ(0, WriteUtil::setModelId(&straddling, 0x01020304));
        EXPECT_EQ(0x01020304u, MessageReader(straddling).recapHeader().modelId);
    }
    kuwb::Blob updateMessage = update(1);
    int        offset        = 0;
    // An update carries no request id, which is answered with -1. Its model id is 4 bytes into the
    // update header, at 12 + 23 + 4 = 39, and an empty blob is refused with a code of its own.
    EXPECT_EQ(-1, WriteUtil::requestIdPosition(&offset, updateMessage));
    ASSERT_EQ(0, WriteUtil::modelIdPosition(&offset, updateMessage));
    EXPECT_EQ(12 + 23 + 4, offset);
    EXPECT_EQ(-11, WriteUtil::modelIdPosition(&offset, kuwb::Blob()));
    // A version-1 header length below 8 would put the ids over the common
    // header.
    std::string overlapping = contentOf(updateMessage);
    // Byte 6 holds the header length of the message.
    overlapping[6]          = 4;
    EXPECT_EQ(-4, WriteUtil::modelIdPosition(&offset, oneBuffer(overlapping)));
    kuwb::Blob overlapped = oneBuffer(overlapping);
    // A refusal has to leave the message as it was, so the bytes are compared after the failed
    // call as well.
    EXPECT_NE(0, WriteUtil::setModelId(&overlapped, 1));
    EXPECT_EQ(overlapping, contentOf(overlapped));
}

TEST_F(TransformTest, GroupColumnsKeepOnlyTheFieldsAskedFor)
{
    const kuwb::Blob message = update(1);
    MessageReader    reader(message);
    moqmsg::GroupIterator first = reader.groups();
    // A copy that is advanced separately: first stays on group 4 while second moves to group 8,
    // and both are reused by several cases.
    moqmsg::GroupIterator second = first;
    second.next();
    struct Case {
        std::vector<int> fields;
        bool             secondGroup;
        // True when nothing of the group is left, neither columns nor deletes. Group 8 with no
        // field asked for is not empty, because its delete of x stays.
        bool             empty;
        std::vector<std::string> lines;   // of the filtered group, read back
    };
    const Case cases[] = {
        {{1, 2}, false, false, {"1/0:a=97", "1/1:b=98", "1/2:c=99", "2/0:a=-97", "2/1:b=-98", "2/2:c=-99"}},
        {{2}, false, false, {"2/0:a=-97", "2/1:b=-98", "2/2:c=-99"}},
        {{}, false, true, {}},
        {{}, true, false, {"-x"}},   // only the deletes stay
        {{3, 7}, true, false, {"-x", "3/0:d=1", "3/1:e=1"}},
    };
    for (const Case &c : cases) {
        moqmsg::GroupIterator &group = c.secondGroup ? second : first;
        kuwb::Blob body(&factory);
        bool       empty = false;
        ASSERT_EQ(0, WriteUtil::filterGroupColumns(&body, &source, &empty, c.fields, message,
                                                   group.bodyPosition()));
        EXPECT_EQ(c.empty, empty);
        // Wrap the body as a version-1 update of one group to read it back.
        kuwb::Blob groupBlob(&factory);
        moxu::BlobPosition at;
        WriteUtil::reserve(&at, &groupBlob, &source, moqmsg::HeaderSizes::k_GROUP);
        // A group's length includes its own 12 header bytes, so they are added to the body's
        // length. Further down, groupLength - 12 does the reverse to take out the original body.
        WriteUtil::writeGroupHeader(&groupBlob, at, 0, 12 + body.length());
        kuwb::BlobUtil::append(&groupBlob, body);
        moqmsg::CommonHeader common;
        common.version = 1;
        common.type    = moqmsg::MessageType::e_UPDATE;
        moqmsg::UpdateHeader header;
        header.numGroups = 1;
        kuwb::Blob wrapped(&factory);
        ASSERT_EQ(0, WriteUtil::writeUpdateHeaders(&source, &wrapped, common, header, {}, groupBlob));
        std::vector<std::string> lines = walk(wrapped);
        // Drops the line that describes the group, leaving deletes and entries to compare.
        lines.erase(lines.begin());
        EXPECT_EQ(c.lines, lines) << c.fields.size() << c.secondGroup;
        // Group 4 has fields 1 and 2 and no others, so this case removes nothing. The result then
        // has to equal the original bytes, which is stricter than reading back alike.
        if (c.fields == std::vector<int>{1, 2}) {
            // Nothing dropped: the group's bytes as they were.
            kuwb::Blob original(&factory);
            moxu::BlobPositionUtil::append(&original, message, group.bodyPosition(),
                                           group.header().groupLength - 12);
            EXPECT_EQ(contentOf(original), contentOf(body));
        }
    }
}

TEST_F(TransformTest, FilteringUpdatesAndRecaps)
{
    // Declared before the cases because these store pointers to the two vectors.
    const std::vector<std::uint32_t> both{4, 8}, onlyEight{8};
    struct Case {
        int                              version;
        std::vector<int>                 fields;
        const std::vector<std::uint32_t> *groups;
        std::vector<std::string>         lines;
    };
    // Record indexes are not renumbered when columns go. In the single version-0 group, field 3
    // alone still reads r5 with entries 3 and 4, although a, b and c have no entry left. The
    // record ids go only when no column stays, as field 9 shows with r0 c0.
    const Case cases[] = {
        {1, {2}, &both, {"g4 r3 c1", "2/0:a=-97", "2/1:b=-98", "2/2:c=-99",
                         "g8 r2 c1", "-x", "2/0:d=100", "2/1:e=101"}},
        {1, {1, 2, 3}, &onlyEight, {"g8 r2 c2", "-x", "2/0:d=100", "2/1:e=101", "3/0:d=1", "3/1:e=1"}},
        {1, {1}, &onlyEight, {"g8 r0 c0", "-x"}},
        {1, {9}, &both, {"g8 r0 c0", "-x"}},   // group 4 empty: dropped
        {0, {9}, &onlyEight, {"g0 r0 c0", "-x"}},   // version 0: the group stays
        {0, {3}, &both, {"g0 r5 c1", "-x", "3/3:d=1", "3/4:e=1"}},
    };
    for (const Case &c : cases) {
        const kuwb::Blob     message = update(c.version);
        MessageReader        reader(message);
        kuwb::Blob           out(&factory);
        ASSERT_EQ(0, WriteUtil::filterUpdate(c.fields, *c.groups, reader.commonHeader(),
                                             reader.updateHeader(), message, &out, &source));
        EXPECT_EQ(c.lines, walk(out)) << c.version << " " << c.fields[0];
        MessageReader filtered(out);
        moqmsg::PropertyMap map;
        // Options have to survive the filtering of a version-1 message. A version-0 message has
        // none, so applyOptions() is expected to return false there.
        EXPECT_EQ(c.version == 1, filtered.applyOptions(&map, false));
    }
    const kuwb::Blob message = recap(1);
    MessageReader    reader(message);
    kuwb::Blob       out(&factory);
    // Takes the same path for a recap, whose header has fields an update lacks. Request id and
    // final flag must come through while groups and columns are dropped.
    ASSERT_EQ(0, WriteUtil::filterRecap({3}, onlyEight, reader.commonHeader(),
                                        reader.recapHeader(), message, &out, &source));
    MessageReader filtered(out);
    EXPECT_EQ(55u, filtered.recapHeader().requestId);
    EXPECT_TRUE(filtered.recapHeader().final);
    EXPECT_EQ((std::vector<std::string>{"g8 r2 c1", "-x", "3/0:d=1", "3/1:e=1"}), walk(out));
}

TEST_F(TransformTest, VersionZeroMergesTheGroups)
{
    // Records are numbered on across the groups: group 4 supplies 0 to 2, so d, which is record 0
    // of group 8, becomes 3. Field 2 occurs in both groups and ends as one column with five
    // entries.
    const std::vector<std::string> merged = {
        "g0 r5 c3", "-x",
        "1/0:a=97", "1/1:b=98", "1/2:c=99",
        "2/0:a=-97", "2/1:b=-98", "2/2:c=-99", "2/3:d=100", "2/4:e=101",
        "3/3:d=1", "3/4:e=1"};
    kuwb::Blob out(&factory);
    ASSERT_EQ(0, WriteUtil::convertToVersion0(&out, &factory, &source, update(1), nullptr));
    EXPECT_EQ(merged, walk(out));
    MessageReader converted(out);
    EXPECT_EQ(0, converted.commonHeader().version);
    EXPECT_FALSE(converted.options().isValid());

    // The same as writing version 0 directly.
    EXPECT_EQ(contentOf(update(0)), contentOf(out));

    const std::vector<std::uint32_t> onlyEight{8};
    // The blob still holds the previous result at this point. The expected lines show the new
    // conversion alone, so the call must replace the contents and not add to them. With group 4
    // left out, d and e keep the indexes 0 and 1.
    ASSERT_EQ(0, WriteUtil::convertToVersion0(&out, &factory, &source, update(1), &onlyEight));
    EXPECT_EQ((std::vector<std::string>{"g0 r2 c2", "-x", "2/0:d=100", "2/1:e=101",
                                        "3/0:d=1", "3/1:e=1"}),
              walk(out));

    ASSERT_EQ(0, WriteUtil::convertToVersion0(&out, &factory, &source, update(1, true), nullptr));
    MessageReader deleteAll(out);
    EXPECT_TRUE(deleteAll.deleteAll());
    // Deleting everything is expressed as a deletes length of -1. The raw check below finds the
    // same value as four 0xFF bytes at offset 28, independently of how the reader interprets it.
    EXPECT_EQ(-1, deleteAll.operationsHeader().deletesLength);
    std::string bytes = contentOf(out);
    EXPECT_EQ(0xFFFFFFFFu, moqmsg::ValueUtil::getU32(bytes.data() + 28));

    ASSERT_EQ(0, WriteUtil::convertToVersion0(&out, &factory, &source, recap(1), nullptr));
    MessageReader recap0(out);
    ASSERT_TRUE(recap0.isValid());
    EXPECT_EQ(55u, recap0.recapHeader().requestId);
    EXPECT_TRUE(recap0.recapHeader().final);
    EXPECT_EQ(merged, walk(out));

    // A later group that starts a column before it adds to an earlier one.
    MessageWriter later(&factory, 9, 0, 1);
    const int     f1 = later.fieldIndex(1), f2 = later.fieldIndex(2);
    later.setGroup(1);
    later.setInt32(later.addRecord("a"), f2, 1);
    later.setGroup(2);
    const int r = later.addRecord("b");
    later.setInt32(r, f1, 2);
    later.setInt32(r, f2, 3);
    later.finish();
    ASSERT_EQ(0, WriteUtil::convertToVersion0(&out, &factory, &source, later.message(), nullptr));
    // Columns stand in the order of their first use. The record of group 1 starts field 2, and
    // field 1 comes up only in group 2, so column 2 precedes column 1 although group 2 set field 1
    // first. Record b follows a and has index 1.
    EXPECT_EQ((std::vector<std::string>{"g0 r2 c2", "2/0:a=1", "2/1:b=3", "1/1:b=2"}), walk(out));

    // A message already in version 0 has to come out byte for byte the same.
    const kuwb::Blob v0 = update(0);
    ASSERT_EQ(0, WriteUtil::convertToVersion0(&out, &factory, &source, v0, nullptr));
    EXPECT_EQ(contentOf(v0), contentOf(out));
    // The length 8 is passed explicitly because the literal starts with zero bytes, where a
    // constructor without a length would stop. Total length and header length are both 8, so
    // nothing follows the header, and the conversion answers -2.
    kuwb::Blob heartbeat = oneBuffer(std::string("\0\0\0\x08\x01\x04\x08\0", 8));
    EXPECT_EQ(-2, WriteUtil::convertToVersion0(&out, &factory, &source, heartbeat, nullptr));
}

TEST_F(TransformTest, RemovingOptionsShortensTheMessage)
{
    const kuwb::Blob message = update(1);
    kuwb::Blob       out(&factory);
    ASSERT_EQ(0, WriteUtil::removeOptions(&source, &out, message));
    // The 23 option bytes go, and 4 more with them because the header shrinks from 12 to 8 bytes.
    // The total length has to be rewritten to match, which the checks on the stripped headers
    // confirm.
    EXPECT_EQ(message.length() - 4 - 23, out.length());
    MessageReader stripped(out);
    ASSERT_TRUE(stripped.isValid());
    EXPECT_EQ(8, stripped.commonHeader().headerLength);
    EXPECT_EQ(0, stripped.commonHeader().optionsLength);
    EXPECT_EQ(out.length(), stripped.commonHeader().totalLength);
    EXPECT_EQ(walk(message), walk(out));

    // Stripping again, or a version-0 message, changes nothing.
    kuwb::Blob again(&factory);
    ASSERT_EQ(0, WriteUtil::removeOptions(&source, &again, out));
    EXPECT_EQ(contentOf(out), contentOf(again));
    const kuwb::Blob v0 = update(0);
    // The blob again still holds the earlier result, so this also shows that removeOptions()
    // replaces what its output held.
    ASSERT_EQ(0, WriteUtil::removeOptions(&source, &again, v0));
    EXPECT_EQ(contentOf(v0), contentOf(again));

    // 20 option bytes: 24 fewer.
    MessageWriter         writer(&factory, 1, 0, 1);
    moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_MARKERS);
    // The key takes 1 + 1 bytes and the value 9 + 1, which with 8 header bytes gives 20. Unlike
    // the 23 of fill() this is a multiple of 4, and the message still shrinks by the options plus
    // 4 bytes: 24.
    option.addString("k", "123456789");   // 8 + 2 + 10
    option.finish();
    ASSERT_EQ(20, option.blob().length());
    writer.addOption(option.blob());
    writer.deleteAllRecords();
    writer.finish();
    ASSERT_EQ(0, WriteUtil::removeOptions(&source, &out, writer.message()));
    EXPECT_EQ(writer.message().length() - 24, out.length());
}

TEST_F(TransformTest, HeaderBuffersAreCutAroundTheirIds)
{
    struct Case {
        // The size of a header area and the offsets of up to two ids in it, in ascending order,
        // with -1 where there is no id.
        int              size, a, b;
        std::vector<int> sizes;
    };
    // A 4-byte id gets a buffer of its own, with the bytes around it in others. For 32, 4 and 24
    // that is 4 bytes before, the id, 16 between (24 - 8), the second id and 4 after (32 - 28).
    // Ids at 24 and 28 touch, and no empty buffer is put between them. Such a separate buffer is
    // what setRequestId() exchanges.
    const Case cases[] = {
        {40, 16, -1, {16, 4, 20}},
        {16, 4, -1, {4, 4, 8}},
        {56, 24, 28, {24, 4, 4, 24}},
        {32, 4, 24, {4, 4, 16, 4, 4}},
        {8, -1, -1, {8}},
    };
    for (const Case &c : cases) {
        kuwb::Blob blob(&factory);
        WriteUtil::appendHeaderBuffers(&blob, &source, c.size, c.a, c.b);
        std::vector<int> sizes;
        for (int i = 0; i < blob.numDataBuffers(); ++i) {
            sizes.push_back(blob.buffer(i).size());
        }
        EXPECT_EQ(c.sizes, sizes) << c.size;
        // The area has to come filled with zeros, whatever the pooled buffers held before.
        EXPECT_EQ(std::string(std::size_t(c.size), '\0'), contentOf(blob));
    }
    moqmsg::OptionHeader header;
    header.optionType = 3;
    kuwb::Blob blob = oneBuffer(std::string(8, '\0'));
    EXPECT_EQ(-1, WriteUtil::writeOptionHeader(&blob, BlobPosition(), header));
    moqmsg::OperationsHeader operations;
    EXPECT_EQ(-1, WriteUtil::writeOperationsHeader(&blob, BlobPosition(), operations, 2));
}

// The filter as the general steps compose it: the groups filtered one by
// one, then the headers written again around them.
template <class HEADER>
int plainFilter(const std::vector<int>           &fieldIds,
                const std::vector<std::uint32_t> &groupIds,
                const moqmsg::CommonHeader       &common,
                const HEADER                     &original,
                const kuwb::Blob                 &message,
                kuwb::Blob                       *out,
                moqmsg::BufferSource             *source)
{
    BlobPosition body;
    // The result is 0 on success. Failures are -1, -2 or the negative code of filterGroups(), and
    // the caller looks only at whether the result is 0.
    if (moqmsg::HeaderUtil::bodyPosition(&body, message, common, original.headerSize)) {
        return -1;
    }
    // The sum is formed in long long because the lengths may come from a message with a changed
    // byte, where an int sum could overflow. The check has to precede the append below, which
    // takes optionsLength bytes from the message.
    if ((long long)common.headerLength + common.optionsLength > message.length()) {
        return -2;
    }
    kuwb::Blob filtered, options;
    if (common.optionsLength > 0) {
        kuwb::BlobUtil::append(&options, message, common.headerLength, common.optionsLength);
    }
    // Returns how many groups stay, or a negative code. The number must go into the new header, or
    // a reader would expect groups that are no longer in the body.
    const int kept = WriteUtil::filterGroups(fieldIds, groupIds, message, body, original.numGroups,
                                             &filtered, source);
    if (kept < 0) {
        return kept;
    }
    HEADER header    = original;
    header.numGroups = kept;
    // A span over one blob, or over none if there are no options. It refers to the local variable
    // options, which lives until the writer has returned.
    const std::span<const kuwb::Blob> area(&options, options.length() > 0 ? 1 : 0);
    // The header type selects the writer when the template is instantiated, and the branch for the
    // other type is discarded.
    if constexpr (std::is_same_v<HEADER, moqmsg::UpdateHeader>) {
        return WriteUtil::writeUpdateHeaders(source, out, common, header, area, filtered);
    }
    else {
        return WriteUtil::writeRecapHeaders(source, out, common, header, area, filtered);
    }
}

std::vector<int> sizesOf(const kuwb::Blob &blob)
{
    std::vector<int> sizes;
    for (int i = 0; i < blob.numDataBuffers(); ++i) {
        // The last data buffer may be filled only in part, so its used length is taken instead of
        // its size. For an empty blob the loop does not run and the list stays empty.
        sizes.push_back(i + 1 < blob.numDataBuffers() ? blob.buffer(i).size()
                                                      : blob.lastDataBufferLength());
    }
    return sizes;
}

TEST_F(TransformTest, AKeptUpdateIsCopiedOnlyWithinTheLengthAllowed)
{
    // An update every id keeps whole: its copy is made up to the limit of
    // its own length and not one byte below, and the question alone
    // answers alike.
    const kuwb::Blob     message = oneBuffer(contentOf(update(1)));
    moqmsg::CommonHeader common;
    moqmsg::UpdateHeader header;
    ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, message));
    ASSERT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, message, common));
    // Fields 0 to 15 include the 1, 2 and 3 that fill() writes, and both group ids are listed
    // below, so nothing in the message has to be dropped.
    std::vector<int> fields;
    for (int f = 0; f < 16; ++f) {
        fields.push_back(f);
    }
    const std::vector<std::uint32_t> groups = {4, 8};
    kuwb::Blob                       whole(&factory);
    // The limit of 1 << 20 is far above this message's length, so this copy provides the reference
    // bytes and the exact length for the limits tried next.
    ASSERT_EQ(1, WriteUtil::copyKeptUpdate(fields, groups, common, header, message, 5, 1 << 20,
                                           &whole, &source));
    const int length = whole.length();
    for (const int limit : {length + 1, length, length - 1}) {
        // The bound is inclusive. At length - 1 the call returns 0 and must leave copy empty,
        // hence the empty string expected below.
        const bool allowed = limit >= length;
        kuwb::Blob copy(&factory);
        EXPECT_EQ(allowed ? 1 : 0, WriteUtil::copyKeptUpdate(fields, groups, common, header,
                                                             message, 5, limit, &copy, &source))
            << "limit " << limit;
        EXPECT_EQ(allowed, WriteUtil::keepsUpdateWhole(fields, groups, common, header, message,
                                                       limit))
            << "limit " << limit;
        EXPECT_EQ(allowed ? contentOf(whole) : std::string(), contentOf(copy))
            << "limit " << limit;
    }
}

TEST_F(TransformTest, AKeptUpdateNeedsColumnsThatFillTheirGroupExactly)
{
    // One group of columns, some column lengths changed (too short for a
    // header, one byte off, past the group, cut where a header would not
    // fit): the update is kept whole exactly when a plain walk of the
    // columns finds each at least a header long, within the group, of a
    // field asked for, the last one ending at the group's end.
    std::mt19937 rng(5);
    auto         pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    int          kept = 0, refused = 0;
    for (int round = 0; round < 600; ++round) {
        MessageWriter writer(&factory, 3, 0, 1);
        writer.setGroup(0);
        const int numFields = 1 + pick(6);
        for (int r = 1 + pick(2); r > 0; --r) {
            const int row = writer.addRecord(pick(50));
            // Every row sets all numFields fields, if only to an empty string, so the group has
            // exactly numFields columns. The plain walk below relies on that for its column count.
            for (int f = 0; f < numFields; ++f) {
                writer.setString(row, writer.fieldIndex(f), std::string(std::size_t(pick(6)), 'v'));
            }
        }
        writer.finish();
        std::string bytes = contentOf(writer.message());
        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader header;
        {
            const kuwb::Blob plain = oneBuffer(bytes);
            ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, plain));
            ASSERT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, plain, common));
        }
        const std::size_t body       = std::size_t(common.headerLength + common.optionsLength
                                                   + header.headerSize);
        const std::size_t operations = body + moqmsg::HeaderSizes::k_GROUP;
        auto u32 = [&bytes](std::size_t at) { return moqmsg::ValueUtil::getU32(&bytes[at]); };
        const std::size_t groupEnd = body + u32(body + 8);
        const std::size_t columns  = operations + moqmsg::HeaderSizes::k_OPERATIONS
                                    + u32(operations + 4) + u32(operations + 12);
        // The only group ends where the message ends, so groupEnd can bound the columns in the
        // rest of the round.
        ASSERT_EQ(bytes.size(), groupEnd);
        // Change one or two column lengths, or none.
        for (int change = pick(3); change > 0; --change) {
            std::size_t at = columns;
            // Steps over some columns to choose one. An earlier change may have left a length
            // below 8, even 0, so each step takes at least 8 bytes and the offset is sure to
            // advance.
            for (int skip = pick(numFields); skip > 0 && at + 8 <= groupEnd; --skip) {
                at += std::max<std::uint32_t>(8, u32(at));
            }
            // A changed length may lead past the group, where no column header is left to change.
            // The round goes on with the changes made so far.
            if (at + 8 > groupEnd) {
                continue;
            }
            const std::uint32_t length = u32(at);
            const std::uint32_t room   = std::uint32_t(groupEnd - at);
            // The values lie around the limits: 7 and 8 at the header size, room for a column that
            // ends exactly with the group, room + 1 for one byte too many. 0xFFFFFFF0 would wrap a
            // 32-bit running sum. A picked value may also leave a valid walk, so the expected
            // answer is worked out afresh from the final bytes.
            const std::uint32_t values[] = {0, 4, 7, 8, length - 1, length + 1, length + 8,
                                            room, room + 1, room - 4, 0xFFFFFFF0u};
            char out[4];
            moqmsg::ValueUtil::putU32(out, values[pick(11)]);
            bytes.replace(at, 4, out, 4);
        }
        std::vector<int> fields;
        for (int f = 0; f < numFields; ++f) {
            // Leaves out about one field in eight. The ids are added in ascending order, which the
            // binary_search below needs.
            if (pick(8)) {
                fields.push_back(f);
            }
        }
        // The plain walk.
        bool        expected = true;
        std::size_t at       = columns;
        for (int c = 0; c < numFields && expected; ++c) {
            const std::size_t length = at + 8 <= groupEnd ? u32(at) : 0;
            // The order of the conditions matters. Only when the header fits is groupEnd - at
            // known not to wrap, as both are unsigned. For the same reason the length above is
            // read only if 8 bytes are there, and taken as 0 otherwise.
            expected = at + 8 <= groupEnd && length >= 8 && length <= groupEnd - at
                       && std::binary_search(fields.begin(), fields.end(), int(u32(at + 4)));
            at += length;
        }
        // Columns that are well formed but stop before the group's end refuse the update as well.
        expected = expected && at == groupEnd;
        const kuwb::Blob                 message = oneBuffer(bytes);
        const std::vector<std::uint32_t> groups  = {0};
        EXPECT_EQ(expected, WriteUtil::keepsUpdateWhole(fields, groups, common, header, message,
                                                        1 << 20))
            << "round " << round;
        kuwb::Blob copy(&factory);
        EXPECT_EQ(expected ? 1 : 0, WriteUtil::copyKeptUpdate(fields, groups, common, header,
                                                              message, 9, 1 << 20, &copy,
                                                              &source))
            << "round " << round;
        if (expected) {
            // The copy carries the model number 9 in its headers, so the bytes are compared from
            // the body on. The same offset serves for both messages.
            EXPECT_EQ(bytes.substr(body), contentOf(copy).substr(body)) << "round " << round;
        }
        (expected ? kept : refused) += 1;
    }
    // Without these minimums, draws that led nearly always to one answer would let the test pass
    // while saying little about the other.
    EXPECT_GT(kept, 100);
    EXPECT_GT(refused, 100);
}

TEST_F(TransformTest, KeptWholeColumnAreasMadeByHand)
{
    // The columns of a one-group update replaced by hand-made ones (the
    // group's and the message's lengths set to match): a column shorter
    // than its header, even when what follows reads as columns that end
    // at the group's end, and a header that does not fit before the end
    // are refused.
    auto column = [](std::uint32_t length, std::uint32_t id, int data) {
        std::string bytes(8 + std::size_t(data), '\0');
        moqmsg::ValueUtil::putU32(&bytes[0], length);
        moqmsg::ValueUtil::putU32(&bytes[4], id);
        return bytes;
    };
    struct Case {
        const char      *what;
        std::string      area;
        std::uint32_t    numColumns;
        std::vector<int> fields;
        bool             kept;
    };
    // The field lists are chosen so that the length alone decides. In the case shorter than its
    // header, the walk reads length 4 and id 12, steps 4 bytes, reads length 12 and id 1, and ends
    // at 4 + 12 = 16, the end of the area. Both ids are asked for, so without the minimum of 8 the
    // update would be kept.
    const Case cases[] = {
        {"two whole columns", column(8, 0, 0) + column(12, 1, 4), 2, {0, 1}, true},
        {"a field not asked for", column(8, 0, 0) + column(12, 1, 4), 2, {1}, false},
        // 4 bytes, then a column of 12 at its id's place: 16 bytes in all.
        // A length of 4, then at its id's place a column of 12 (id 1):
        // 16 bytes in all.
        {"shorter than its header",
         std::string("\0\0\0\x04\0\0\0\x0c\0\0\0\x01", 12) + "dddd", 2, {1, 12}, false},
        {"a header past the end", column(16, 0, 8), 2, {0, 1}, false},
        // Two columns of 4 bytes, the second's length at the first's id's
        // place: of one length, filling the bytes, each shorter than its
        // header.
        {"of one length shorter than a header", std::string("\0\0\0\x04\0\0\0\x04", 8), 2,
         {4}, false},
        {"one byte short of the end", column(15, 0, 8), 1, {0}, false},
        {"one byte past the end", column(17, 0, 8), 1, {0}, false},
    };
    for (const Case &c : cases) {
        moqmsg::CommonHeader             common;
        moqmsg::UpdateHeader             header;
        const kuwb::Blob                 message = withColumns(c.area, c.numColumns, &common,
                                                               &header);
        const std::vector<std::uint32_t> groups  = {0};
        EXPECT_EQ(c.kept, WriteUtil::keepsUpdateWhole(c.fields, groups, common, header, message,
                                                      1 << 20))
            << c.what;
        kuwb::Blob copy(&factory);
        EXPECT_EQ(c.kept ? 1 : 0, WriteUtil::copyKeptUpdate(c.fields, groups, common, header,
                                                            message, 9, 1 << 20, &copy, &source))
            << c.what;
    }
}

TEST_F(TransformTest, ColumnsOfOneLengthAskedForInStepAndThenNot)
{
    // Columns of one length whose ids match the ids asked for one by one
    // for a while: when the columns or the ids run out first, when the
    // match stops at the first, a middle or the last column, when an id
    // comes twice, and when a length, not an id, is off.  The copy holds
    // the columns as they were.
    auto columns = [](std::initializer_list<std::uint32_t> ids) {
        std::string area;
        for (std::uint32_t id : ids) {
            std::string bytes(16, char('a' + id % 26));
            moqmsg::ValueUtil::putU32(&bytes[0], 16);
            moqmsg::ValueUtil::putU32(&bytes[4], id);
            area += bytes;
        }
        return area;
    };
    // `area` with the 4 bytes at `at` set to `value`.
    auto put = [](std::string area, std::size_t at, std::uint32_t value) {
        moqmsg::ValueUtil::putU32(&area[at], value);
        return area;
    };
    // The second column of 8 bytes, the third of 24 and id 2 (the sum
    // kept): no longer of one length, walked in turn.
    const std::string moved = put(put(put(columns({0, 1, 2}), 16, 8), 24, 24), 28, 2);
    struct Case {
        const char      *what;
        std::string      area;
        std::uint32_t    numColumns;
        std::vector<int> fields;
        bool             kept;
    };
    // What counts is that each column's id is asked for, not order or repetition: {0, 1, 1} and
    // {0, 2, 1} are kept. With the length 20, the second column ends at 36, where the third
    // column's id 2 is then read as a length and is below 8. With a count of 2 for three columns,
    // the walk stops at byte 32 of 48.
    const Case cases[] = {
        {"lengths moved between columns", moved, 3, {0, 1, 2}, true},
        {"a length moved, the next header where it was", put(columns({0, 1, 2}), 16, 20), 3,
         {0, 1, 2}, false},
        {"every id in step", columns({0, 1, 2}), 3, {0, 1, 2}, true},
        {"more ids than columns", columns({0, 1, 2}), 3, {0, 1, 2, 3, 4}, true},
        {"more columns than ids", columns({0, 1, 2}), 3, {0, 1}, false},
        {"an id skipped in the middle", columns({0, 2, 3}), 3, {0, 1, 2, 3}, true},
        {"the first id skipped", columns({1, 2}), 2, {0, 1, 2}, true},
        {"the last column not asked for", columns({0, 1, 3}), 3, {0, 1, 2}, false},
        {"the first column not asked for", columns({5, 6}), 2, {6, 7}, false},
        {"an id twice after the ids ran out", columns({0, 1, 1}), 3, {0, 1}, true},
        {"ids out of order", columns({0, 2, 1}), 3, {0, 1, 2}, true},
        {"one column short by the header", columns({0, 1, 2}), 2, {0, 1, 2}, false},
        {"one column more by the header", columns({0, 1}), 3, {0, 1, 2}, false},
    };
    for (const Case &c : cases) {
        moqmsg::CommonHeader             common;
        moqmsg::UpdateHeader             header;
        const kuwb::Blob                 message = withColumns(c.area, c.numColumns, &common,
                                                               &header);
        const std::vector<std::uint32_t> groups  = {0};
        EXPECT_EQ(c.kept, WriteUtil::keepsUpdateWhole(c.fields, groups, common, header, message,
                                                      1 << 20))
            << c.what;
        kuwb::Blob copy(&factory);
        ASSERT_EQ(c.kept ? 1 : 0, WriteUtil::copyKeptUpdate(c.fields, groups, common, header,
                                                            message, 9, 1 << 20, &copy, &source))
            << c.what;
        if (c.kept) {
            const std::string copied = contentOf(copy);
            // In an update of one group the columns are the last bytes, so the tail of the copy
            // with the area's length is the column area.
            EXPECT_EQ(c.area, copied.substr(copied.size() - c.area.size())) << c.what;
        }
    }
}

TEST_F(TransformTest, ColumnsOfOneLengthAreKeptAsAPlainWalkKeepsThem)
{
    // Column areas made by hand, mostly of columns of one length, some
    // changed (one length moved to another column so the sum stays, a
    // length too short for a header or far too long, an id not asked for,
    // ids out of order or twice, bytes left over, a column count one off):
    // the update is kept whole exactly when a plain walk of the columns
    // in turn keeps it.
    auto put = [](std::string *area, std::size_t at, std::uint32_t value) {
        moqmsg::ValueUtil::putU32(&(*area)[at], value);
    };
    auto plainKept = [](const std::string &area, std::uint32_t numColumns,
                        const std::vector<int> &fields) {
        // The offset has 64 bits, so a length like 0xFFFFFFF8 carries it past the area instead of
        // wrapping round, and the next header check or the final comparison refuses it. With a
        // count of 0, only an empty area would be kept.
        std::uint64_t at = 0;
        for (std::uint32_t c = 0; c < numColumns; ++c) {
            if (at + 8 > area.size()) {
                return false;
            }
            const std::uint32_t length = moqmsg::ValueUtil::getU32(&area[at]);
            const int           id     = int(moqmsg::ValueUtil::getU32(&area[at + 4]));
            if (length < 8 || !std::binary_search(fields.begin(), fields.end(), id)) {
                return false;
            }
            at += length;
        }
        return at == area.size();
    };
    std::mt19937 rng(31);
    auto         pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    int          evenKept = 0, evenRefused = 0, unevenKept = 0, unevenRefused = 0;
    for (int round = 0; round < 1500; ++round) {
        const int           numColumns = 1 + pick(10);
        // Widths go from 8, a bare header, up to 8 + 2 * 11 = 30. They are not rounded to a
        // multiple of 4, so headers can stand at odd offsets.
        const std::uint32_t width      = std::uint32_t(8 + pick(3) * pick(12));
        std::vector<std::uint32_t> lengths(std::size_t(numColumns), width);
        const int            a = pick(numColumns), b = pick(numColumns);
        const int            change = pick(10);
        if (change == 0 && a != b) {   // one length moved to another column, the sum kept
            const std::uint32_t d = std::uint32_t(1 + pick(8));
            // With a width of 20 and d of 5, column a gets 15 and column b 25, together still 40.
            // Near the minimum less is moved: a width of 10 gives 8 and 12, and a width of 8 moves
            // nothing.
            lengths[std::size_t(a)] = std::max<std::uint32_t>(8, width - d);
            lengths[std::size_t(b)] += width - lengths[std::size_t(a)];
        }
        std::vector<int>         ids;
        std::vector<std::size_t> offsets;
        std::size_t              end = 0;
        for (int c = 0; c < numColumns; ++c) {
            // Column c gets the id 2c or 2c + 1, so the ids rise and are distinct until a change
            // below disturbs them.
            ids.push_back(c * 2 + pick(2));
            offsets.push_back(end);
            end += lengths[std::size_t(c)];
        }
        // The area is filled with random bytes first and the headers are written over them
        // afterwards. Data may then look like a header, and a read at a wrong offset does not meet
        // convenient zeros.
        std::string area(end, '\0');
        for (std::size_t at = 0; at < area.size(); ++at) {
            area[at] = char(pick(256));
        }
        for (int c = 0; c < numColumns; ++c) {
            put(&area, offsets[std::size_t(c)], lengths[std::size_t(c)]);
            put(&area, offsets[std::size_t(c)] + 4, std::uint32_t(ids[std::size_t(c)]));
        }
        std::uint32_t     count = std::uint32_t(numColumns);
        const std::size_t atA = offsets[std::size_t(a)], atB = offsets[std::size_t(b)];
        switch (change) {
          case 1: {   // too short for a header, or far too long
            // Added in 32 bits, 0xFFFFFFF8 acts like -8, so a sum of that width would step
            // backwards instead of running past the end.
            const std::uint32_t values[] = {0, 4, 7, width - 1, width + 1, 0xFFFFFFF8u};
            put(&area, atA, values[pick(6)]);
          } break;
          case 2:   // an id not asked for
            // The ids 1000 to 1002 lie above whatever fields can contain, whose largest extra id
            // is 502.
            put(&area, atA + 4, std::uint32_t(1000 + pick(3)));
            break;
          case 3:   // ids out of order, or one twice
            // The two columns exchange their ids, and if a equals b nothing changes. The ids
            // present stay the same, so the answer must not depend on their order.
            put(&area, atA + 4, std::uint32_t(ids[std::size_t(b)]));
            put(&area, atB + 4, std::uint32_t(ids[std::size_t(a)]));
            break;
          case 4:   // bytes left over
            // Adds 1 to width + 8 bytes. This includes exactly one width, where the area is again
            // a whole multiple of the width but holds more than count columns.
            area.append(std::size_t(1 + pick(width + 8)), 'z');
            break;
          case 5:   // one column more or less by the header
            // For a single column the count may become 0 here, which is why the computation of
            // even asks for count > 0.
            count = pick(2) ? count + 1 : count - 1;
            break;
          default:
            break;
        }
        std::vector<int> fields;
        for (int id : ids) {
            if (pick(12)) {
                fields.push_back(id);
            }
        }
        if (pick(3) == 0) {
            // A negative id sorts before the column ids and 500 to 502 sort after them, so lists
            // with unmatched ids at either end are tried.
            fields.push_back(-1 - pick(3));
        }
        if (pick(3) == 0) {
            fields.push_back(500 + pick(3));
        }
        // The negative id was appended at the end, and plainKept() searches with binary_search, so
        // the list has to be sorted before its first use.
        std::sort(fields.begin(), fields.end());
        fields.erase(std::unique(fields.begin(), fields.end()), fields.end());

        const bool expected = plainKept(area, count, fields);
        // Sorts the round into one of two tallies by looking at the final bytes, not at the change
        // that was picked. The size is compared first, which keeps the reads in the loop within
        // the area.
        bool       even     = count > 0 && area.size() == std::size_t(count) * width;
        for (std::uint32_t c = 0; even && c < count; ++c) {
            even = moqmsg::ValueUtil::getU32(&area[std::size_t(c) * width]) == width;
        }
        moqmsg::CommonHeader             common;
        moqmsg::UpdateHeader             header;
        const kuwb::Blob                 message = withColumns(area, count, &common, &header);
        const std::vector<std::uint32_t> groups  = {0};
        EXPECT_EQ(expected, WriteUtil::keepsUpdateWhole(fields, groups, common, header, message,
                                                        1 << 20))
            << "round " << round;
        kuwb::Blob copy(&factory);
        EXPECT_EQ(expected ? 1 : 0, WriteUtil::copyKeptUpdate(fields, groups, common, header,
                                                              message, 9, 1 << 20, &copy,
                                                              &source))
            << "round " << round;
        if (expected) {
            EXPECT_EQ(area, contentOf(copy).substr(contentOf(copy).size() - area.size()))
                << "round " << round;
        }
        ((even ? (expected ? evenKept : evenRefused) : (expected ? unevenKept : unevenRefused)))
            += 1;
    }
    EXPECT_GT(evenKept, 200);
    EXPECT_GT(evenRefused, 200);
    // Kept updates with columns of unequal length come mainly from the moved length, which is
    // tried in at most about a tenth of the rounds, so this minimum is much lower than the others.
    EXPECT_GT(unevenKept, 20);
    EXPECT_GT(unevenRefused, 200);
}

TEST_F(TransformTest, ALayoutCarriedFromUpdateToUpdateAnswersAsTheWalk)
{
    // Runs of updates drawn from a few layouts (groups, records, fields of
    // ints or of strings of one or several lengths) with random values, to
    // ids fixed for the run; some changed at a random byte.  The copy told
    // the layout of the bodies before keeps and writes exactly what the
    // copy that walks every body does, and the layout spares walks.
    std::mt19937 rng(2027);
    auto         pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    int          kept = 0, refused = 0, spared = 0, changed = 0;
    for (int run = 0; run < 40; ++run) {
        std::vector<int> fields = {0, 2, 4, 6};
        if (pick(2)) {
            fields.erase(fields.begin() + pick(4));
        }
        if (pick(3) == 0) {
            fields.push_back(100);   // asked for, not published
        }
        std::vector<std::uint32_t> groups = {0, 1, 2, 3};
        if (pick(3) == 0) {
            groups.erase(groups.begin() + pick(4));
        }
        // Starts anew with each run, because fields and groups change there. What a layout says
        // about a body being kept holds only for the ids it was read with.
        moqmsg::WriteUtil_KeptLayout layout;
        const int                    layouts = 1 + pick(3);
        for (int round = 0; round < 40; ++round) {
            const std::string where = "run " + std::to_string(run) + " round "
                                    + std::to_string(round);
            // The layout's own generator: the same draw gives the same
            // groups, records, fields and lengths.
            std::mt19937 shape(unsigned(run * 10 + pick(layouts)));
            auto         draw = [&shape](int n) { return int(shape() % std::uint32_t(n)); };
            MessageWriter writer(&factory, 3, 0, 1);
            for (int g = 1 + draw(2); g > 0; --g) {
                writer.setGroup(draw(4));
                const int kind = draw(3);   // ints, strings of one length, of several
                for (int r = 1 + draw(3); r > 0; --r) {
                    const int row = writer.addRecord(draw(50));
                    for (int f = 0; f < 4; ++f) {
                        if (draw(4) == 0) {
                            continue;
                        }
                        if (kind == 0) {
                            writer.setInt32(row, writer.fieldIndex(f * 2), pick(100000));
                        }
                        else {
                            // Kind 1 uses strings of 3 characters throughout. For kind 2 the
                            // length comes from draw, not pick, so it repeats with the layout and
                            // only the letters vary.
                            const int length = kind == 1 ? 3 : 1 + draw(4);
                            writer.setString(row, writer.fieldIndex(f * 2),
                                             std::string(std::size_t(length), char('a' + pick(26))));
                        }
                    }
                }
            }
            writer.updateHeader().sequenceId = std::uint64_t(round + 1);
            writer.finish();
            std::string bytes = contentOf(writer.message());
            if (pick(5) == 0) {
                // The byte may fall into a header, a length, an id or a value. A round whose
                // headers no longer load is skipped below, before the layout is used.
                bytes[std::size_t(pick(int(bytes.size())))] = char(pick(256));
                ++changed;
            }
            const kuwb::Blob     message = oneBuffer(bytes);
            moqmsg::CommonHeader common;
            moqmsg::UpdateHeader header;
            if (moqmsg::HeaderUtil::loadCommonHeader(&common, message)
                || moqmsg::HeaderUtil::loadUpdateHeader(&header, message, common)) {
                continue;
            }
            kuwb::Blob walked(&factory), told(&factory);
            const int  hitsBefore = layout.hits;
            const int  walkedRc   = WriteUtil::copyKeptUpdate(fields, groups, common, header,
                                                              message, 77, 512, &walked, &source);
            // Differs from the call above only in the layout. The null argument leaves the body's
            // position untold, as it is in the first call.
            const int  toldRc     = WriteUtil::copyKeptUpdate(fields, groups, common, header,
                                                              message, 77, 512, &told, &source,
                                                              nullptr, &layout);
            ASSERT_EQ(walkedRc, toldRc) << where;
            EXPECT_EQ(contentOf(walked), contentOf(told)) << where;
            EXPECT_EQ(sizesOf(walked), sizesOf(told)) << where;
            // When a layout is replaced its hits start again from 0, so this step can be negative.
            // The total is thus a net figure and smaller than the number of bodies that passed.
            spared += layout.hits - hitsBefore;
            (walkedRc ? kept : refused) += 1;
        }
    }
    EXPECT_GT(kept, 300);
    EXPECT_GT(refused, 200);
    EXPECT_GT(spared, 100) << "bodies known kept by their layout";
    EXPECT_GT(changed, 200);
}

TEST_F(TransformTest, TheCopyOfALaidOutUpdateWritesWhatTheCopyByTheLayoutWrites)
{
    // Runs of updates of a few layouts to ids fixed for the run, as a
    // router of one partition sees them: some with options, some changed
    // at a byte, in one buffer, in the writer's buffers or cut in two, to
    // copies of various limits.  The in-line copy, and copyKeptUpdate
    // where it declines, write exactly what copyKeptUpdate alone writes
    // with the same body position and a layout of its own, and leave the
    // layout as it leaves its own; a copy declined changes nothing.
    std::mt19937 rng(2028);
    auto         pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    int          copied = 0, declined = 0, declinedKept = 0, wholeRuns = 0, runsChecked = 0;
    for (int run = 0; run < 30; ++run) {
        std::vector<int> fields = {0, 2, 4, 6};
        if (pick(4) == 0) {
            fields.erase(fields.begin() + pick(4));
        }
        std::vector<std::uint32_t> groups = {0, 1, 2, 3};
        if (pick(4) == 0) {
            groups.erase(groups.begin() + pick(4));
        }
        // One layout goes with copyKeptUpdate() alone, the other with the in-line copy and its
        // fallback. Both see the same messages in the same order, so they have to be equal after
        // every round.
        moqmsg::WriteUtil_KeptLayout plainLayout, laidOutLayout;
        const int                    layouts = 1 + pick(3);
        for (int round = 0; round < 40; ++round) {
            const std::string where = "run " + std::to_string(run) + " round "
                                    + std::to_string(round);
            std::mt19937 shape(unsigned(run * 10 + pick(layouts)));
            auto         draw = [&shape](int n) { return int(shape() % std::uint32_t(n)); };
            MessageWriter writer(&factory, 3, 0, 1);
            if (pick(8) == 0) {
                moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_METADATA);
                option.addInt32("n", pick(50));
                option.finish();
                writer.addOption(option.blob());
            }
            for (int g = 1 + draw(2); g > 0; --g) {
                writer.setGroup(draw(4));
                for (int r = 1 + draw(3); r > 0; --r) {
                    const int row = writer.addRecord(draw(50));
                    for (int f = 0; f < 4; ++f) {
                        if (draw(4) != 0) {
                            writer.setString(row, writer.fieldIndex(f * 2),
                                             std::string(std::size_t(1 + draw(3)),
                                                         char('a' + pick(26))));
                        }
                    }
                }
            }
            writer.updateHeader().sequenceId = std::uint64_t(round + 1);
            writer.finish();
            std::string bytes = contentOf(writer.message());
            if (pick(6) == 0) {
                bytes[std::size_t(pick(int(bytes.size())))] = char(pick(256));
            }
            kuwb::Blob message = oneBuffer(bytes);
            // Forms 0 and 3 leave the message in one buffer. Form 1 takes the writer's own
            // buffers, but only if no byte differs, as those hold the unchanged message.
            const int  form    = pick(4);
            if (form == 1 && bytes == contentOf(writer.message())) {
                message = writer.message();
            }
            else if (form == 2) {   // cut in two, somewhere in the body or its headers
                // Runs from 1 to the size minus 1, so neither piece is empty.
                const std::size_t at = std::size_t(1 + pick(int(bytes.size()) - 1));
                message              = oneBuffer(bytes.substr(0, at));
                const kuwb::Blob rest = oneBuffer(bytes.substr(at));
                message.appendDataBuffer(rest.buffer(0));
            }
            moqmsg::CommonHeader common;
            moqmsg::UpdateHeader header;
            moqmsg::RecapHeader  notUsed;
            BlobPosition         body;
            // This loader's result is true on success, whereas loadCommonHeader() and
            // loadUpdateHeader() return 0, hence the negation. It also supplies the position of
            // the body that the copies below are told.
            if (!moqmsg::HeaderUtil::loadMessageHeaders(&common, &header, &notUsed, &body,
                                                        message)) {
                continue;
            }
            // About a quarter of the rounds allow only 40 to 119 bytes, which mixes refusals by
            // length with refusals by content.
            const int  limit = pick(4) == 0 ? 40 + pick(80) : 512;
            // An update in one run: its check without the header checks
            // answers as the body's check, and counts alike.
            moqmsg::CommonHeader runCommon;
            moqmsg::UpdateHeader runHeader;
            if (const char *whole =
                    moqmsg::HeaderUtil::loadUpdateRun(&runCommon, &runHeader, message)) {
                // The two checks work on copies of the layout, because they may count hits in it
                // and laidOutLayout has to stay comparable with plainLayout. They also have to
                // come before the copies below, which may replace the layout.
                moqmsg::WriteUtil_KeptLayout byRun = laidOutLayout, byBody = laidOutLayout;
                int                          available = 0;
                // Finds the contiguous bytes at the body's start and how many there are.
                // laidOutBody() is given these, while laidOutRun() starts from the whole message.
                const char  *at = moqmsg::BlobBytes::run(&available, message, body);
                int          runLength = -1, bodyLength = -1;
                const char  *fromRun   = WriteUtil::laidOutRun(&runLength, runHeader, message,
                                                               limit, whole, &byRun);
                const char  *fromBody  = WriteUtil::laidOutBody(&bodyLength, common, header,
                                                                message, limit, at, available,
                                                                &byBody);
                EXPECT_EQ(fromBody, fromRun) << where;
                // The lengths are compared only if a body was returned. The hits are compared in
                // either case, since a refusal has to count alike too.
                if (fromBody) {
                    EXPECT_EQ(bodyLength, runLength) << where;
                    ++runsChecked;
                }
                EXPECT_EQ(byBody.hits, byRun.hits) << where;
            }
            kuwb::Blob plain(&factory), laidOut(&factory);
            // The blob starts with foreign contents to check two things: a declined copy leaves
            // them alone, and a completed one replaces them, as its bytes are compared with those
            // of plain.
            laidOut.appendDataBuffer(oneBuffer("untouched").buffer(0));
            const int plainRc = WriteUtil::copyKeptUpdate(fields, groups, common, header, message,
                                                          77, limit, &plain, &source, &body,
                                                          &plainLayout);
            int laidOutRc = WriteUtil::copyLaidOutUpdate(common, header, message, 77, limit,
                                                         &laidOut, &source, body, &laidOutLayout);
            if (laidOutRc == 0) {
                EXPECT_EQ("untouched", contentOf(laidOut)) << where;
                ++declined;
                // A result of 0 means declined, not refused for good. The general copy goes on
                // with the same layout and the same body position, and what it does to the layout
                // is part of the comparison at the end of the round.
                laidOutRc = WriteUtil::copyKeptUpdate(fields, groups, common, header, message,
                                                      77, limit, &laidOut, &source, &body,
                                                      &laidOutLayout);
                declinedKept += laidOutRc;
            }
            else {
                ++copied;
                // An update in one run under the headers the copies write
                // is copied whole and numbered: the same bytes.
                moqmsg::CommonHeader runCommon;
                moqmsg::UpdateHeader runHeader;
                if (const char *whole =
                        moqmsg::HeaderUtil::loadUpdateRun(&runCommon, &runHeader, message)) {
                    // The body begins 28 bytes into the run, so the arguments below are the body's
                    // address and its length, followed by the start of the run.
                    const int  headers = 28;
                    kuwb::Blob fromRun(&factory);
                    WriteUtil::writeLaidOutCopy(&fromRun, &source, runHeader, 77, whole + headers,
                                                message.length() - headers, whole);
                    EXPECT_EQ(contentOf(laidOut), contentOf(fromRun)) << where;
                    EXPECT_EQ(sizesOf(laidOut), sizesOf(fromRun)) << where;
                    ++wholeRuns;
                }
            }
            // Ends the test on a difference, because the two layouts may then have diverged and
            // later rounds would merely report the consequences.
            ASSERT_EQ(plainRc, laidOutRc) << where;
            if (plainRc) {
                EXPECT_EQ(contentOf(plain), contentOf(laidOut)) << where;
                EXPECT_EQ(sizesOf(plain), sizesOf(laidOut)) << where;
            }
            EXPECT_EQ(plainLayout.length, laidOutLayout.length) << where;
            EXPECT_EQ(plainLayout.hits, laidOutLayout.hits) << where;
            EXPECT_EQ(plainLayout.misses, laidOutLayout.misses) << where;
            EXPECT_EQ(plainLayout.words, laidOutLayout.words) << where;
        }
    }
    EXPECT_GT(copied, 150) << "updates copied in line";
    EXPECT_GT(wholeRuns, 100) << "of them, runs copied whole";
    EXPECT_GT(runsChecked, 100) << "runs passed by the run's check";
    EXPECT_GT(declined, 200);
    EXPECT_GT(declinedKept, 100) << "declined, then kept whole by the walk";
}

TEST_F(TransformTest, ALayoutIsLearnedAtTheSecondBodyOfAnother)
{
    // One body of a layout, then bodies of another: the first is read as
    // the layout; the second's first body is walked, its second read in its
    // place, and the ones after pass by the layout.  Laid out alike, values
    // apart, as the updates of one record are.
    const std::vector<int>           fields = {0, 2, 4, 6};
    const std::vector<std::uint32_t> groups = {0, 1};
    // The number of fields decides the layout, and value only changes the integers, which take the
    // same space whatever they are. Two bodies with equal numFields therefore differ in value
    // bytes alone.
    auto make = [&](int numFields, int value) {
        MessageWriter writer(&factory, 3, 0, 1);
        writer.setGroup(1);
        const int row = writer.addRecord("r");
        for (int f = 0; f < numFields; ++f) {
            writer.setInt32(row, writer.fieldIndex(f * 2), value + f);
        }
        writer.finish();
        return writer.message();
    };
    moqmsg::WriteUtil_KeptLayout layout;
    // The steps show when a held layout gives way. One that has passed no body yet survives the
    // first body it does not fit, which counts as a miss, and is replaced at the second. One that
    // has passed bodies is replaced at once, as in the sixth step, where hits falls from 2 to 0
    // and no miss is counted. The line number lets a failure name its step.
    const struct {
        int line;
        int numFields;
        int hits;     // after this body
        int misses;
    } steps[] = {
        {__LINE__, 2, 0, 0},   // the first layout, read
        {__LINE__, 3, 0, 1},   // another, walked
        {__LINE__, 3, 0, 0},   // read in its place
        {__LINE__, 3, 1, 0},
        {__LINE__, 3, 2, 0},
        {__LINE__, 2, 0, 0},   // the first again: read, the one held passed bodies
        {__LINE__, 2, 1, 0},
    };
    int value = 0;
    for (const auto &step : steps) {
        // The value grows by 100 with each step, so no two bodies are identical and a hit cannot
        // come from seeing the same bytes again.
        const kuwb::Blob     message = make(step.numFields, value += 100);
        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader header;
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, message));
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, message, common));
        kuwb::Blob walked(&factory), told(&factory);
        ASSERT_EQ(1, WriteUtil::copyKeptUpdate(fields, groups, common, header, message, 7, 512,
                                               &walked, &source))
            << "line " << step.line;
        // Returns 1 at every step, whether the body is read, walked or passed. The layout may
        // change how the answer is found but not the answer or the bytes.
        ASSERT_EQ(1, WriteUtil::copyKeptUpdate(fields, groups, common, header, message, 7, 512,
                                               &told, &source, nullptr, &layout))
            << "line " << step.line;
        EXPECT_EQ(contentOf(walked), contentOf(told)) << "line " << step.line;
        EXPECT_EQ(step.hits, layout.hits) << "line " << step.line;
        EXPECT_EQ(step.misses, layout.misses) << "line " << step.line;
    }
}

TEST_F(TransformTest, ALayoutPassesABodyExactlyWhenNoWordItKeptChanged)
{
    // Bodies of one to three groups of one to nine columns (so that every
    // count of kept words, whole fours or not, comes up), read as the
    // layout of a copy; then each byte of the body changed in turn, the
    // body at any alignment.  The layout passes a changed body exactly
    // when no word it kept covers the byte, as a plain comparison of each
    // kept word says; a body of another length or group count never.
    std::mt19937 rng(2031);
    auto         pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    const std::vector<int>           fields = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<std::uint32_t> groups = {0, 1, 2, 3};
    std::vector<int>                 counts(4, 0);   // of kept words, by count % 4
    int                              passed = 0, refused = 0;
    for (int round = 0; round < 60; ++round) {
        const std::string where = "round " + std::to_string(round);
        MessageWriter     writer(&factory, 3, 0, 1);
        int               numWords = 0;
        for (int g = 0, n = 1 + pick(3); g < n; ++g) {
            writer.setGroup(g);
            const int numFields = 1 + pick(9);
            // A lower bound for the words the layout keeps: four for the group and one for each
            // column. The groups are numbered by g and so are distinct, which lets their counts be
            // added up.
            numWords += 4 + numFields;
            for (int r = 1 + pick(3); r > 0; --r) {
                const int row = writer.addRecord(pick(50));
                for (int f = 0; f < numFields; ++f) {
                    writer.setString(row, writer.fieldIndex(f),
                                     std::string(std::size_t(1 + pick(4)), char('a' + pick(26))));
                }
            }
        }
        writer.finish();
        const kuwb::Blob     message = oneBuffer(contentOf(writer.message()));
        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader header;
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, message)) << where;
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, message, common)) << where;
        moqmsg::WriteUtil_KeptLayout layout;
        kuwb::Blob                   copy(&factory);
        ASSERT_EQ(1, WriteUtil::copyKeptUpdate(fields, groups, common, header, message, 7, 4096,
                                               &copy, &source, nullptr, &layout))
            << where;
        ++counts[std::size_t(numWords % 4)];

        // The body at an offset of 0 to 15 into a buffer of its own.
        const int         start  = 28;
        // The headers take 28 bytes here, and the layout's offsets count from the body that
        // follows them.
        const int         length = message.length() - start;
        const int         shift  = pick(16);
        const std::string bytes  = contentOf(message);
        // Puts 0 to 15 bytes in front of the body, so the kept words land on different alignments
        // from round to round.
        std::string       buffer = std::string(std::size_t(shift), 'x') + bytes.substr(start);
        char             *body   = buffer.data() + shift;
        ASSERT_EQ(layout.offsets.size(), layout.words.size()) << where;
        ASSERT_GE(layout.words.size(), std::size_t(numWords)) << where;
        ASSERT_TRUE(layout.matches(body, length, header.numGroups)) << where;
        // The bytes are still the right ones, so only the wrong length or group count can cause
        // these refusals. The group count is passed separately because it stands in the update
        // header, outside the body.
        EXPECT_FALSE(layout.matches(body, length - 1, header.numGroups)) << where;
        EXPECT_FALSE(layout.matches(body, length, header.numGroups + 1)) << where;
        for (int at = 0; at < length; ++at) {
            const char was = body[at];
            // Flipping one bit is sure to give a different byte, which a random replacement would
            // not.
            body[at]       = char(was ^ (1 << pick(8)));
            bool unchanged = true;
            for (std::size_t i = 0; i < layout.words.size(); ++i) {
                std::uint64_t word;
                // Copied out with memcpy because a kept word may start at any alignment. It covers
                // the 8 bytes from its offset, so a changed byte is noticed if it lies in at least
                // one such range.
                std::memcpy(&word, body + layout.offsets[i], sizeof word);
                unchanged = unchanged && word == layout.words[i];
            }
            EXPECT_EQ(unchanged, layout.matches(body, length, header.numGroups))
                << where << " byte " << at;
            (unchanged ? passed : refused) += 1;
            // Puts the byte back, so that each step differs from the layout's body in one byte
            // only.
            body[at] = was;
        }
    }
    for (int residue = 0; residue < 4; ++residue) {
        EXPECT_GT(counts[std::size_t(residue)], 5) << "layouts of 4k + " << residue << " words";
    }
    EXPECT_GT(passed, 1000) << "bytes no kept word covers";
    EXPECT_GT(refused, 1000);
}

TEST_F(TransformTest, FilteringAgreesWithTheGroupByGroupFilter)
{
    // Random version-1 updates and recaps, subscribers asking for all of
    // them or part, some messages changed at a byte: the filter (which
    // keeps a message whose groups all stay whole without taking them
    // apart) writes what the group-by-group filter writes, in buffers of
    // the same sizes, or fails alike.
    std::mt19937 rng(99);
    auto         pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    int          wholes = 0, copies = 0;
    for (int round = 0; round < 400; ++round) {
        const bool    recap = pick(2) == 0;
        MessageWriter writer = recap ? MessageWriter(&factory, 3, 1, 2, 5, 1)
                                     : MessageWriter(&factory, 3, 0, 1);
        if (pick(3) == 0) {
            moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_METADATA);
            option.addInt32("n", pick(50));
            option.finish();
            writer.addOption(option.blob());
        }
        for (int g = 1 + pick(3); g > 0; --g) {
            // The same group may be drawn twice, and a row may set few fields or none, so group
            // contents vary widely. Published fields are 0, 2, 4 and 6.
            writer.setGroup(pick(4));
            for (int r = 1 + pick(3); r > 0; --r) {
                const int row = writer.addRecord(pick(50));
                for (int f = 0; f < 4; ++f) {
                    if (pick(3)) {
                        writer.setInt32(row, writer.fieldIndex(f * 2), pick(1000));
                    }
                }
            }
            if (pick(4) == 0) {
                writer.deleteRecord(pick(50));
            }
        }
        // Every field of the headers travels into the copy.
        if (pick(3) == 0) {
            writer.deleteAllRecords();
        }
        if (!recap) {
            // Fills both halves of the 64-bit number, so that a copy which carried over only 32
            // bits would show.
            writer.updateHeader().sequenceId = (std::uint64_t(rng()) << 32) | rng();
        }
        writer.finish();
        std::string bytes = contentOf(writer.message());
        if (pick(4) == 0) {
            bytes[std::size_t(pick(int(bytes.size())))] = char(pick(256));
        }
        // One buffer (where a body is taken whole) or cut into pieces.
        const kuwb::Blob message = pick(2) ? oneBuffer(bytes) : [&] {
            kuwb::Blob cut;
            for (std::size_t at = 0; at < bytes.size();) {
                // Pieces of 12 to 51 bytes, the last one as short as what remains, so boundaries
                // may fall inside headers and columns.
                const std::size_t n = std::min(bytes.size() - at, std::size_t(12 + pick(40)));
                kuwb::BlobUtil::append(&cut, oneBuffer(bytes.substr(at, n)));
                at += n;
            }
            return cut;
        }();
        std::vector<int> fields = {0, 2, 4, 6};
        if (pick(2)) {
            fields.erase(fields.begin() + pick(4));
        }
        if (pick(2)) {
            fields.push_back(100 + pick(3));   // asked for, not published
        }
        std::sort(fields.begin(), fields.end());
        std::vector<std::uint32_t> groups = {0, 1, 2, 3};
        if (pick(3) == 0) {
            groups.erase(groups.begin() + pick(4));
        }
        moqmsg::CommonHeader common;
        // A changed byte may make the headers unreadable. Both filters need loaded headers, so
        // such a round compares nothing.
        if (moqmsg::HeaderUtil::loadCommonHeader(&common, message)) {
            continue;
        }
        kuwb::Blob fast(&factory), plain(&factory);
        int        fastRc = 0, plainRc = 0;
        if (recap) {
            moqmsg::RecapHeader header;
            if (moqmsg::HeaderUtil::loadRecapHeader(&header, message, common)) {
                continue;
            }
            fastRc  = WriteUtil::filterRecap(fields, groups, common, header, message, &fast,
                                            &source);
            plainRc = plainFilter(fields, groups, common, header, message, &plain, &source);
        }
        else {
            moqmsg::UpdateHeader header;
            if (moqmsg::HeaderUtil::loadUpdateHeader(&header, message, common)) {
                continue;
            }
            fastRc  = WriteUtil::filterUpdate(fields, groups, common, header, message, &fast,
                                             &source);
            plainRc = plainFilter(fields, groups, common, header, message, &plain, &source);
            // The router's one-buffer copy of an update kept whole: the
            // filter's bytes with the model number written in.
            kuwb::Blob copy(&factory);
            const int  copied = WriteUtil::copyKeptUpdate(fields, groups, common, header, message,
                                                          77, 512, &copy, &source);
            // Told where the body starts, as a router that loaded the
            // headers is: the same answer and the same bytes, in one
            // buffer.  The position the headers' loader gives is that of
            // bodyPosition.
            moxu::BlobPosition body;
            if (moqmsg::HeaderUtil::bodyPosition(&body, message, common, header.headerSize) == 0) {
                moqmsg::CommonHeader loadedCommon;
                moqmsg::UpdateHeader loadedUpdate;
                moqmsg::RecapHeader  loadedRecap;
                moxu::BlobPosition   loadedBody;
                if (moqmsg::HeaderUtil::loadMessageHeaders(&loadedCommon, &loadedUpdate, &loadedRecap,
                                                   &loadedBody, message)) {
                    EXPECT_EQ(body.buffer, loadedBody.buffer) << "round " << round;
                    EXPECT_EQ(body.byte, loadedBody.byte) << "round " << round;
                }
                kuwb::Blob told(&factory);
                EXPECT_EQ(copied, WriteUtil::copyKeptUpdate(fields, groups, common, header,
                                                            message, 77, 512, &told, &source,
                                                            &body))
                    << "round " << round;
                EXPECT_EQ(contentOf(copy), contentOf(told)) << "round " << round;
                EXPECT_EQ(sizesOf(copy), sizesOf(told)) << "round " << round;
                EXPECT_EQ(copied != 0, WriteUtil::keepsUpdateWhole(fields, groups, common,
                                                                   header, message, 512, &body))
                    << "round " << round;
            }
            // The question alone answers as the copy does.
            EXPECT_EQ(copied != 0, WriteUtil::keepsUpdateWhole(fields, groups, common, header,
                                                               message, 512))
                << "round " << round;
            if (copied) {
                ++copies;
                ASSERT_EQ(0, plainRc) << "round " << round;
                // Works on bytes of its own because setModelId() writes into the buffers it is
                // given. Patching plain itself would spoil the comparison with fast further down.
                kuwb::Blob numbered = oneBuffer(contentOf(plain));   // patched in place
                ASSERT_EQ(0, WriteUtil::setModelId(&numbered, 77)) << "round " << round;
                EXPECT_EQ(contentOf(numbered), contentOf(copy)) << "round " << round;
                EXPECT_EQ(1, copy.numDataBuffers()) << "round " << round;
            }
        }
        // Only success or failure has to agree, as the two ways may notice a damaged message at
        // different steps and return different codes.
        EXPECT_EQ(plainRc == 0, fastRc == 0) << "round " << round;
        if (fastRc == 0 && plainRc == 0) {
            EXPECT_EQ(contentOf(plain), contentOf(fast)) << "round " << round;
            EXPECT_EQ(sizesOf(plain), sizesOf(fast)) << "round " << round;
            // Counts results that equal the message from byte 12 on, past the header bytes. The
            // count shows that enough messages went through unfiltered for the short way to be
            // exercised.
            wholes += contentOf(fast).substr(12) == bytes.substr(12);
        }
    }
    EXPECT_GT(wholes, 50) << "messages kept whole";
    EXPECT_GT(copies, 20) << "updates copied whole";
}

}  // namespace
}  // namespace moqmsg_writeutil_test
