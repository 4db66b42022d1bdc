#include <ryhqiv_formula.h>

#include <ryhqiv_neighborhood.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>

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

TEST(Formula, AKeptCompileEvaluatesAsAFreshFormula)
{
    // Random rewrites of one formula (literals come back and take the kept
    // compile) against a formula made anew for every text, both read and
    // both hearing the same input changes.
    FormulaFixture fx;
    fx.input.setText("5");
    const char *const texts[] = {"2", "3", "2", "-4.5", "\"s\"", "input * 2",
                                 "input", "1 +* 2", "", "nothere", "3"};
    const char *const inputs[] = {"1", "7", "\"t\""};
    std::mt19937 random(20261231);
    auto pick = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::unique_ptr<Formula> fresh;
    const char              *text   = "";
    const char              *before = "";
    for (int step = 0; step < 1000; ++step) {
        switch (pick(4)) {
          case 0:
          case 1:
            // Half of the rewrites go back to the text before.
            std::swap(text, before);
            if (pick(2)) {
                text = texts[pick(std::size(texts))];
            }
            fx.formula.setText(text);
            fresh = std::make_unique<Formula>(&fx.runtime, fx.runtime.rootNamespaceId());
            fresh->setText(text);
            ASSERT_TRUE(fx.formula.needsCompile());
            break;
          case 2:
            fx.input.setText(inputs[pick(std::size(inputs))]);
            break;
          default: {
            kemd::ManagedDatum ours;
            kemd::ManagedDatum theirs;
            fx.formula.evaluate(&ours);
            if (fresh) {
                fresh->evaluate(&theirs);
            }
            ASSERT_TRUE(ours.datum() == theirs.datum()) << step << " " << text;
            ASSERT_FALSE(fx.formula.needsCompile());
            break;
          }
        }
        ASSERT_EQ(fx.formula.isDirty(), fresh ? fresh->isDirty() : false)
            << step << " " << text;
    }
}

TEST(Formula, TheProgramKeyNamesPureProgramsOnly)
{
    FormulaFixture fx;
    fx.input.setText("3");
    struct Case {
        const char *text;
        bool        keyed;
    };
    const Case cases[] = {
        {"input * 2 + 1", true},
        {"input > 2", true},
        {"if(input > 2, input, -input)", true},
        {"\"a\" & \"b\"", true},
        {"random() * 0 + input", true},     // the draw is made at compile
        {"datevalue(input)", false},        // may read the current year
        {"datetimevalue(input)", false},
        {"now()", false},                   // a clock read the key does not cover
        {"nothere * 2", false},             // a compile error
        {"1 +* 2", false},
        {"", false},
    };
    for (const Case &c : cases) {
        Formula f(&fx.runtime, fx.runtime.rootNamespaceId());
        f.setKeepsProgramKey();
        f.setText(c.text);
        fx.number(&f);
        EXPECT_EQ(c.keyed, !f.programKey().empty()) << c.text;

        // The key is that of the program: another formula of the text has
        // the same one, and one that does not ask keeps none.
        Formula again(&fx.runtime, fx.runtime.rootNamespaceId());
        again.setKeepsProgramKey();
        again.setText(c.text);
        fx.number(&again);
        EXPECT_EQ(f.programKey(), again.programKey()) << c.text;
        Formula plain(&fx.runtime, fx.runtime.rootNamespaceId());
        plain.setText(c.text);
        fx.number(&plain);
        EXPECT_TRUE(plain.programKey().empty()) << c.text;
    }
}

TEST(Formula, TheProgramKeyTellsTheObjectsReadApart)
{
    FormulaFixture fx;
    fx.input.setText("3");
    auto keyOf = [&fx](const char *text) {
        Formula f(&fx.runtime, fx.runtime.rootNamespaceId());
        f.setKeepsProgramKey();
        f.setText(text);
        fx.number(&f);
        return std::string(f.programKey());
    };
    const std::string first = keyOf("input * 2");
    EXPECT_NE(first, keyOf("input * 3"));
    EXPECT_NE(first, keyOf("input + 2"));
    EXPECT_NE(first, keyOf("2 * input"));
    {
        // The same name bound to another object.
        Formula other(&fx.runtime, fx.runtime.rootNamespaceId());
        other.setText("3");
        fx.runtime.namespaces().removeVariable(fx.runtime.rootNamespaceId(), "input");
        fx.runtime.namespaces().addVariable(fx.runtime.rootNamespaceId(), "input",
                                            &other);
        EXPECT_NE(first, keyOf("input * 2"));
        fx.runtime.namespaces().removeVariable(fx.runtime.rootNamespaceId(), "input");
        fx.runtime.namespaces().addVariable(fx.runtime.rootNamespaceId(), "input",
                                            &fx.input);
    }
    EXPECT_EQ(first, keyOf("input * 2"));

    // A rewrite recompiles: the key follows the text.
    Formula f(&fx.runtime, fx.runtime.rootNamespaceId());
    f.setKeepsProgramKey();
    f.setText("input * 2");
    fx.number(&f);
    EXPECT_EQ(first, std::string(f.programKey()));
    f.setText("datevalue(input)");
    fx.number(&f);
    EXPECT_TRUE(f.programKey().empty());

    // A draw made at compile is a literal of its own each time (eight
    // draws of 15 bits all alike would be a broken generator).
    std::set<std::string> draws;
    for (int i = 0; i < 8; ++i) {
        draws.insert(keyOf("rand()"));
    }
    EXPECT_LT(1u, draws.size());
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
