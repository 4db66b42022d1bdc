#include <jatx_programcache.h>

#include <jatx_evaluator.h>
#include <jatx_simpleresolver.h>
#include <jatx_valueprint.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_newdeleteallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace programcachetest {

using jatx::Evaluator;
using jatx::Program;
using jatx::ProgramCache;
using kemd::Datum;

// What a compile, a bind and a run of one text show: compared between an
// evaluator that may share a kept program and one that compiles alone.
std::string outcome(Evaluator         *evaluator,
                    const std::string &text,
                    jatx::Resolver    *resolver,
                    bool               shared = false)
{
    std::ostringstream out;
    out << "rc " << (shared ? evaluator->compileShared(text) : evaluator->compile(text))
        << " state " << evaluator->state();
    for (const jatx::ParseError &error : evaluator->errors()) {
        out << " [" << error.position << ' ' << error.message << ']';
    }
    if (const Program *p = evaluator->program()) {
        out << " stack " << p->maxStackDepth << " locals " << p->numLocals << " code";
        for (std::uint8_t byte : p->code) {
            out << ' ' << int(byte);
        }
        out << " pool " << std::string(p->constants.begin(), p->constants.end()).size()
            << ':' << std::string(p->constants.begin(), p->constants.end());
        for (const auto &r : p->variables) {
            out << " v" << r.nameOffset << '/' << r.arity << '@' << r.position;
        }
        for (const auto &r : p->functions) {
            out << " f" << r.nameOffset << '/' << r.arity << '@' << r.position;
        }
    }
    out << " bind " << evaluator->bind(resolver) << " state " << evaluator->state();
    for (const jatx::ParseError &error : evaluator->errors()) {
        out << " [" << error.position << ' ' << error.message << ']';
    }
    out << " value ";
    jatx::ValuePrint::print(out, evaluator->evaluate(&evaluator->arena()));
    evaluator->arena().release();
    return out.str();
}

// Texts of a few tokens: numbers, texts, names known and unknown, calls,
// operators and stray characters, so that some compile, some fail to
// parse and some fail to bind.
std::string randomText(std::mt19937 *random)
{
    static const char *const k_TOKENS[] = {
        "1", "2.5", "0", "'a'", "'bc'", "x", "y", "A", "f()", "g(1)", "f(x)",
        "+", "*", "-", "=", "&", "(", ")", ",", " ", "@", "IF(x,1,2)", "\"q\"", "TRUE",
    };
    std::uniform_int_distribution<int> length(1, 6);
    std::uniform_int_distribution<int> pick(0, int(std::size(k_TOKENS)) - 1);
    std::string                        text;
    for (int n = length(*random); n > 0; --n) {
        text += k_TOKENS[pick(*random)];
    }
    return text;
}

struct Names {
    jatx::SimpleResolver resolver;

    Names()
    {
        resolver.addBuiltins();
        resolver.addVariable("x", [](kyrma::Allocator *) { return Datum::createDouble(3); });
        resolver.addVariable("A", [](kyrma::Allocator *) { return Datum::createDouble(5); });
        resolver.addFunction("f", 0, [](Datum *args, int, kyrma::Allocator *) {
            args[0] = Datum::createDouble(7);
        });
        resolver.addFunction("f", 1, [](Datum *args, int, kyrma::Allocator *) {
            args[0] = Datum::createDouble(args[0].type() == Datum::e_DOUBLE
                                              ? args[0].theDouble() * 2
                                              : -1);
        });
    }
};

TEST(ProgramCacheTest, EvaluatorsSharingAProgramAgreeWithOnesCompilingAlone)
{
    // Each text is compiled three times on the singleton (the first keeps
    // its program, the next share it) and once on an allocator of its
    // own, which never shares; all four must show the same.
    ProgramCache::instance().clear();
    Names                   names;
    kyrma::TestAllocator    own;
    std::mt19937            random(20270104);
    int                     shared = 0;
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) {
        texts.push_back(randomText(&random));
    }
    for (int round = 0; round < 2; ++round) {
        for (const std::string &text : texts) {
            Evaluator   alone(&own);
            Evaluator   first(nullptr);
            Evaluator   second(nullptr);
            Evaluator   third(kyrma::DefaultAllocator::singleton());
            const std::string expected = outcome(&alone, text, &names.resolver);
            EXPECT_EQ(expected, outcome(&first, text, &names.resolver)) << text;
            EXPECT_EQ(expected, outcome(&second, text, &names.resolver)) << text;
            EXPECT_EQ(expected, outcome(&third, text, &names.resolver)) << text;
            if (first.program() && first.program() == second.program()
                && second.program() == third.program()) {
                ++shared;
            }
            if (alone.program()) {
                EXPECT_NE(alone.program(), first.program()) << text;
            }
        }
    }
    // Enough of the texts compile for the sharing to have been tried.
    EXPECT_GT(shared, 200);
    EXPECT_EQ(0, own.numBlocksInUse());
}

TEST(ProgramCacheTest, SharedCompilesOnAnyAllocatorAgreeWithOnesCompilingAlone)
{
    // Each text compiled alone on an allocator of its own, and shared on
    // another (twice: the first may make and keep the program, the second
    // finds it): the same messages, program, binding and value; a text
    // that compiled without a message leaves its program in the cache,
    // the one the singleton's evaluators get, and none of the program on
    // the sharing evaluators' allocator.
    ProgramCache::instance().clear();
    Names                    names;
    kyrma::TestAllocator     own;
    kyrma::TestAllocator     pooled;
    std::mt19937             random(20270105);
    int                      shared = 0;
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) {
        texts.push_back(randomText(&random));
    }
    for (const std::string &text : texts) {
        Evaluator         alone(&own);
        Evaluator         first(&pooled);
        Evaluator         second(&pooled);
        const std::string expected = outcome(&alone, text, &names.resolver);
        EXPECT_EQ(expected, outcome(&first, text, &names.resolver, true)) << text;
        const std::int64_t before = pooled.numBlocksInUse();
        if (0 == second.compileShared(text) && second.errors().empty()) {
            EXPECT_EQ(before, pooled.numBlocksInUse()) << text;  // nothing of it there
            EXPECT_EQ(first.program(), second.program()) << text;
            Evaluator plain(nullptr);
            ASSERT_EQ(0, plain.compile(text)) << text;
            EXPECT_EQ(first.program(), plain.program()) << text;
            ++shared;
        }
        EXPECT_EQ(expected, outcome(&second, text, &names.resolver, true)) << text;
    }
    // Enough of the texts compile for the sharing to have been tried.
    EXPECT_GT(shared, 100);
    EXPECT_EQ(0, own.numBlocksInUse());
    EXPECT_EQ(0, pooled.numBlocksInUse());
}

TEST(ProgramCacheTest, ShareOnlyWhatTheSingletonMadeUntraced)
{
    ProgramCache::instance().clear();
    Evaluator a(nullptr);
    Evaluator b(nullptr);
    ASSERT_EQ(0, a.compile("x + 1"));
    ASSERT_EQ(0, b.compile("x + 1"));
    EXPECT_EQ(a.program(), b.program());
    EXPECT_EQ(1u, ProgramCache::instance().size());

    Evaluator traced(nullptr);
    ASSERT_EQ(0, traced.compile("x + 1", true));
    EXPECT_NE(a.program(), traced.program());

    kyrma::TestAllocator own;
    {
        Evaluator other(&own);
        ASSERT_EQ(0, other.compile("x + 1"));
        EXPECT_NE(a.program(), other.program());
        EXPECT_LT(0, own.numBlocksInUse());  // its program is its own
    }
    EXPECT_EQ(0, own.numBlocksInUse());

    // A text that failed is compiled again, with its messages.
    Evaluator bad(nullptr);
    EXPECT_EQ(Evaluator::e_COMPILE_FAILED, bad.compile("1 +"));
    EXPECT_FALSE(bad.errors().empty());
    EXPECT_EQ(1u, ProgramCache::instance().size());
    Evaluator badAgain(nullptr);
    EXPECT_EQ(Evaluator::e_COMPILE_FAILED, badAgain.compile("1 +"));
    EXPECT_EQ(bad.errors().size(), badAgain.errors().size());

    // Compiling anew over a shared program drops only this share.
    ASSERT_EQ(0, b.compile("2"));
    EXPECT_NE(a.program(), b.program());
    ProgramCache::instance().clear();
    Names names;
    ASSERT_EQ(0, a.bind(&names.resolver));
    std::ostringstream out;
    jatx::ValuePrint::print(out, a.evaluate(&a.arena()));
    a.arena().release();
    EXPECT_EQ("4.", out.str());
}

TEST(ProgramCacheTest, ProgramsLiveOnWhileSharedWhateverTheTableLetsGo)
{
    ProgramCache cache;
    kyrma::Allocator *singleton = kyrma::DefaultAllocator::singleton();
    std::vector<kyrma::ManagedPtr<Program>> held;
    for (std::size_t i = 0; i <= ProgramCache::k_MAX_PROGRAMS; ++i) {
        auto program = kyrma::ManagedPtrUtil::make<Program>(singleton, singleton);
        program->code.assign(i % 7 + 1, std::uint8_t(i));
        const std::string text = "t" + std::to_string(i);
        cache.keep(text, &program);
        ASSERT_TRUE(program);
        held.push_back(std::move(program));
    }
    // The table filled and started again with the last text alone.
    EXPECT_EQ(1u, cache.size());
    EXPECT_FALSE(cache.find("t0"));
    kyrma::ManagedPtr<Program> last = cache.find("t" + std::to_string(ProgramCache::k_MAX_PROGRAMS));
    ASSERT_TRUE(last);
    EXPECT_EQ(held.back().get(), last.get());
    for (std::size_t i = 0; i < held.size(); ++i) {
        ASSERT_EQ(i % 7 + 1, held[i]->code.size());
        EXPECT_EQ(std::uint8_t(i), held[i]->code.front());
    }

    // A second keep of a kept text leaves the caller's program its own.
    auto again = kyrma::ManagedPtrUtil::make<Program>(singleton, singleton);
    Program *mine = again.get();
    cache.keep("t" + std::to_string(ProgramCache::k_MAX_PROGRAMS), &again);
    EXPECT_EQ(mine, again.get());

    // A text too long to keep is not kept.
    auto longOne = kyrma::ManagedPtrUtil::make<Program>(singleton, singleton);
    cache.keep(std::string(ProgramCache::k_MAX_TEXT + 1, 'x'), &longOne);
    EXPECT_EQ(1u, cache.size());
    EXPECT_TRUE(longOne);

    cache.clear();
    EXPECT_EQ(0u, cache.size());
    EXPECT_EQ(held.back().get(), last.get());  // still shared by two
}

TEST(ProgramCacheTest, ThreadsCompilingTheSameTextsAgree)
{
    ProgramCache::instance().clear();
    Names names;
    std::vector<std::string> texts = {"x + 1", "f(x) * 2", "IF(x, 'a', 'b')", "A & 'z'",
                                      "f() - A", "1 +", "y"};
    std::vector<std::string> expected;
    kyrma::TestAllocator     own;
    for (const std::string &text : texts) {
        Evaluator alone(&own);
        expected.push_back(outcome(&alone, text, &names.resolver));
    }
    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread>              threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (const std::string &text : texts) {
                    Evaluator evaluator(nullptr);
                    std::string got = outcome(&evaluator, text, &names.resolver);
                    if (round == 49) {
                        seen[t].push_back(got);
                    }
                }
                if (t == 0 && round % 10 == 0) {
                    ProgramCache::instance().clear();
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const auto &results : seen) {
        EXPECT_EQ(expected, results);
    }
}

}  // close namespace programcachetest
}  // close unnamed namespace
