#include <ryhqiv_worksheetcolumn.h>

#include <ryhqiv_testarraysource.t.h>
#include <ryhqiv_worksheettest.t.h>

#include <rywqiv_variable.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

namespace {

using ryhqiv::worksheettest::SheetFixture;

// Records what a source tells it, one line per call.
class SourceRecorder : public ryhqiv::ArraySource_Listener {
  public:
    void valuesChanged(ryhqiv::ArraySource *, std::uint32_t first,
                       std::uint32_t count) override
    {
        d_heard.push_back("values " + std::to_string(first) + " " + std::to_string(count));
    }
    void sourceDestroyed(ryhqiv::ArraySource *) override { d_heard.push_back("destroyed"); }
    void rowsInserted(ryhqiv::ArraySource *, std::uint32_t position,
                      std::uint32_t count) override
    {
        d_heard.push_back("inserted " + std::to_string(position) + " " +
                          std::to_string(count));
    }
    bool rowsRemoved(ryhqiv::ArraySource *, std::uint32_t position,
                     std::uint32_t count) override
    {
        d_heard.push_back("removed " + std::to_string(position) + " " +
                          std::to_string(count));
        return false;
    }
    void rowsMoved(ryhqiv::ArraySource *, std::uint32_t from, std::uint32_t count,
                   std::uint32_t to, std::uint32_t first, std::uint32_t affected) override
    {
        d_heard.push_back("moved " + std::to_string(from) + " " + std::to_string(count) +
                          " " + std::to_string(to) + " " + std::to_string(first) + " " +
                          std::to_string(affected));
    }
    std::vector<std::string> d_heard;
};

TEST(WorksheetColumn, AnArraySourceOfItsCells)
{
    SheetFixture           fx(6, 2);
    ryhqiv::WorksheetColumn *column = fx.sheet->worksheetColumn(1);
    SourceRecorder         recorder;
    column->addListener(&recorder);
    EXPECT_EQ(column->size(), 6u);
    fx.sheet->setCellText(2, 1, "3");
    ryhzx::Value v;
    column->value(&v, nullptr, 2, false);
    EXPECT_EQ(v.number(), 3);
    column->value(&v, nullptr, 2, true);
    EXPECT_TRUE(v.isNil());

    fx.sheet->insertRows(1, 2);
    fx.sheet->removeRows(0, 1);
    fx.sheet->moveRows(0, 5, 2);
    fx.sheet->moveRows(4, 1, 2);
    const std::vector<std::string> expected = {
        "values 2 1", "inserted 1 2", "removed 0 1",
        // The block's position after the move: 3, then 1.
        "moved 0 2 3 0 5", "moved 4 2 1 1 5"};
    EXPECT_EQ(recorder.d_heard, expected);

    recorder.d_heard.clear();
    fx.sheet->removeColumns(1, 1);
    EXPECT_EQ(recorder.d_heard, std::vector<std::string>{"destroyed"});
}

TEST(WorksheetColumn, ColumnVariableFollowsTheIndex)
{
    SheetFixture fx(2, 3);
    auto *variable = dynamic_cast<ryhqiv::FunctionImpureVariable *>(
        fx.sheet->worksheetColumn(2)->columnVariable());
    ASSERT_NE(variable, nullptr);
    kemd::ManagedDatum out;
    variable->evaluate(&out, nullptr, 0);
    EXPECT_EQ(out.datum().theDouble(), 2);
    fx.sheet->insertColumns(0, 2);
    variable->evaluate(&out, nullptr, 0);
    EXPECT_EQ(out.datum().theDouble(), 4);
    EXPECT_EQ(fx.sheet->resolveName(4, "COL"), fx.sheet->worksheetColumn(4)->columnVariable());
}

TEST(WorksheetColumn, MarkDirtyMarksOnlyUpToDateBlocks)
{
    SheetFixture fx(4, 2);
    fx.sheet->setColumnFormula(1, "row * 3");
    EXPECT_EQ(fx.number(1, 1), 3);
    EXPECT_EQ(fx.number(2, 1), 6);
    SourceRecorder recorder;
    fx.sheet->worksheetColumn(1)->addListener(&recorder);
    fx.listener.clear();
    fx.sheet->worksheetColumn(1)->markDirty();
    EXPECT_EQ(recorder.d_heard, (std::vector<std::string>{"values 1 1", "values 2 1"}));
    EXPECT_EQ(fx.listener.d_calls, 2);
    fx.sheet->worksheetColumn(1)->markDirty();   // stale already: nothing
    EXPECT_EQ(recorder.d_heard.size(), 2u);
    fx.sheet->worksheetColumn(1)->removeListener(&recorder);
}

// Three sources named "s0_in", "s1_in" and "s2_in" for a worksheet's
// formulas.
class NamedSources : public ryhqiv::WorksheetResolutionOverride {
  public:
    class Source : public rywqiv::Variable, public ryhqiv::TestArraySource {};

    rywqiv::Variable *resolveName(std::uint32_t, std::string_view name) override
    {
        return resolveName(name);
    }
    rywqiv::Variable *resolveColumn(std::uint32_t) override { return nullptr; }
    rywqiv::Variable *resolveName(std::string_view name) override
    {
        for (int i = 0; i < 3; ++i) {
            if (name == "s" + std::to_string(i) + "_in") {
                return &d_sources[i];
            }
        }
        return nullptr;
    }

    Source d_sources[3];
};

// A listener of a column that records what it hears and, on its
// `joinAt`-th call, adds `joiner` to `source` (so that the source's runs
// told together stop being told so).
class JoiningRecorder : public SourceRecorder {
  public:
    void valuesChanged(ryhqiv::ArraySource *source, std::uint32_t first,
                       std::uint32_t count) override
    {
        SourceRecorder::valuesChanged(source, first, count);
        if (++d_calls == d_joinAt) {
            d_source_p->addListener(d_joiner_p);
        }
    }
    ryhqiv::ArraySource          *d_source_p = nullptr;
    ryhqiv::ArraySource_Listener *d_joiner_p = nullptr;
    int                           d_joinAt   = 0;
    int                           d_calls    = 0;
};

// A stale cell read alone while too few rows are noted stale for a batch
// lets go of the rows noted, whichever of them it is: each read starts the
// notes afresh, and every cell still reads its source's new number.
TEST(WorksheetColumn, ACellReadAloneLetsGoOfTheRowsNotedStale)
{
    const std::uint32_t rows = 40;
    SheetFixture        fx(rows, 1);
    NamedSources        names;
    std::pmr::vector<std::uint64_t> listed;
    struct LetGo {
        SheetFixture *fx;
        ~LetGo()
        {
            fx->sheet->setChangedCellList(nullptr);
            fx->sheet->setResolutionOverride(nullptr);
        }
    } letGo{&fx};
    ryhqiv::TestArraySource &source = names.d_sources[0];
    source.insert(0, rows);
    std::vector<double> numbers(rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
        numbers[r] = r;
        source.setNumber(r, numbers[r]);
    }
    fx.sheet->setResolutionOverride(&names);
    fx.sheet->setChangedCellList(&listed);
    fx.sheet->setColumnFormula(0, "s0_in[row] * 2 + 1");
    kemd::ManagedDatum cell;
    const auto read = [&](std::uint32_t row) {
        fx.sheet->cellDatum(&cell, row, 0);
        return cell.datum().theDouble();
    };
    for (std::uint32_t r = 0; r < rows; ++r) {
        ASSERT_EQ(read(r), numbers[r] * 2 + 1) << r;
    }
    const auto &noted = fx.sheet->worksheetColumn(0)->formula().kernel().staleRows();
    std::mt19937 random(20270104);
    for (int round = 0; round < 60; ++round) {
        // Rows apart, so that each is marked and noted once.
        const std::uint32_t count =
            1 + std::uint32_t(random() % (ryhqiv::ColumnKernel::k_MIN_BATCH - 1));
        std::vector<std::uint32_t> marked;
        for (std::uint32_t r = std::uint32_t(random() % 5); marked.size() < count;
             r += 1 + std::uint32_t(random() % 5)) {
            numbers[r] = round * 100 + double(marked.size());
            source.setNumber(r, numbers[r]);
            marked.push_back(r);
        }
        listed.clear();
        ASSERT_EQ(noted.size(), count) << "round " << round;
        const std::uint32_t first = marked[random() % count];
        ASSERT_EQ(read(first), numbers[first] * 2 + 1) << "round " << round;
        ASSERT_TRUE(noted.empty()) << "round " << round;
        for (const std::uint32_t r : marked) {
            ASSERT_EQ(read(r), numbers[r] * 2 + 1) << "round " << round << " row " << r;
        }
        ASSERT_TRUE(noted.empty()) << "round " << round;
    }
}

// Runs of a source's rows told together mark a column's cells as the
// worksheet's calls per row do: the worksheet's own marking of runs
// (`RunMarker`, set on every column of a worksheet) against the same sheet
// with the marker taken away, over random runs (empty, past the
// worksheet's rows), values (numbers, texts, nil), cells holding their own
// values, reads in random order, listeners of some columns, a source read
// by two columns, and listeners joining a source in the middle of a
// telling; in some sheets the changed cells are listed (`setChangedCellList`)
// and in some tellings the runs told are heard as the sizes of that list
// (or of another list, which the marking does not change) rather than
// through a call; the lists keep the cells of earlier tellings at times,
// and at times have no room left, so that a marking grows them.
// The listener's rectangles, the lists, the
// columns' listeners, the runs heard told, every value (current and
// previous) and slot tag must agree.
TEST(WorksheetColumn, RunsMarkedByTheWorksheetAsRowByRow)
{
    const std::uint32_t rows    = 40;   // the sources have 4 more
    const std::uint32_t columns = 3;
    const char *const   k_FORMULAS[columns] = {"s0_in[row] * 2 + 1", "s1_in[row] + row",
                                               "s2_in[row] / s0_in[row]"};
    int                 marks = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::pmr::vector<std::uint64_t> lists[2];
        std::pmr::vector<std::uint64_t> others[2];
        std::vector<std::uint32_t>      sizes[2];
        std::mt19937    random(seed);
        SheetFixture    marked(rows, columns);
        SheetFixture    plain(rows, columns);
        NamedSources    names[2];
        SheetFixture   *sheets[2] = {&marked, &plain};
        JoiningRecorder recorders[2][columns];
        SourceRecorder  joiners[2];
        std::vector<std::size_t> told[2];
        const auto tellOf = [](void *context, std::size_t run) {
            static_cast<std::vector<std::size_t> *>(context)->push_back(run);
        };
        int  joinAt[columns];
        bool heard[columns];
        for (std::uint32_t c = 0; c < columns; ++c) {
            joinAt[c] = random() % 2 ? int(random() % 200) + 1 : 0;
            heard[c]  = seed % 4 != 0 && random() % 3 != 0;
        }
        const bool listed = seed % 2 == 0;
        // The sheets let go of what goes before them, also when a check
        // ends the test half way.
        struct LetGo {
            std::function<void()> run;
            ~LetGo() { run(); }
        } letGo{[&] {
            for (int side = 0; side < 2; ++side) {
                for (std::uint32_t c = 0; c < columns; ++c) {
                    sheets[side]->sheet->worksheetColumn(c)->removeListener(
                        &recorders[side][c]);
                    names[side].d_sources[c].removeListener(&joiners[side]);
                }
                sheets[side]->sheet->setChangedCellList(nullptr);
                sheets[side]->sheet->setResolutionOverride(nullptr);
            }
        }};
        for (int side = 0; side < 2; ++side) {
            for (auto &source : names[side].d_sources) {
                source.insert(0, rows + 4);
            }
            sheets[side]->sheet->setResolutionOverride(&names[side]);
            if (listed) {
                sheets[side]->sheet->setChangedCellList(&lists[side]);
            }
            for (std::uint32_t c = 0; c < columns; ++c) {
                sheets[side]->sheet->setColumnFormula(c, k_FORMULAS[c]);
                ryhqiv::WorksheetColumn *column = sheets[side]->sheet->worksheetColumn(c);
                if (side == 1) {
                    column->setRunMarker(nullptr);
                }
                recorders[side][c].d_source_p = &names[side].d_sources[c];
                recorders[side][c].d_joiner_p = &joiners[side];
                recorders[side][c].d_joinAt   = joinAt[c];
                if (heard[c]) {
                    column->addListener(&recorders[side][c]);
                }
            }
        }
        for (int step = 0; step < 60; ++step) {
            // Cells of their own now and then, in both sheets alike.
            if (random() % 4 == 0) {
                const std::uint32_t r = random() % rows, c = random() % columns;
                const char *text = random() % 2 ? "7" : "";
                marked.sheet->setCellText(r, c, text);
                plain.sheet->setCellText(r, c, text);
            }
            // Random reads, the same cells in the same order on both sides.
            for (int reads = int(random() % 40); reads > 0; --reads) {
                const std::uint32_t r = random() % rows, c = random() % columns;
                const bool previous = random() % 4 == 0;
                ASSERT_EQ(ryhqiv::worksheettest::printedValue(marked.value(r, c, previous)),
                          ryhqiv::worksheettest::printedValue(plain.value(r, c, previous)))
                    << "seed " << seed << " step " << step;
            }
            // Runs in row order, apart, some empty, some past the
            // worksheet's rows, of one source.
            std::vector<ryhqiv::ArraySourceRows> runs;
            std::uint32_t next = random() % 4;
            for (int n = int(random() % 8) + 1; n > 0 && next < rows + 4; --n) {
                const std::uint32_t length = random() % 4 == 0 ? 0 : random() % 4 + 1;
                const std::uint32_t count  = std::min(length, rows + 4 - next);
                runs.push_back({next, count});
                next += count + 1 + random() % 5;
            }
            std::vector<int> picks;
            for (const auto &run : runs) {
                for (std::uint32_t i = 0; i < run.count; ++i) {
                    picks.push_back(int(random() % 100));
                }
            }
            const int  which     = int(random() % 3);
            const bool measuring = random() % 2 == 0;
            const bool other     = random() % 4 == 0;   // another list measured
            const bool keep      = random() % 3 == 0;   // the earlier cells kept
            const bool tight     = random() % 3 == 0;   // the list without room
            const std::size_t otherCells = random() % 5;
            for (int side = 0; side < 2; ++side) {
                std::vector<ryhzx::Value> values(picks.size());
                for (std::size_t i = 0; i < picks.size(); ++i) {
                    if (picks[i] % 6 == 0) {
                        values[i].setText(
                            ryhzx::string(sheets[side]->runtime.createString("t", 1)));
                    }
                    else if (picks[i] % 6 != 1) {
                        values[i].setNumber(double(picks[i] % 7) - 2);   // 0 at times
                    }
                }
                sheets[side]->listener.clear();
                told[side].clear();
                if (!keep) {
                    lists[side].clear();
                }
                if (tight) {
                    lists[side].shrink_to_fit();
                }
                others[side].assign(otherCells, 7);
                sizes[side].assign(runs.size(), ~std::uint32_t(0));
                ryhqiv::ArraySourceRowsTold after{tellOf, &told[side]};
                if (measuring) {
                    after = ryhqiv::ArraySourceRowsTold{};
                    after.sizes    = sizes[side].data();
                    after.measured = other ? &others[side] : &lists[side];
                }
                names[side].d_sources[which].setRuns(runs.data(), runs.size(),
                                                     values.data(), &after);
            }
            marks += int(marked.listener.d_all.size() + lists[0].size());
            ASSERT_EQ(marked.listener.d_all, plain.listener.d_all)
                << "seed " << seed << " step " << step;
            ASSERT_EQ(lists[0], lists[1]) << "seed " << seed << " step " << step;
            ASSERT_EQ(told[0], told[1]) << "seed " << seed << " step " << step;
            ASSERT_EQ(sizes[0], sizes[1]) << "seed " << seed << " step " << step;
            if (measuring && other) {
                // Every run heard as the other list's size, which stays.
                ASSERT_TRUE(told[0].empty()) << "seed " << seed << " step " << step;
                ASSERT_EQ(sizes[0], std::vector<std::uint32_t>(runs.size(),
                                                               std::uint32_t(otherCells)))
                    << "seed " << seed << " step " << step;
            }
            else if (measuring) {
                // Every run heard, each after the cells it listed.
                ASSERT_TRUE(told[0].empty()) << "seed " << seed << " step " << step;
                for (std::size_t i = 0; i < runs.size(); ++i) {
                    ASSERT_LE(sizes[0][i], lists[0].size())
                        << "seed " << seed << " step " << step << " run " << i;
                    ASSERT_LE(i ? sizes[0][i - 1] : 0u, sizes[0][i])
                        << "seed " << seed << " step " << step << " run " << i;
                }
            }
            else {
                ASSERT_EQ(told[0].size(), runs.size()) << "seed " << seed << " step " << step;
            }
            for (std::uint32_t c = 0; c < columns; ++c) {
                ASSERT_EQ(recorders[0][c].d_heard, recorders[1][c].d_heard)
                    << "seed " << seed << " step " << step << " column " << c;
                for (std::uint32_t r = 0; r < rows; ++r) {
                    ASSERT_EQ(marked.sheet->slot(r, c) & 3, plain.sheet->slot(r, c) & 3)
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                }
                // The rows noted for the next batch, in the order marked.
                const auto noted = [&](int side) {
                    const auto &rows =
                        sheets[side]->sheet->worksheetColumn(c)->formula().kernel().staleRows();
                    return std::vector<std::uint32_t>(rows.begin(), rows.end());
                };
                ASSERT_EQ(noted(0), noted(1))
                    << "seed " << seed << " step " << step << " column " << c;
            }
        }
    }
    EXPECT_GT(marks, 2000);
}

}  // namespace
