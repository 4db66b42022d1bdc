/*
 * Checks one chain of two resolvers that both know "mean" while only the second knows "sum", which
 * shows both the precedence and the fall-through to a later resolver.
 */
#include <tuzxa_sequentialalgorithmresolver.h>

#include <tuzxa_testsupport.t.h>

#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>

namespace tuzxa_sequentialalgorithmresolver_t {
namespace {

using tuzxa::SequentialAlgorithmResolver;
using tuzxa_testsupport::TestFactory;
using tuzxa_testsupport::TestResolver;

TEST(SequentialAlgorithmResolverTest, AsksTheResolversInTheOrderAdded)
{
    kyrma::TestAllocator ta;
    {
        auto first  = std::make_shared<TestFactory>();
        auto second = std::make_shared<TestFactory>();
        auto only   = std::make_shared<TestFactory>();

        SequentialAlgorithmResolver chain(&ta);
        EXPECT_EQ(nullptr, chain.resolve("mean"));  // empty chain

        // Made from `ta`, so the final byte count also covers the resolver whose ownership passes
        // to the chain.
        kyrma::ManagedPtr<TestResolver> a = kyrma::ManagedPtrUtil::make<TestResolver>(&ta);
        a->factories["mean"] = first;
        auto b               = std::make_shared<TestResolver>();
        b->factories["mean"] = second;
        b->factories["sum"]  = only;
        chain.add(kyrma::ManagedPtr<tuzxa::AlgorithmResolver>(std::move(a)));
        chain.addResolver(std::shared_ptr<tuzxa::AlgorithmResolver>(b));
        chain.add(kyrma::ManagedPtr<tuzxa::AlgorithmResolver>());  // ignored
        // Three calls but two entries, since the null pointer added nothing.
        EXPECT_EQ(2, chain.numResolvers());

        EXPECT_EQ(first, chain.resolve("mean"));  // the first added wins
        EXPECT_EQ(only, chain.resolve("sum"));
        // Both resolvers are asked and neither has the name, so the result is null as for the
        // empty chain.
        EXPECT_EQ(nullptr, chain.resolve("median"));
    }
    EXPECT_EQ(0, ta.numBytesInUse());
}

}  // namespace
}  // namespace tuzxa_sequentialalgorithmresolver_t
