/*
 * Checks lookups by running what they resolve to: each handler writes a number of its own, so a
 * single integer tells which entry was chosen or which code came back. The tests cover caseless
 * names and the choice by arity, repeated registrations, variables, and the shared default
 * resolver reached from several threads. Handlers and getters are called with a null allocator and
 * so must not use it.
 */
#include <jatx_simpleresolver.h>

#include <jatx_builtintables.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
namespace simpleresolvertest {

using jatx::FunctionHandler;
using jatx::Resolver;
using jatx::SimpleResolver;
using kemd::Datum;

// Each handler writes its own number, so that a test sees which one ran.
template <int N>
void writes(Datum *args, int, kyrma::Allocator *)
{
    args[0] = Datum::createInteger(N);
}

// Returns the handler's number, or the negated code: -1 for not found, -2 for an arity mismatch.
// Handler numbers must therefore be positive. The argument array has one element whatever `count`
// says, so a handler may touch only `args[0]`; asking "SUM" for 200 arguments works because
// `writes` ignores the count.
int callResolved(SimpleResolver *resolver, const char *name, int count)
{
    FunctionHandler handler;
    const int       rc = resolver->resolveFunction(&handler, name, count);
    if (rc != Resolver::e_RESOLVED) {
        return -rc;
    }
    Datum result[1] = {Datum::createNull()};
    handler(result, count, nullptr);
    return result[0].theInteger();
}

TEST(SimpleResolverTest, FunctionsByCaselessNameAndArity)
{
    // Outlives the inner block, so the resolver is gone by the time the blocks in use are counted.
    kyrma::TestAllocator         allocator;
    const jatx::FunctionRecord records[] = {
        {"sum", -1, &writes<1>},
        {"ROUND", 2, &writes<2>},
        {"text", 1, &writes<3>},
        {"Text", 2, &writes<4>},
        {"f", 0, &writes<5>},
        {"f", 3, &writes<6>},
        {"longname", 1, &writes<7>},
    };
    {
        SimpleResolver resolver(&allocator);
        resolver.addFunctions(records, 7);
        // The rows probe each side of the arity search: "f" has 0 and 3, so 1 falls between them
        // and 4 beyond, while "round" is asked for one below and one above its 2. "longnam" and
        // "longnamee" miss "longname" by one letter either way.
        struct Case {
            int         line;
            const char *name;
            int         count;
            int         result;  // the handler's number, or -code
        } cases[] = {
            {__LINE__, "sum", 0, 1},       {__LINE__, "Sum", 1, 1},
            {__LINE__, "SUM", 200, 1},     {__LINE__, "round", 2, 2},
            {__LINE__, "round", 1, -2},    {__LINE__, "round", 3, -2},
            {__LINE__, "TEXT", 1, 3},      {__LINE__, "text", 2, 4},
            {__LINE__, "tExT", 3, -2},     {__LINE__, "f", 0, 5},
            {__LINE__, "F", 3, 6},         {__LINE__, "f", 1, -2},
            {__LINE__, "f", 4, -2},        {__LINE__, "nosuch", 1, -1},
            {__LINE__, "", 0, -1},         {__LINE__, "longnam", 1, -1},
            {__LINE__, "longnamee", 1, -1},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(c.result, callResolved(&resolver, c.name, c.count))
                << "line " << c.line;
        }
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(SimpleResolverTest, TheFirstRegistrationWins)
{
    SimpleResolver resolver;
    resolver.addFunction("g", 1, FunctionHandler(&writes<1>));
    // Upper-cased, this is the same key as the line before and is dropped; arity 2 below is a
    // separate entry.
    resolver.addFunction("G", 1, FunctionHandler(&writes<2>));
    resolver.addFunction("g", 2, FunctionHandler(&writes<3>));
    EXPECT_EQ(1, callResolved(&resolver, "g", 1));
    EXPECT_EQ(3, callResolved(&resolver, "g", 2));
    int calls = 0;
    // The handler captures `calls` by reference, so the copy kept in the table still counts into
    // this variable. A count of 4 reaches it through the -1 entry.
    resolver.addFunction("h", -1, [&calls](Datum *args, int, kyrma::Allocator *) {
        ++calls;
        args[0] = Datum::createInteger(9);
    });
    EXPECT_EQ(9, callResolved(&resolver, "H", 4));
    EXPECT_EQ(1, calls);
}

TEST(SimpleResolverTest, Variables)
{
    SimpleResolver      resolver;
    jatx::VariableGetter getter;
    EXPECT_EQ(Resolver::e_NOT_FOUND, resolver.resolveVariable(&getter, "x"));
    resolver.addVariable("Price", [](kyrma::Allocator *) {
        return Datum::createDouble(2.5);
    });
    // An assertion that stops the test, because the getter is called next and must have been
    // filled.
    ASSERT_EQ(Resolver::e_RESOLVED, resolver.resolveVariable(&getter, "PRICE"));
    EXPECT_EQ(2.5, getter(nullptr).theDouble());
}

TEST(SimpleResolverTest, TheDefaultResolverIsMadeOnce)
{
    // Sized up front, so each thread writes only its own element and no lock is needed.
    std::vector<SimpleResolver *> seen(8);
    std::vector<std::thread>      threads;
    for (int i = 0; i < 8; ++i) {
        // `i` is copied, since the loop changes it while the threads run.
        threads.emplace_back([&seen, i] {
            seen[i] = &SimpleResolver::defaultResolver();
        });
    }
    // Joining first makes every write to `seen` visible to the comparison below.
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (SimpleResolver *resolver : seen) {
        EXPECT_EQ(&SimpleResolver::defaultResolver(), resolver);
    }
    // It holds the built-in tables, whatever of them is built.
    int records = 0;
    for (int slot = 0; slot < jatx::BuiltinTables::k_NUM_SLOTS; ++slot) {
        const jatx::BuiltinTables::Table table = jatx::BuiltinTables::table(slot);
        records += table.count;
        for (int i = 0; i < table.count; ++i) {
            FunctionHandler handler;
            // A record's -1 is not a count a caller can pass, so such a function is asked for with
            // 2 arguments, and one of fixed arity with exactly its own.
            const int       arity = table.records[i].arity;
            EXPECT_EQ(Resolver::e_RESOLVED,
                      SimpleResolver::defaultResolver().resolveFunction(
                          &handler, table.records[i].name, arity < 0 ? 2 : arity))
                << table.records[i].name;
        }
    }
    // No table holds the range helper: the caller's resolver supplies it.
    FunctionHandler handler;
    EXPECT_EQ(Resolver::e_NOT_FOUND,
              SimpleResolver::defaultResolver().resolveFunction(
                  &handler, "__RSUBSCRIPT", 3));
    EXPECT_LE(0, records);
}

}  // namespace simpleresolvertest
}  // close unnamed namespace
