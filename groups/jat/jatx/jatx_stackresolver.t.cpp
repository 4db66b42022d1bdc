/*
 * Checks the order in which a stack asks its resolvers, which answer it passes on, and when it
 * stops. A stub resolver with a fixed answer and a question counter stands in for real ones. The
 * tests look at returned codes and counts; the getters and handlers filled in are not run.
 */
#include <jatx_stackresolver.h>

#include <jatx_simpleresolver.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <string>

namespace {
namespace stackresolvertest {

using jatx::Resolver;
using kemd::Datum;

// Knows the variable and function "X" only, or nothing; answers `code`
// for anything it does not know, and counts the questions.
class Knows : public Resolver {
  public:
    Knows(bool knowsX, int code) : d_knowsX(knowsX), d_code(code) {}

    int resolveVariable(jatx::VariableGetter *getter, const char *name) override
    {
        // Counted before the name is looked at, so failed questions count too; variables and
        // functions share the one counter.
        ++d_asked;
        if (d_knowsX && std::string(name) == "X") {
            *getter = [](kyrma::Allocator *) { return Datum::createInteger(1); };
            return e_RESOLVED;
        }
        return d_code;
    }
    int resolveFunction(jatx::FunctionHandler *handler, const char *name,
                        int) override
    {
        ++d_asked;
        if (d_knowsX && std::string(name) == "X") {
            *handler = [](Datum *args, int, kyrma::Allocator *) {
                // The handler leaves its result in the first argument's place.
                args[0] = Datum::createInteger(1);
            };
            return e_RESOLVED;
        }
        return d_code;
    }
    int asked() const { return d_asked; }

  private:
    bool d_knowsX;
    int  d_code;
    int  d_asked = 0;
};

TEST(StackResolverTest, AsksFromTheTopDown)
{
    // Both orders are tried. With true, `ignorant` lies at the bottom and is never reached, so its
    // count is 0. With false it is on top and is asked once for the variable and once for the
    // function, so its count is 2.
    for (const bool topKnows : {true, false}) {
        Knows               knowing(true, 1), ignorant(false, 2);
        jatx::StackResolver stack;
        stack.append(topKnows ? static_cast<Resolver *>(&ignorant) : &knowing);
        stack.append(topKnows ? static_cast<Resolver *>(&knowing) : &ignorant);
        jatx::VariableGetter  getter;
        jatx::FunctionHandler handler;
        EXPECT_EQ(Resolver::e_RESOLVED, stack.resolveVariable(&getter, "X"));
        EXPECT_EQ(Resolver::e_RESOLVED, stack.resolveFunction(&handler, "X", 1));
        // A resolver below one that resolved is not asked.
        EXPECT_EQ(topKnows ? 0 : 2, ignorant.asked()) << topKnows;
    }
}

TEST(StackResolverTest, NoneKnowingAnswersTheBottomResolversCode)
{
    // The two failure codes differ so that the result shows whose answer came back: the top's 2 is
    // overwritten by the bottom's 7.
    Knows               bottom(false, 7), top(false, 2);
    jatx::StackResolver stack;
    stack.append(&bottom);
    stack.append(&top);
    jatx::VariableGetter  getter;
    jatx::FunctionHandler handler;
    EXPECT_EQ(7, stack.resolveVariable(&getter, "Y"));
    EXPECT_EQ(7, stack.resolveFunction(&handler, "Y", 0));
    // One variable and one function question each: a failure on top does not stop the search.
    EXPECT_EQ(2, top.asked());
    EXPECT_EQ(2, bottom.asked());
}

TEST(StackResolverTest, AnEmptyStackKnowsNothing)
{
    jatx::StackResolver   stack;
    jatx::VariableGetter  getter;
    jatx::FunctionHandler handler;
    EXPECT_EQ(0, stack.size());
    // The loop has no resolver to ask, so its starting value comes back.
    EXPECT_EQ(Resolver::e_NOT_FOUND, stack.resolveVariable(&getter, "X"));
    EXPECT_EQ(Resolver::e_NOT_FOUND, stack.resolveFunction(&handler, "X", 1));
}

}  // namespace stackresolvertest
}  // close unnamed namespace
