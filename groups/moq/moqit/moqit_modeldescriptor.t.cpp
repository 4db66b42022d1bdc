#include <moqit_modeldescriptor.h>

#include <kyrh_defaultstringhash.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace moqit_modeldescriptor_test {
namespace {

using moqit::ModelDescriptor;

std::string printed(const ModelDescriptor &d)
{
    std::ostringstream text;
    d.print(text, 3, 4);   // level and spacing make no difference
    return text.str();
}

// The print form of `d` built from its tags in map order, for budgets that
// are never reached.
std::string expectedInFull(const ModelDescriptor &d)
{
    std::string text = "[" + std::string(d.name.str());
    for (const auto &tag : d.tags) {
        text += " " + std::string(tag.first.str()) + ":" + std::string(tag.second.str());
    }
    return text + "]";
}

ModelDescriptor make(std::string_view name,
                     std::initializer_list<std::pair<std::string, std::string>> tags)
{
    ModelDescriptor d;
    d.name = moxu::Symbol(name);
    for (const auto &tag : tags) {
        d.setTag(tag.first, tag.second);
    }
    return d;
}

std::uint32_t textHash(std::string_view text)
{
    return kyrh::DefaultStringHash::hash(text);
}

TEST(ModelDescriptorTest, PrintsNameAndTagsInMapOrder)
{
    EXPECT_EQ("[M]", printed(make("M", {})));
    const ModelDescriptor d = make("M", {{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(expectedInFull(d), printed(d));
    EXPECT_TRUE(printed(d) == "[M a:1 b:2]" || printed(d) == "[M b:2 a:1]") << printed(d);
    EXPECT_EQ("[]", printed(ModelDescriptor()));
}

TEST(ModelDescriptorTest, PrintKeepsNamesAndValuesWithinTheBudget)
{
    const std::string name(64, 'n');
    // 64 + 64 = 128 characters: in full.
    const ModelDescriptor exact = make("M", {{name, std::string(64, 'v')}});
    EXPECT_EQ("[M " + name + ":" + std::string(64, 'v') + "]", printed(exact));
    // One more: the value is cut to what is left, then [TRUNC].
    const ModelDescriptor over = make("M", {{name, std::string(65, 'v')}});
    EXPECT_EQ("[M " + name + ":" + std::string(64, 'v') + "[TRUNC]]", printed(over));
    // A name alone beyond the budget keeps at least one character.
    const ModelDescriptor huge = make("M", {{std::string(300, 'h'), "v"}});
    EXPECT_EQ("[M " + std::string(128, 'h') + "[TRUNC]]", printed(huge));
    // The model name does not count.
    const ModelDescriptor longName = make(std::string(200, 'L'), {{name, std::string(64, 'v')}});
    EXPECT_EQ(expectedInFull(longName), printed(longName));
}

TEST(ModelDescriptorTest, PrintCountsTheTagsLeftOutAfterTheCutOne)
{
    // Five tags with 100-character names: the first fits (101), the second
    // name overflows and keeps 100 - (201 - 128) = 27 characters; three
    // whole tags remain.
    ModelDescriptor d;
    d.name = moxu::Symbol("M");
    for (char c = 'a'; c < 'f'; ++c) {
        d.setTag(std::string(100, c), "v");
    }
    auto              tag  = d.tags.begin();
    const std::string first(tag->first.str());
    const std::string second(std::next(tag)->first.str());
    EXPECT_EQ("[M " + first + ":v " + second.substr(0, 27) + "[TRUNC] + 3 tags]", printed(d));

    // A cut in the last tag leaves nothing to count.
    ModelDescriptor two;
    two.name = moxu::Symbol("M");
    two.setTag(std::string(100, 'a'), "v");
    two.setTag(std::string(100, 'b'), "v");
    EXPECT_EQ(std::string::npos, printed(two).find(" tags]")) << printed(two);
    EXPECT_NE(std::string::npos, printed(two).find("[TRUNC]]")) << printed(two);
}

TEST(ModelDescriptorTest, HiddenAndOneCharacterTags)
{
    const ModelDescriptor hidden = make("M", {{"#x", "1"}, {"ab", "2"}});
    const ModelDescriptor single = make("M", {{"x", "1"}, {"ab", "2"}});
    const ModelDescriptor plain  = make("M", {{"ab", "2"}});

    EXPECT_TRUE(hidden.hasHiddenTags());
    EXPECT_FALSE(single.hasHiddenTags());
    EXPECT_FALSE(plain.hasHiddenTags());

    // "#x" is skipped by the hidden-blind comparison; "x" is not.
    EXPECT_TRUE(ModelDescriptor::equalIgnoringHidden(hidden, plain));
    EXPECT_TRUE(ModelDescriptor::equalIgnoringHidden(plain, hidden));
    EXPECT_FALSE(ModelDescriptor::equalIgnoringHidden(single, plain));

    // Neither counts towards the visible hash; both count towards `hash`.
    const std::uint32_t ab = textHash("ab") + textHash("2");
    hidden.updateHashes();
    single.updateHashes();
    EXPECT_EQ(ab, hidden.visibleHash);
    EXPECT_EQ(ab, single.visibleHash);
    EXPECT_EQ(ab + textHash("#x") + textHash("1"), hidden.hash);
    EXPECT_EQ(ab + textHash("x") + textHash("1"), single.hash);

    // Stripping drops both.
    ModelDescriptor stripped;
    ModelDescriptor::stripHiddenTags(&stripped, hidden);
    EXPECT_EQ(plain, stripped);
    ModelDescriptor::stripHiddenTags(&stripped, single);
    EXPECT_EQ(plain, stripped);
    EXPECT_EQ(0u, stripped.hash);
    ModelDescriptor inPlace = single;
    ModelDescriptor::stripHiddenTags(&inPlace, inPlace);
    EXPECT_EQ(plain, inPlace);
}

TEST(ModelDescriptorTest, DescriptorsThatDifferOnlyInAHiddenTag)
{
    const ModelDescriptor a = make("M", {{"ticker", "IBM"}, {"#source", "x"}});
    const ModelDescriptor b = make("M", {{"ticker", "IBM"}, {"#source", "y"}});
    const ModelDescriptor c = make("M", {{"ticker", "IBM"}});
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_TRUE(ModelDescriptor::equalIgnoringHidden(a, b));
    EXPECT_EQ(a.hashIgnoringHidden(), b.hashIgnoringHidden());
    EXPECT_EQ(a.hashIgnoringHidden(), c.hashIgnoringHidden());
    EXPECT_NE(a.hashWithAllTags(), b.hashWithAllTags());
    EXPECT_EQ(textHash("M") + textHash("ticker") + textHash("IBM"), c.hashWithAllTags());

    // Another name or value is another model.
    EXPECT_FALSE(ModelDescriptor::equalIgnoringHidden(a, make("N", {{"ticker", "IBM"}})));
    EXPECT_FALSE(ModelDescriptor::equalIgnoringHidden(a, make("M", {{"ticker", "MSFT"}})));
    EXPECT_FALSE(ModelDescriptor::equalIgnoringHidden(a, make("M", {})));
}

TEST(ModelDescriptorTest, HashesAreCachedUntilClearedAndAssignmentClearsThem)
{
    ModelDescriptor d = make("M", {{"ab", "1"}});
    EXPECT_EQ(0u, d.hash);
    const std::uint32_t first = d.hashIgnoringHidden();
    EXPECT_NE(0u, d.hash);

    // A tag changed behind the cache's back: the cached words stay in use.
    d.tags.insert_or_assign(moxu::Symbol("ab"), moxu::Symbol("2"));
    EXPECT_EQ(first, d.hashIgnoringHidden());
    d.clearHashes();
    EXPECT_NE(first, d.hashIgnoringHidden());

    // Copy construction takes the cached words, assignment zeroes them.
    const ModelDescriptor copy(d);
    EXPECT_EQ(d.hash, copy.hash);
    EXPECT_EQ(d.visibleHash, copy.visibleHash);
    ModelDescriptor assigned = make("other", {{"cd", "3"}});
    assigned.updateHashes();
    assigned = d;
    EXPECT_EQ(0u, assigned.hash);
    EXPECT_EQ(0u, assigned.visibleHash);
    EXPECT_EQ(d, assigned);
    EXPECT_EQ(d.hashIgnoringHidden(), assigned.hashIgnoringHidden());

    // setTag clears them.
    d.setTag("ef", "4");
    EXPECT_EQ(0u, d.hash);
}

TEST(ModelDescriptorTest, CompareOrdersByEntriesWithPrefixesFirst)
{
    const ModelDescriptor none = make("M", {});
    const ModelDescriptor one  = make("M", {{"a", "1"}});
    const ModelDescriptor two  = make("M", {{"a", "1"}, {"b", "2"}});
    const ModelDescriptor n    = make("N", {});
    EXPECT_EQ(0, ModelDescriptor::compare(two, make("M", {{"b", "2"}, {"a", "1"}})));
    EXPECT_LT(ModelDescriptor::compare(none, one), 0);
    EXPECT_GT(ModelDescriptor::compare(one, none), 0);
    // `two` extends `one` only when "a" comes first in map order.
    const bool aFirst = two.tags.begin()->first == moxu::Symbol("a");
    EXPECT_EQ(aFirst, ModelDescriptor::compare(one, two) < 0);
    EXPECT_EQ(-ModelDescriptor::compare(one, two) > 0, ModelDescriptor::compare(two, one) > 0);
    // The name decides first, by entry address.
    EXPECT_EQ(moxu::Symbol("M") < moxu::Symbol("N"), ModelDescriptor::compare(two, n) < 0);
    // Values compare when names agree.
    const ModelDescriptor other = make("M", {{"a", "9"}});
    EXPECT_EQ(moxu::Symbol("1") < moxu::Symbol("9"), ModelDescriptor::compare(one, other) < 0);
    EXPECT_NE(0, ModelDescriptor::compare(one, other));
}

TEST(ModelDescriptorTest, ResetAndAllocators)
{
    kyrma::TestAllocator allocator;
    {
        ModelDescriptor d(&allocator);
        d.name = moxu::Symbol("M");
        d.setTag("ab", "1");
        d.updateHashes();
        EXPECT_GT(allocator.numBlocksInUse(), 0);
        const ModelDescriptor copy(d, &allocator);
        d.reset();
        EXPECT_EQ(ModelDescriptor(), d);
        EXPECT_EQ(0u, d.hash);
        EXPECT_EQ("[M ab:1]", printed(copy));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace moqit_modeldescriptor_test
