#include <ryhqiv_formula.h>

#include <ryhqiv_neighborhood.h>

#include <ryhzx_error.h>
#include <ryhzx_globalgraph.h>
#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

TEST(Formula, ALiteralThatExtendsOrCutsTheKeptTextIsCompiledAnew)
{
    // Each pair: the text before (kept once the second is set), then texts
    // that share a start with it; each must read as itself.
    struct Case {
        const char *kept;
        const char *next;
        double      value;
    };
    const Case cases[] = {
        {"2", "22", 22},   {"22", "2", 2},     {"1.5", "1.55", 1.55},
        {"10", "1", 1},    {"-3", "-30", -30}, {"7", "7.0", 7},
    };
    for (const Case &c : cases) {
        FormulaFixture fx;
        fx.formula.setText(c.kept);
        fx.number(&fx.formula);
        fx.formula.setText("0");   // a literal: `c.kept` is kept now
        fx.number(&fx.formula);
        fx.formula.setText(c.next);
        EXPECT_EQ(fx.number(&fx.formula), c.value) << c.kept << " " << c.next;
        fx.formula.setText("0");   // the kept one, taken back
        EXPECT_EQ(fx.number(&fx.formula), 0) << c.kept << " " << c.next;
        fx.formula.setText(c.next);
        EXPECT_EQ(fx.number(&fx.formula), c.value) << c.kept << " " << c.next;
        std::string text;
        fx.formula.text(&text);
        EXPECT_EQ(text, c.next);
    }
}

// Random rewrites among a few literals and formulas, read or not in
// between (a read compiles, which may take the kept compile or keep the
// present one): the formula always gives back the text set last, and
// reads as a formula made anew for it.
TEST(Formula, TheTextSetLastIsTheTextAfterAnyRewrites)
{
    FormulaFixture fx;
    fx.input.setText("4");
    const char *const texts[] = {"1", "2", "22", "input", "input * 2", "2", "\"2\"",
                                 "", "1 +* 2"};
    std::mt19937 random(20270102);
    for (int step = 0; step < 3000; ++step) {
        const char *text = texts[random() % std::size(texts)];
        fx.formula.setText(text);
        std::string back;
        fx.formula.text(&back);
        ASSERT_EQ(back, text) << step;
        if (random() % 3) {
            kemd::ManagedDatum ours;
            kemd::ManagedDatum fresh;
            fx.formula.evaluate(&ours);
            Formula again(&fx.runtime, fx.runtime.rootNamespaceId());
            again.setText(text);
            again.evaluate(&fresh);
            ASSERT_TRUE(ours.datum() == fresh.datum()) << step << " " << text;
            fx.formula.text(&back);
            ASSERT_EQ(back, text) << step;
        }
    }
}

// Random rewrites of one formula among literals (numbers of many forms,
// which evaluate without the machine, and others) and a few formulas, half
// of them back to the text before so that kept compiles change places,
// read in between: its value, previous value and numbers are those of the
// same text under a condition, which the machine evaluates its own way.
TEST(Formula, ALiteralNumberReadsAsTheMachineEvaluatesIt)
{
    FormulaFixture fx;
    Formula        flag(&fx.runtime, fx.runtime.rootNamespaceId());
    flag.setText("true");
    fx.runtime.namespaces().addVariable(fx.runtime.rootNamespaceId(), "flag", &flag);
    fx.input.setText("6");
    const char *const texts[] = {"2",   "3",     "0",      "0.0",   "2.5",  "1e308",
                                 "1e999", ".5",  "007",    "-4.5",  "7",    "\"s\"",
                                 "true", "input", "input * 2", "1e-310", "2", "3"};
    std::mt19937 random(20270103);
    auto pick = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    Formula     theirs(&fx.runtime, fx.runtime.rootNamespaceId());
    const char *text      = "";
    const char *before    = "";
    int         compares  = 0;
    for (int step = 0; step < 4000; ++step) {
        const std::size_t choice = pick(6);
        if (choice < 3) {
            std::swap(text, before);
            if (choice == 0) {
                text = texts[pick(std::size(texts))];
            }
            fx.formula.setText(text);
            theirs.setText((std::string("if(flag, ") + text + ", 0)").c_str());
        }
        else if (choice == 3) {
            fx.input.setText(pick(2) ? "6" : "-1.25");
        }
        else {
            // Either one first; the numbers asked before or after the
            // value.
            const bool previous = pick(2);
            double     number   = 0;
            double     expected = 0;
            const bool isNumber = choice == 4 && fx.formula.numberValue(&number, nullptr, previous);
            const bool expectedIsNumber = choice == 4 && theirs.numberValue(&expected, nullptr, previous);
            ASSERT_EQ(expectedIsNumber, isNumber) << step << " " << text;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(expected), std::bit_cast<std::uint64_t>(number))
                << step << " " << text;
            const ryhzx::Value values[]   = {fx.formula.value(nullptr),
                                             fx.formula.previousValue(nullptr)};
            const ryhzx::Value expecteds[] = {theirs.value(nullptr), theirs.previousValue(nullptr)};
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(expecteds[i].kind(), values[i].kind()) << step << " " << text << " " << i;
                if (values[i].kind() == ryhzx::Value::e_NUMBER) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(expecteds[i].number()),
                              std::bit_cast<std::uint64_t>(values[i].number()))
                        << step << " " << text << " " << i;
                }
            }
            ++compares;
        }
    }
    EXPECT_GT(compares, 1000);
    fx.runtime.namespaces().removeVariable(fx.runtime.rootNamespaceId(), "flag");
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

// Inputs and readers over them (readers read inputs and readers before
// them) under random rewrites and reads.  Every rewrite tells, through the
// formulas' places in the graph, exactly the clean readers that depend on
// it, in the depth-first order of the graph's lists (what a plain walk of
// the maps gives); every read equals a formula made anew for its text.
TEST(Formula, ChangesTellTheReadersAPlainWalkFinds)
{
    const int    k_INPUTS  = 4;
    const int    k_READERS = 8;
    Neighborhood runtime;
    const auto   root = runtime.rootNamespaceId();
    std::vector<std::unique_ptr<Formula>> formulas;   // inputs, then readers
    std::vector<std::string>              names;
    std::vector<int>                      told;
    for (int i = 0; i < k_INPUTS + k_READERS; ++i) {
        formulas.push_back(std::make_unique<Formula>(&runtime, root));
        names.push_back((i < k_INPUTS ? "in_" : "r_") + std::to_string(i));
        formulas.back()->setDirtyListener([&told, i](Formula *) { told.push_back(i); });
        runtime.namespaces().addVariable(root, names.back(), formulas.back().get());
    }
    std::mt19937 random(20270102);
    auto pick = [&random](int n) {
        return std::uniform_int_distribution<int>(0, n - 1)(random);
    };
    const char *const literals[] = {"1", "2", "3", "-0.5", "\"t\""};
    std::vector<std::string> texts(formulas.size(), "");
    auto readerText = [&](int reader) {
        // Over inputs and earlier readers only: no cycles.
        std::string text = names[std::size_t(pick(reader))];
        for (int more = pick(3); more > 0; --more) {
            text += (pick(2) ? " + " : " * ") + names[std::size_t(pick(reader))];
        }
        return text;
    };
    auto index = [&](const ryhzx::Global *object) {
        for (std::size_t i = 0; i < formulas.size(); ++i) {
            if (static_cast<const ryhzx::Global *>(formulas[i].get()) == object) {
                return int(i);
            }
        }
        return -1;
    };
    // The plain walk: what marking `changed` tells, from the graph's maps.
    std::function<void(int, std::vector<int> *, std::set<int> *)> walk =
        [&](int changed, std::vector<int> *order, std::set<int> *dirty) {
            const ryhzx::GlobalGraph &graph = *runtime.globalGraph();
            const auto found = graph.dependants().find(formulas[std::size_t(changed)].get());
            if (found == graph.dependants().end()) {
                return;
            }
            for (const ryhzx::Global *dependant : found->second) {
                const int i = index(dependant);
                if (i >= 0 && !dirty->count(i)) {
                    dirty->insert(i);
                    order->push_back(i);
                    walk(i, order, dirty);
                }
            }
        };
    for (int i = 0; i < k_INPUTS + k_READERS; ++i) {
        texts[std::size_t(i)] = i < k_INPUTS ? literals[pick(std::size(literals))]
                                             : readerText(i);
        formulas[std::size_t(i)]->setText(texts[std::size_t(i)].c_str());
    }
    std::vector<std::unique_ptr<Formula>> made;
    int                                   toldSome = 0;
    for (int step = 0; step < 2000; ++step) {
        const int which = pick(int(formulas.size()));
        Formula  &formula = *formulas[std::size_t(which)];
        if (pick(3) == 0) {
            kemd::ManagedDatum ours;
            kemd::ManagedDatum fresh;
            formula.evaluate(&ours);
            // Kept to the end: a formula destroyed changes the graph's
            // keys, and the walk is to meet places that outlive such changes.
            made.push_back(std::make_unique<Formula>(&runtime, root));
            made.back()->setText(texts[std::size_t(which)].c_str());
            made.back()->evaluate(&fresh);
            ASSERT_TRUE(ours.datum() == fresh.datum()) << step << " " << which;
            continue;
        }
        std::set<int> dirty;
        for (int i = 0; i < int(formulas.size()); ++i) {
            if (formulas[std::size_t(i)]->isDirty()) {
                dirty.insert(i);
            }
        }
        std::vector<int> expected;
        if (!formula.isDirty()) {
            walk(which, &expected, &dirty);
        }
        texts[std::size_t(which)] = which < k_INPUTS ? literals[pick(std::size(literals))]
                                                     : readerText(which);
        told.clear();
        formula.setText(texts[std::size_t(which)].c_str());
        ASSERT_EQ(told, expected) << step << " " << which;
        toldSome += !told.empty();
        ASSERT_TRUE(formula.isDirty());
        for (int i : dirty) {
            ASSERT_TRUE(formulas[std::size_t(i)]->isDirty()) << step << " " << i;
        }
    }
    EXPECT_GT(toldSome, 100);
    for (const std::string &name : names) {
        runtime.namespaces().removeVariable(root, name);
    }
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


// A change whose telling throws, at the k-th call of a dirty listener for
// every k: the formula with the listener is read by two formulas, and its
// input by another one as well.  The exception reaches the writer of the
// input, and every reader is marked all the same, so that each formula
// reads what the input gives, and the listener heard of every change it
// would have.  Left half told, a reader stayed stale for good: a later
// change found the formula dirty and stopped there.
TEST(Formula, AListenerThatThrowsLeavesNoReaderStale)
{
    bool through = false;
    for (int k = 1; !through; ++k) {
        FormulaFixture        fx;
        const std::uint32_t   root = fx.runtime.rootNamespaceId();
        Formula               twice(&fx.runtime, root);
        Formula               more(&fx.runtime, root);
        Formula               other(&fx.runtime, root);
        fx.runtime.namespaces().addVariable(root, "told", &fx.formula);
        int calls = 0;
        fx.formula.setDirtyListener([&](Formula *) {
            if (++calls == k) {
                throw std::runtime_error("listener");
            }
        });
        fx.input.setText("1");
        fx.formula.setText("input + 1");
        twice.setText("told * 2");
        more.setText("told + 10");
        other.setText("input * 3");
        for (Formula *f : {&fx.formula, &twice, &more, &other}) {
            fx.number(f);
        }
        int thrown = 0;
        for (int input = 2; input <= 5; ++input) {
            const std::vector<double> expected{input + 1.0, (input + 1) * 2.0,
                                               input + 11.0, input * 3.0};
            try {
                fx.input.setText(std::to_string(input).c_str());
            }
            catch (const std::runtime_error &) {
                ++thrown;
            }
            EXPECT_EQ(input - 1, calls) << k;
            EXPECT_EQ(expected, (std::vector<double>{fx.number(&fx.formula), fx.number(&twice),
                                                     fx.number(&more), fx.number(&other)}))
                << k << " " << input;
        }
        EXPECT_LE(thrown, 1);
        through = thrown == 0;
        fx.runtime.namespaces().removeVariable(root, "told");
    }
}

}  // namespace
