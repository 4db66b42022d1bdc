/*
 * Checks a row whose index is a local variable of the test: what it yields as a foreign function
 * and as a variable, and whom it tells when it is renumbered, seen through two classes that only
 * count their calls.
 */
#include <ryhqiv_worksheetrow.h>

#include <ryhzx_global.h>

#include <ryhzx_foreignfunction.h>
#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A computed object that counts how often it was marked dirty.
class DirtyCounter : public ryhzx::Global {
  public:
    void markDirty() override { ++d_marked; }
    ryhzx::Value value(kyrma::Allocator *) override { return ryhzx::Value(); }
    ryhzx::Value previousValue(kyrma::Allocator *) override { return ryhzx::Value(); }
    std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>
    weakReference() override
    {
        return nullptr;
    }
    int d_marked = 0;
};

class ChangeCounter : public ryhqiv::FunctionImpureVariable_ChangeListener {
  public:
    void changed() override { ++d_changed; }
    void gone() override { ++d_gone; }
    int d_changed = 0;
    int d_gone    = 0;
};

TEST(WorksheetRow, IndexAsFunctionVariableAndForeignFunction)
{
    std::uint32_t       index = 4;
    ryhqiv::WorksheetRow row(&index, nullptr);
    EXPECT_EQ(row.index(), 4u);
    ryhzx::Value result;
    const ryhzx::CallContext context{true, nullptr, nullptr, 0, nullptr, nullptr};
    EXPECT_TRUE(row.call(&result, context));
    EXPECT_EQ(result.number(), 4);

    auto *variable = dynamic_cast<ryhqiv::FunctionImpureVariable *>(row.rowVariable());
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(variable->arity(), 0);
    kemd::ManagedDatum out;
    // The variable was fetched while the index was 4. Writing 9 without calling renumbered shows
    // that evaluate reads through the pointer and keeps no number of its own.
    index = 9;
    EXPECT_TRUE(variable->evaluate(&out, nullptr, 0));
    EXPECT_EQ(out.datum().theDouble(), 9);
}

TEST(WorksheetRow, RenumberedTellsListenersAndMarksItsCells)
{
    // Declared outside the block so that it outlives the row and can still hear gone when the
    // row's variable is destroyed.
    ChangeCounter listener;
    {
        std::uint32_t        index = 0;
        ryhqiv::WorksheetRow row(&index, nullptr);
        DirtyCounter         a, b;
        row.addCell(&a);
        row.addCell(&b);
        row.addCell(&a);   // a set: once
        auto *variable =
            dynamic_cast<ryhqiv::FunctionImpureVariable *>(row.rowVariable());
        variable->addListener(&listener);
        row.renumbered();
        EXPECT_EQ(listener.d_changed, 1);
        EXPECT_EQ(a.d_marked, 1);
        EXPECT_EQ(b.d_marked, 1);
        row.removeCell(&b);
        // The set now holds a alone: a is marked a second time, while b stays at 1.
        row.renumbered();
        EXPECT_EQ(b.d_marked, 1);
        EXPECT_EQ(row.numCells(), 1u);
    }
    EXPECT_EQ(listener.d_gone, 1);
}

}  // namespace
