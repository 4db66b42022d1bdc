#include <ryhqiv_worksheetcolumn.h>

#include <ryhqiv_worksheettest.t.h>

#include <gtest/gtest.h>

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

}  // namespace
