/*
 * Checks the field and group ids that KeptCopyIds reads out of a copy made by
 * WriteUtil::copyKeptUpdate, and that comparing against them gives the same answer as
 * keepsUpdateWhole gives from the message itself. One test runs seeded random updates through both
 * ways; the other damages one good copy and expects each damaged form to be refused. The tests
 * tell three results of read apart: 0 for a refused blob, 1 for ids read afresh, 2 for a layout
 * equal to the one read before. A 2 needs a reader that has already read a copy, so new readers
 * are tried beside ones with a past.
 */
#include <moqr_keptcopyids.h>

#include <moqmsg_buffersource.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>
#include <moqmsg_valueutil.h>
#include <moqmsg_writeutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace moqr_keptcopyids_test {
namespace {

using moqmsg::MessageWriter;
using moqmsg::WriteUtil;
using moqr::KeptCopyIds;
// Unsigned, as the readers return their ids; the field ids handed to WriteUtil are ints, so the
// tests convert between the two.
typedef std::vector<std::uint32_t> Ids;

kuwb::Blob oneBuffer(const std::string &bytes)
{
    // The array deleter is needed: a plain shared_ptr<char> would release the block with delete
    // instead of delete[].
    std::shared_ptr<char> block(new char[bytes.size()], std::default_delete<char[]>());
    bytes.copy(block.get(), bytes.size());
    kuwb::Blob blob;
    blob.appendDataBuffer(kuwb::BlobBuffer(block, int(bytes.size())));
    return blob;
}

struct KeptCopyIdsTest : ::testing::Test {
    // Declared before source, which holds its address: members are built in this order and
    // destroyed in reverse.
    kuwb::PooledBlobBufferFactory factory{128};
    moqmsg::BufferSource          source{&factory};
};

TEST_F(KeptCopyIdsTest, TheIdsOfACopyTellWhichOtherIdsKeepTheUpdateWhole)
{
    // Random updates of a few groups (field ids out of order and shared
    // between groups, options now and then), often of the shape of the one
    // before with other values, copied whole for the ids they carry: the
    // lists are exactly those ids, sorted, each once, whether read or told
    // by the layout of the copy read before; the count of changes moves
    // exactly when they differ from the ones before; and for other ids
    // keepsUpdateWhole answers true exactly when they hold every one.
    std::mt19937 rng(4242);
    // Gives 0 to n - 1 and advances the main generator, which supplies the values and the
    // questions asked.
    auto         pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    int          kept = 0, refused = 0, alike = 0;
    unsigned     shapeSeed = 1;
    KeptCopyIds  ids;
    Ids          lastFields, lastGroups;
    for (int round = 0; round < 300; ++round) {
        if (round == 0 || pick(2) == 0) {
            shapeSeed = rng();
        }
        // Seeded anew each round, so a repeated shapeSeed repeats every form and shuffle draw:
        // same groups, record keys and field ids, while the values from pick differ.
        std::mt19937 shape(shapeSeed);
        auto         form = [&shape](int n) { return int(shape() % std::uint32_t(n)); };
        MessageWriter writer(&factory, 3, 0, 1);
        if (form(3) == 0) {
            moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_METADATA);
            option.addInt32("n", pick(50));
            option.finish();
            writer.addOption(option.blob());
        }
        std::vector<int> carried;
        Ids              groupsCarried;
        for (int g = 1 + form(3); g > 0; --g) {
            // About one group in six is 70000 to 70002, the others 0 to 4; a group may come up
            // twice in one update.
            const int group = form(6) == 0 ? 70000 + form(3) : form(5);
            writer.setGroup(group);
            groupsCarried.push_back(std::uint32_t(group));
            for (int r = 1 + form(3); r > 0; --r) {
                const int row = writer.addRecord(form(50));
                // Distinct ids of the record, in no order.
                std::vector<int> pool = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1000000, 1000001};
                std::shuffle(pool.begin(), pool.end(), shape);
                // Takes pool[f] down to pool[1]: form(4) == 3 gives positions 4, 3, 2, 1.
                // Different positions mean no id repeats within a record.
                for (int f = 1 + form(4); f > 0; --f) {
                    const int id = pool[std::size_t(f)];
                    writer.setInt32(row, writer.fieldIndex(id), pick(1000));
                    carried.push_back(id);
                }
            }
        }
        writer.updateHeader().sequenceId = std::uint64_t(round) + 1;
        ASSERT_TRUE(writer.finish());
        const kuwb::Blob    &message = writer.message();
        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader header;
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, message));
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, message, common));
        // Records and groups can share ids, so both lists are sorted and stripped of duplicates
        // before they serve as filter and expectation.
        std::sort(carried.begin(), carried.end());
        carried.erase(std::unique(carried.begin(), carried.end()), carried.end());
        std::sort(groupsCarried.begin(), groupsCarried.end());
        groupsCarried.erase(std::unique(groupsCarried.begin(), groupsCarried.end()),
                            groupsCarried.end());
        const Ids expectedFields(carried.begin(), carried.end());

        kuwb::Blob copy(&factory);
        // The filter is exactly what the update carries, so it must be kept whole. At most 3
        // groups of 3 records of 4 fields, it stays far below the limit of 1 << 20.
        ASSERT_EQ(1, WriteUtil::copyKeptUpdate(carried, groupsCarried, common, header, message, 7,
                                               1 << 20, &copy, &source))
            << "round " << round;
        // New in each round, with no earlier layout to compare, so only 1 is right here.
        KeptCopyIds plain;
        ASSERT_EQ(1, plain.read(copy)) << "round " << round;
        EXPECT_EQ(expectedFields, plain.fieldIds()) << "round " << round;
        EXPECT_EQ(groupsCarried, plain.groupIds()) << "round " << round;
        // Through the layout of the copy before.
        const std::uint64_t changes = ids.numChanges();
        // This reader lives through all rounds; 1 and 2 are both fine, but the lists must be right
        // either way.
        const int           told    = ids.read(copy);
        ASSERT_NE(0, told) << "round " << round;
        alike += told == 2;
        EXPECT_EQ(expectedFields, ids.fieldIds()) << "round " << round;
        EXPECT_EQ(groupsCarried, ids.groupIds()) << "round " << round;
        // Compares ids, not shapes: two different shapes can carry the same ids, and then the
        // count must stay. In round 0 the last lists are empty, so the first read counts as a
        // change.
        const bool other = expectedFields != lastFields || groupsCarried != lastGroups;
        EXPECT_EQ(changes + (other ? 1 : 0), ids.numChanges()) << "round " << round;
        lastFields = expectedFields;
        lastGroups = groupsCarried;

        for (int ask = 0; ask < 8; ++ask) {
            // Each carried id dropped now and then, ids never carried added.
            std::vector<int> fields;
            Ids              groups;
            for (int id : carried) {
                if (pick(6) != 0) {
                    fields.push_back(id);
                }
            }
            for (int extra = pick(3); extra > 0; --extra) {
                // 0 to 13 may bring back a dropped id or repeat a present one; 12, 13 and the ids
                // from 2000000 are never carried.
                fields.push_back(pick(2) == 0 ? pick(14) : 2000000 + pick(5));
            }
            for (std::uint32_t id : groupsCarried) {
                if (pick(8) != 0) {
                    groups.push_back(id);
                }
            }
            if (pick(2) == 0) {
                groups.push_back(std::uint32_t(pick(8)));
            }
            // std::includes needs sorted ranges. No id is negative, so the order survives the
            // conversion to unsigned.
            std::sort(fields.begin(), fields.end());
            fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
            std::sort(groups.begin(), groups.end());
            groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
            const Ids  asked(fields.begin(), fields.end());
            // Worked out from the ids read from the copy alone, while keepsUpdateWhole looks at
            // the message. Model::keptCopyServes relies on the two agreeing when it shares one
            // copy between partitions.
            const bool held = std::includes(asked.begin(), asked.end(), ids.fieldIds().begin(),
                                            ids.fieldIds().end())
                              && std::includes(groups.begin(), groups.end(),
                                               ids.groupIds().begin(), ids.groupIds().end());
            EXPECT_EQ(held, WriteUtil::keepsUpdateWhole(fields, groups, common, header, message,
                                                        1 << 20))
                << "round " << round << " ask " << ask;
            (held ? kept : refused) += 1;
        }
    }
    // Of 2400 answers both kinds must be frequent, or the comparison above would prove little.
    EXPECT_GT(kept, 200);
    EXPECT_GT(refused, 200);
    // Roughly half of the 300 rounds reuse the seed before, so about 150 are expected.
    EXPECT_GT(alike, 80) << "copies laid out as the one before";
}

TEST_F(KeptCopyIdsTest, OnlyACopyOfAKeptUpdateHasIdsToTell)
{
    // The copy of an update with one group of fields 2 and 1, then blobs
    // that are not such a copy: none has ids to tell, read afresh or after
    // the copy (whose lists then stay).
    MessageWriter writer(&factory, 3, 0, 1);
    writer.setGroup(4);
    const int row = writer.addRecord("r");
    writer.setInt32(row, writer.fieldIndex(2), 20);
    writer.setInt32(row, writer.fieldIndex(1), 10);
    ASSERT_TRUE(writer.finish());
    moqmsg::CommonHeader common;
    moqmsg::UpdateHeader header;
    ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, writer.message()));
    ASSERT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, writer.message(), common));
    kuwb::Blob copy(&factory);
    ASSERT_EQ(1, WriteUtil::copyKeptUpdate({1, 2}, {4}, common, header, writer.message(), 7,
                                           1 << 20, &copy, &source));
    KeptCopyIds good;
    ASSERT_EQ(1, good.read(copy));
    EXPECT_EQ((Ids{1, 2}), good.fieldIds());
    EXPECT_EQ((Ids{4}), good.groupIds());
    EXPECT_EQ(1u, good.numChanges());

    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, copy);
    // Same layout in a different blob: 2 shows that the bytes count, not the buffer they lie in.
    EXPECT_EQ(2, good.read(oneBuffer(bytes)));
    auto withByte = [&bytes](std::size_t at, char value) {
        std::string changed = bytes;
        changed[at]         = value;
        return changed;
    };
    // Replaces four bytes by four in a fresh copy of bytes, so the length stays and no change
    // carries over to another case.
    auto withU32 = [&bytes](std::size_t at, std::uint32_t value) {
        std::string changed = bytes;
        char        out[4];
        moqmsg::ValueUtil::putU32(out, value);
        changed.replace(at, 4, out, 4);
        return changed;
    };
    // The first group starts at byte 28, after a common header of 12 bytes and an update header of
    // 16; body + 8 is byte 36.
    const std::size_t body = 12 + 16;
    struct Case {
        const char *what;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut in its headers", bytes.substr(0, 20)},
        {"cut in its body", bytes.substr(0, bytes.size() - 3)},
        {"a byte more", bytes + 'x'},
        {"version 0", withByte(4, 0)},
        {"a recap", withByte(5, char(moqmsg::MessageType::e_RECAP))},
        {"a longer common header", withByte(6, 16)},
        {"options past the end", withU32(8, 1000)},
        {"a group past the end", withU32(body + 8, 5000)},
        {"a group shorter than its headers", withU32(body + 8, 8)},
        {"one group more", withU32(12 + 2, 0x00020000)},
    };
    for (const Case &c : cases) {
        KeptCopyIds fresh;
        EXPECT_EQ(0, fresh.read(oneBuffer(c.bytes))) << c.what;
        // A copy of a reader that has read the good blob. A refused read must leave its ids, count
        // and remembered layout alone, which the final 2 confirms.
        KeptCopyIds after = good;
        EXPECT_EQ(0, after.read(oneBuffer(c.bytes))) << c.what;
        EXPECT_EQ((Ids{1, 2}), after.fieldIds()) << c.what;
        EXPECT_EQ(1u, after.numChanges()) << c.what;
        EXPECT_EQ(2, after.read(copy)) << c.what;
    }
    // The same bytes in two buffers.
    kuwb::Blob two = oneBuffer(bytes.substr(0, 12));
    // The appended buffer shares ownership of its block, so the bytes outlive the temporary blob.
    two.appendDataBuffer(oneBuffer(bytes.substr(12)).buffer(0));
    EXPECT_EQ(0, KeptCopyIds().read(two));
    EXPECT_EQ(0, good.read(two));
    // The control: in one buffer these bytes are read, so the split alone caused the refusals.
    EXPECT_EQ(1, KeptCopyIds().read(oneBuffer(bytes)));
}

}  // close unnamed namespace
}  // namespace moqr_keptcopyids_test
