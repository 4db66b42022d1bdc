#include <tuzg_rowlist.h>

#include <tuzg_bucketrow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tuzg_rowlist_test {

using tuzg::BucketRow;
using tuzg::RowList;

// Rows numbered by their `d_word1`, and a plain vector the list must equal.
struct Model {
    std::vector<std::unique_ptr<BucketRow>> storage;
    std::vector<BucketRow *>                expected;
    RowList                                 list{RowList::k_BASE};

    BucketRow *make()
    {
        storage.push_back(std::make_unique<BucketRow>());
        storage.back()->d_word1 = int(storage.size());
        return storage.back().get();
    }

    // The first difference between the list and the vector, empty if none.
    std::string difference() const
    {
        if (list.size() != int(expected.size())) {
            return "size " + std::to_string(list.size()) + " against "
                   + std::to_string(expected.size());
        }
        int i = 0;
        for (BucketRow *row : list) {
            if (row != expected[std::size_t(i)]) {
                return "iteration differs at " + std::to_string(i);
            }
            ++i;
        }
        for (i = 0; i < int(expected.size()); ++i) {
            if (i > 0 && expected[std::size_t(i - 1)]->d_label >= expected[std::size_t(i)]->d_label) {
                return "labels do not grow at " + std::to_string(i);
            }
            if (list[i] != expected[std::size_t(i)]) {
                return "row " + std::to_string(i) + " differs";
            }
            if (list.indexOf(expected[std::size_t(i)]) != i
                || expected[std::size_t(i)]->baseRow() != i) {
                return "index of row " + std::to_string(i) + " differs";
            }
        }
        return "";
    }
};

TEST(RowList, EditsMatchAVectorAtEverySize)
{
    // Single and bulk inserts and erases, anywhere, through many block
    // splits and joins; every index and row checked after each edit.
    std::mt19937 random(3);
    Model        model;
    for (int step = 0; step < 3000; ++step) {
        const int n    = int(model.expected.size());
        const int kind = int(random() % 10);
        if (kind < 4 || n == 0) {
            const int at = int(random() % unsigned(n + 1));
            BucketRow *row = model.make();
            model.list.insert(at, row);
            model.expected.insert(model.expected.begin() + at, row);
        }
        else if (kind < 7) {
            const int at = int(random() % unsigned(n));
            model.list.erase(at);
            model.expected.erase(model.expected.begin() + at);
        }
        else if (kind < 9) {
            const int                count = 1 + int(random() % 600);
            const int                at    = int(random() % unsigned(n + 1));
            std::vector<BucketRow *> rows;
            for (int i = 0; i < count; ++i) {
                rows.push_back(model.make());
            }
            model.list.insert(at, rows.data(), count);
            model.expected.insert(model.expected.begin() + at, rows.begin(), rows.end());
        }
        else {
            const int at    = int(random() % unsigned(n));
            const int count = 1 + int(random() % unsigned(std::min(n - at, 700)));
            model.list.erase(at, count);
            model.expected.erase(model.expected.begin() + at,
                                 model.expected.begin() + at + count);
        }
        if (step % 7 == 0 || model.expected.size() < 300) {
            ASSERT_EQ("", model.difference()) << "step " << step;
        }
        if (model.expected.size() > 4000) {
            model.list.erase(0, 2000);
            model.expected.erase(model.expected.begin(), model.expected.begin() + 2000);
        }
    }
    ASSERT_EQ("", model.difference());
    // Erased rows are in no list; a cleared list has nothing.
    BucketRow *first = model.list.front();
    model.list.erase(0);
    EXPECT_EQ(-1, model.list.indexOf(first));
    EXPECT_EQ(nullptr, first->d_baseChunk);
    model.list.clear();
    EXPECT_TRUE(model.list.empty());
    EXPECT_EQ(-1, model.list.indexOf(model.storage.back().get()));
}

TEST(RowListEntries, EditsOnEitherSideMatchAVector)
{
    // Inserts and erases at any slot (single and runs), appends and
    // assigns, from empty through growth and back; the entries, and that
    // an edit shifts only its shorter side while that side has room.
    struct Case {
        unsigned seed;
        int      most;  // the size the edits hover under
    };
    const Case cases[] = {{1, 12}, {2, 40}, {3, 140}, {4, 600}};
    std::vector<BucketRow> rows(64);
    for (const Case &c : cases) {
        std::mt19937                    random(c.seed);
        tuzg::RowListEntries            entries(nullptr);
        std::vector<tuzg::RowListEntry> expected;
        std::uint64_t                   next = 0;
        const auto                      make = [&] {
            ++next;
            return tuzg::RowListEntry{&rows[next % rows.size()], next, int(next % 7),
                                      unsigned(next % 5)};
        };
        for (int step = 0; step < 4000; ++step) {
            const int n    = int(expected.size());
            const int kind = int(random() % 16);
            const int head = entries.headRoom();
            const int tail = entries.tailRoom();
            if (kind < 7 && n < c.most) {
                const int                slot  = int(random() % unsigned(n + 1));
                const tuzg::RowListEntry entry = make();
                entries.insert(slot, entry);
                expected.insert(expected.begin() + slot, entry);
                if (slot < n - slot && head > 0) {
                    ASSERT_EQ(head - 1, entries.headRoom()) << c.seed << " step " << step;
                }
                if (slot >= n - slot && tail > 0) {
                    ASSERT_EQ(tail - 1, entries.tailRoom()) << c.seed << " step " << step;
                }
            }
            else if (kind < 13 && n > 0) {
                const int slot  = int(random() % unsigned(n));
                const int count = kind < 11 ? 1 : 1 + int(random() % unsigned(n - slot));
                entries.erase(slot, count);
                expected.erase(expected.begin() + slot, expected.begin() + slot + count);
                const bool front = slot < n - slot - count;
                if (int(expected.size()) > 0) {
                    ASSERT_EQ(front ? head + count : head, entries.headRoom())
                        << c.seed << " step " << step;
                }
            }
            else if (kind < 15) {
                std::vector<tuzg::RowListEntry> more(random() % 9);
                for (tuzg::RowListEntry &entry : more) {
                    entry = make();
                }
                entries.append(more.data(), more.data() + more.size());
                expected.insert(expected.end(), more.begin(), more.end());
            }
            else {
                std::vector<tuzg::RowListEntry> fresh(random() % unsigned(c.most + 1));
                for (tuzg::RowListEntry &entry : fresh) {
                    entry = make();
                }
                entries.assign(fresh.data(), fresh.data() + fresh.size());
                expected = fresh;
                entries.reserve(int(fresh.size()) + 4);
            }
            ASSERT_EQ(expected.size(), entries.size()) << c.seed << " step " << step;
            ASSERT_GE(entries.headRoom(), 0);
            ASSERT_GE(entries.tailRoom(), 0);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(expected[i].d_row, entries[i].d_row) << c.seed << " step " << step;
                ASSERT_EQ(expected[i].d_label, entries[i].d_label) << c.seed << " step " << step;
                ASSERT_EQ(expected[i].d_baseIndex, entries[i].d_baseIndex);
                ASSERT_EQ(expected[i].d_baseEpoch, entries[i].d_baseEpoch);
            }
            if (!expected.empty()) {
                ASSERT_EQ(expected.front().d_label, entries.front().d_label);
                ASSERT_EQ(expected.back().d_label, entries.back().d_label);
                ASSERT_EQ(entries.data() + entries.size(), entries.end());
            }
        }
    }
}

TEST(RowList, LowerBoundAndTheTwoKindsOfLinks)
{
    // Rows ordered by `d_word1`: the lower bound of every value, found in
    // an own-row list, leaves the base links alone.
    std::vector<std::unique_ptr<BucketRow>> rows;
    RowList                                 own(RowList::k_OWN);
    for (int i = 0; i < 1000; ++i) {
        rows.push_back(std::make_unique<BucketRow>());
        rows.back()->d_word1 = 2 * i;
        own.push_back(rows.back().get());
    }
    for (int value = -1; value <= 2000; ++value) {
        const int found =
            own.lowerBound([value](const BucketRow *row) { return row->d_word1 < value; });
        EXPECT_EQ(std::min(1000, (value + 1) / 2), found) << value;
    }
    EXPECT_EQ(own.size(), own.lowerBound([](const BucketRow *) { return true; }));
    EXPECT_EQ(&own, RowList::listOf(rows[5].get(), RowList::k_OWN));
    EXPECT_EQ(nullptr, RowList::listOf(rows[5].get(), RowList::k_BASE));
    EXPECT_EQ(5, rows[5]->position());
    // A row in no list answers its own fields.
    BucketRow loose;
    loose.d_baseRow  = 7;
    loose.d_position = 3;
    EXPECT_EQ(7, loose.baseRow());
    EXPECT_EQ(3, loose.position());
}

TEST(RowListLabels, RoomRunsOutAtOneSpotAndCopiesFollow)
{
    // Rows inserted again and again at one place exhaust the room between
    // two labels: the rows around are numbered again, and the copies of
    // the labels in an own list follow, so that a search by label there
    // still finds every row's place.
    std::vector<std::unique_ptr<BucketRow>> rows;
    RowList                                 base(RowList::k_BASE);
    RowList                                 own(RowList::k_OWN);
    for (int i = 0; i < 10; ++i) {
        rows.push_back(std::make_unique<BucketRow>());
        base.push_back(rows.back().get());
    }
    for (int i = 0; i < 200; ++i) {
        rows.push_back(std::make_unique<BucketRow>());
        base.insert(5, rows.back().get());
    }
    // Every third row, in base order, into the own list.
    for (int i = 0; i < base.size(); i += 3) {
        own.push_back(base[i]);
    }
    for (int i = 0; i < 300; ++i) {
        rows.push_back(std::make_unique<BucketRow>());
        base.insert(6, rows.back().get());
    }
    for (int i = 1; i < base.size(); ++i) {
        ASSERT_LT(base[i - 1]->d_label, base[i]->d_label) << i;
        ASSERT_TRUE(base.before(base[i - 1], base[i])) << i;
    }
    for (int i = 0; i < own.size(); ++i) {
        ASSERT_EQ(i, own.lowerBoundLabel(own[i]->d_label)) << i;
    }
    EXPECT_EQ(own.size(), own.lowerBoundLabel(own.back()->d_label + 1));
    EXPECT_EQ(own.back()->d_label, own.backLabel());
}

TEST(RowListLabels, RowsAreFoundWhereverTheirLabelsCrowdOrThin)
{
    // Labels spread evenly by appends, crowded by inserts at one spot (each
    // takes the middle of what room is left, until the rows around are
    // numbered again), thinned by erases: every row of the base list and of
    // an own list over it (the rows of even number) is found at its index,
    // against plain vectors, after every edit.
    Model                    model;
    RowList                  own(RowList::k_OWN);
    std::vector<BucketRow *> owned;
    std::mt19937             random(23);
    const auto               place = [&](BucketRow *row) {
        if (row->d_word1 % 2 == 0) {
            own.insertByLabel(row);
        }
    };
    const auto ownedNow = [&] {
        owned.clear();
        for (BucketRow *row : model.expected) {
            if (row->d_word1 % 2 == 0) {
                owned.push_back(row);
            }
        }
    };
    int spot = 0;
    for (int step = 0; step < 600; ++step) {
        const int size = model.list.size();
        if (step % 60 == 0) {
            spot = int(random() % unsigned(size + 1));
        }
        const int kind = int(random() % 8);
        if (kind < 3 || size < 10) {
            // At the crowded spot.
            BucketRow *row = model.make();
            const int  at  = std::min(spot, size);
            model.list.insert(at, row);
            model.expected.insert(model.expected.begin() + at, row);
            place(row);
        }
        else if (kind == 3) {
            BucketRow *row = model.make();
            model.list.push_back(row);
            model.expected.push_back(row);
            place(row);
        }
        else if (kind == 4) {
            // A run of rows at once, numbered evenly between its neighbours.
            std::vector<BucketRow *> rows;
            for (int i = 0; i < 20; ++i) {
                rows.push_back(model.make());
            }
            const int at = int(random() % unsigned(size + 1));
            model.list.insert(at, rows.data(), int(rows.size()));
            model.expected.insert(model.expected.begin() + at, rows.begin(), rows.end());
            for (BucketRow *row : rows) {
                place(row);
            }
        }
        else {
            const int  at  = int(random() % unsigned(size));
            BucketRow *row = model.expected[std::size_t(at)];
            if (row->d_word1 % 2 == 0) {
                ownedNow();
                own.erase(int(std::find(owned.begin(), owned.end(), row) - owned.begin()));
            }
            model.list.erase(at);
            model.expected.erase(model.expected.begin() + at);
        }
        ASSERT_EQ("", model.difference()) << "step " << step;
        ownedNow();
        ASSERT_EQ(int(owned.size()), own.size()) << "step " << step;
        for (int i = 0; i < own.size(); ++i) {
            ASSERT_EQ(owned[std::size_t(i)], own[i]) << "step " << step << " row " << i;
            ASSERT_EQ(i, own.indexOf(owned[std::size_t(i)])) << "step " << step << " row " << i;
        }
    }
    EXPECT_GT(model.list.size(), 4 * RowList::k_MAX_CHUNK);
}

}  // namespace tuzg_rowlist_test

namespace tuzg_rowlist_test {

TEST(RowListLabels, OwnListsOfManyBlocksAnswerAsTheirRowsInOrder)
{
    // Own lists of a few hundred rows (many blocks each) take rows at
    // their place by label and give them up anywhere, while the base list
    // renumbers rows under them; after every edit each list's searches
    // by label, its last label and its indexes equal those of a plain
    // vector of its rows in base order.
    std::mt19937                            random(17);
    std::vector<std::unique_ptr<BucketRow>> rows;
    RowList                                 base(RowList::k_BASE);
    for (int i = 0; i < 600; ++i) {
        rows.push_back(std::make_unique<BucketRow>());
        base.push_back(rows.back().get());
    }
    RowList                  own[] = {RowList(RowList::k_OWN), RowList(RowList::k_OWN)};
    std::vector<BucketRow *> model[2];
    const auto check = [&](int which) -> std::string {
        RowList                  &list     = own[which];
        std::vector<BucketRow *> &expected = model[which];
        std::sort(expected.begin(), expected.end(), [&](BucketRow *a, BucketRow *b) {
            return base.indexOf(a) < base.indexOf(b);
        });
        if (list.size() != int(expected.size())) {
            return "size";
        }
        for (int i = 0; i < list.size(); ++i) {
            BucketRow *row = expected[std::size_t(i)];
            if (list[i] != row || list.indexOf(row) != i) {
                return "row " + std::to_string(i);
            }
            if (list.lowerBoundLabel(row->d_label) != i
                || list.lowerBoundLabel(row->d_label + 1) != i + 1) {
                return "lower bound at " + std::to_string(i);
            }
        }
        // The base indexes kept beside the rows follow them through the
        // edits: read once (kept) and once more (read back from beside).
        for (int read = 0; read < 2; ++read) {
            for (int i = 0; i < list.size(); ++i) {
                BucketRow *row       = expected[std::size_t(i)];
                int        baseIndex = -2;
                if (list.rowAndBaseIndex(i, &baseIndex) != row
                    || baseIndex != base.indexOf(row)) {
                    return "base index of row " + std::to_string(i);
                }
            }
        }
        if (!expected.empty() && list.backLabel() != expected.back()->d_label) {
            return "last label";
        }
        return "";
    };
    for (int step = 0; step < 4000; ++step) {
        const int which = int(random() % 2);
        RowList  &list  = own[which];
        const int kind  = int(random() % 8);
        if (kind < 4) {
            // A row of neither list joins this one at its place.
            BucketRow *row = rows[random() % rows.size()].get();
            if (RowList::listOf(row, RowList::k_OWN)) {
                continue;
            }
            const int at = list.empty() ? 0
                           : list.backLabel() < row->d_label
                               ? list.size()
                               : list.lowerBoundLabel(row->d_label);
            if (random() % 2) {
                list.insert(at, row);
            }
            else {
                // The one-search insert lands where the two steps put it.
                ASSERT_EQ(at, list.insertByLabel(row)) << step;
            }
            model[which].push_back(row);
        }
        else if (kind < 7) {
            if (list.empty()) {
                continue;
            }
            const int  at  = int(random() % unsigned(list.size()));
            BucketRow *row = list[at];
            list.erase(at);
            model[which].erase(std::find(model[which].begin(), model[which].end(), row));
        }
        else {
            // New base rows crowd in at one place: labels run out of room
            // and rows around are numbered again, own copies too.
            const int at = int(random() % unsigned(base.size()));
            for (int i = 0; i < 40; ++i) {
                rows.push_back(std::make_unique<BucketRow>());
                base.insert(at, rows.back().get());
            }
        }
        ASSERT_EQ("", check(which)) << "step " << step;
        if (step % 50 == 0) {
            ASSERT_EQ("", check(1 - which)) << "step " << step;
        }
    }
    EXPECT_GT(own[0].size() + own[1].size(), 200);
}

TEST(RowListLabels, LabelsFollowTheirRowsThroughBulkEditsAndLongRenumberings)
{
    // Every edit of an own list that moves rows (runs put in and taken out
    // at once, blocks split and joined) must keep each row's label with it,
    // and a renumbering of a long base run (which refreshes whole own
    // lists) must reach them.  After each edit
    // the list's searches by label and its last label equal those of a
    // plain vector of its rows in base order.
    std::mt19937                            random(29);
    std::vector<std::unique_ptr<BucketRow>> rows;
    RowList                                 base(RowList::k_BASE);
    RowList                                 own(RowList::k_OWN);
    std::vector<BucketRow *>                expected;
    for (int i = 0; i < 400; ++i) {
        rows.push_back(std::make_unique<BucketRow>());
        base.push_back(rows.back().get());
    }
    const auto check = [&]() -> std::string {
        std::sort(expected.begin(), expected.end(), [&](BucketRow *a, BucketRow *b) {
            return base.indexOf(a) < base.indexOf(b);
        });
        if (own.size() != int(expected.size())) {
            return "size";
        }
        for (int i = 0; i < own.size(); ++i) {
            BucketRow *row = expected[std::size_t(i)];
            if (own[i] != row || own.indexOf(row) != i) {
                return "row " + std::to_string(i);
            }
            if (own.lowerBoundLabel(row->d_label) != i
                || own.lowerBoundLabel(row->d_label + 1) != i + 1
                || own.lowerBoundLabel(row->d_label - 1) != i) {
                return "lower bound at " + std::to_string(i);
            }
        }
        if (!expected.empty() && own.backLabel() != expected.back()->d_label) {
            return "last label";
        }
        return "";
    };
    int bulkInserts = 0;
    int bulkErases  = 0;
    for (int step = 0; step < 600; ++step) {
        const int kind = int(random() % 4);
        if (kind == 0) {
            // The base rows between two neighbours of the own list (none
            // of them in it) join it at once, in order.
            const int at  = own.empty() ? 0 : int(random() % unsigned(own.size() + 1));
            const int low = at == 0 ? 0 : base.indexOf(own[at - 1]) + 1;
            const int high = at == own.size() ? base.size() : base.indexOf(own[at]);
            std::vector<BucketRow *> run;
            for (int b = low; b < high && int(run.size()) < 16 + int(random() % 40); ++b) {
                run.push_back(base[b]);
            }
            own.insert(at, run.data(), int(run.size()));
            expected.insert(expected.end(), run.begin(), run.end());
            bulkInserts += run.size() >= 16 ? 1 : 0;
        }
        else if (kind == 1) {
            if (own.size() < 16) {
                continue;
            }
            const int count = 16 + int(random() % unsigned(std::min(own.size() - 15, 50)));
            const int at    = int(random() % unsigned(own.size() - count + 1));
            for (int i = at; i < at + count; ++i) {
                expected.erase(std::find(expected.begin(), expected.end(), own[i]));
            }
            own.erase(at, count);
            ++bulkErases;
        }
        else if (kind == 2 && !own.empty()) {
            // One row out and, by label, back in: its block shifts both
            // its rows and its labels.
            const int  at  = int(random() % unsigned(own.size()));
            BucketRow *row = own[at];
            own.erase(at);
            ASSERT_EQ(at, own.insertByLabel(row)) << step;
        }
        else {
            // Runs of new base rows crowd in beside a row of the own list
            // until the labels run out of room there and a long run around
            // it (own rows among them) is numbered again.
            const int at = own.empty() ? int(random() % unsigned(base.size()))
                                       : base.indexOf(own[int(random() % unsigned(own.size()))]);
            std::vector<BucketRow *> fresh;
            for (int i = 0; i < 300; ++i) {
                rows.push_back(std::make_unique<BucketRow>());
                fresh.push_back(rows.back().get());
            }
            base.insert(at, fresh.data(), int(fresh.size()));
        }
        ASSERT_EQ("", check()) << "step " << step;
    }
    EXPECT_GT(bulkInserts, 20);
    EXPECT_GT(bulkErases, 20);
}

}  // namespace tuzg_rowlist_test

namespace tuzg_rowlist_test {

TEST(RowList, OwnBaseIndexNotesFollowTheirRowsThroughEveryEdit)
{
    // An own list in any order (not searched by label) is edited every way
    // that moves its rows and their base-index notes: single and bulk
    // inserts and erases, moves of a run (out and back in elsewhere),
    // splits and joins of its blocks, and a clear now and then; the base
    // list changes under it (new rows, rows leaving and coming back), so
    // that some notes go stale.  After every step it equals a plain vector
    // of its rows: order, look-ups one by one and in batches, indexes, and
    // each row's base index, read twice (noted, then from the note).
    std::mt19937                            random(41);
    std::vector<std::unique_ptr<BucketRow>> rows;
    RowList                                 base(RowList::k_BASE);
    for (int i = 0; i < 300; ++i) {
        rows.push_back(std::make_unique<BucketRow>());
        base.push_back(rows.back().get());
    }
    RowList                  own(RowList::k_OWN);
    std::vector<BucketRow *> expected;
    const auto free = [&]() {
        // Rows of the base list that are in no own list.
        std::vector<BucketRow *> out;
        for (const auto &row : rows) {
            if (!RowList::listOf(row.get(), RowList::k_OWN)
                && RowList::listOf(row.get(), RowList::k_BASE)) {
                out.push_back(row.get());
            }
        }
        return out;
    };
    const auto check = [&]() -> std::string {
        if (own.size() != int(expected.size())) {
            return "size " + std::to_string(own.size());
        }
        if (!std::equal(expected.begin(), expected.end(), own.begin(), own.end())) {
            return "iteration";
        }
        std::vector<int> all(expected.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = int(all.size() - 1 - i);
        }
        std::vector<BucketRow *> batch(expected.size());
        own.rowsAt(all.data(), int(all.size()), batch.data());
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (batch[i] != expected[all.size() - 1 - i]) {
                return "batch read " + std::to_string(i);
            }
        }
        for (int read = 0; read < 2; ++read) {
            for (int i = 0; i < own.size(); ++i) {
                BucketRow *row       = expected[std::size_t(i)];
                int        baseIndex = -2;
                if (own.rowAndBaseIndex(i, &baseIndex) != row || baseIndex != row->baseRow()
                    || own.indexOf(row) != i) {
                    return "row " + std::to_string(i) + " read " + std::to_string(read);
                }
            }
        }
        return "";
    };
    for (int step = 0; step < 2500; ++step) {
        const int kind = int(random() % 12);
        const int n    = own.size();
        if (kind < 3) {
            std::vector<BucketRow *> candidates = free();
            if (candidates.empty()) {
                continue;
            }
            BucketRow *row = candidates[random() % candidates.size()];
            const int  at  = int(random() % unsigned(n + 1));
            own.insert(at, row);
            expected.insert(expected.begin() + at, row);
        }
        else if (kind < 5) {
            std::vector<BucketRow *> candidates = free();
            std::shuffle(candidates.begin(), candidates.end(), random);
            candidates.resize(std::min(candidates.size(), std::size_t(16 + random() % 60)));
            const int at = int(random() % unsigned(n + 1));
            own.insert(at, candidates.data(), int(candidates.size()));
            expected.insert(expected.begin() + at, candidates.begin(), candidates.end());
        }
        else if (kind < 7 && n > 0) {
            const int at = int(random() % unsigned(n));
            own.erase(at);
            expected.erase(expected.begin() + at);
        }
        else if (kind == 7 && n > 0) {
            const int at    = int(random() % unsigned(n));
            const int count = 1 + int(random() % unsigned(std::min(n - at, 70)));
            own.erase(at, count);
            expected.erase(expected.begin() + at, expected.begin() + at + count);
        }
        else if (kind == 8 && n > 1) {
            // A run moves: out, then back in at a place among the rest.
            const int at    = int(random() % unsigned(n));
            const int count = 1 + int(random() % unsigned(std::min(n - at, 40)));
            std::vector<BucketRow *> run(expected.begin() + at, expected.begin() + at + count);
            own.erase(at, count);
            expected.erase(expected.begin() + at, expected.begin() + at + count);
            const int to = int(random() % unsigned(n - count + 1));
            own.insert(to, run.data(), count);
            expected.insert(expected.begin() + to, run.begin(), run.end());
        }
        else if (kind == 9) {
            // New base rows: every base index after them changes.
            const int at = int(random() % unsigned(base.size() + 1));
            for (int i = 0; i < 1 + int(random() % 30); ++i) {
                rows.push_back(std::make_unique<BucketRow>());
                base.insert(at, rows.back().get());
            }
        }
        else if (kind == 10 && base.size() > 2) {
            // A base row leaves and comes back elsewhere (its own copy, if
            // any, stays where it is).
            const int  from = int(random() % unsigned(base.size()));
            BucketRow *row  = base[from];
            base.erase(from);
            base.insert(int(random() % unsigned(base.size() + 1)), row);
        }
        else if (kind == 11 && random() % 20 == 0) {
            own.clear();
            expected.clear();
        }
        ASSERT_EQ("", check()) << "step " << step << " kind " << kind;
    }
    EXPECT_GT(own.size(), 0);
}

TEST(RowList, BlocksThatGrowAndJoinKeepTheirRowsFindable)
{
    // Rows put in one at a time where a small block must grow into a larger
    // one (and a full one split), then taken out where small blocks join:
    // after every edit each row is in the list, at its vector index.
    enum Where { e_FRONT, e_BACK, e_MIDDLE, e_RANDOM };
    const struct {
        RowList::Kind kind;
        Where         where;
        int           rows;
    } cases[] = {
        {RowList::k_OWN, e_FRONT, 120},  {RowList::k_OWN, e_BACK, 120},
        {RowList::k_OWN, e_MIDDLE, 120}, {RowList::k_OWN, e_RANDOM, 200},
        {RowList::k_BASE, e_FRONT, 300}, {RowList::k_BASE, e_MIDDLE, 300},
        {RowList::k_BASE, e_RANDOM, 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + " " + std::to_string(int(c.where)));
        std::mt19937                            random(5 + unsigned(c.where));
        std::vector<std::unique_ptr<BucketRow>> storage;
        std::vector<BucketRow *>                expected;
        RowList                                 list(c.kind);
        const auto check = [&]() -> std::string {
            for (int i = 0; i < int(expected.size()); ++i) {
                BucketRow *row = expected[std::size_t(i)];
                if (RowList::listOf(row, c.kind) != &list || list.indexOf(row) != i
                    || list[i] != row) {
                    return "row " + std::to_string(i) + " of " + std::to_string(expected.size());
                }
            }
            return list.size() == int(expected.size()) ? "" : "size";
        };
        const auto place = [&](int n) {
            switch (c.where) {
              case e_FRONT: return 0;
              case e_BACK: return n;
              case e_MIDDLE: return n / 2;
              default: return int(random() % unsigned(n + 1));
            }
        };
        for (int i = 0; i < c.rows; ++i) {
            storage.push_back(std::make_unique<BucketRow>());
            const int at = place(int(expected.size()));
            list.insert(at, storage.back().get());
            expected.insert(expected.begin() + at, storage.back().get());
            ASSERT_EQ("", check()) << "insert " << i;
        }
        // Every other row out from the back, then the rest from the front.
        for (int i = int(expected.size()) - 1; i >= 0; i -= 2) {
            list.erase(i);
            expected.erase(expected.begin() + i);
            ASSERT_EQ("", check()) << "erase " << i;
        }
        while (!expected.empty()) {
            BucketRow *gone = expected.front();
            list.erase(0);
            expected.erase(expected.begin());
            ASSERT_EQ(nullptr, RowList::listOf(gone, c.kind));
            ASSERT_EQ("", check());
        }
    }
}

TEST(RowList, ListsGrownPastOneGroupAndShrunkBackMatchAVector)
{
    // A list passes every count of blocks from one to past a group (its
    // starts change their shape at a line and at a group) while it grows by
    // appends, then again as erases anywhere empty it: its rows and indexes
    // equal a vector's all the way.
    std::mt19937 random(11);
    Model        model;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        while (model.expected.size() < 7000) {
            BucketRow *row = model.make();
            model.list.insert(model.list.size(), row);
            model.expected.push_back(row);
            if (model.expected.size() % 40 == 0) {
                ASSERT_EQ("", model.difference()) << model.expected.size();
            }
        }
        while (!model.expected.empty()) {
            const int n     = int(model.expected.size());
            const int at    = int(random() % unsigned(n));
            const int count = 1 + int(random() % unsigned(std::min(n - at, 60)));
            model.list.erase(at, count);
            model.expected.erase(model.expected.begin() + at,
                                 model.expected.begin() + at + count);
            ASSERT_EQ("", model.difference()) << n;
        }
    }
}

TEST(RowList, ListsOfManyBlockGroupsMatchAVector)
{
    // Lists of many groups of blocks (the longest past the groups counted
    // in one sweep) edited anywhere, a row or a run at a time: the rows at
    // random indexes (one by one, in batches, and the rows around each
    // edit), the indexes of rows, and at times every row equal a vector's.
    struct Case {
        RowList::Kind kind;
        int           rows;
        int           steps;
    };
    const Case cases[] = {{RowList::k_OWN, 6000, 1500},
                          {RowList::k_BASE, 30000, 1500},
                          {RowList::k_OWN, 210000, 300},
                          {RowList::k_OWN, 450000, 150}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows));
        std::mt19937                            random(unsigned(c.rows));
        std::vector<std::unique_ptr<BucketRow>> storage;
        std::vector<BucketRow *>                expected;
        RowList                                 list(c.kind);
        const auto make = [&] {
            storage.push_back(std::make_unique<BucketRow>());
            return storage.back().get();
        };
        const auto insertRun = [&](int at, int count) {
            std::vector<BucketRow *> rows;
            for (int i = 0; i < count; ++i) {
                rows.push_back(make());
            }
            list.insert(at, rows.data(), count);
            expected.insert(expected.begin() + at, rows.begin(), rows.end());
        };
        while (int(expected.size()) < c.rows) {
            insertRun(int(random() % (expected.size() + 1)), 500 + int(random() % 1500));
        }
        const auto agrees = [&](int i) {
            return list[i] == expected[std::size_t(i)]
                   && list.indexOf(expected[std::size_t(i)]) == i;
        };
        for (int step = 0; step < c.steps; ++step) {
            const int n    = int(expected.size());
            const int kind = int(random() % 8);
            int       at   = int(random() % unsigned(n));
            if (kind < 3) {
                BucketRow *row = make();
                list.insert(at, row);
                expected.insert(expected.begin() + at, row);
            }
            else if (kind < 6) {
                list.erase(at);
                expected.erase(expected.begin() + at);
            }
            else if (kind == 6) {
                insertRun(at, 16 + int(random() % 300));
            }
            else {
                const int count = 16 + int(random() % 300);
                at              = std::min(at, n - count);
                list.erase(at, count);
                expected.erase(expected.begin() + at, expected.begin() + at + count);
            }
            ASSERT_EQ(int(expected.size()), list.size()) << "step " << step;
            const int size = int(expected.size());
            for (int i = std::max(0, at - 40); i < std::min(size, at + 40); ++i) {
                ASSERT_TRUE(agrees(i)) << "step " << step << " index " << i;
            }
            std::vector<int> indexes;
            for (int i = 0; i < 40; ++i) {
                indexes.push_back(int(random() % unsigned(size)));
            }
            indexes.push_back(0);
            indexes.push_back(size - 1);
            for (const int i : indexes) {
                ASSERT_TRUE(agrees(i)) << "step " << step << " index " << i;
            }
            std::vector<BucketRow *> rows(indexes.size());
            list.rowsAt(indexes.data(), int(indexes.size()), rows.data());
            for (std::size_t i = 0; i < indexes.size(); ++i) {
                ASSERT_EQ(expected[std::size_t(indexes[i])], rows[i]) << "step " << step;
            }
            if (step % 100 == 0) {
                for (int i = 0; i < size; ++i) {
                    ASSERT_TRUE(agrees(i)) << "step " << step << " index " << i;
                }
            }
        }
    }
}

TEST(RowList, ListsOfUnevenGroupsMatchAVector)
{
    // Long lists whose groups of blocks hold very different numbers of
    // rows (most rows of the first part taken out, the blocks there left
    // thin), so that a group guessed from an index's share of the rows is
    // far off: after random edits every row is at its vector index, found
    // one by one, in batches and by `indexOf`.
    for (const RowList::Kind kind : {RowList::k_OWN, RowList::k_BASE}) {
        SCOPED_TRACE(kind == RowList::k_BASE ? "base" : "own");
        std::mt19937                            random(kind == RowList::k_BASE ? 91 : 93);
        std::vector<std::unique_ptr<BucketRow>> storage;
        std::vector<BucketRow *>                expected;
        RowList                                 list(kind);
        const auto make = [&] {
            storage.push_back(std::make_unique<BucketRow>());
            return storage.back().get();
        };
        for (int i = 0; i < 120000; ++i) {
            expected.push_back(make());
            list.push_back(expected.back());
        }
        // Two rows of every three out of the first half, from the back.
        for (int i = 60000 - 1; i >= 0; --i) {
            if (i % 3 != 0) {
                list.erase(i);
            }
        }
        std::vector<BucketRow *> kept;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i >= 60000 || i % 3 == 0) {
                kept.push_back(expected[i]);
            }
        }
        expected.swap(kept);
        for (int step = 0; step < 400; ++step) {
            const int at = int(random() % expected.size());
            if (step % 2 == 0) {
                BucketRow *row = make();
                list.insert(at, row);
                expected.insert(expected.begin() + at, row);
            }
            else {
                list.erase(at);
                expected.erase(expected.begin() + at);
            }
            ASSERT_EQ(int(expected.size()), list.size());
            std::vector<int> indexes;
            for (int i = 0; i < 32; ++i) {
                indexes.push_back(int(random() % expected.size()));
            }
            std::vector<BucketRow *> rows(indexes.size());
            list.rowsAt(indexes.data(), int(indexes.size()), rows.data());
            for (std::size_t i = 0; i < indexes.size(); ++i) {
                ASSERT_EQ(expected[std::size_t(indexes[i])], rows[i]) << "step " << step;
                ASSERT_EQ(expected[std::size_t(indexes[i])], list[indexes[i]]);
            }
        }
        for (int i = 0; i < int(expected.size()); ++i) {
            ASSERT_EQ(expected[std::size_t(i)], list[i]) << "index " << i;
            ASSERT_EQ(i, list.indexOf(expected[std::size_t(i)])) << "index " << i;
        }
    }
}

TEST(RowList, SmallBlocksSplitByBulkInsertsJoinTheirNeighbours)
{
    // Short lists take runs of rows in the middle of a small block (which
    // keeps its small room) and lose rows one at a time, so that a small
    // block joins a neighbour larger than its room: after every edit each
    // row is in the list, at its vector index.
    for (const RowList::Kind kind : {RowList::k_OWN, RowList::k_BASE}) {
        SCOPED_TRACE(kind == RowList::k_BASE ? "base" : "own");
        std::mt19937                            random(kind == RowList::k_BASE ? 71 : 73);
        std::vector<std::unique_ptr<BucketRow>> storage;
        for (int round = 0; round < 150; ++round) {
            RowList                  list(kind);
            std::vector<BucketRow *> expected;
            const auto make = [&] {
                storage.push_back(std::make_unique<BucketRow>());
                return storage.back().get();
            };
            for (int i = 0, n = 1 + int(random() % 7); i < n; ++i) {
                expected.push_back(make());
                list.push_back(expected.back());
            }
            for (int step = 0; step < 40; ++step) {
                const int n = int(expected.size());
                if (random() % 4 == 0 && n < 150) {
                    const int                at    = int(random() % unsigned(n + 1));
                    const int                count = 16 + int(random() % 25);
                    std::vector<BucketRow *> rows;
                    for (int i = 0; i < count; ++i) {
                        rows.push_back(make());
                    }
                    list.insert(at, rows.data(), count);
                    expected.insert(expected.begin() + at, rows.begin(), rows.end());
                }
                else if (n > 0) {
                    const int at = int(random() % unsigned(n));
                    list.erase(at);
                    expected.erase(expected.begin() + at);
                }
                ASSERT_EQ(int(expected.size()), list.size());
                for (int i = 0; i < int(expected.size()); ++i) {
                    ASSERT_EQ(expected[std::size_t(i)], list[i]) << round << " " << step;
                    ASSERT_EQ(i, list.indexOf(expected[std::size_t(i)])) << round << " " << step;
                }
            }
        }
    }
}

TEST(RowList, ReadsInAnyOrderAndInBatchesMatchAVector)
{
    // Lists of both kinds edited one row at a time next to where they were
    // last read, and in bulk, and read at random indexes, at neighbours of
    // the last read and in batches of every size (repeats included): every
    // answer equals a plain vector's, and a row just put in knows its
    // index.
    for (const RowList::Kind kind : {RowList::k_BASE, RowList::k_OWN}) {
        SCOPED_TRACE(kind == RowList::k_BASE ? "base" : "own");
        std::mt19937                            random(kind == RowList::k_BASE ? 41 : 43);
        std::vector<std::unique_ptr<BucketRow>> storage;
        std::vector<BucketRow *>                expected;
        RowList                                 list(kind);
        const auto make = [&] {
            storage.push_back(std::make_unique<BucketRow>());
            return storage.back().get();
        };
        int last = 0;  // the index read last
        for (int step = 0; step < 6000; ++step) {
            const int n      = int(expected.size());
            const int action = int(random() % 12);
            if (action < 3 || n < 2) {
                // Near the last read, or anywhere.
                const int  at  = action == 0 ? int(random() % unsigned(n + 1))
                                             : std::clamp(last + int(random() % 5) - 2, 0, n);
                BucketRow *row = make();
                list.insert(at, row);
                expected.insert(expected.begin() + at, row);
                ASSERT_EQ(at, list.indexOf(row)) << "step " << step;
                ASSERT_EQ(at, kind == RowList::k_BASE ? row->baseRow() : row->position())
                    << "step " << step;
            }
            else if (action < 5) {
                const int at = action == 3 ? int(random() % unsigned(n))
                                           : std::clamp(last + int(random() % 5) - 2, 0, n - 1);
                list.erase(at);
                expected.erase(expected.begin() + at);
            }
            else if (action == 5) {
                const int                count = 1 + int(random() % 200);
                const int                at    = int(random() % unsigned(n + 1));
                std::vector<BucketRow *> rows;
                for (int i = 0; i < count; ++i) {
                    rows.push_back(make());
                }
                list.insert(at, rows.data(), count);
                expected.insert(expected.begin() + at, rows.begin(), rows.end());
            }
            else if (action < 9) {
                // A random read, then its neighbours one way or the other.
                last            = int(random() % unsigned(n));
                const int ahead = random() % 2 ? 1 : -1;
                for (int i = last; i >= 0 && i < n && std::abs(i - last) < 40; i += ahead) {
                    ASSERT_EQ(expected[std::size_t(i)], list[i]) << "step " << step << " at " << i;
                }
            }
            else {
                const int        count = 1 + int(random() % 60);
                std::vector<int> indexes;
                for (int i = 0; i < count; ++i) {
                    indexes.push_back(random() % 4 == 0 && !indexes.empty()
                                          ? indexes[random() % indexes.size()]
                                          : int(random() % unsigned(n)));
                }
                std::vector<BucketRow *> found(indexes.size(), nullptr);
                list.rowsAt(indexes.data(), count, found.data());
                for (int i = 0; i < count; ++i) {
                    ASSERT_EQ(expected[std::size_t(indexes[std::size_t(i)])], found[std::size_t(i)])
                        << "step " << step << " batch entry " << i;
                }
            }
            if (expected.size() > 3000) {
                list.erase(0, 1500);
                expected.erase(expected.begin(), expected.begin() + 1500);
            }
        }
        ASSERT_EQ(int(expected.size()), list.size());
        for (int i = 0; i < list.size(); ++i) {
            ASSERT_EQ(expected[std::size_t(i)], list[i]) << i;
            ASSERT_EQ(i, list.indexOf(expected[std::size_t(i)])) << i;
        }
    }
}

TEST(RowList, EditsAtAnIndexJustLookedUpMatchAVector)
{
    // A row's index found by search (its cached index stale), then an edit
    // or reads at that index or beside it, as a row found and taken out or
    // put back: every answer equals a plain vector's, in lists of both
    // kinds over many blocks.
    for (const RowList::Kind kind : {RowList::k_BASE, RowList::k_OWN}) {
        SCOPED_TRACE(kind == RowList::k_BASE ? "base" : "own");
        std::mt19937                            random(kind == RowList::k_BASE ? 61 : 67);
        std::vector<std::unique_ptr<BucketRow>> storage;
        std::vector<BucketRow *>                expected;
        RowList                                 list(kind);
        const auto make = [&] {
            storage.push_back(std::make_unique<BucketRow>());
            return storage.back().get();
        };
        std::vector<BucketRow *> rows;
        for (int i = 0; i < 900; ++i) {
            rows.push_back(make());
        }
        list.insert(0, rows.data(), int(rows.size()));
        expected = rows;
        for (int step = 0; step < 4000; ++step) {
            const int n = int(expected.size());
            // An edit elsewhere first: every cached index goes stale.
            const int elsewhere = int(random() % unsigned(n));
            BucketRow *spare    = make();
            list.insert(elsewhere, spare);
            expected.insert(expected.begin() + elsewhere, spare);
            const int  at  = int(random() % unsigned(n + 1));
            BucketRow *row = expected[std::size_t(at)];
            ASSERT_EQ(at, list.indexOf(row)) << "step " << step;
            const int action = int(random() % 5);
            if (action == 0) {
                list.erase(at);
                expected.erase(expected.begin() + at);
            }
            else if (action == 1) {
                // Taken out and put back one further on (or at the end).
                list.erase(at);
                expected.erase(expected.begin() + at);
                const int to = std::min(at + 1, int(expected.size()));
                list.insert(to, row);
                expected.insert(expected.begin() + to, row);
                ASSERT_EQ(to, list.indexOf(row)) << "step " << step;
            }
            else if (action == 2) {
                BucketRow *fresh = make();
                list.insert(at, fresh);
                expected.insert(expected.begin() + at, fresh);
            }
            else {
                // Reads from the index on, one way or the other.
                const int ahead = action == 3 ? 1 : -1;
                for (int i = at; i >= 0 && i < int(expected.size()) && std::abs(i - at) < 40;
                     i += ahead) {
                    ASSERT_EQ(expected[std::size_t(i)], list[i]) << "step " << step << " at " << i;
                }
            }
            if (expected.size() > 1400) {
                list.erase(0, 500);
                expected.erase(expected.begin(), expected.begin() + 500);
            }
            if (step % 50 == 0) {
                ASSERT_EQ(int(expected.size()), list.size());
                for (int i = 0; i < list.size(); ++i) {
                    ASSERT_EQ(expected[std::size_t(i)], list[i]) << "step " << step << " at " << i;
                }
            }
        }
        ASSERT_EQ(int(expected.size()), list.size());
        int i = 0;
        for (BucketRow *row : list) {
            ASSERT_EQ(expected[std::size_t(i)], row) << i;
            ASSERT_EQ(i, list.indexOf(row)) << i;
            ++i;
        }
    }
}

}  // namespace tuzg_rowlist_test

namespace tuzg_rowlist_test {

TEST(RowListLabels, LongListsGrownAtTheEndAnswerByLabel)
{
    // Lists grown mostly at their end (as a build fills its buckets in
    // base order) open block after block while their searches by label
    // are in use; after every edit those searches and the last label
    // equal a plain vector's.  A row left out earlier now and then joins
    // in the middle, and rows leave, so blocks also split and join.
    struct Case {
        RowList::Kind kind;
        int           middleEvery;  // 0: never
        int           eraseEvery;   // 0: never
    };
    const Case cases[] = {{RowList::k_OWN, 0, 0},
                          {RowList::k_OWN, 7, 0},
                          {RowList::k_OWN, 5, 11},
                          {RowList::k_BASE, 0, 0},
                          {RowList::k_BASE, 0, 13}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + " " + std::to_string(c.middleEvery) +
                     " " + std::to_string(c.eraseEvery));
        std::mt19937                            random(23);
        std::vector<std::unique_ptr<BucketRow>> rows;
        RowList                                 base(RowList::k_BASE);
        for (int i = 0; i < 2000; ++i) {
            rows.push_back(std::make_unique<BucketRow>());
            if (c.kind == RowList::k_OWN) {
                base.push_back(rows.back().get());
            }
        }
        RowList                  list(c.kind);
        std::vector<BucketRow *> model;    // in label order
        std::vector<BucketRow *> skipped;  // own rows not yet in the list
        const auto               byLabel = [](BucketRow *a, BucketRow *b) {
            return a->d_label < b->d_label;
        };
        for (int step = 0; step < 2000; ++step) {
            BucketRow *row = rows[std::size_t(step)].get();
            if (c.kind == RowList::k_BASE) {
                list.push_back(row);
                model.push_back(row);
            }
            else if (random() % 3 == 0) {
                skipped.push_back(row);
            }
            else if (random() % 2) {
                const int end = list.size();
                ASSERT_EQ(end, list.insertByLabel(row)) << step;
                model.push_back(row);
            }
            else {
                list.insert(list.size(), row);
                model.push_back(row);
            }
            if (c.middleEvery && step % c.middleEvery == 0 && !skipped.empty()) {
                const std::size_t k     = random() % skipped.size();
                BucketRow        *extra = skipped[k];
                skipped.erase(skipped.begin() + long(k));
                const auto at = std::lower_bound(model.begin(), model.end(), extra, byLabel);
                ASSERT_EQ(int(at - model.begin()), list.insertByLabel(extra)) << step;
                model.insert(at, extra);
            }
            if (c.eraseEvery && step % c.eraseEvery == 0 && !model.empty()) {
                const int at = int(random() % model.size());
                list.erase(at);
                model.erase(model.begin() + at);
            }
            ASSERT_EQ(int(model.size()), list.size());
            if (model.empty()) {
                continue;
            }
            ASSERT_EQ(model.back()->d_label, list.backLabel()) << step;
            // The newest rows and a few anywhere.
            for (int probe = 0; probe < 4; ++probe) {
                const int i = probe < 2 ? int(model.size()) - 1 - probe
                                        : int(random() % model.size());
                if (i < 0) {
                    continue;
                }
                BucketRow *r = model[std::size_t(i)];
                ASSERT_EQ(i, list.lowerBoundLabel(r->d_label)) << step;
                ASSERT_EQ(i + 1, list.lowerBoundLabel(r->d_label + 1)) << step;
            }
        }
        ASSERT_TRUE(std::equal(model.begin(), model.end(), list.begin(), list.end()));
        EXPECT_GT(list.size(), 1000);
        list.clear();
        base.clear();
    }
}

TEST(RowList, AskingAheadForAnInsertByLabelLeavesTheListAsItWas)
{
    // An own list of many blocks (a base list's rows, in label order) gets
    // rows by label and loses others, with each step of the look-ahead
    // taken before, for labels anywhere (before the first, on a row, past
    // the last), also while it holds one block or its last labels were
    // just dropped, and erases and places asked for ahead as well: every
    // insert lands where a plain vector puts it, and every index reads its
    // row, the ones beside the insert included.
    std::mt19937                            random(43);
    std::vector<std::unique_ptr<BucketRow>> rows;
    RowList                                 base(RowList::k_BASE);
    for (int i = 0; i < 3000; ++i) {
        rows.push_back(std::make_unique<BucketRow>());
        base.push_back(rows.back().get());
    }
    RowList                  own(RowList::k_OWN);
    std::vector<BucketRow *> model;  // in label order
    std::vector<BucketRow *> out;    // base rows not in the own list
    for (int b = 0; b < base.size(); ++b) {
        out.push_back(base[b]);
    }
    std::shuffle(out.begin(), out.end(), random);
    const auto byLabel = [](const BucketRow *a, const BucketRow *b) {
        return a->d_label < b->d_label;
    };
    const auto ahead = [&](std::uint64_t label) {
        for (const auto step : {RowList::k_LABELS, RowList::k_BLOCK, RowList::k_ENTRIES}) {
            own.prefetchInsertByLabel(label, step);
        }
    };
    for (int step = 0; step < 2500; ++step) {
        const unsigned pick = unsigned(random() % 10);
        if (pick < 7 && !out.empty()) {
            BucketRow *row = out.back();
            out.pop_back();
            const std::uint64_t labels[] = {
                0, row->d_label, row->d_label + 1, ~std::uint64_t(0),
                model.empty() ? 1 : model[random() % model.size()]->d_label};
            ahead(labels[random() % 5]);
            ahead(row->d_label);
            const auto at = std::lower_bound(model.begin(), model.end(), row, byLabel);
            const int  index = int(at - model.begin());
            ASSERT_EQ(index, own.insertByLabel(row)) << step;
            model.insert(at, row);
            // The rows beside the new one, read through the block found.
            for (int i = std::max(0, index - 2); i < std::min(int(model.size()), index + 40);
                 ++i) {
                ASSERT_EQ(model[std::size_t(i)], own[i]) << step << " " << i;
            }
        }
        else if (!model.empty()) {
            const int at = int(random() % model.size());
            ahead(model[std::size_t(at)]->d_label);
            // The erase asked for ahead too, with a row of no own list
            // (nothing to ask for) and the base list's view of the row.
            BucketRow *const asked[] = {model[std::size_t(at)],
                                        out.empty() ? model[std::size_t(at)] : out.back()};
            RowList::prefetchErases(asked, 2, RowList::k_OWN);
            RowList::prefetchErases(asked, 1, RowList::k_BASE);
            // Their places asked for as well, for the row's index kept
            // current (just read) or gone stale (read before the last
            // edits), a row of no own list beside them.
            if (step % 3 == 0) {
                ASSERT_EQ(at, own.indexOf(model[std::size_t(at)])) << step;
            }
            RowList::prefetchPlaces(asked, 2, RowList::k_OWN);
            RowList::prefetchPlaces(asked, 2, RowList::k_BASE);
            own.erase(at);
            out.insert(out.begin() + long(random() % (out.size() + 1)),
                       model[std::size_t(at)]);
            model.erase(model.begin() + at);
        }
        ASSERT_EQ(int(model.size()), own.size()) << step;
        if (step % 97 == 0) {
            // Many rows' places asked for at once (more than whole blocks
            // are asked for), some of their kept indexes current.
            for (std::size_t i = 0; i < model.size(); i += 5) {
                ASSERT_EQ(int(i), own.indexOf(model[i])) << step;
            }
            RowList::prefetchPlaces(model.data(), int(model.size()), RowList::k_OWN);
            RowList::prefetchPlaces(out.data(), int(out.size()), RowList::k_OWN);
            ASSERT_TRUE(std::equal(model.begin(), model.end(), own.begin(), own.end())) << step;
            for (std::size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(int(i), own.indexOf(model[i])) << step;
            }
        }
    }
    EXPECT_GT(own.size(), 32 * 20);
    own.clear();
    base.clear();
}

}  // namespace tuzg_rowlist_test
