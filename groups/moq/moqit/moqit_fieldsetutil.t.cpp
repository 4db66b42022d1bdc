#include <moqit_fieldsetutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace moqit_fieldsetutil_test {
namespace {

using moqit::FieldCounts;
using moqit::FieldMap;
using moqit::FieldSet;
using moqit::FieldSetUtil;

FieldSet setOf(std::initializer_list<const char *> names)
{
    FieldSet set;
    for (const char *name : names) {
        set.insert(moxu::Symbol(name));
    }
    return set;
}

int countOf(const FieldCounts &counts, const char *name)
{
    const auto at = counts.find(moxu::Symbol(name));
    return at == counts.end() ? 0 : at->second;
}

TEST(FieldSetTest, ChangesClearTheWordAndCopiesKeepIt)
{
    FieldSet set = setOf({"bid"});
    set.setWord(42);
    const FieldSet copy(set);
    EXPECT_EQ(42u, copy.word());
    FieldSet assigned;
    assigned = set;
    EXPECT_EQ(42u, assigned.word());

    struct Change {
        const char              *what;
        void                   (*apply)(FieldSet *);
    };
    const Change changes[] = {
        {"insert", [](FieldSet *s) { s->insert(moxu::Symbol("ask")); }},
        {"insert present", [](FieldSet *s) { s->insert(moxu::Symbol("bid")); }},
        {"erase", [](FieldSet *s) { s->erase(moxu::Symbol("bid")); }},
        {"clear", [](FieldSet *s) { s->clear(); }},
    };
    for (const Change &c : changes) {
        FieldSet s = set;
        c.apply(&s);
        EXPECT_EQ(0u, s.word()) << c.what;
    }

    std::ostringstream one;
    setOf({"bid"}).print(one);
    EXPECT_EQ("{bid}", one.str());
    std::ostringstream two;
    setOf({"bid", "ask"}).print(two);
    EXPECT_TRUE(two.str() == "{bid, ask}" || two.str() == "{ask, bid}") << two.str();
    std::ostringstream none;
    FieldSet().print(none);
    EXPECT_EQ("{}", none.str());
}

TEST(FieldSetTest, ASetKeepsIdentityOrderThroughRandomChanges)
{
    // Beside a std::set of the same symbols: the same answers, the same
    // fields in the same order.
    std::vector<moxu::Symbol> symbols;
    for (int i = 0; i < 40; ++i) {
        symbols.emplace_back("f" + std::to_string(i));
    }
    std::mt19937           rng(5);
    moqit::FieldSet        fields;
    std::set<moxu::Symbol> plain;
    for (int step = 0; step < 2000; ++step) {
        const moxu::Symbol &s = symbols[rng() % symbols.size()];
        switch (rng() % 4) {
          case 0:
          case 1: EXPECT_EQ(plain.insert(s).second, fields.insert(s)) << step; break;
          case 2: EXPECT_EQ(plain.erase(s) != 0, fields.erase(s)) << step; break;
          default: EXPECT_EQ(plain.count(s) != 0, fields.contains(s)) << step; break;
        }
        ASSERT_EQ(plain.size(), fields.size()) << step;
        ASSERT_TRUE(std::equal(plain.begin(), plain.end(), fields.begin())) << step;
    }
    ASSERT_FALSE(fields.empty());
    moqit::FieldSet copy(fields);
    EXPECT_TRUE(copy == fields);
    copy.erase(*fields.begin());
    EXPECT_FALSE(copy == fields);
}

TEST(FieldSetUtilTest, MergeCountsFieldsInAndOut)
{
    FieldCounts counts;
    // Identical sets change nothing.
    EXPECT_FALSE(FieldSetUtil::mergeFieldCounts(&counts, setOf({"a"}), setOf({"a"})));
    EXPECT_TRUE(counts.empty());

    EXPECT_TRUE(FieldSetUtil::addFields(&counts, setOf({"a", "b"})));
    EXPECT_FALSE(FieldSetUtil::addFields(&counts, setOf({"a"})));   // 2: not new
    EXPECT_EQ(2, countOf(counts, "a"));
    EXPECT_EQ(1, countOf(counts, "b"));

    // One subscription moves from {a, b} to {a, c}: b goes, c comes.
    EXPECT_TRUE(FieldSetUtil::mergeFieldCounts(&counts, setOf({"a", "c"}), setOf({"a", "b"})));
    EXPECT_EQ(2, countOf(counts, "a"));
    EXPECT_EQ(0, countOf(counts, "b"));
    EXPECT_EQ(counts.end(), counts.find(moxu::Symbol("b")));
    EXPECT_EQ(1, countOf(counts, "c"));

    // a goes down to 1 (still present), then its last subscription goes.
    EXPECT_FALSE(FieldSetUtil::removeFields(&counts, setOf({"a"})));
    EXPECT_TRUE(FieldSetUtil::removeFields(&counts, setOf({"a"})));
    EXPECT_EQ(counts.end(), counts.find(moxu::Symbol("a")));

    // A field nobody counted is left alone.
    EXPECT_FALSE(FieldSetUtil::removeFields(&counts, setOf({"z"})));
    EXPECT_EQ(1u, counts.size());
}

// Adding and removing a set are merges with an empty side: random sets
// of six names go in and out of two counts, one through each, and every
// answer and count agrees.
TEST(FieldSetUtilTest, AddAndRemoveAgreeWithAMergeAgainstAnEmptySet)
{
    const char *const names[] = {"a", "b", "c", "d", "e", "f"};
    std::mt19937      random(11);
    FieldCounts       direct;
    FieldCounts       merged;
    std::vector<FieldSet> in;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        if (in.empty() || random() % 2) {
            FieldSet fields;
            for (const char *name : names) {
                if (random() % 3 == 0) {
                    fields.insert(moxu::Symbol(name));
                }
            }
            EXPECT_EQ(FieldSetUtil::mergeFieldCounts(&merged, fields, FieldSet()),
                      FieldSetUtil::addFields(&direct, fields));
            in.push_back(fields);
        }
        else {
            const std::size_t at = random() % in.size();
            EXPECT_EQ(FieldSetUtil::mergeFieldCounts(&merged, FieldSet(), in[at]),
                      FieldSetUtil::removeFields(&direct, in[at]));
            in.erase(in.begin() + std::ptrdiff_t(at));
        }
        ASSERT_EQ(merged, direct);
    }
}

TEST(FieldSetUtilTest, SetOperations)
{
    FieldSet destination = setOf({"a"});
    destination.setWord(9);
    FieldSetUtil::insertAll(&destination, setOf({"b", "c"}));
    EXPECT_EQ(setOf({"a", "b", "c"}), destination);
    EXPECT_EQ(0u, destination.word());

    EXPECT_TRUE(FieldSetUtil::isSubset(setOf({"a", "c"}), destination));
    EXPECT_TRUE(FieldSetUtil::isSubset(FieldSet(), destination));
    EXPECT_FALSE(FieldSetUtil::isSubset(setOf({"a", "d"}), destination));

    EXPECT_FALSE(FieldSetUtil::missingFields(nullptr, destination, setOf({"b"})));
    EXPECT_TRUE(FieldSetUtil::missingFields(nullptr, destination, setOf({"b", "d"})));
    FieldSet missing = setOf({"x"});
    missing.setWord(5);
    EXPECT_TRUE(FieldSetUtil::missingFields(&missing, destination, setOf({"b", "d", "e"})));
    EXPECT_EQ(setOf({"x", "d", "e"}), missing);
    EXPECT_EQ(0u, missing.word());
    EXPECT_FALSE(FieldSetUtil::missingFields(&missing, destination, setOf({"c"})));
}

TEST(FieldSetUtilTest, StringsAndIds)
{
    const FieldSet fields = setOf({"bid", "ask", "last"});
    std::vector<std::string> strings = {"first"};
    FieldSetUtil::toStrings(&strings, fields);
    ASSERT_EQ(4u, strings.size());
    EXPECT_EQ("first", strings[0]);
    auto field = fields.begin();
    for (std::size_t i = 1; i < strings.size(); ++i, ++field) {
        EXPECT_EQ(field->str(), strings[i]);
    }

    FieldMap map;
    map[moxu::Symbol("bid")]  = 3;
    map[moxu::Symbol("last")] = 8;
    map[moxu::Symbol("size")] = 1;
    std::vector<int> ids;
    FieldSetUtil::fieldIds(&ids, &map, fields);
    std::vector<int> expected;
    for (const moxu::Symbol &f : fields) {
        if (map.count(f)) {
            expected.push_back(map[f]);
        }
    }
    EXPECT_EQ(expected, ids);
    EXPECT_EQ(2u, ids.size());
    FieldSetUtil::fieldIds(&ids, nullptr, fields);
    EXPECT_EQ(2u, ids.size());
}

TEST(FieldSetUtilTest, FieldMapsAreMadePrivateBeforeAChange)
{
    kyrma::TestAllocator      allocator;
    std::shared_ptr<FieldMap> held;
    FieldSetUtil::makeFieldMapPrivate(&held, &allocator);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->empty());
    EXPECT_EQ(&allocator, held->get_allocator().resource());
    (*held)[moxu::Symbol("bid")] = 1;

    // The sole owner keeps its map.
    const FieldMap *before = held.get();
    FieldSetUtil::makeFieldMapPrivate(&held, &allocator);
    EXPECT_EQ(before, held.get());

    // A shared map is copied; the other owner keeps the original.
    std::shared_ptr<FieldMap> other = held;
    FieldSetUtil::makeFieldMapPrivate(&held, &allocator);
    EXPECT_NE(other.get(), held.get());
    EXPECT_EQ(*other, *held);
    (*held)[moxu::Symbol("ask")] = 2;
    EXPECT_EQ(1u, other->size());
    held.reset();
    other.reset();
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace moqit_fieldsetutil_test
