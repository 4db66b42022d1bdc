/*
 * Checks the order of a blueprint's entries, replacement across kinds, and the independence of
 * clones and copies. Counting allocators show which blueprint holds memory and that it is given
 * back, and stored functions are called through a copied blueprint to show that they still work
 * there.
 */
#include <zukt_blueprint.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemma_countingallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zukt::Blueprint;

// Ignores its arguments, so it can be called with nulls and serves wherever a test just needs some
// method.
kemd::Datum seven(zukp::ScriptObject *, zukt::CallContext *,
                  const zukt::CallArgs &)
{
    return kemd::Datum::createInteger(7);
}

// Follows the map's own iteration, so comparing two results checks the order as well as the names.
std::vector<std::string> names(const Blueprint &blueprint)
{
    std::vector<std::string> result;
    for (const auto &entry : blueprint.entries()) {
        result.emplace_back(entry.first);
    }
    return result;
}

TEST(BlueprintTest, EntriesAreInByteWiseNameOrder)
{
    Blueprint blueprint;
    // Added out of order, so insertion order cannot pass for sorted order.
    for (const char *name : {"setB", "set", "b", "Z", "\xc3\xa9t\xc3\xa9", "a",
                             "setA"}) {
        blueprint.addMethod(name, seven);
    }
    // Upper case before lower case, a name before its extensions, bytes
    // above 0x7f last.
    EXPECT_EQ((std::vector<std::string>{"Z", "a", "b", "set", "setA", "setB",
                                        "\xc3\xa9t\xc3\xa9"}),
              names(blueprint));
}

TEST(BlueprintTest, LaterAddReplacesWhateverKind)
{
    kemma::CountingAllocator allocator;
    {
        Blueprint   blueprint(&allocator);
        kemd::Datum text = kemd::Datum::copyString(
            "a text long enough for a block", nullptr);
        blueprint.addConstant("x", text);
        // The text was made with a null allocator and is destroyed with the same; the blueprint
        // keeps its own clone.
        kemd::Datum::destroy(text, nullptr);
        // Measured while the constant is held. Replacing it reuses the map node, so the drop
        // checked below comes from the constant's string.
        std::int64_t withConstant = allocator.numBytesInUse();
        blueprint.addMethod("x", seven);
        ASSERT_EQ(1u, blueprint.entries().size());
        const Blueprint::Entry *entry = blueprint.find("x");
        // Stops the test on null, since the entry is dereferenced below.
        ASSERT_TRUE(entry);
        EXPECT_EQ(Blueprint::Entry::e_METHOD, entry->kind());
        EXPECT_EQ(kemd::Datum::e_NIL, entry->constant().type());
        EXPECT_LT(allocator.numBytesInUse(), withConstant)
            << "the constant's storage is released";

        // The setter is left out, so its default, an empty function, is what the entry must
        // report.
        blueprint.addAccessorProperty(
            "x", [](zukp::ScriptObject *, zukt::CallContext *) {
                return kemd::Datum::createInteger(1);
            });
        entry = blueprint.find("x");
        EXPECT_EQ(Blueprint::Entry::e_ACCESSOR, entry->kind());
        EXPECT_TRUE(entry->getter());
        EXPECT_FALSE(entry->setter());
        EXPECT_FALSE(entry->method()) << "the method went";

        blueprint.addConstant("x", kemd::Datum::createInteger(3));
        EXPECT_EQ(Blueprint::Entry::e_CONSTANT, blueprint.find("x")->kind());
        EXPECT_FALSE(blueprint.find("x")->getter());
        EXPECT_EQ(nullptr, blueprint.find("y"));
    }
    // Read after the inner scope has destroyed the blueprint, so nodes, pool and constants must
    // all have been returned.
    EXPECT_EQ(0, allocator.numBytesInUse());
}

TEST(BlueprintTest, ConstantsAreDeepClonesAndCopiesAreIndependent)
{
    kemma::CountingAllocator callerAllocator;
    kemma::CountingAllocator blueprintAllocator;
    kemd::Datum              text = kemd::Datum::copyString(
        "a text long enough for a block", &callerAllocator);
    Blueprint blueprint(&blueprintAllocator);
    blueprint.setName("Widget");
    blueprint.addConstant("text", text);
    // The cast selects the overload taking a pointer, which stores nil for null.
    blueprint.addConstant("none", static_cast<const kemd::Datum *>(nullptr));
    // The caller's value is gone before the constant is read, so the text found below must be the
    // blueprint's own.
    kemd::Datum::destroy(text, &callerAllocator);
    EXPECT_EQ(0, callerAllocator.numBytesInUse());
    EXPECT_EQ("a text long enough for a block",
              blueprint.find("text")->constant().theString());
    EXPECT_EQ(kemd::Datum::e_NIL, blueprint.find("none")->constant().type());

    kemma::CountingAllocator copyAllocator;
    {
        Blueprint copy(blueprint, &copyAllocator);
        EXPECT_EQ("Widget", copy.name());
        EXPECT_EQ(names(blueprint), names(copy));
        // Equal text is not enough here: different addresses show that the copy cloned the string
        // and does not share it.
        EXPECT_NE(blueprint.find("text")->constant().theString().data(),
                  copy.find("text")->constant().theString().data());
        EXPECT_GT(copyAllocator.numBytesInUse(), 0);
        // Replacing the member in the copy must leave the original's constant in place.
        copy.addMethod("text", seven);
        EXPECT_EQ(Blueprint::Entry::e_CONSTANT,
                  blueprint.find("text")->kind());
    }
    EXPECT_EQ(0, copyAllocator.numBytesInUse());
}

TEST(BlueprintTest, MethodsAndAccessorsAreCopiedFunctions)
{
    int       calls = 0;
    Blueprint blueprint;
    // The counter is captured by reference, so copies of the function still add to the same
    // `calls`.
    blueprint.addMethod("m", [&calls](zukp::ScriptObject *,
                                      zukt::CallContext *,
                                      const zukt::CallArgs &args) {
        ++calls;
        return args[0];
    });
    blueprint.addAccessorProperty(
        "p",
        Blueprint::Getter(),
        [&calls](zukp::ScriptObject *, zukt::CallContext *,
                 const kemd::Datum &) { calls += 10; });
    // Everything below goes through the copy, so the original's functions are not the ones called.
    Blueprint          copy(blueprint);
    zukt::CallContext  context;
    const kemd::Datum  argument = kemd::Datum::createInteger(5);
    kemd::Datum result = copy.find("m")->method()(
        nullptr, &context, zukt::CallArgs(&argument, 1));
    EXPECT_EQ(5, result.theInteger());
    EXPECT_FALSE(copy.find("p")->getter());
    copy.find("p")->setter()(nullptr, &context, argument);
    // One method call adds 1 and one setter call adds 10, so 11 means each ran exactly once.
    EXPECT_EQ(11, calls);
}

}  // namespace
