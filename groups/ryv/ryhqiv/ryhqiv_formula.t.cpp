#include <ryhqiv_formula.h>

#include <ryhqiv_neighborhood.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using ryhqiv::Formula;
using ryhqiv::Neighborhood;

struct FormulaFixture {
    FormulaFixture()
    : input(&runtime, runtime.rootNamespaceId())
    , formula(&runtime, runtime.rootNamespaceId())
    {
        runtime.namespaces().addVariable(runtime.rootNamespaceId(), "input", &input);
        formula.setDirtyListener([this](Formula *) { ++dirtyCalls; });
    }
    ~FormulaFixture()
    {
        runtime.namespaces().removeVariable(runtime.rootNamespaceId(), "input");
    }

    double number(Formula *f)
    {
        kemd::ManagedDatum out;
        f->evaluate(&out);
        return out.datum().type() == kemd::Datum::e_DOUBLE ? out.datum().theDouble()
                                                           : -1e300;
    }

    Neighborhood runtime;
    Formula      input;
    Formula      formula;
    int          dirtyCalls = 0;
};

TEST(Formula, WithoutTextItEvaluatesToNil)
{
    FormulaFixture fx;
    kemd::ManagedDatum out;
    fx.formula.evaluate(&out);
    EXPECT_EQ(out.datum().type(), kemd::Datum::e_NIL);
    EXPECT_FALSE(fx.formula.isDirty());
}

TEST(Formula, ReadsItsInputsAndCachesTheValue)
{
    FormulaFixture fx;
    fx.input.setText("20");
    fx.formula.setText("input * 2 + 2");
    EXPECT_TRUE(fx.formula.needsCompile());
    EXPECT_EQ(fx.number(&fx.formula), 42);
    EXPECT_FALSE(fx.formula.isDirty());
    EXPECT_EQ(fx.number(&fx.formula), 42);   // cached
    EXPECT_EQ(fx.dirtyCalls, 0);

    fx.input.setText("1");
    fx.input.setText("2");   // before the next read: one notification
    EXPECT_EQ(fx.dirtyCalls, 1);
    EXPECT_TRUE(fx.formula.isDirty());
    EXPECT_EQ(fx.number(&fx.formula), 6);
    EXPECT_EQ(fx.formula.previousValue(nullptr).number(), 42);

    std::string text;
    fx.formula.text(&text);
    EXPECT_EQ(text, "input * 2 + 2");
}

TEST(Formula, TextsThatFailGiveErrorDatums)
{
    FormulaFixture fx;
    const char *texts[] = {"1 +* 2", "(", "nothere + 1"};
    for (const char *text : texts) {
        fx.formula.setText(text);
        kemd::ManagedDatum out;
        fx.formula.evaluate(&out);
        EXPECT_EQ(out.datum().type(), kemd::Datum::e_ERROR) << text;
    }
    // The name that no namespace holds: the compiler's message.
    kemd::ManagedDatum out;
    fx.formula.setText("nothere");
    fx.formula.evaluate(&out);
    EXPECT_EQ(out.datum().theError().message(),
              "line: 0, col: 7: Couldn't resolve: $(nothere) in $(nothere)");
}

TEST(Formula, SettingTheSameTextRecompiles)
{
    FormulaFixture fx;
    fx.input.setText("3");
    fx.formula.setText("input");
    EXPECT_EQ(fx.number(&fx.formula), 3);
    fx.formula.setText("input");
    EXPECT_TRUE(fx.formula.needsCompile());
    EXPECT_EQ(fx.number(&fx.formula), 3);
    fx.input.setText("4");
    EXPECT_EQ(fx.number(&fx.formula), 4);   // still connected once
    EXPECT_EQ(fx.dirtyCalls, 1);
}

TEST(Formula, DestructionClearsTheTombstoneAndFreesEverything)
{
    kyrma::TestAllocator ta;
    {
        Neighborhood runtime(&ta);
        std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>> weak;
        {
            Formula f(&runtime, runtime.rootNamespaceId());
            f.setText("\"some text\" & \" more\"");
            kemd::ManagedDatum out(&ta);
            f.evaluate(&out);
            EXPECT_EQ(out.datum().type(), kemd::Datum::e_STRING);
            weak = f.weakReference();
            EXPECT_EQ(weak->get(), static_cast<ryhzx::Global *>(&f));
        }
        EXPECT_EQ(weak->get(), nullptr);
    }
    EXPECT_EQ(ta.numBlocksInUse(), 0);
}

}  // namespace
