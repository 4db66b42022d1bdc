/*
 * Checks that attributes pushed for a scope appear in the calling thread's attribute context
 * exactly while their scope is open, and that counting, printing and lookup agree on it. The first
 * tests use fixed cases; the later ones run random pushes, pops and reads against a plain vector
 * that models the context, with fixed seeds so that a failing step can be replayed. Counts are
 * compared relative to the number found at the start, but printed text is compared whole, so those
 * tests need a context that prints nothing of its own when they begin. Scopes are closed newest
 * first throughout, and each random test ends by emptying the context back to its starting count.
 */
#include <kivl_scopedattribute.h>

#include <kivl_attribute.h>
#include <kivl_attributecontext.h>

#include <kyrmt_threadutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Takes the base class, so that scoped and held attributes are rendered by the same call and their
// texts can be compared directly.
std::string printed(const kivl_AttributeContainer &container, int level,
                    int spacesPerLevel)
{
    std::ostringstream stream;
    container.print(stream, level, spacesPerLevel);
    return stream.str();
}

TEST(ScopedAttributeTest, HeldForTheScopeOnly)
{
    kivl_AttributeContext *context = kivl_AttributeContext::getContext();
    const int              before  = context->numAttributeContainers();
    // 2^40 does not fit in 32 bits, so a value narrowed on its way into the context would make the
    // lookups below fail.
    const kivl_Attribute   id("ObjectId", std::int64_t(1) << 40);
    {
        kivl_ScopedAttribute outer("ObjectId", std::int64_t(1) << 40);
        EXPECT_EQ(before + 1, context->numAttributeContainers());
        EXPECT_TRUE(context->hasAttribute(id));
        {
            // Same name as the outer attribute but another value: the inner one must add to the
            // context, not replace the outer, which is why the count goes to two and the outer is
            // looked up again afterwards. The plain int 7 is found as a 64-bit 7.
            kivl_ScopedAttribute inner("ObjectId", 7);
            EXPECT_EQ(before + 2, context->numAttributeContainers());
            EXPECT_TRUE(context->hasAttribute(kivl_Attribute("ObjectId", std::int64_t(7))));
        }
        EXPECT_FALSE(context->hasAttribute(kivl_Attribute("ObjectId", std::int64_t(7))));
        EXPECT_TRUE(context->hasAttribute(id));
    }
    EXPECT_EQ(before, context->numAttributeContainers());
    EXPECT_FALSE(context->hasAttribute(id));
}

TEST(ScopedAttributeTest, MatchesOnlyTheSameNameKindAndValue)
{
    // The int given here is held as a 64-bit value, so only the 64-bit 42 matches; the 32-bit 42,
    // the string and the name with a small first letter all differ in one respect each.
    kivl_ScopedAttribute scope("ObjectId", 42);
    EXPECT_TRUE(scope.hasValue(kivl_Attribute("ObjectId", std::int64_t(42))));
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("ObjectId", std::int64_t(43))));
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("ObjectId", 42)));  // 32 bits
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("ObjectId", "42")));
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("objectId", std::int64_t(42))));
}

TEST(ScopedAttributeTest, PrintsAsAContainerOfItsAttribute)
{
    kivl_ScopedAttribute scope("ObjectId", -5);
    EXPECT_EQ("[ [ ObjectId = -5 ] ]\n", printed(scope, 0, 4));
    // The indent is level times spaces per level: 2 * 4 gives 8 spaces, and a non-negative spacing
    // ends the text with a newline.
    EXPECT_EQ("        [ [ ObjectId = -5 ] ]\n", printed(scope, 2, 4));
    // A negative spacing keeps everything on one line: the indent is still 1 * 2 = 2 spaces, but a
    // space replaces the newline at the end.
    EXPECT_EQ("  [ [ ObjectId = -5 ] ] ", printed(scope, 1, -2));
}

}  // namespace

namespace {

// A general container of one attribute, pushed and removed through the
// context's iterators in any order.
class Listed : public kivl_AttributeContainer {
  public:
    explicit Listed(int id) : d_id(id) {}
    bool hasValue(const kivl_Attribute &attribute) const override
    {
        // The name differs from "ObjectId", so the lookups of the random test never match a
        // container of this class, even when the ids are equal.
        return attribute == kivl_Attribute("listed", d_id);
    }
    std::ostream &print(std::ostream &stream, int, int) const override
    {
        // Level and spacing are ignored, and the text ends in one space as a scoped attribute's
        // does on one line, so that the model can simply join the texts.
        return stream << "<listed " << d_id << "> ";
    }

  private:
    int d_id;
};

TEST(ScopedAttributeTest, ReadsSeeTheListOfImmediatePushes)
{
    // Random nests of scoped attributes, general containers added and
    // removed in any order between them, and reads (count, print, lookup)
    // at random moments, against a plain list of what was pushed, newest
    // first: every read gives what the list gives.
    kivl_AttributeContext *context = kivl_AttributeContext::getContext();
    const int              before  = context->numAttributeContainers();
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        std::mt19937 random(seed);
        struct Pushed {
            const kivl_AttributeContainer *container;
            std::string                    text;
        };
        std::vector<Pushed>                                model;  // oldest first
        std::vector<std::unique_ptr<kivl_ScopedAttribute>> scoped;
        // The iterator is kept beside its container because removal from the context goes by
        // iterator, not by address.
        std::vector<std::pair<std::unique_ptr<Listed>, kivl_AttributeContext::iterator>>
            listed;
        int next = 0;
        // Removes a container from the model by address. The container must be in the model, since
        // erasing the end iterator is undefined; both callers pass one that was pushed and not yet
        // erased.
        const auto erase = [&](const kivl_AttributeContainer *container) {
            model.erase(std::find_if(model.begin(), model.end(), [&](const Pushed &p) {
                return p.container == container;
            }));
        };
        int reads = 0;
        for (int step = 0; step < 400; ++step) {
            // Of ten choices, 0 to 2 push a scoped attribute, 3 and 4 pop one, 5 adds a general
            // container, 6 removes one and 7 to 9 read. A pop with nothing scoped falls through to
            // adding a container, and a removal with nothing listed becomes a read.
            const unsigned choice = random() % 10;
            if (choice < 3) {
                // Both kinds draw from one counter, so an id is used once per seed and names at
                // most one container.
                const int id = next++;
                scoped.push_back(std::make_unique<kivl_ScopedAttribute>("ObjectId", id));
                model.push_back({scoped.back().get(),
                                 "[ [ ObjectId = " + std::to_string(id) + " ] ] "});
            }
            else if (choice < 5 && !scoped.empty()) {
                // The model entry goes first, while the pointer that identifies it can still be
                // read from the vector.
                erase(scoped.back().get());
                scoped.pop_back();
            }
            else if (choice < 6) {
                const int id = next++;
                listed.emplace_back(std::make_unique<Listed>(id),
                                    kivl_AttributeContext::iterator());
                listed.back().second = context->addAttributes(listed.back().first.get());
                EXPECT_EQ(listed.back().first.get(), *listed.back().second);
                model.push_back({listed.back().first.get(),
                                 "<listed " + std::to_string(id) + "> "});
            }
            else if (choice < 7 && !listed.empty()) {
                // Takes any position, not just the newest, so containers also leave from beneath
                // scoped attributes that stay open.
                const std::size_t at = random() % listed.size();
                context->removeAttributes(listed[at].second);
                erase(listed[at].first.get());
                // Last of the three steps, because this frees the container: the context and the
                // model must have let go of it before.
                listed.erase(listed.begin() + std::ptrdiff_t(at));
            }
            else {
                ++reads;
                const unsigned what = random() % 3;
                if (what == 0) {
                    EXPECT_EQ(before + int(model.size()), context->numAttributeContainers())
                        << seed << " " << step;
                }
                else if (what == 1) {
                    std::string expected;
                    for (auto it = model.rbegin(); it != model.rend(); ++it) {
                        expected += it->text;
                    }
                    std::ostringstream printed;
                    // Level 0 with spacing -1 gives no indent and a trailing space, the form in
                    // which the model keeps its texts.
                    context->print(printed, 0, -1);
                    EXPECT_EQ(expected, printed.str()) << seed << " " << step;
                }
                else {
                    // Draws from the ids given out so far, so the lookup meets open scopes, closed
                    // ones and ids that went to a general container; the last two must not be
                    // found. Before the first push it asks for 0.
                    const int  id = next > 0 ? int(random() % unsigned(next)) : 0;
                    const bool scopedHeld =
                        std::any_of(model.begin(), model.end(), [&](const Pushed &p) {
                            return p.text == "[ [ ObjectId = " + std::to_string(id) + " ] ] ";
                        });
                    EXPECT_EQ(scopedHeld, context->hasAttribute(kivl_Attribute(
                                              "ObjectId", std::int64_t(id))))
                        << seed << " " << step;
                }
            }
        }
        // Guards against a sequence that passes because it hardly ever read the context.
        EXPECT_LT(50, reads);
        // Popped one by one from the back because a vector does not promise in which order it
        // destroys its elements, and the scopes must close newest first.
        while (!scoped.empty()) {
            scoped.pop_back();
        }
        // The context holds plain pointers to these containers, so they are taken out before the
        // vector frees them.
        for (auto &entry : listed) {
            context->removeAttributes(entry.second);
        }
        EXPECT_EQ(before, context->numAttributeContainers()) << seed;
    }
}

TEST(ScopedAttributeTest, AHeldAttributeReadsAsTheScopedOneOfItsValue)
{
    // A held attribute prints and matches as the scoped attribute of its
    // name and value, and is in the context only while a scope pushes it.
    kivl_AttributeContext *context = kivl_AttributeContext::getContext();
    const int              before  = context->numAttributeContainers();
    const kivl_HeldAttribute held("ObjectId", std::int64_t(1) << 41);
    {
        // Lives in its own block so that the count after it shows the held attribute alone, which
        // adds nothing.
        const kivl_ScopedAttribute scoped("ObjectId", std::int64_t(1) << 41);
        // Covers both layouts, with and without an indent: spacing 4 ends in a newline, while -2
        // and -1 stay on one line.
        for (const auto &[level, spaces] : {std::pair{0, 4}, {2, 4}, {1, -2}, {0, -1}}) {
            EXPECT_EQ(printed(scoped, level, spaces), printed(held, level, spaces))
                << level << " " << spaces;
        }
        // One attribute that matches, then a different value, a 32-bit kind and a different name;
        // the scoped attribute's own answer serves as the expected one.
        for (const kivl_Attribute &attribute :
             {kivl_Attribute("ObjectId", std::int64_t(1) << 41),
              kivl_Attribute("ObjectId", std::int64_t(7)), kivl_Attribute("ObjectId", 7),
              kivl_Attribute("objectId", std::int64_t(1) << 41)}) {
            EXPECT_EQ(scoped.hasValue(attribute), held.hasValue(attribute));
        }
    }
    EXPECT_EQ(before, context->numAttributeContainers()) << "held, not pushed";
    {
        kivl_HeldAttribute::Scope scope(held);
        EXPECT_EQ(before + 1, context->numAttributeContainers());
        EXPECT_TRUE(context->hasAttribute(kivl_Attribute("ObjectId", std::int64_t(1) << 41)));
    }
    EXPECT_EQ(before, context->numAttributeContainers());
    EXPECT_FALSE(context->hasAttribute(kivl_Attribute("ObjectId", std::int64_t(1) << 41)));
}

TEST(ScopedAttributeTest, HeldScopesNestAsScopedAttributesDo)
{
    // Random nests of scopes of three held attributes (one pushed again
    // inside its own scope) and of scoped attributes of the same values,
    // read at random moments (before a read the pushes are deferred, after
    // it listed): the context prints the pushes newest first every time.
    kivl_AttributeContext   *context = kivl_AttributeContext::getContext();
    const int                before  = context->numAttributeContainers();
    // The index equals the value, so held[id] and a scoped attribute built from id print the same
    // text.
    const kivl_HeldAttribute held[] = {{"ObjectId", 0}, {"ObjectId", 1}, {"ObjectId", 2}};
    for (const unsigned seed : {7u, 8u, 9u}) {
        std::mt19937 random(seed);
        // One of the two pointers is set and the other null; destroying the entry closes whichever
        // scope it owns.
        struct Push {
            std::unique_ptr<kivl_HeldAttribute::Scope> heldScope;
            std::unique_ptr<kivl_ScopedAttribute>      scoped;
            std::string                                text;
        };
        std::vector<Push> pushes;  // oldest first
        int               reads = 0, again = 0;
        for (int step = 0; step < 300; ++step) {
            // 0 and 1 open a held scope, 2 a scoped attribute, 3 and 4 pop and 5 reads; a pop with
            // nothing open reads instead.
            const unsigned choice = random() % 6;
            const int      id     = int(random() % 3);
            if (choice < 2) {
                // Adds 1 when a scope of the same held attribute is already open. Searching for
                // the digit is enough, as the id is a single digit and the rest of the text has
                // none.
                again += std::any_of(pushes.begin(), pushes.end(), [&](const Push &p) {
                    return p.heldScope && p.text.find(std::to_string(id)) != std::string::npos;
                });
                pushes.push_back({std::make_unique<kivl_HeldAttribute::Scope>(held[id]),
                                  nullptr, printed(held[id], 0, -1)});
            }
            else if (choice < 3) {
                auto scoped = std::make_unique<kivl_ScopedAttribute>("ObjectId", id);
                std::string text = printed(*scoped, 0, -1);
                // Moving the pointer leaves the scoped attribute at its address, so what the
                // context refers to stays valid.
                pushes.push_back({nullptr, std::move(scoped), text});
            }
            else if (choice < 5 && !pushes.empty()) {
                pushes.pop_back();
            }
            else {
                ++reads;
                std::string expected;
                for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) {
                    expected += it->text;
                }
                std::ostringstream out;
                context->print(out, 0, -1);
                ASSERT_EQ(expected, out.str()) << seed << " " << step;
                ASSERT_EQ(before + int(pushes.size()), context->numAttributeContainers())
                    << seed << " " << step;
            }
        }
        EXPECT_LT(20, reads) << seed;
        // Makes sure that the case of interest, one held attribute open more than once, really
        // came up.
        EXPECT_LT(5, again) << seed << ": a held attribute pushed inside its own scope";
        while (!pushes.empty()) {
            pushes.pop_back();
        }
        EXPECT_EQ(before, context->numAttributeContainers()) << seed;
    }
}

// What `HeldRunsReadAsTheirScopesNested` pushes: a run of held
// attributes, one held scope or one scoped attribute.
struct HeldPush {
    // Must be virtual: entries are destroyed through this base, and the scope closes only if the
    // derived part is destroyed too.
    virtual ~HeldPush() = default;
    // Refuses by default; only a run can take a further attribute.
    virtual bool extend(const kivl_HeldAttribute &) { return false; }
};
// COUNT is the number of attributes the run opens with; a successful extension goes beyond it, so
// a run of three can come to hold four.
template <int COUNT> struct HeldRun : HeldPush {
    // The first argument counts as the oldest, as if its scope had been opened first.
    template <class... HELD> explicit HeldRun(const HELD &...h) : scope(h...) {}
    bool extend(const kivl_HeldAttribute &h) override { return scope.extend(h); }
    kivl_HeldAttribute::RunScope<COUNT> scope;
};
struct HeldSingle : HeldPush {
    explicit HeldSingle(const kivl_HeldAttribute &h) : scope(h) {}
    kivl_HeldAttribute::Scope scope;
};
struct ScopedPush : HeldPush {
    explicit ScopedPush(int id) : scoped("ObjectId", id) {}
    kivl_ScopedAttribute scoped;
};

TEST(ScopedAttributeTest, HeldRunsReadAsTheirScopesNested)
{
    // Random nests of runs of one to three held attributes (extended by
    // one more when on top, before or after a read), held scopes and
    // scoped attributes, popped in reverse order and read at random
    // moments: the context prints and counts what the scopes of each run's
    // attributes, opened in turn, would give.  A run read since it was
    // opened takes no more: its extension fails, and the attribute is
    // pushed by its own scope.
    kivl_AttributeContext   *context = kivl_AttributeContext::getContext();
    const int                before  = context->numAttributeContainers();
    const kivl_HeldAttribute held[]  = {{"ObjectId", 0}, {"ObjectId", 1}, {"ObjectId", 2},
                                        {"ObjectId", 3}};
    for (const unsigned seed : {11u, 12u, 13u, 14u}) {
        std::mt19937 random(seed);
        struct Push {
            std::unique_ptr<HeldPush> pushed;
            std::string             text;  // what it holds, newest first
            bool                    extendable;
            bool                    readSince;
        };
        std::vector<Push> pushes;  // oldest first
        int               reads = 0, joined = 0, refused = 0;
        const auto pick = [&] { return int(random() % 4); };
        for (int step = 0; step < 800; ++step) {
            // 0 and 1 open a run, 2 extends the top run, 3 pushes a single attribute, 4 and 5 pop
            // and 6 to 8 read. Without an extendable run on top, 2 also pushes a single one, and a
            // pop with nothing open reads.
            const unsigned choice = random() % 9;
            if (choice < 2) {
                // Three values are drawn even when the run uses fewer; two may be equal, which
                // puts the same held attribute into a run twice.
                const int   a = pick(), b = pick(), c = pick();
                const int   count = 1 + int(random() % 3);
                std::string text  = printed(held[a], 0, -1);
                std::unique_ptr<HeldPush> run;
                if (count == 1) {
                    run = std::make_unique<HeldRun<1>>(held[a]);
                }
                else if (count == 2) {
                    run  = std::make_unique<HeldRun<2>>(held[a], held[b]);
                    text = printed(held[b], 0, -1) + text;
                }
                else {
                    run  = std::make_unique<HeldRun<3>>(held[a], held[b], held[c]);
                    // Newest first, so the arguments appear reversed: a run of held 0, 1 and 2
                    // reads as 2, 1, 0.
                    text = printed(held[c], 0, -1) + printed(held[b], 0, -1) + text;
                }
                pushes.push_back({std::move(run), text, true, false});
            }
            else if (choice < 3 && !pushes.empty() && pushes.back().extendable) {
                const int id          = pick();
                Push     &top         = pushes.back();
                // Cleared before the outcome is known, so a run is extended at most once, even
                // when it comes back on top after later pushes are popped.
                top.extendable        = false;
                const bool wasRead    = top.readSince;
                const bool extended   = top.pushed->extend(held[id]);
                // A read since the opening must be the one thing that decides: an unread run has
                // to accept and a read one has to refuse.
                ASSERT_EQ(!wasRead, extended) << seed << " " << step;
                if (extended) {
                    ++joined;
                    // The attribute becomes the newest of the run, hence in front; no entry is
                    // added, as popping the run removes it as well.
                    top.text = printed(held[id], 0, -1) + top.text;
                }
                else {
                    ++refused;
                    // This may reallocate the vector and leave `top` dangling, so `top` is not
                    // used after it.
                    pushes.push_back({std::make_unique<HeldSingle>(held[id]),
                                      printed(held[id], 0, -1), false, false});
                }
            }
            else if (choice < 4) {
                const int id = pick();
                // The cast gives the conditional a common type, the base pointer, to which the
                // other arm converts.
                pushes.push_back({random() % 2 ? std::unique_ptr<HeldPush>(
                                                     std::make_unique<HeldSingle>(held[id]))
                                               : std::make_unique<ScopedPush>(id),
                                  printed(held[id], 0, -1), false, false});
            }
            else if (choice < 6 && !pushes.empty()) {
                pushes.pop_back();
            }
            else {
                ++reads;
                // Marks every entry, not just the top one, because a run now covered can be on top
                // again after pops and must still refuse.
                for (Push &push : pushes) {
                    push.readSince = true;
                }
                std::string expected;
                int         count = 0;
                for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) {
                    expected += it->text;
                    // Each attribute prints two opening brackets, hence the halving below: a run
                    // of three contributes 6 and counts as 3.
                    count += int(std::count(it->text.begin(), it->text.end(), '['));
                }
                // Does either a print or a count, not both, so that each kind of read has to stop
                // later extensions on its own.
                if (random() % 2) {
                    std::ostringstream out;
                    context->print(out, 0, -1);
                    ASSERT_EQ(expected, out.str()) << seed << " " << step;
                }
                else {
                    ASSERT_EQ(before + count / 2, context->numAttributeContainers())
                        << seed << " " << step;
                }
            }
        }
        EXPECT_LT(20, reads) << seed;
        // Both outcomes of an extension must have occurred, or the check on it would prove little.
        EXPECT_LT(5, joined) << seed;
        EXPECT_LT(5, refused) << seed;
        while (!pushes.empty()) {
            pushes.pop_back();
        }
        EXPECT_EQ(before, context->numAttributeContainers()) << seed;
    }
}

TEST(ScopedAttributeTest, AnotherThreadSeesTheOwnersOnly)
{
    // A scoped attribute belongs to its thread's context: a thread reading
    // another's context (while that thread waits) sees that thread's
    // scoped attributes, and none of its own.
    kivl_AttributeContext *mine = kivl_AttributeContext::getContext();
    const int              before = mine->numAttributeContainers();
    kivl_ScopedAttribute   outer("ObjectId", 11);
    // Neither starting value is one the checks accept, so the test fails if the other thread did
    // not store its answers.
    int                    seenFromThere = -1;
    bool                   theirsInMine  = true;
    kyrmt::ThreadUtil::Handle other;  // its context goes when it ends
    ASSERT_EQ(0, kyrmt::ThreadUtil::create(&other, [&] {
        kivl_ScopedAttribute theirs("ObjectId", 12);
        // Reads the first thread's context while the second has an attribute open in its own: the
        // count must include `outer` and leave out `theirs`.
        seenFromThere = mine->numAttributeContainers();
        theirsInMine  = mine->hasAttribute(kivl_Attribute("ObjectId", std::int64_t(12)));
        EXPECT_TRUE(kivl_AttributeContext::getContext()->hasAttribute(
            kivl_Attribute("ObjectId", std::int64_t(12))));
    }));
    // The join must precede the checks: it makes the other thread's writes visible and keeps this
    // thread away from its context while it is being read.
    kyrmt::ThreadUtil::join(&other);
    EXPECT_EQ(before + 1, seenFromThere);
    EXPECT_FALSE(theirsInMine);
    EXPECT_EQ(before + 1, mine->numAttributeContainers());
    EXPECT_TRUE(mine->hasAttribute(kivl_Attribute("ObjectId", std::int64_t(11))));
}

}  // namespace
