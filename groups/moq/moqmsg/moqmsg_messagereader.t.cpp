/*
 * Writes messages with the message and options writers, flattens them to bytes, and reads them
 * back through MessageReader and its iterators to check what comes out. The bytes are rewrapped in
 * blobs cut into buffers of many sizes, because a reading must not depend on where one buffer ends
 * and the next begins. Some tests compare against expected text, others compare the full
 * transcript of one blob with that of another holding the same bytes. Damaged messages are made by
 * overwriting bytes at known offsets before the blob is built. The fixture's log observer is
 * shared by the readings in a test, so it is cleared before a reading whose log records are
 * counted.
 */
#include <moqmsg_messagereader.h>

#include <moqmsg_headerutil.h>
#include <moqmsg_iterators.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>
#include <moqmsg_valueutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace moqmsg_messagereader_test {
namespace {

using moqmsg::HeaderUtil;
using moqmsg::MessageReader;
using moqmsg::MessageWriter;
using moxu::BlobPosition;

// Flattens the blob, so the result no longer shows where its buffers were cut; tests change this
// string by offset and then cut it anew.
std::string bytesOf(const kuwb::Blob &blob)
{
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    return bytes;
}

// `bytes` in a first buffer of `first` bytes and then buffers of `step`.
kuwb::Blob chunked(const std::string &bytes, int first, int step)
{
    kuwb::Blob blob;
    int        from = 0;
    // Both sizes must be above 0, since a buffer of no bytes would leave `from` where it is and
    // the loop would not end. Ten bytes with first 4 and step 3 give buffers of 4, 3 and 3; an
    // empty string gives a blob without buffers.
    while (from < int(bytes.size())) {
        const int length = std::min(int(bytes.size()) - from, from == 0 ? first : step);
        // The array deleter is needed because shared_ptr<char> would otherwise use plain delete on
        // memory from new[].
        std::shared_ptr<char> block(new char[std::size_t(length)], std::default_delete<char[]>());
        bytes.copy(block.get(), std::size_t(length), std::size_t(from));
        blob.appendDataBuffer(kuwb::BlobBuffer(block, length));
        from += length;
    }
    return blob;
}

// Overwrites four bytes in place and does not grow the string, so offset + 4 must not pass its
// end.
void putU32(std::string *bytes, int offset, std::uint32_t value)
{
    moqmsg::ValueUtil::putU32(bytes->data() + offset, value);
}

// The position must belong to the reader's own blob, as the value is printed from there with the
// reader's scratch store.
std::string valueText(MessageReader &reader, BlobPosition position)
{
    std::ostringstream text;
    HeaderUtil::printValue(text, reader.scratchStore(), reader.blob(), position);
    return text.str();
}

// The observer is declared before the logger manager that takes its address, so it is built first
// and destroyed last.
struct ReaderTest : ::testing::Test {
    kivl_TestObserver             observer;
    kivl_LoggerManager            logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory factory{256};

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        // Thresholds at TRACE let low severities reach the observer too, so a test that expects no
        // publications also rules out minor log records.
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }

    // An update of two groups (three records in group 4, one and a delete
    // in group 8) over fields 11 and 12, with a MARKERS and a METADATA
    // option in version 1.
    std::string sampleUpdate(int version)
    {
        MessageWriter writer(&factory, 77, 0, version);
        moqmsg::OptionsWriter markers(&factory, moqmsg::OptionType::e_MARKERS);
        markers.addInt32("depth", 3);
        markers.finish();
        moqmsg::OptionsWriter metadata(&factory, moqmsg::OptionType::e_METADATA);
        metadata.addString("source", "feed");
        metadata.finish();
        writer.addOption(markers.blob());
        writer.addOption(metadata.blob());
        // Values are set by the index that fieldIndex returns, not by the field id: `price` stands
        // for field 11 and `name` for field 12.
        const int price = writer.fieldIndex(11);
        const int name  = writer.fieldIndex(12);
        writer.setGroup(4);
        int r = writer.addRecord("IBM");
        writer.setDouble(r, price, 123.5);
        writer.setString(r, name, "International");
        // 2^40 does not fit in 32 bits, so this id exercises the 64-bit form; it prints as
        // 1099511627776.
        r = writer.addRecord(std::int64_t(1) << 40);
        writer.setDouble(r, price, -1);
        r = writer.addRecord(true);
        // A null is an entry of its own and shows up as "true = NULL" under field 12. The price is
        // not set at all for this record, so field 11 has no line for it.
        writer.setNull(r, name);
        writer.setGroup(8);
        r = writer.addRecord(7);
        writer.setDate(r, name, kemt::Date(2020, 3, 8));
        writer.deleteRecord("gone");
        writer.updateHeader().sequenceId = 5;
        EXPECT_TRUE(writer.finish());
        return bytesOf(writer.message());
    }

    // "group field: id = value" for every column entry, and "group delete
    // id" for every delete.
    static std::vector<std::string> walk(MessageReader &reader)
    {
        std::vector<std::string> lines;
        // Deletes are listed before columns within a group, and columns run field by field, so the
        // lines follow the order of the iteration and not the order in which the records were
        // written.
        for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
            const std::string prefix = std::to_string(group.header().groupId) + " ";
            for (moqmsg::DeletesIterator id(group); id.isValid(); id.next()) {
                lines.push_back(prefix + "delete " + valueText(reader, id.position()));
            }
            // Column entries carry a record index rather than an id, so the positions of the
            // group's ids are fetched once and looked up by that index.
            const auto ids = group.recordIdPositions();
            for (moqmsg::ColumnIterator column(group); column.isValid(); column.next()) {
                for (moqmsg::RecordIterator entry(column); entry.isValid(); entry.next()) {
                    lines.push_back(prefix + std::to_string(column.fieldId()) + ": "
                                    + valueText(reader, (*ids)[entry.recordIndex()]) + " = "
                                    + valueText(reader, entry.valuePosition()));
                }
            }
        }
        return lines;
    }
};

// Reads the same sample in both layouts and in several cuts, and expects the same lines whatever
// the cut.
TEST_F(ReaderTest, AMessageReadsBackValueByValueInAnyBuffers)
{
    const std::vector<std::string> v1 = {
        "4 11: IBM = 123.5",         "4 11: 1099511627776 = -1", "4 12: IBM = International",
        "4 12: true = NULL",         "8 delete gone",           "8 12: 7 = 08MAR2020+0000",
    };
    // Version 0 has a single group, read as 0: the records of groups 4 and 8 share its columns,
    // and the one delete comes ahead of them all.
    const std::vector<std::string> v0 = {
        "0 delete gone",       "0 11: IBM = 123.5",    "0 11: 1099511627776 = -1",
        "0 12: IBM = International", "0 12: true = NULL", "0 12: 7 = 08MAR2020+0000",
    };
    for (int version : {0, 1}) {
        const std::string bytes = sampleUpdate(version);
        // Steps of 1 to 7 bytes split numbers and strings across buffers, while 1000 leaves long
        // stretches whole.
        for (int step : {1, 2, 3, 7, 64, 1000}) {
            const kuwb::Blob blob = chunked(bytes, 56, step);
            MessageReader    reader(blob);
            ASSERT_TRUE(reader.isValid()) << version << " " << step;
            EXPECT_EQ(2, reader.messageType());
            EXPECT_EQ(77u, reader.updateHeader().modelId);
            EXPECT_EQ(5u, reader.updateHeader().sequenceId);
            EXPECT_EQ(version ? 2 : 1, reader.numGroups());
            EXPECT_EQ(version ? v1 : v0, walk(reader)) << version << " " << step;
        }
    }
    // Counts over the whole test, so no reading of a good message in either layout may have logged
    // anything.
    EXPECT_EQ(0, observer.numPublications());
}

// A random update or recap of a few groups, records of every value kind,
// deletes and options, in layout `version`; the writer's blob itself in
// `*written` when given.
std::string randomMessage(std::mt19937            *rng,
                          kuwb::BlobBufferFactory *factory,
                          int                      version,
                          kuwb::Blob              *written = nullptr)
{
    // Gives 0 to n - 1, so n must be positive. Each call advances the shared generator; adding or
    // removing one changes the messages that follow for the same seed.
    auto pick = [rng](int n) { return int((*rng)() % std::uint32_t(n)); };
    const bool    recap = pick(3) == 0;
    MessageWriter writer = recap ? MessageWriter(factory, 9, 1, 2, 33, version)
                                 : MessageWriter(factory, 9, 0, version);
    // Options are put only into version 1 messages, and into about half of those.
    if (version == 1 && pick(2)) {
        moqmsg::OptionsWriter option(factory, pick(2) ? moqmsg::OptionType::e_METADATA
                                                      : moqmsg::OptionType::e_MARKERS);
        option.addInt32("a", pick(100));
        // Up to 299 bytes, so the option's content can outgrow one small buffer or be an empty
        // string.
        option.addString("b", std::string(std::size_t(pick(300)), 'b'));
        option.finish();
        writer.addOption(option.blob());
    }
    const int numFields = 1 + pick(12);
    std::vector<int> fields;
    for (int f = 0; f < numFields; ++f) {
        // About one field in ten gets id -1, which may occur several times in the list. The
        // setters below go by index, so such columns stay apart.
        fields.push_back(pick(10) == 0 ? -1 : 100 + f);
    }
    writer.setFields(fields);
    const int groups = 1 + pick(3);
    for (int g = 0; g < groups; ++g) {
        // Ids come from 0 to 4, so a later round may pick a group that was already used.
        writer.setGroup(pick(5));
        // 0 to 5 records, so a group may have none.
        const int records = pick(6);
        for (int r = 0; r < records; ++r) {
            // Record ids are small integers or strings of 0 to 19 bytes; the empty string and
            // repeated ids both occur.
            const int row = pick(2) ? writer.addRecord(pick(1000))
                                    : writer.addRecord(std::string(std::size_t(pick(20)), 'r'));
            for (int f = 0; f < numFields; ++f) {
                switch (pick(9)) {
                  case 0: writer.setInt32(row, f, pick(1 << 20) - 5000); break;
                  // A value below 2^30 shifted by 20 stays below 2^50: beyond 32 bits in most
                  // cases, but without overflow.
                  case 1: writer.setInt64(row, f, std::int64_t(pick(1 << 30)) << 20); break;
                  // Eighths, up to 999 / 8 = 124.875, are exact in binary.
                  case 2: writer.setDouble(row, f, pick(1000) / 8.0); break;
                  case 3: writer.setString(row, f, std::string(std::size_t(pick(300)), 's')); break;
                  case 4: writer.setBool(row, f, pick(2) == 1); break;
                  case 5: writer.setNull(row, f); break;
                  // Day 1 exists in every month, so any year and month drawn make a valid date.
                  case 6: writer.setDate(row, f, kemt::Date(2000 + pick(20), 1 + pick(12), 1)); break;
                  case 7: writer.setError(row, f, pick(9), "bad"); break;
                  default: break;   // no entry
                }
            }
        }
        for (int d = pick(3); d > 0; --d) {
            writer.deleteRecord(std::string(std::size_t(1 + pick(5)), 'd'));
        }
    }
    if (pick(6) == 0) {
        writer.deleteAllRecords();
    }
    if (recap) {
        writer.recapHeader().final = pick(2) == 1;
    }
    else {
        writer.updateHeader().sequenceId = std::uint64_t(pick(1000));
    }
    writer.finish();
    // The caller gets the blob with the writer's own buffer boundaries, which the returned string
    // no longer has.
    if (written) {
        *written = writer.message();
    }
    return bytesOf(writer.message());
}

// The blob of `bytes` cut at random points (1 to `longest` bytes a buffer
// after the first).
kuwb::Blob randomlyCut(std::mt19937 *rng, const std::string &bytes, int longest)
{
    kuwb::Blob blob;
    // The first buffer takes 12 to 11 + `longest` bytes and later ones 1 to `longest`: with 5,
    // that is 12 to 16 and then 1 to 5. The last buffer may be shorter, as it stops at the end of
    // the bytes.
    for (int from = 0; from < int(bytes.size());) {
        // The first 12 bytes, the common header, lie in the first buffer.
        const int length = std::min(int(bytes.size()) - from,
                                    (from == 0 ? 12 : 1) + int((*rng)() % std::uint32_t(longest)));
        std::shared_ptr<char> block(new char[std::size_t(length)], std::default_delete<char[]>());
        bytes.copy(block.get(), std::size_t(length), std::size_t(from));
        blob.appendDataBuffer(kuwb::BlobBuffer(block, length));
        from += length;
    }
    return blob;
}

// The blob of `bytes` cut at random points of one block, so that each
// buffer follows the one before it in memory, as a writer cuts its block:
// the first buffer of 12 bytes (the common header alone) or more.
kuwb::Blob cutInOneBlock(std::mt19937 *rng, const std::string &bytes, int longest)
{
    std::shared_ptr<char> block(new char[bytes.size() + 1], std::default_delete<char[]>());
    bytes.copy(block.get(), bytes.size());
    kuwb::Blob blob;
    for (int from = 0; from < int(bytes.size());) {
        const int more   = int((*rng)() % std::uint32_t(longest));
        // Half of the time the first buffer is exactly 12 bytes, so the data after the common
        // header starts a new buffer; otherwise `more` extends it.
        const int length = std::min(int(bytes.size()) - from,
                                    from == 0 ? 12 + ((*rng)() % 2 ? 0 : more) : 1 + more);
        // The aliasing shared_ptr points into the middle of the block but shares ownership of the
        // whole, so the block lives until the last buffer that refers to it is gone.
        blob.appendDataBuffer(
            kuwb::BlobBuffer(std::shared_ptr<char>(block, block.get() + from), length));
        from += length;
    }
    return blob;
}

// Everything a reader of `blob` sees, positions as data offsets: headers,
// each iterator's items and end, every value read through moqmsg::ValueRef
// with its codes, and the log records without their positions.
std::vector<std::string> everything(const kuwb::Blob &blob, kivl_TestObserver *observer)
{
    // Cleared before the reader is built, so the log lines gathered at the end include those of
    // its constructor and none from an earlier reading.
    observer->clear();
    std::vector<std::string> seen;
    // A buffer and byte pair differs between cuts of the same bytes, while the offset from the
    // start does not. An invalid position becomes -1.
    auto at = [&blob](BlobPosition position) {
        int offset = -1;
        if (BlobPosition::isValid(blob, position)) {
            moxu::BlobPositionUtil::offset(&offset, blob, position);
        }
        return std::to_string(offset);
    };
    MessageReader reader(blob);
    auto value = [&](const moqmsg::ValueRef &v) {
        std::ostringstream out;
        int                kind = 0;
        // The operands of a << chain are evaluated left to right since C++17, so `kind` is printed
        // after valueKind has set it; the reads below rely on the same order.
        out << "@" << at(v.position()) << " size " << v.size() << " kind " << v.valueKind(&kind)
            << "/" << kind;
        int              i32 = 0;
        std::int64_t     i64 = 0;
        double           d   = 0;
        bool             b   = false;
        std::string_view text;
        // Each typed read is tried whatever the kind of the value, so refusals are compared too:
        // the return code is recorded, with the output next to it, which starts from a fixed
        // value.
        out << " i32 " << v.readInt32(&i32) << "/" << i32 << " i64 " << v.readInt64(&i64) << "/"
            << i64 << " d " << v.readDouble(&d) << "/" << d << " b " << v.readBool(&b) << "/"
            << b << " s " << v.readString(&text, reader.scratchStore()) << "/" << text << " ";
        HeaderUtil::printValue(out, reader.scratchStore(), blob, v.position());
        return out.str();
    };
    std::ostringstream headers;
    // The headers are recorded for an invalid reader as well, so blobs that are rejected must also
    // agree in what they expose.
    headers << reader.isValid() << " ";
    reader.commonHeader().print(headers, 0, -1);
    reader.updateHeader().print(headers, 0, -1);
    reader.recapHeader().print(headers, 0, -1);
    headers << at(reader.bodyPosition());
    seen.push_back(headers.str());
    for (moqmsg::OptionsIterator option = reader.options(); option.isValid(); option.next()) {
        seen.push_back("option @" + at(option.position()));
        moqmsg::ValueIterator pair(blob, option.contentPosition(), option.header().contentLength);
        for (; pair.isValid(); pair.next()) {
            seen.push_back(" pair " + value(pair.value()));
        }
        // What remains after the loop tells how it ended, as iterators that stop on bad data
        // report -1; without it, an early stop could pass for a normal end.
        seen.push_back(" pairs end " + std::to_string(pair.remaining()));
    }
    moqmsg::GroupIterator group = reader.groups();
    for (; group.isValid(); group.next()) {
        std::ostringstream text;
        text << "group @" << at(group.position()) << " body @" << at(group.bodyPosition())
             << " status " << group.operationsStatus() << " ";
        group.header().print(text, 0, -1);
        group.operations().print(text, 0, -1);
        seen.push_back(text.str());
        moqmsg::RecordMapIterator id(group);
        for (; id.isValid(); id.next()) {
            seen.push_back(" id " + value(id.value()));
        }
        seen.push_back(" ids end " + std::to_string(id.remaining()) + " @" + at(id.position()));
        moqmsg::DeletesIterator deleted(group);
        for (; deleted.isValid(); deleted.next()) {
            seen.push_back(" delete " + value(deleted.value()));
        }
        seen.push_back(" deletes end " + std::to_string(deleted.remaining()));
        moqmsg::ColumnIterator column(group);
        for (; column.isValid(); column.next()) {
            seen.push_back(" column @" + at(column.position()) + " field "
                           + std::to_string(column.fieldId()) + " length "
                           + std::to_string(column.columnLength()));
            // Entries are walked inside the column loop, so the lines and log records of a damaged
            // column appear in the order in which they were met.
            moqmsg::RecordIterator entry(column);
            for (; entry.isValid(); entry.next()) {
                seen.push_back("  entry @" + at(entry.position()) + " record "
                               + std::to_string(entry.recordIndex()) + " "
                               + value(entry.value()));
            }
            seen.push_back("  entries end " + std::to_string(entry.remaining()) + " @"
                           + at(entry.position()));
        }
        seen.push_back(" columns end " + std::to_string(column.remaining()) + " @"
                       + at(column.position()));
    }
    seen.push_back("groups end " + std::to_string(group.remaining()) + " @"
                   + at(group.position()));
    // Logged positions depend on the cut: offset 13 is byte 13 of buffer 0 in a single buffer, but
    // byte 0 of buffer 2 after a first buffer of 12 and then one byte a buffer. Both become P.
    const std::regex position(R"(\[ buffer = \d+ byte = \d+ \])");
    for (int i = 0; i < observer->numPublications(); ++i) {
        seen.push_back("log " + std::regex_replace(observer->publication(i).message, position, "P"));
    }
    return seen;
}

TEST_F(ReaderTest, WhatIsReadInPlaceIsWhatTheFullChecksRead)
{
    // The reference: one byte a buffer after the common header, where
    // nothing lies whole in a buffer and every read and step takes the
    // checking path.  The same
    // bytes in one buffer, or cut anywhere, in separate blocks or in one,
    // read the same; so do messages with bytes changed at random, as a
    // peer might send them.
    std::mt19937 rng(2024);
    // Even rounds keep the message as written; odd rounds overwrite one to three bytes anywhere in
    // it, size and header fields included.
    for (int round = 0; round < 300; ++round) {
        std::string bytes = randomMessage(&rng, &factory, int(rng() % 2));
        if (round % 2) {
            for (int n = 1 + int(rng() % 3); n > 0; --n) {
                bytes[rng() % bytes.size()] = char(rng());
            }
        }
        const std::vector<std::string> reference = everything(chunked(bytes, 12, 1), &observer);
        // The first buffer takes the whole message, so the step of 1 is not used.
        EXPECT_EQ(reference, everything(chunked(bytes, int(bytes.size()), 1), &observer))
            << "round " << round << ", one buffer";
        for (int longest : {2, 5, 17, 64}) {
            EXPECT_EQ(reference, everything(randomlyCut(&rng, bytes, longest), &observer))
                << "round " << round << ", cut up to " << longest;
            EXPECT_EQ(reference, everything(cutInOneBlock(&rng, bytes, longest), &observer))
                << "round " << round << ", one block cut up to " << longest;
        }
    }
}

TEST_F(ReaderTest, AWritersOwnMessageReadsAsTheFullChecksRead)
{
    // The blob a writer leaves (a version-1 header cut around its ids, the
    // body in the last buffer) takes the in-place paths from the
    // constructor on: it reads as one byte a buffer does.
    std::mt19937 rng(77);
    for (int round = 0; round < 200; ++round) {
        kuwb::Blob        written;
        const std::string bytes = randomMessage(&rng, &factory, int(rng() % 2), &written);
        // The blob outlives the writer that made it, and its bytes must be the flattened ones, or
        // the comparison below would be between different messages.
        ASSERT_EQ(bytes, bytesOf(written));
        // The two calls may run in either order: each clears the observer first and returns its
        // log lines as text, so sharing the observer does no harm.
        EXPECT_EQ(everything(chunked(bytes, 12, 1), &observer), everything(written, &observer))
            << "round " << round;
    }
}

TEST_F(ReaderTest, BadMessagesAreLoggedWithTheirFirstBytes)
{
    std::string control = sampleUpdate(0);
    // Byte 5 holds the message type; 1 is neither an update nor a recap, while the sample reads
    // back as 2.
    control[5]          = 1;
    std::string version2 = sampleUpdate(1);
    // Byte 4 holds the layout version, and 2 is not one the reader accepts.
    version2[4]          = 2;
    std::string lengths = sampleUpdate(1);
    putU32(&lengths, 8, 0x10000);   // options far past the data
    const std::string v0 = sampleUpdate(0);
    struct Case {
        kuwb::Blob  blob;
        const char *message;
    };
    // The cases fail at successive stages: no data, a first buffer too short for the common
    // header, a wrong type, a wrong version, an options length past the end, and a message cut off
    // after 30 bytes, in its operations.
    const Case cases[] = {
        {kuwb::Blob(), "Message has bad MOQ header.  Ret: -1, Blob: "},
        {chunked(v0, 7, 100), "Message has bad MOQ header.  Ret: -2, Blob: "},
        {chunked(control, 56, 100), "Tried reading a message that's not an update or recap.  Blob: "},
        {chunked(version2, 56, 100), "Message has bad MOQ publish or recap header.  Ret: -3, Blob: "},
        {chunked(lengths, 56, 100), "Message has bad MOQ publish or recap header.  Ret: -34, Blob: "},
        {chunked(v0.substr(0, 30), 56, 100),
         "Couldn't read operations from version 0 message.  Ret: -3, Blob: "},
    };
    for (const Case &c : cases) {
        observer.clear();
        MessageReader reader(c.blob);
        EXPECT_FALSE(reader.isValid()) << c.message;
        // Asking an invalid reader for its groups is allowed and gives an iterator that is already
        // at its end, without a second log record, as the count below shows.
        EXPECT_FALSE(reader.groups().isValid()) << c.message;
        ASSERT_EQ(1, observer.numPublications()) << c.message;
        EXPECT_EQ(kivl_Severity::e_ERROR, observer.publication(0).severity);
        // Finding the text at 0 makes it a prefix match, as the dump of the blob follows it.
        EXPECT_EQ(0u, observer.publication(0).message.find(c.message))
            << observer.publication(0).message;
    }
    // The dump: 128 bytes, then what it left out.
    std::ostringstream dump;
    HeaderUtil::printBlobDump(dump, chunked(v0 + std::string(200, 'x'), 56, 100));
    // The 200 added bytes alone exceed the 128 that are dumped, so there is something left out
    // whatever the size of the sample.
    const std::size_t total = v0.size() + 200;
    EXPECT_NE(std::string::npos,
              dump.str().find("\t+ " + std::to_string(total - 128) + " more. ("
                              + std::to_string(total) + " total)"));
}

TEST_F(ReaderTest, VersionZeroDeleteAllHasNoDeletesAndColumnsFollowTheRecords)
{
    MessageWriter writer(&factory, 1, 0, 0);
    const int     field = writer.fieldIndex(3);
    writer.setInt32(writer.addRecord(1), field, 10);
    writer.deleteRecord(2);   // dropped by delete-all
    writer.deleteAllRecords();
    ASSERT_TRUE(writer.finish());
    MessageReader reader(writer.message());
    ASSERT_TRUE(reader.isValid());
    EXPECT_TRUE(reader.deleteAll());
    EXPECT_TRUE(reader.operationsHeader().deleteAll);
    // -1 rather than 0 says that there is no deletes part at all, so the columns are to be looked
    // for directly after the records.
    EXPECT_EQ(-1, reader.operationsHeader().deletesLength);
    moqmsg::GroupIterator group = reader.groups();
    EXPECT_FALSE(moqmsg::DeletesIterator(group).isValid());
    moqmsg::ColumnIterator column(group);
    ASSERT_TRUE(column.isValid());
    EXPECT_EQ(3, column.fieldId());
    moqmsg::RecordIterator entry(column);
    ASSERT_TRUE(entry.isValid());
    EXPECT_EQ("10", valueText(reader, entry.valuePosition()));
}

TEST_F(ReaderTest, LengthsThatWouldNotMoveEndTheIterationOnce)
{
    // A version-1 update of one group of one column; offsets: common 12,
    // options 0, update header 16 (group count at 14), group at 28 (length
    // at 36), operations at 40 (columns count at 56), record map at 60.
    MessageWriter writer(&factory, 1, 0, 1);
    writer.setInt32(writer.addRecord(1), writer.fieldIndex(3), 10);
    ASSERT_TRUE(writer.finish());
    const std::string good = bytesOf(writer.message());
    // The offsets used below are fixed numbers, so the layout is checked first: 28 + 12 + 20 puts
    // the record map at 60, its 5 bytes put the column at 65, and 17 more end the data at 82.
    ASSERT_EQ(28 + 12 + 20 + 5 + 17, int(good.size()));

    struct Case {
        const char *name;
        int         offset;
        std::uint32_t value;
        int         groups;    // groups visited
        int         columns;   // columns visited
    };
    // A length too small for the item's own header stops the iterator before the item is visited.
    // A length past the data still lets the item be visited once, and the step beyond it ends the
    // iteration.
    const Case cases[] = {
        {"group of length 0, 65535 of them", 36, 0, 0, 0},
        {"group shorter than its header", 36, 11, 0, 0},
        {"group past the data", 36, 1000, 1, 1},
        {"column of length 0, 2^31 - 1 of them", 65, 0, 1, 0},
        {"column of length 7", 65, 7, 1, 0},
        {"column past the data", 65, 1000, 1, 1},
    };
    for (const Case &c : cases) {
        std::string bytes = good;
        bytes[14] = char(0xFF);   // 65535 groups
        bytes[15] = char(0xFF);
        // With counts this large, an iterator that trusted the count and did not move would go
        // round about two billion times.
        putU32(&bytes, 56, 0x7FFFFFFF);   // columns
        putU32(&bytes, c.offset, c.value);
        observer.clear();
        const kuwb::Blob blob = chunked(bytes, 56, 100);
        MessageReader    reader(blob);
        ASSERT_TRUE(reader.isValid()) << c.name;
        int groups = 0, columns = 0;
        moqmsg::GroupIterator group = reader.groups();
        for (; group.isValid(); group.next()) {
            ++groups;
            moqmsg::ColumnIterator column(group);
            // The limit of 10 keeps the test short if a column iterator fails to stop; the count
            // check below then reports it.
            for (; column.isValid() && columns < 10; column.next()) {
                ++columns;
            }
            EXPECT_EQ(-1, column.remaining()) << c.name;
        }
        // This holds for the column cases too: the one group ends where the data ends, but the
        // count promises 65534 more.
        EXPECT_EQ(-1, group.remaining()) << c.name;
        EXPECT_EQ(c.groups, groups) << c.name;
        EXPECT_EQ(c.columns, columns) << c.name;
        // At most two records for a whole message, not one for each item that the counts claim.
        EXPECT_LE(observer.numPublications(), 2) << c.name;
    }
    // A zero-length column is reported like a bad record.
    std::string bytes = good;
    // The counts are the true ones here, so the zero length alone has to stop the iterator.
    putU32(&bytes, 65, 0);
    observer.clear();
    const kuwb::Blob blob = chunked(bytes, 56, 100);
    MessageReader    reader(blob);
    moqmsg::ColumnIterator column(reader.groups());
    EXPECT_FALSE(column.isValid());
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ(0u, observer.publication(0).message.find("RecordIterator iterating over bad blob."));
}

TEST_F(ReaderTest, AnOptionOfNoBytesEndsTheOptions)
{
    std::string bytes = sampleUpdate(1);
    // In version 1 the options start right after the 12 byte common header: byte 12 is the first
    // option's header size and the four bytes from 16 its content length. With both 0, the next
    // option would start where this one does.
    bytes[12]         = 0;   // first option: header size 0 ...
    putU32(&bytes, 16, 0);   // ... and no content
    const kuwb::Blob blob = chunked(bytes, 56, 100);
    MessageReader    reader(blob);
    ASSERT_TRUE(reader.isValid());
    moqmsg::OptionsIterator option = reader.options();
    EXPECT_FALSE(option.isValid());
    EXPECT_EQ(-1, option.remaining());
    // Counted before applyOptions, which goes through the options again.
    EXPECT_EQ(1, observer.numPublications());
    moqmsg::PropertyMap map;
    // Options that end in an error are reported as not applied.
    EXPECT_FALSE(reader.applyOptions(&map, false));
}

TEST_F(ReaderTest, OptionsApplyTheirPairsToAPropertyMap)
{
    MessageWriter         writer(&factory, 1, 0, 1);
    moqmsg::OptionsWriter first(&factory, moqmsg::OptionType::e_MARKERS);
    first.addInt32("i", 1);
    first.addInt64("j", 2);
    first.addDouble("d", 0.5);
    first.addString("s", "text");
    first.addBool("b", true);
    first.addDate("date", kemt::DateTz(kemt::Date(2020, 3, 8), 60));
    first.addTime("time", kemt::Time(1, 2, 3));
    first.addDatetime("when", kemt::Datetime(2020, 1, 2, 3, 4, 5));
    first.addInt32("i", 9);   // replaces
    first.finish();
    moqmsg::OptionsWriter metadata(&factory, moqmsg::OptionType::e_METADATA);
    metadata.addString("m", "meta");
    metadata.finish();
    writer.addOption(first.blob());
    writer.addOption(metadata.blob());
    writer.deleteAllRecords();
    ASSERT_TRUE(writer.finish());

    // A second MARKERS-like option (type 7) with pairs that are skipped:
    // a key that is no string, a null, an error and an interval value.
    std::string             bytes = bytesOf(writer.message());
    // Keys and values are written alternately with nothing to mark the pairs, so a pair that is
    // skipped has to be stepped over by two values for the next key to be found.
    moqmsg::ValueWriter     content;
    content.writeInt32(5);
    content.writeString("x");
    content.writeString("null");
    content.writeNull();
    content.writeString("error");
    content.writeError(1, "e");
    content.writeString("interval");
    content.writeInterval(kemt::DatetimeInterval(1));
    // Comes after the pairs that are skipped, and so shows that they are passed over and do not
    // end the reading.
    content.writeString("k");
    content.writeString("v");
    // A last key without a value; it must not reach the map.
    content.writeString("dangling");
    // An option header of 8 bytes: its own size in byte 0, the type in byte 1 and the content
    // length from byte 4.
    std::string option(8, '\0');
    option[0] = 8;
    option[1] = 7;
    putU32(&option, 4, std::uint32_t(content.size()));
    option.append(content.data(), std::size_t(content.size()));
    const int optionsLength = int(moqmsg::ValueUtil::getU32(bytes.data() + 8));
    // Inserted just behind the existing options, whose length was read beforehand. The message
    // size at 0 and the options length at 8 then have to grow with it, or the reader would take
    // the wrong bytes for the update header.
    bytes.insert(std::size_t(12 + optionsLength), option);
    putU32(&bytes, 0, std::uint32_t(bytes.size()));
    putU32(&bytes, 8, std::uint32_t(optionsLength + int(option.size())));
    const kuwb::Blob blob = chunked(bytes, 56, 5);

    MessageReader reader(blob);
    ASSERT_TRUE(reader.isValid());
    moqmsg::PropertyMap map;
    map.emplace("old", 1);
    // With false the MARKERS option and the one of type 7 are applied and METADATA is left out;
    // with true, further down, it is the reverse. Entries already in the map are removed first, as
    // "old" shows.
    ASSERT_TRUE(reader.applyOptions(&map, false));
    EXPECT_EQ(0u, map.count("old"));
    EXPECT_EQ(9, std::get<int>(map.at("i")));
    EXPECT_EQ(2, std::get<std::int64_t>(map.at("j")));
    EXPECT_EQ(0.5, std::get<double>(map.at("d")));
    EXPECT_EQ("text", std::get<std::pmr::string>(map.at("s")));
    EXPECT_TRUE(std::get<bool>(map.at("b")));
    EXPECT_EQ(kemt::DateTz(kemt::Date(2020, 3, 8), 60), std::get<kemt::DateTz>(map.at("date")));
    // Times and datetimes written without an offset read back as the types with one, and the
    // offset is 0.
    EXPECT_EQ(kemt::TimeTz(kemt::Time(1, 2, 3), 0), std::get<kemt::TimeTz>(map.at("time")));
    EXPECT_EQ(kemt::DatetimeTz(kemt::Datetime(2020, 1, 2, 3, 4, 5), 0),
              std::get<kemt::DatetimeTz>(map.at("when")));
    EXPECT_EQ("v", std::get<std::pmr::string>(map.at("k")));
    EXPECT_EQ(9u, map.size());   // eight of type 0 and "k" of type 7
    moqmsg::PropertyMap meta;
    ASSERT_TRUE(reader.applyOptions(&meta, true));
    EXPECT_EQ(1u, meta.size());
    EXPECT_EQ("meta", std::get<std::pmr::string>(meta.at("m")));

    // No option of the type asked for: the map stays.
    MessageWriter plain(&factory, 1, 0, 1);
    plain.deleteAllRecords();
    plain.finish();
    // Contrast with the map above: when nothing matches, the call returns false and "old"
    // survives, so clearing must wait until a matching option is found.
    MessageReader none(plain.message());
    moqmsg::PropertyMap kept;
    kept.emplace("old", 1);
    EXPECT_FALSE(none.applyOptions(&kept, false));
    EXPECT_EQ(1u, kept.size());
}

}  // namespace
}  // namespace moqmsg_messagereader_test
