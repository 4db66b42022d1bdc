/*
 * Checks that a ref describes each kind of value correctly and gives its contents to visitors. The
 * tests fill a ref from a sample message, query it, then often change the message and fill the
 * same ref again. Messages are declared before or beside the ref and stay alive while it is used,
 * since the ref only points at them. Visitors return 0 to go on and non-zero to stop, and that
 * result comes back through the access call. Failure cases use visitors that return 0, so a
 * non-zero result must come from the ref itself.
 */
#include <kofxml_codecvalueref.h>

#include <kofxml_testrequests.t.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kofxml::CodecValueRef;
using C = kofber::CodecCategory;
namespace tr = kofxml_testrequests;

TEST(CodecValueRefTest, SequenceMembersInTableOrderAndById)
{
    tr::Report report;
    report.name = "r1";
    report.codes = {4, 5};
    CodecValueRef ref;
    ASSERT_EQ(0, tr::fillReport(&ref, &report));
    EXPECT_EQ(C::e_SEQUENCE, ref.codecCategory());
    EXPECT_STREQ("Report", ref.typeName());

    // The order matters as well as the content: a visitor sees the members in the order of the
    // MemberInfo table, so both vectors are compared element by element.
    std::vector<std::string> names;
    std::vector<int>         categories;
    EXPECT_EQ(0, ref.accessAttributes([&](const CodecValueRef   &member,
                                          const kofber::MemberInfo &info) {
        names.push_back(info.name);
        categories.push_back(member.codecCategory());
        return 0;
    }));
    EXPECT_EQ((std::vector<std::string>{"name", "note", "detail", "codes",
                                        "severity", "when", "blob"}),
              names);
    // The byte array answers as a bytes value.
    EXPECT_EQ((std::vector<int>{C::e_SIMPLE, C::e_NULLABLE, C::e_ARRAY,
                                C::e_ARRAY, C::e_ENUMERATION, C::e_SIMPLE,
                                C::e_SIMPLE}),
              categories);

    // The visit stops at the first non-zero result and returns it.
    int visited = 0;
    EXPECT_EQ(7, ref.accessAttributes([&](const CodecValueRef &,
                                          const kofber::MemberInfo &info) {
        ++visited;
        return info.id == 2 ? 7 : 0;
    }));
    // The first row returns 0 and the row with id 2 returns 7, so only two of the seven members
    // are visited.
    EXPECT_EQ(2, visited);

    std::string seen;
    EXPECT_EQ(0, ref.accessAttribute(
                     [&](const CodecValueRef &member,
                         const kofber::MemberInfo &) {
                         // `accessSimple` instantiates its visitor for each type in its switch,
                         // from char to TimeTz. The `if constexpr` discards the assignment for
                         // types that could not be assigned to a string, without which this would
                         // not compile.
                         return member.accessSimple([&](const auto &v) {
                             if constexpr (std::is_same_v<
                                               std::decay_t<decltype(v)>,
                                               std::string>) {
                                 seen = v;
                                 return 0;
                             }
                             return -1;
                         });
                     },
                     1));
    EXPECT_EQ("r1", seen);
    // Id 99 has no row, so the call returns -1 before the visitor could return its 0.
    EXPECT_NE(0, ref.accessAttribute(
                     [](const CodecValueRef &, const kofber::MemberInfo &) {
                         return 0;
                     },
                     99));
    EXPECT_EQ(nullptr, ref.lookupAttributeInfo(99));
    ASSERT_NE(nullptr, ref.lookupAttributeInfo(4));
    EXPECT_STREQ("codes", ref.lookupAttributeInfo(4)->name);
}

TEST(CodecValueRefTest, ByteArrayIsABytesValue)
{
    tr::Report report;
    report.blob = {'a', 'b'};
    CodecValueRef ref;
    ASSERT_EQ(0, tr::fillReportMember(&ref, &report, 7));
    // The stored category stays ARRAY. `codecCategory` turns it into SIMPLE because the filler
    // word is 0 and the data pointer is set.
    EXPECT_EQ(C::e_ARRAY, ref.categoryWord());
    EXPECT_EQ(C::e_SIMPLE, ref.codecCategory());
    std::size_t size = 0;
    EXPECT_EQ(0, ref.accessSimple([&](const auto &v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>,
                                     std::vector<char>>) {
            size = v.size();
            return 0;
        }
        return -1;
    }));
    EXPECT_EQ(2u, size);
}

TEST(CodecValueRefTest, ArraysAndEmptyArrays)
{
    tr::Report report;
    CodecValueRef ref;
    ASSERT_EQ(0, tr::fillReportMember(&ref, &report, 4));
    EXPECT_EQ(0, ref.arraySize());
    // An array of 0 elements drops its address, so the result does not depend on what an empty
    // vector returns from `data()`.
    EXPECT_EQ(nullptr, ref.data());

    // Index 2 is reached by adding twice the element size to the first address, which lands on
    // {"c", 3}. Member id 2 of that element is its integer, hence the expected 3.
    report.details = {{"a", 1}, {"b", 2}, {"c", 3}};
    ASSERT_EQ(0, tr::fillReportMember(&ref, &report, 3));
    EXPECT_EQ(3, ref.arraySize());
    int code = 0;
    EXPECT_EQ(0, ref.accessElement(
                     [&](const CodecValueRef &element) {
                         return element.accessAttribute(
                             [&](const CodecValueRef &member,
                                 const kofber::MemberInfo &) {
                                 code = *static_cast<const int *>(
                                     member.data());
                                 return 0;
                             },
                             2);
                     },
                     2));
    EXPECT_EQ(3, code);
    // Index 3 equals the size and is the first one out of range. It is refused before an address
    // is computed.
    EXPECT_NE(0, ref.accessElement([](const CodecValueRef &) { return 0; },
                                   3));
}

TEST(CodecValueRefTest, NullablesByPointerAndByPresenceTest)
{
    tr::Report report;
    CodecValueRef ref;
    ASSERT_EQ(0, tr::fillReportMember(&ref, &report, 2));
    EXPECT_EQ(C::e_NULLABLE, ref.codecCategory());
    EXPECT_TRUE(ref.isNull());
    // The null check comes before the filler, so there is no held value to describe and the
    // visitor is not called.
    EXPECT_NE(0, ref.accessValue([](const CodecValueRef &) { return 0; }));

    report.note = "n";
    // The second fill is needed: the ref took a null pointer while `note` was empty and would go
    // on answering null after the assignment.
    ASSERT_EQ(0, tr::fillReportMember(&ref, &report, 2));
    EXPECT_FALSE(ref.isNull());
    EXPECT_EQ(0, ref.accessValue([](const CodecValueRef &held) {
        return held.codecCategory() == C::e_SIMPLE ? 0 : -1;
    }));

    // Kind 9: the presence test decides.
    struct Flagged {
        bool present;
        int  value;
    } flagged{false, 5};
    auto fillFlaggedValue = [](CodecValueRef *t, const void *d) {
        return CodecValueRef::fillInt(t, &static_cast<const Flagged *>(d)
                                               ->value);
    };
    auto present = [](const void *d) {
        return static_cast<const Flagged *>(d)->present;
    };
    // Unary plus turns each captureless lambda into a plain function pointer, the form a
    // descriptor word can hold. The filler receives the whole `Flagged` and steps to its `value`
    // itself.
    ref.describeNullable(+fillFlaggedValue, +present, &flagged);
    EXPECT_EQ(CodecValueRef::e_NULLABLE_WITH_TEST, ref.kind());
    EXPECT_TRUE(ref.isNull());
    // No refill this time, unlike the optional above: the ref keeps the address of `flagged`, and
    // the presence test reads the flag again on the next `isNull`.
    flagged.present = true;
    EXPECT_FALSE(ref.isNull());
    int seen = 0;
    EXPECT_EQ(0, ref.accessValue([&](const CodecValueRef &held) {
        seen = *static_cast<const int *>(held.data());
        return 0;
    }));
    EXPECT_EQ(5, seen);
}

TEST(CodecValueRefTest, ChoiceSelectionByKind)
{
    tr::Request request;
    request.selection = 2;
    request.ping      = "hi";
    CodecValueRef ref;
    ASSERT_EQ(0, tr::fillRequest(&ref, &request));
    EXPECT_EQ(C::e_CHOICE, ref.codecCategory());
    EXPECT_STREQ("Request", ref.typeName());
    EXPECT_EQ(2, ref.selectionId());
    std::string name;
    EXPECT_EQ(0, ref.accessSelection([&](const CodecValueRef &selection,
                                         const kofber::MemberInfo &info) {
        name = info.name;
        return selection.codecCategory() == C::e_SIMPLE ? 0 : -1;
    }));
    EXPECT_EQ("ping", name);

    // Having no selection is a valid state: the filler still returns 0, and -1 appears only as the
    // selection id.
    request.selection = -1;
    ASSERT_EQ(0, tr::fillRequest(&ref, &request));
    EXPECT_EQ(-1, ref.selectionId());

    // This form carries an id but no class name, so `typeName` has nothing to return.
    ref.describeChoiceById(4, &request);
    EXPECT_EQ(4, ref.selectionId());
    EXPECT_EQ(nullptr, ref.typeName());

    // Any other kind: no selection.
    ref.describeSimple(CodecValueRef::e_INT, &request.selection);
    EXPECT_EQ(-1, ref.selectionId());
}

TEST(CodecValueRefTest, EnumerationNamesAndMissingName)
{
    int           value = tr::e_HIGH;
    CodecValueRef ref;
    ASSERT_EQ(0, tr::fillSeverity(&ref, &value));
    EXPECT_EQ(C::e_ENUMERATION, ref.codecCategory());
    EXPECT_EQ(2, ref.toInt());
    EXPECT_STREQ("HIGH", ref.toString());
    value = 9;
    // The ref holds a copy of the number, so the change to 9 reaches it only through another fill.
    // A number without a name is no failure: the fill succeeds, `toInt` gives 9 and `toString`
    // gives null.
    ASSERT_EQ(0, tr::fillSeverity(&ref, &value));
    EXPECT_EQ(9, ref.toInt());
    EXPECT_EQ(nullptr, ref.toString());
}

TEST(CodecValueRefTest, CopiesOwnTheirDescriptor)
{
    int           value = 3;
    CodecValueRef ref;
    ref.describeSimple(CodecValueRef::e_INT, &value);
    CodecValueRef copy(ref);
    // Redescribing `ref` as a null bool must leave `copy` alone. The kind cannot show this, as
    // both are SIMPLE. The int branch below can: had the copy shared the descriptor words, the
    // visitor would be given a bool and return -1.
    ref.describeSimple(CodecValueRef::e_BOOL, nullptr);
    EXPECT_EQ(CodecValueRef::e_SIMPLE, copy.kind());
    int seen = 0;
    EXPECT_EQ(0, copy.accessSimple([&](const auto &v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int>) {
            seen = v;
            return 0;
        }
        return -1;
    }));
    EXPECT_EQ(3, seen);
    // A simple ref without data has no value to visit.
    EXPECT_NE(0, ref.accessSimple([](const auto &) { return 0; }));
}

}  // namespace
