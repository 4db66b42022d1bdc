#include <mejns_sharedformula.h>

#include <tuzz_lumoenvironment.h>
#include <tuzz_lumoenvironmentcomputable.h>

#include <ryhqiv_formula.h>
#include <ryhqiv_neighborhood.h>
#include <ryhzx_value.h>
#include <ryhzx_valuetodatumutil.h>

#include <kemd_datum.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// A reader that counts the changes it is told of.
class CountingReader : public mejns::SharedFormula::Reader {
  public:
    void formulaChanged() override { ++d_told; }

    mejns::SharedFormula *d_shared = nullptr;
    int                   d_told   = 0;
    char                  d_lines[256] = {};
};

// An environment whose root namespace has the variable "input", and
// readers of "input * 2" that join and leave in a random order.
struct SharedFormulaWorld {
    SharedFormulaWorld()
    : d_environment(std::make_shared<tuzz::LumoEnvironment>(
                                              tuzz::LumoEnvironment::Config()))
    , d_input(&d_environment->neighborhood(),
              d_environment->neighborhood().rootNamespaceId())
    {
        ryhqiv::Neighborhood &n = d_environment->neighborhood();
        n.namespaces().addVariable(n.rootNamespaceId(), "input", &d_input);
        d_input.setText("1");
    }

    ~SharedFormulaWorld()
    {
        for (auto &reader : d_readers) {
            reader->d_shared->leave(reader.get());
        }
        d_readers.clear();
        ryhqiv::Neighborhood &n = d_environment->neighborhood();
        n.namespaces().removeVariable(n.rootNamespaceId(), "input");
    }

    // A new reader of its own formula, compiled and evaluated, then joined.
    CountingReader *join()
    {
        ryhqiv::Neighborhood &n = d_environment->neighborhood();
        auto formula = kyrma::ManagedPtrUtil::make<ryhqiv::Formula>(
                                    nullptr, &n, n.rootNamespaceId(), nullptr);
        formula->setKeepsProgramKey();
        formula->setText("input * 2");
        formula->value(kyrma::DefaultAllocator::orDefault(nullptr));
        d_readers.push_back(std::make_unique<CountingReader>());
        CountingReader *reader = d_readers.back().get();
        reader->d_shared =
            mejns::SharedFormula::join(d_environment.get(), &formula, reader);
        return reader;
    }

    void leave(std::size_t index)
    {
        d_readers[index]->d_shared->leave(d_readers[index].get());
        d_readers.erase(d_readers.begin() + std::ptrdiff_t(index));
    }

    std::shared_ptr<tuzz::LumoEnvironment>       d_environment;
    ryhqiv::Formula                              d_input;
    std::vector<std::unique_ptr<CountingReader>> d_readers;
};

TEST(SharedFormula, EveryReaderIsToldOnceThroughJoinsAndLeaves)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937       random(seed);
        SharedFormulaWorld world;
        int                value = 1;
        for (int step = 0; step < 200; ++step) {
            const unsigned what = random() % 4;
            if (what == 0 || world.d_readers.empty()) {
                CountingReader *reader = world.join();
                ASSERT_NE(nullptr, reader->d_shared) << "seed " << seed;
                ASSERT_EQ(world.d_readers.front()->d_shared, reader->d_shared)
                    << "one program, one shared formula";
            }
            else if (what == 1) {
                world.leave(random() % world.d_readers.size());
            }
            else if (what == 2) {
                // Fetch lines over the reader's own bytes, or none: telling
                // is the same either way.
                CountingReader *reader =
                    world.d_readers[random() % world.d_readers.size()].get();
                if (random() % 2) {
                    reader->d_shared->setFetchLines(
                        reader, reader->d_lines,
                        reader->d_lines + sizeof reader->d_lines, reader);
                }
                else {
                    reader->d_shared->setFetchLines(reader, nullptr, nullptr,
                                                    nullptr);
                }
            }
            else {
                std::vector<int> before;
                for (auto &reader : world.d_readers) {
                    before.push_back(reader->d_told);
                }
                value = value == 1 ? 2 : 1;
                world.d_input.setText(std::to_string(value).c_str());
                for (std::size_t i = 0; i < world.d_readers.size(); ++i) {
                    ASSERT_EQ(before[i] + 1, world.d_readers[i]->d_told)
                        << "seed " << seed << " step " << step << " reader " << i;
                }
                mejns::SharedFormula *shared    = world.d_readers[0]->d_shared;
                kyrma::Allocator     *allocator =
                    kyrma::DefaultAllocator::orDefault(nullptr);
                ASSERT_EQ(world.d_readers.size(), shared->numReaders());
                ASSERT_EQ(2.0 * value, shared->value(allocator).number())
                    << "seed " << seed;
            }
        }
    }
}

TEST(SharedFormula, EachReaderKeepsTheLineItsSpanEndsInThroughJoinsAndLeaves)
{
    // What a change fetches for a reader is the last line of the span it
    // gave, whoever joined or left since (a leave moves the last reader
    // into the place left).
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937                                     random(seed);
        SharedFormulaWorld                               world;
        std::unordered_map<const CountingReader *, const void *> expected;
        for (int step = 0; step < 300; ++step) {
            const unsigned what = random() % 3;
            if (what == 0 || world.d_readers.empty()) {
                expected[world.join()] = nullptr;
            }
            else if (what == 1) {
                const std::size_t index = random() % world.d_readers.size();
                expected.erase(world.d_readers[index].get());
                world.leave(index);
            }
            else {
                CountingReader *reader =
                    world.d_readers[random() % world.d_readers.size()].get();
                // A span ending anywhere in the reader's bytes, or none.
                const std::size_t end = random() % (sizeof reader->d_lines + 1);
                reader->d_shared->setFetchLines(reader, reader->d_lines,
                                                reader->d_lines + end, reader);
                const std::uintptr_t last =
                    reinterpret_cast<std::uintptr_t>(reader->d_lines) + end - 1;
                expected[reader] =
                    end == 0 ? nullptr
                             : reinterpret_cast<const void *>(
                                   last & ~std::uintptr_t(63));
            }
            for (const auto &reader : world.d_readers) {
                ASSERT_EQ(expected[reader.get()],
                          reader->d_shared->fetchedLine(reader.get()))
                    << "seed " << seed << " step " << step;
            }
        }
    }
}

TEST(SharedFormula, EveryReaderIsToldOnceWhateverTheirNumber)
{
    // Counts below, at and well beyond the distance the walk fetches
    // ahead: the first readers, the middle ones and the last few are told
    // by different parts of the walk, and each exactly once a change.
    for (const int count : {1, 2, 31, 32, 33, 40, 64, 65, 100}) {
        SharedFormulaWorld world;
        for (int i = 0; i < count; ++i) {
            CountingReader *reader = world.join();
            ASSERT_NE(nullptr, reader->d_shared) << count;
            if (i % 2) {
                reader->d_shared->setFetchLines(
                    reader, reader->d_lines,
                    reader->d_lines + sizeof reader->d_lines, reader);
            }
        }
        for (int change = 1; change <= 3; ++change) {
            world.d_input.setText(change % 2 ? "2" : "3");
            for (std::size_t i = 0; i < world.d_readers.size(); ++i) {
                ASSERT_EQ(change, world.d_readers[i]->d_told)
                    << "count " << count << " reader " << i;
            }
            kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
            ASSERT_EQ(change % 2 ? 4.0 : 6.0,
                      world.d_readers[0]->d_shared->value(allocator).number())
                << count;
        }
    }
}

// Only a datum that is its own copy is kept, as it was given, and only
// while the formula stays clean: a change drops it, and nothing is kept
// over a dirty formula.
TEST(SharedFormula, KeepsANumberUntilTheNextChange)
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    const kemd::Datum text =
        kemd::Datum::copyString("a text long enough to own its storage", allocator);
    const struct {
        const char *name;
        kemd::Datum datum;
        bool        kept;
    } cases[] = {
        {"double", kemd::Datum::createDouble(4.5), true},
        {"negative zero", kemd::Datum::createDouble(-0.0), true},
        {"integer", kemd::Datum::createInteger(-7), true},
        {"NaN", kemd::Datum::createDouble(std::numeric_limits<double>::quiet_NaN()),
         false},
        {"boolean", kemd::Datum::createBoolean(true), false},
        {"nil", kemd::Datum::createNull(), false},
        {"text", text, false},
    };
    SharedFormulaWorld    world;
    mejns::SharedFormula *shared = world.join()->d_shared;
    ASSERT_NE(nullptr, shared);
    EXPECT_FALSE(shared->hasKeptDatum()) << "nothing kept at first";
    int value = 1;
    for (const auto &c : cases) {
        shared->keepDatum(c.datum);
        ASSERT_EQ(c.kept, shared->hasKeptDatum()) << c.name;
        if (c.kept) {
            EXPECT_EQ(c.datum.word(), shared->keptDatum().word()) << c.name;
            EXPECT_EQ(nullptr, shared->keptDatum().pointer()) << c.name;
            EXPECT_TRUE(c.datum == shared->keptDatum()) << c.name;
        }
        value = value == 1 ? 2 : 1;
        world.d_input.setText(std::to_string(value).c_str());
        EXPECT_FALSE(shared->hasKeptDatum()) << c.name << ": a change drops it";
        shared->keepDatum(kemd::Datum::createDouble(2.0 * value));
        EXPECT_FALSE(shared->hasKeptDatum()) << c.name << ": the formula is dirty";
        ASSERT_EQ(2.0 * value, shared->value(allocator).number()) << c.name;
    }
    kemd::Datum::destroy(text, allocator);
}


// A reader whose telling may go through a mark target instead: its flag
// and its computable's entry in the environment.
class MarkedReader : public mejns::SharedFormula::Reader,
                     public tuzz::LumoEnvironmentComputable {
  public:
    void formulaChanged() override { ++d_told; }
    void compute(tuzz::LumoEnvironmentErrorSink *) override { ++d_visits; }

    // A reader with a target is dirty by the formula's number of changes.
    bool isDirty() const
    {
        return d_target && d_seen != d_shared->generation();
    }
    void clean() { d_seen = d_shared->generation(); }

    mejns::SharedFormula                   *d_shared = nullptr;
    tuzz::LumoEnvironment::ComputableHandle d_handle = nullptr;
    bool                                    d_target = false;
    std::uint64_t                           d_seen   = 0;
    int                                     d_told   = 0;
    int                                     d_visits = 0;
};

TEST(SharedFormula, AMarkTargetIsSetAndMarkedInsteadOfTheCall)
{
    // Readers join, leave and take mark targets in a random order; after
    // each change a reader with a target has its flag set and is visited
    // once by the next pass, never called, and one without is called
    // once, never visited, whatever place in the list it has come to.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        auto environment = std::make_shared<tuzz::LumoEnvironment>(
                                               tuzz::LumoEnvironment::Config());
        ryhqiv::Neighborhood &n = environment->neighborhood();
        ryhqiv::Formula       input(&n, n.rootNamespaceId());
        n.namespaces().addVariable(n.rootNamespaceId(), "input", &input);
        input.setText("1");
        kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
        std::vector<std::unique_ptr<MarkedReader>> readers;
        int                                        value = 1;
        for (int step = 0; step < 200; ++step) {
            const unsigned what = random() % 4;
            if (what == 0 || readers.empty()) {
                auto formula = kyrma::ManagedPtrUtil::make<ryhqiv::Formula>(
                                    nullptr, &n, n.rootNamespaceId(), nullptr);
                formula->setKeepsProgramKey();
                formula->setText("input * 3");
                formula->value(allocator);
                readers.push_back(std::make_unique<MarkedReader>());
                MarkedReader *reader = readers.back().get();
                reader->d_shared =
                    mejns::SharedFormula::join(environment.get(), &formula, reader);
                ASSERT_NE(nullptr, reader->d_shared) << "seed " << seed;
                reader->d_handle = environment->addComputable(
                    reader, tuzz::LumoEnvironment::e_WHEN_MARKED);
            }
            else if (what == 1) {
                const std::size_t index = random() % readers.size();
                readers[index]->d_shared->leave(readers[index].get());
                environment->removeComputable(readers[index]->d_handle);
                readers.erase(readers.begin() + std::ptrdiff_t(index));
            }
            else if (what == 2) {
                MarkedReader *reader = readers[random() % readers.size()].get();
                reader->d_shared->setMarkTarget(reader, reader->d_handle);
                reader->d_target = true;
            }
            else {
                std::vector<int> told, visits;
                for (auto &reader : readers) {
                    reader->clean();
                    told.push_back(reader->d_told);
                    visits.push_back(reader->d_visits);
                }
                value = value == 1 ? 2 : 1;
                input.setText(std::to_string(value).c_str());
                environment->compute();
                for (std::size_t i = 0; i < readers.size(); ++i) {
                    const MarkedReader &reader = *readers[i];
                    const int           target = reader.d_target ? 1 : 0;
                    ASSERT_EQ(told[i] + 1 - target, reader.d_told)
                        << "seed " << seed << " step " << step << " reader " << i;
                    ASSERT_EQ(visits[i] + target, reader.d_visits)
                        << "seed " << seed << " step " << step << " reader " << i;
                    ASSERT_EQ(reader.d_target, reader.isDirty())
                        << "seed " << seed << " step " << step << " reader " << i;
                }
                ASSERT_EQ(3.0 * value,
                          readers[0]->d_shared->value(allocator).number())
                    << "seed " << seed;
            }
        }
        for (auto &reader : readers) {
            reader->d_shared->leave(reader.get());
            environment->removeComputable(reader->d_handle);
        }
        readers.clear();
        n.namespaces().removeVariable(n.rootNamespaceId(), "input");
    }
}

}  // close unnamed namespace

namespace {

// Readers of three pure programs over "input" with computables of their
// own, told either through their `formulaChanged` (which sets the flag and
// marks, the plain way) or, in the second world, most through a mark
// target (dirty by the formula's number of changes, marked when the next
// pass starts).  Rewrites, evaluations between passes (so that a change
// finds marks still standing), joins, leaves (whose entries come back to
// later readers), targets taken after a change is owed, and passes with
// rewrites and evaluations from inside the visits are drawn from one seed;
// the log of visits and flags must not tell the two worlds apart.
struct MarkWorld {
    struct Reader : mejns::SharedFormula::Reader,
                    tuzz::LumoEnvironmentComputable {
        void formulaChanged() override
        {
            d_dirty = true;
            d_world->d_environment->markComputable(d_handle);
        }
        void compute(tuzz::LumoEnvironmentErrorSink *) override
        {
            d_world->d_log.push_back("visit " + std::to_string(d_id) +
                                     (isDirty() ? " dirty" : " clean"));
            clean();
            if (d_world->d_depth < 2) {
                ++d_world->d_depth;
                d_world->act();
                --d_world->d_depth;
            }
        }

        bool isDirty() const
        {
            return d_dirty || (d_target && d_seen != d_shared->generation());
        }
        void clean()
        {
            d_dirty = false;
            d_seen  = d_shared->generation();
        }
        void takeTarget()
        {
            d_shared->setMarkTarget(this, d_handle);
            d_target = true;
            d_seen   = d_shared->generation();
        }

        MarkWorld                              *d_world  = nullptr;
        mejns::SharedFormula                   *d_shared = nullptr;
        tuzz::LumoEnvironment::ComputableHandle d_handle = nullptr;
        int                                     d_id     = 0;
        bool                                    d_dirty  = false;
        bool                                    d_target = false;
        std::uint64_t                           d_seen   = 0;
    };

    MarkWorld(unsigned seed, bool targets, bool everyEntry)
    : d_environment(std::make_shared<tuzz::LumoEnvironment>(
                                              tuzz::LumoEnvironment::Config()))
    , d_input(&d_environment->neighborhood(),
              d_environment->neighborhood().rootNamespaceId())
    , d_random(seed)
    , d_targets(targets)
    {
        ryhqiv::Neighborhood &n = d_environment->neighborhood();
        n.namespaces().addVariable(n.rootNamespaceId(), "input", &d_input);
        d_input.setText("1");
        if (everyEntry) {
            d_environment->setEndOfComputeCallback([] {});
        }
    }

    ~MarkWorld()
    {
        while (!d_readers.empty()) {
            leave(0);
        }
        ryhqiv::Neighborhood &n = d_environment->neighborhood();
        n.namespaces().removeVariable(n.rootNamespaceId(), "input");
    }

    void join()
    {
        static const char *const k_TEXTS[] = {"input * 3", "input + 1", "input - 2"};
        ryhqiv::Neighborhood &n = d_environment->neighborhood();
        auto formula = kyrma::ManagedPtrUtil::make<ryhqiv::Formula>(
                                    nullptr, &n, n.rootNamespaceId(), nullptr);
        formula->setKeepsProgramKey();
        formula->setText(k_TEXTS[d_random() % 3]);
        formula->value(d_allocator);
        d_readers.push_back(std::make_unique<Reader>());
        Reader *reader  = d_readers.back().get();
        reader->d_world = this;
        reader->d_id    = d_nextId++;
        reader->d_shared =
            mejns::SharedFormula::join(d_environment.get(), &formula, reader);
        ASSERT_NE(nullptr, reader->d_shared);
        reader->d_handle = d_environment->addComputable(
            reader, tuzz::LumoEnvironment::e_WHEN_MARKED);
        // Most readers of the second world take a target, the others are
        // told through their call, in one list, until they take one later.
        const bool target = d_random() % 4 != 0;
        if (d_targets && target) {
            reader->takeTarget();
        }
    }

    // A reader of the second world told through its call takes a target
    // now: it keeps its flag, and it is not marked again for what it was
    // told.
    void retarget()
    {
        Reader *reader = pick();
        if (d_targets && !reader->d_target) {
            reader->takeTarget();
        }
    }

    void leave(std::size_t index)
    {
        Reader *reader = d_readers[index].get();
        reader->d_shared->leave(reader);
        d_environment->removeComputable(reader->d_handle);
        d_readers.erase(d_readers.begin() + std::ptrdiff_t(index));
    }

    Reader *pick() { return d_readers[d_random() % d_readers.size()].get(); }

    // A few rewrites and evaluations, from a visit or between passes.
    void act()
    {
        const int count = int(d_random() % 3);
        for (int i = 0; i < count && !d_readers.empty(); ++i) {
            if (d_random() % 2) {
                d_input.setText(std::to_string(d_random() % 4).c_str());
            }
            else {
                Reader *reader = pick();
                d_log.push_back("value " + std::to_string(reader->d_id) + " " +
                    std::to_string(reader->d_shared->value(d_allocator).number()));
            }
        }
    }

    void step()
    {
        const int what = int(d_random() % 10);
        if (d_readers.empty() || (what < 2 && d_readers.size() < 40)) {
            join();
        }
        else if (what < 5) {
            act();
        }
        else if (what < 6) {
            retarget();
        }
        else if (what < 7) {
            leave(d_random() % d_readers.size());
        }
        else {
            d_environment->compute();
            std::string flags = "pass";
            for (const auto &reader : d_readers) {
                flags += reader->isDirty() ? " 1" : " 0";
            }
            d_log.push_back(flags);
        }
    }

    std::shared_ptr<tuzz::LumoEnvironment> d_environment;
    ryhqiv::Formula                        d_input;
    kyrma::Allocator *d_allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    std::vector<std::unique_ptr<Reader>>   d_readers;
    std::vector<std::string>               d_log;
    std::mt19937                           d_random;
    int                                    d_nextId = 0;
    int                                    d_depth  = 0;
    bool                                   d_targets;
};

TEST(SharedFormula, AChangeOutsideAPassIsEvaluatedOnceWhateverTheListLength)
{
    // Readers with targets and lines to fetch: the first evaluation after
    // a change outside a pass fetches their lines around it (a long
    // list's first few before, the others after).  Whatever the list's
    // length, below, at and beyond both counts, and whichever call
    // evaluates, it gives the change's value and leaves the formula
    // clean, a second call gives the same, and the next pass still visits
    // every reader once.
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    for (const int count : {1, 7, 8, 9, 32, 33, 40, 100, 1000}) {
        auto environment = std::make_shared<tuzz::LumoEnvironment>(
                                               tuzz::LumoEnvironment::Config());
        ryhqiv::Neighborhood &n = environment->neighborhood();
        ryhqiv::Formula       input(&n, n.rootNamespaceId());
        n.namespaces().addVariable(n.rootNamespaceId(), "input", &input);
        input.setText("1");
        std::vector<std::unique_ptr<MarkedReader>> readers;
        for (int i = 0; i < count; ++i) {
            auto formula = kyrma::ManagedPtrUtil::make<ryhqiv::Formula>(
                                    nullptr, &n, n.rootNamespaceId(), nullptr);
            formula->setKeepsProgramKey();
            formula->setText("input * 3");
            formula->value(allocator);
            readers.push_back(std::make_unique<MarkedReader>());
            MarkedReader *reader = readers.back().get();
            reader->d_shared =
                mejns::SharedFormula::join(environment.get(), &formula, reader);
            ASSERT_NE(nullptr, reader->d_shared) << count;
            reader->d_handle = environment->addComputable(
                reader, tuzz::LumoEnvironment::e_WHEN_MARKED);
            reader->d_shared->setFetchLines(reader, reader, reader + 1,
                                            reader->d_handle);
            reader->d_shared->setMarkTarget(reader, reader->d_handle);
            reader->d_target = true;
        }
        mejns::SharedFormula *shared = readers[0]->d_shared;
        for (int change = 1; change <= 4; ++change) {
            input.setText(std::to_string(change + 1).c_str());
            ASSERT_TRUE(shared->formula()->isDirty()) << count;
            const double expected = 3.0 * (change + 1);
            for (int call = 0; call < 2; ++call) {
                if (change % 2) {
                    double number = 0;
                    ASSERT_TRUE(shared->numberValue(&number, allocator))
                        << "count " << count << " change " << change;
                    EXPECT_EQ(expected, number)
                        << "count " << count << " change " << change;
                }
                else {
                    EXPECT_EQ(expected, shared->value(allocator).number())
                        << "count " << count << " change " << change;
                }
                EXPECT_FALSE(shared->formula()->isDirty())
                    << "count " << count << " change " << change;
            }
            environment->compute();
            for (std::size_t i = 0; i < readers.size(); ++i) {
                ASSERT_EQ(change, readers[i]->d_visits)
                    << "count " << count << " change " << change << " reader " << i;
                ASSERT_EQ(0, readers[i]->d_told) << "count " << count;
            }
        }
        for (auto &reader : readers) {
            reader->d_shared->leave(reader.get());
            environment->removeComputable(reader->d_handle);
        }
        readers.clear();
        n.namespaces().removeVariable(n.rootNamespaceId(), "input");
    }
}

TEST(SharedFormula, MarkTargetsVisitAsTheReadersOwnMarks)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        const bool everyEntry = seed % 4 == 0;
        MarkWorld  plain(seed, false, everyEntry);
        MarkWorld  targets(seed, true, everyEntry);
        for (int step = 0; step < 300; ++step) {
            plain.step();
            targets.step();
            ASSERT_EQ(plain.d_log, targets.d_log) << "seed " << seed << " step " << step;
        }
        // Visits, flags and values all came into the comparison.
        EXPECT_GT(plain.d_log.size(), std::size_t(100)) << "seed " << seed;
    }
}

}  // close unnamed namespace

TEST(SharedFormula, KeepNumberGivesWhatAFormulaOfItsOwnGives)
{
    // Programs whose evaluation allocates nothing (a kernel over a clean
    // or literal read), a little (texts too long to be held in place, two
    // alive at once), or more than a scratch arena holds
    // (its pool then comes from the allocator given), that make numbers
    // and other values.  One reader, or enough that the first evaluation
    // after a change fetches the readers' lines; after random rewrites of
    // the input, `keepNumber` keeps what the formula of its own would
    // give, as `storeValue` converts it, gives the same again once clean,
    // and leaves nothing allocated.
    static const struct {
        const char *text;
        bool        allocates;
        bool        overflows;   // the arena's pool taken from upstream
    } k_PROGRAMS[] = {
        {"input * 2 + 1", false, false},
        {"input / (input - 2)", false, false},
        {"chars(rept(\"ab\", input + 20) & \"c\") * 2", true, false},
        {"find(\"c\", rept(\"ab\", input + 20) & rept(\"cd\", input + 20), 1)",
         true, false},
        {"chars(rept(\"abc\", 400 + input)) - input", true, true},
        {"rept(\"x\", input + 30)", true, false},
        {"rept(\"ab\", input + 20) & rept(\"cd\", input + 20)", true, false},
        {"input > 2", false, false},
    };
    kyrma::Allocator *plain = kyrma::DefaultAllocator::orDefault(nullptr);
    for (const auto &program : k_PROGRAMS) {
        for (const int numReaders : {1, 40}) {
            SCOPED_TRACE(std::string(program.text) + ", readers "
                         + std::to_string(numReaders));
            auto environment = std::make_shared<tuzz::LumoEnvironment>(
                                               tuzz::LumoEnvironment::Config());
            ryhqiv::Neighborhood &n = environment->neighborhood();
            ryhqiv::Formula       input(&n, n.rootNamespaceId());
            n.namespaces().addVariable(n.rootNamespaceId(), "input", &input);
            input.setText("1");
            ryhqiv::Formula own(&n, n.rootNamespaceId());
            own.setText(program.text);
            std::vector<std::unique_ptr<MarkedReader>> readers;
            mejns::SharedFormula                      *shared = nullptr;
            for (int i = 0; i < numReaders; ++i) {
                auto formula = kyrma::ManagedPtrUtil::make<ryhqiv::Formula>(
                                    nullptr, &n, n.rootNamespaceId(), nullptr);
                formula->setKeepsProgramKey();
                formula->setText(program.text);
                formula->value(plain);
                readers.push_back(std::make_unique<MarkedReader>());
                MarkedReader *reader = readers.back().get();
                reader->d_shared =
                    mejns::SharedFormula::join(environment.get(), &formula, reader);
                ASSERT_NE(nullptr, reader->d_shared);
                shared           = reader->d_shared;
                reader->d_handle = environment->addComputable(
                    reader, tuzz::LumoEnvironment::e_WHEN_MARKED);
                shared->setFetchLines(reader, reader, reader + 1, reader);
                shared->setMarkTarget(reader, reader->d_handle);
                reader->d_target = true;
            }
            std::mt19937 random(unsigned(numReaders) * 7919u
                                + unsigned(std::strlen(program.text)));
            std::int64_t fromUpstream = 0;
            for (int round = 0; round < 60; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                if (random() % 4 != 0) {
                    input.setText(std::to_string(random() % 5).c_str());
                }
                const ryhzx::Value expected = own.value(plain);
                kemd::ManagedDatum converted(plain);
                ryhzx::ValueToDatumUtil::toDatum(expected, &converted, false);
                const bool isNumber =
                    expected.kind() == ryhzx::Value::e_NUMBER
                    && kemd::Datum::createDouble(expected.number()).isOwnCopy();
                kyrma::TestAllocator upstream;
                for (int ask = 0; ask < 2; ++ask) {
                    ASSERT_EQ(isNumber, shared->keepNumber(&upstream)) << ask;
                    ASSERT_EQ(isNumber, shared->hasKeptDatum()) << ask;
                    if (isNumber) {
                        EXPECT_EQ(kemd::Datum::createDouble(expected.number()).word(),
                                  shared->keptWord()) << ask;
                        EXPECT_TRUE(converted.datum() == shared->keptDatum()) << ask;
                    }
                    EXPECT_FALSE(shared->formula()->isDirty()) << ask;
                    EXPECT_EQ(0, upstream.numBlocksInUse()) << ask;
                }
                if (!program.allocates) {
                    EXPECT_EQ(0, upstream.numAllocations());
                }
                fromUpstream += upstream.numAllocations();
                kemd::ManagedDatum made(plain);
                ryhzx::ValueToDatumUtil::toDatum(shared->value(plain), &made, false);
                EXPECT_TRUE(converted.datum() == made.datum());
                environment->compute();
            }
            EXPECT_EQ(program.overflows, fromUpstream > 0);
            for (auto &reader : readers) {
                reader->d_shared->leave(reader.get());
                environment->removeComputable(reader->d_handle);
            }
            n.namespaces().removeVariable(n.rootNamespaceId(), "input");
        }
    }
}
