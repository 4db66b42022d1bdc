/*
 * Checks how a bag grows, is searched, replaces values and is copied. Two helpers build the
 * contents: a string datum that needs its own memory, and a named integer property. Test
 * allocators stand outside the scopes or objects they serve, so a byte count of zero afterwards
 * shows that everything was given back, and comparing allocator addresses shows where a nested
 * copy lives.
 */
#include <tuzxa_propertybag.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace tuzxa_propertybag_t {
namespace {

using kemd::Datum;
using tuzxa::Property;
using tuzxa::PropertyBag;

// A text long enough to live in a block of its own.
kemd::ManagedDatum longText(kyrma::Allocator *allocator)
{
    kemd::ManagedDatum text(allocator);
    text.adopt(Datum::copyString("a text long enough to need a block", allocator));
    return text;
}

// Names are not checked for duplicates: two calls with "x" append two entries, which the search
// test relies on.
Property *addNamed(PropertyBag *bag, const std::string &name, int value)
{
    Property *property = bag->addProperty();
    property->setName(name);
    property->setDatum(Datum::createInteger(value));
    return property;
}

TEST(PropertyBagTest, AddPropertyAppendsEmptyUnnamedProperties)
{
    PropertyBag bag;
    Property   *first = bag.addProperty();
    EXPECT_EQ(Property::e_EMPTY, first->kind());
    EXPECT_EQ("", std::string(first->name()));
    EXPECT_EQ(nullptr, first->datum());
    EXPECT_EQ(nullptr, first->bag());
    // Growing the list may move its shared pointers but not the properties they own, so `first`
    // must still be the address of entry 0.
    addNamed(&bag, "b", 2);
    ASSERT_EQ(2, bag.numProperties());
    EXPECT_EQ(first, bag.property(0));  // stays where it was
    EXPECT_EQ("b", std::string(bag.property(1)->name()));
}

// The entries are "x", unnamed, "x" and "xy" at indexes 0 to 3, so each start index has one
// predictable answer.
TEST(PropertyBagTest, FindPropertyScansFromTheStartIndexWithoutWrapping)
{
    PropertyBag bag;
    addNamed(&bag, "x", 1);
    bag.addProperty();  // unnamed: an array element
    addNamed(&bag, "x", 3);
    addNamed(&bag, "xy", 4);

    EXPECT_EQ(bag.property(0), bag.findProperty("x"));
    unsigned at = 0;
    EXPECT_EQ(bag.property(0), bag.findProperty("x", &at));
    EXPECT_EQ(0u, at);
    // Stepping one past the last match is how a caller reaches the next property of the same name.
    at = 1;
    EXPECT_EQ(bag.property(2), bag.findProperty("x", &at));
    EXPECT_EQ(2u, at);
    at = 3;
    EXPECT_EQ(nullptr, bag.findProperty("x", &at));  // no wrap-around
    EXPECT_EQ(3u, at);
    at = 9;
    EXPECT_EQ(nullptr, bag.findProperty("x", &at));
    // Full length, byte for byte.
    EXPECT_EQ(bag.property(3), bag.findProperty("xy"));
    EXPECT_EQ(nullptr, bag.findProperty("X"));
    // The view holds two bytes, x and a NUL, and so differs from the one-byte name; a C string
    // comparison would stop at the NUL and match.
    EXPECT_EQ(nullptr, bag.findProperty(std::string_view("x\0", 2)));
    // The empty name finds the first unnamed property.
    EXPECT_EQ(bag.property(1), bag.findProperty(""));
}

TEST(PropertyBagTest, ValuesReplaceEachOtherAndResetEmpties)
{
    kyrma::TestAllocator ta;
    {
        PropertyBag bag(&ta);
        Property   *p = bag.addProperty();
        p->setName("v");
        p->setDatum(longText(&ta).datum());
        ASSERT_EQ(Property::e_DATUM, p->kind());
        EXPECT_EQ("a text long enough to need a block", p->datum()->theString());

        // Left on the default allocator on purpose: finding &ta on the stored bag then proves that
        // setBag copied it to the property's allocator.
        PropertyBag nested;
        addNamed(&nested, "inner", 7);
        p->setBag(nested);
        ASSERT_EQ(Property::e_BAG, p->kind());
        EXPECT_EQ(nullptr, p->datum());
        EXPECT_EQ(&ta, p->bag()->allocator());
        EXPECT_EQ(7, p->bag()->findProperty("inner")->datum()->theInteger());

        // A datum taken from the value it replaces.
        p->setDatum(*p->bag()->property(0)->datum());
        // The 7 came from the nested bag that this call replaced, so it survives only because
        // setDatum copies before it drops the old value.
        EXPECT_EQ(7, p->datum()->theInteger());

        p->reset();
        EXPECT_EQ(Property::e_EMPTY, p->kind());
        EXPECT_EQ("v", std::string(p->name()));
    }
    EXPECT_EQ(0, ta.numBytesInUse());
}

TEST(PropertyBagTest, CopiesAreDeepAndOutliveTheirOriginal)
{
    kyrma::TestAllocator source;
    kyrma::TestAllocator target;
    // Allocated with new so that the test can destroy it while the copy is still in use.
    PropertyBag         *original = new PropertyBag(&source);
    addNamed(original, "n", 1);
    Property *nestedProperty = original->addProperty();
    nestedProperty->setName("child");
    {
        PropertyBag child(&source);
        addNamed(&child, "deep", 5);
        Property *s = child.addProperty();
        s->setDatum(longText(&source).datum());
        nestedProperty->setBag(child);
    }
    original->addProperty()->setName("empty");

    PropertyBag copy(*original, &target);
    ASSERT_EQ(3, copy.numProperties());
    EXPECT_NE(original->property(1)->bag(), copy.property(1)->bag());
    EXPECT_EQ(&target, copy.property(1)->bag()->allocator());
    EXPECT_EQ(Property::e_EMPTY, copy.property(2)->kind());

    // Changing the original does not reach the copy.
    original->property(1)->bag()->property(0)->setDatum(Datum::createInteger(9));
    delete original;
    // Zero bytes here means that the copy, nested bag and long text included, holds nothing from
    // the source allocator.
    EXPECT_EQ(0, source.numBytesInUse());

    const PropertyBag *child = copy.findProperty("child")->bag();
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(5, child->findProperty("deep")->datum()->theInteger());
    EXPECT_EQ("a text long enough to need a block",
              child->property(1)->datum()->theString());
    EXPECT_EQ(1, copy.findProperty("n")->datum()->theInteger());

    PropertyBag assigned(&source);
    addNamed(&assigned, "gone", 0);
    assigned = copy;
    // Three, not four: assignment replaces the earlier property "gone" instead of adding to it.
    ASSERT_EQ(3, assigned.numProperties());
    EXPECT_EQ(nullptr, assigned.findProperty("gone"));
    EXPECT_EQ(&source, assigned.property(1)->bag()->allocator());
}

}  // namespace
}  // namespace tuzxa_propertybag_t
