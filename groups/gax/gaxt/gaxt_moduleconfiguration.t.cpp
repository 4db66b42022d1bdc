/*
 * Checks what a fresh application configuration holds, then copies a filled one from one test
 * allocator to another. Two allocators are used so that the test can tell whose memory the copy
 * uses and that both get all of theirs back.
 */
#include <gaxt_moduleconfiguration.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(ModuleConfigurationTest, DefaultsAndCopies)
{
    kyrma::TestAllocator ta, tb;
    {
        gaxt::ApplicationConfiguration config(&ta);
        EXPECT_EQ(kemd::Datum::e_NIL, config.systemConfiguration().datum().type());
        EXPECT_EQ(kemd::Datum::e_NIL, config.modules().options().datum().type());
        EXPECT_TRUE(config.modules().scoped().empty());
        EXPECT_TRUE(config.modules().shared().empty());
        EXPECT_TRUE(config.modules().system().empty());
        EXPECT_EQ("1", config.descriptor().bundleVersion());
        EXPECT_EQ("default", config.descriptor().entryPoint());
        EXPECT_EQ("basic", config.descriptor().bootstrapMode());

        int calls = 0;
        // The long name forces the string to allocate, so the allocator checks below have a block
        // to see.
        config.modules().scoped().push_back(gaxt::ModuleDefinition(
            "a module name that is longer than inline storage",
            [&calls](zukt::CallContext *, gaxt::Module *,
                     moxu::ObjectContainer *, const kemd::Datum &) {
                return ++calls;
            },
            &ta));
        config.systemConfiguration().adopt(kemd::Datum::createInteger(7));

        gaxt::ApplicationConfiguration copy(config, &tb);
        ASSERT_EQ(1u, copy.modules().scoped().size());
        const gaxt::ModuleDefinition &d = copy.modules().scoped()[0];
        EXPECT_EQ("a module name that is longer than inline storage", d.name());
        // The list's allocator has to reach the name inside its element, not just the list itself.
        EXPECT_EQ(&tb, d.name().get_allocator().resource());
        // The copied function still refers to the same `calls`, so its first call makes it 1.
        EXPECT_EQ(1, d.define()(nullptr, nullptr, nullptr, kemd::Datum()));
        EXPECT_EQ(7, copy.systemConfiguration().datum().theInteger());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, tb.numBlocksInUse());
}

}  // close unnamed namespace
