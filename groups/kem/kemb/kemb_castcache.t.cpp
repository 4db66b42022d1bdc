#include <kemb_castcache.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace kemb_castcache_t {
namespace {

using kemb::CastCache;

struct Base {
    virtual ~Base() = default;
    int base = 1;
};

struct Protocol {
    virtual ~Protocol() = default;
    int protocol = 2;
};

struct Other {
    virtual ~Other() = default;
};

// A variable that implements the protocol (a cross cast from Base).
struct Both : Base, Protocol {
    int both = 3;
};

// Neither: the protocol is not there.
struct Plain : Base {
    int plain = 4;
};

// Two Base subobjects, one on each side.
struct Left : Base {
    int left = 5;
};
struct Right : Base, Protocol {
    int right = 6;
};
struct Twice : Left, Right {
    int twice = 7;
};

// Virtual bases, and a class that casts itself while it is being built
// (inside a Built, through a table made for that).
struct Shared : virtual Base, virtual Protocol {
    int shared = 8;
};
struct Builder : virtual Base {
    Builder();
    Protocol *seen = nullptr;
};
struct Built : Builder, Protocol {
    int built = 9;
};
Builder::Builder()
{
    // While Builder's constructor runs, the object is a Builder.
    seen = CastCache::cast<Protocol>(static_cast<Base *>(this));
}

// The answer of the cache and of `dynamic_cast` for `object`, twice.
template <class TO, class FROM>
void expectSame(FROM *object)
{
    TO *expected = dynamic_cast<TO *>(object);
    EXPECT_EQ(expected, CastCache::cast<TO>(object));
    EXPECT_EQ(expected, CastCache::cast<TO>(object));
}

TEST(CastCacheTest, AnswersAsDynamicCast)
{
    Both  both;
    Plain plain;
    for (int round = 0; round < 3; ++round) {
        expectSame<Protocol>(static_cast<Base *>(&both));
        expectSame<Both>(static_cast<Base *>(&both));
        expectSame<Plain>(static_cast<Base *>(&both));
        expectSame<Protocol>(static_cast<Base *>(&plain));
        expectSame<Plain>(static_cast<Base *>(&plain));
        expectSame<Other>(static_cast<Base *>(&both));
        expectSame<Base>(static_cast<Protocol *>(&both));
    }
    EXPECT_EQ(2, CastCache::cast<Protocol>(static_cast<Base *>(&both))->protocol);
    EXPECT_EQ(nullptr, CastCache::cast<Protocol>(static_cast<Base *>(nullptr)));
}

TEST(CastCacheTest, EachObjectOfATypeGetsItsOwnAnswer)
{
    std::vector<Both> objects(5);
    for (Both &object : objects) {
        Protocol *protocol = CastCache::cast<Protocol>(static_cast<Base *>(&object));
        EXPECT_EQ(static_cast<Protocol *>(&object), protocol);
    }
}

TEST(CastCacheTest, TellsTheSubobjectsOfOneObjectApart)
{
    Twice twice;
    Base *left  = static_cast<Left *>(&twice);
    Base *right = static_cast<Right *>(&twice);
    for (int round = 0; round < 2; ++round) {
        expectSame<Twice>(left);
        expectSame<Twice>(right);
        expectSame<Protocol>(left);
        expectSame<Protocol>(right);
        expectSame<Right>(left);
        expectSame<Left>(right);
    }
    EXPECT_EQ(&twice, CastCache::cast<Twice>(right));
    // From the Left side the protocol is a cross cast to Right's.
    EXPECT_EQ(static_cast<Protocol *>(&twice), CastCache::cast<Protocol>(left));
}

TEST(CastCacheTest, VirtualBasesAndObjectsUnderConstruction)
{
    Shared shared;
    for (int round = 0; round < 2; ++round) {
        expectSame<Protocol>(static_cast<Base *>(&shared));
        expectSame<Shared>(static_cast<Base *>(&shared));
        expectSame<Base>(static_cast<Protocol *>(&shared));
    }
    // A Builder alone, then one inside a Built: the protocol is nowhere
    // while the Builder part is built, whatever was cast before.
    Builder alone;
    EXPECT_EQ(nullptr, alone.seen);
    Built built;
    EXPECT_EQ(nullptr, built.seen);
    expectSame<Protocol>(static_cast<Base *>(&built));
    EXPECT_EQ(static_cast<Protocol *>(&built),
              CastCache::cast<Protocol>(static_cast<Base *>(&built)));
}

// More types than entries: slots are shared, answers stay right.
template <int N>
struct Numbered : Base, Protocol {
};

template <int... N>
void castAll(std::integer_sequence<int, N...>)
{
    std::vector<std::pair<Base *, Protocol *>> objects = {
        {new Numbered<N>, nullptr}...};
    for (auto &object : objects) {
        object.second = dynamic_cast<Protocol *>(object.first);
    }
    for (int round = 0; round < 3; ++round) {
        for (auto &object : objects) {
            EXPECT_EQ(object.second, CastCache::cast<Protocol>(object.first));
        }
    }
    for (auto &object : objects) {
        delete object.first;
    }
}

TEST(CastCacheTest, ManyTypes)
{
    castAll(std::make_integer_sequence<int, 3 * int(CastCache::k_ENTRIES)>());
}

}  // close unnamed namespace
}  // namespace kemb_castcache_t

// Layouts where the answer depends on which base subobject is addressed,
// and the answers of each thread.
namespace kemb_castcache_layouts_t {
namespace {

using kemb::CastCache;

// A hierarchy where the cast's answer depends on the dynamic type and on
// which base subobject is addressed: multiple bases, a base held twice
// (ambiguous for the target), a class the target is not a base of.
struct Hosted {
    virtual ~Hosted() = default;
    int d_hosted = 0;
};
struct Other {
    virtual ~Other() = default;
    int d_other = 0;
};
struct Target : Hosted {
    int d_target = 0;
};
struct Padded : Other, Target {   // Target not at the start
    int d_padded = 0;
};
struct Unrelated : Hosted {
    int d_unrelated = 0;
};
struct HostedLeft : Hosted {};
struct HostedRight : Hosted {};
struct Twice : Other, HostedLeft, HostedRight {   // Hosted twice, no Target
};
struct TargetLeft : Target {};
struct TargetRight : Target {};
struct TwoTargets : TargetLeft, TargetRight {   // Target twice: ambiguous
};

// Every addressable Hosted subobject of one object of each class.
struct Objects {
    Target      target;
    Padded      padded;
    Unrelated   unrelated;
    Twice       twice;
    TwoTargets  twoTargets;

    std::vector<Hosted *> all()
    {
        return {&target,
                static_cast<Hosted *>(&padded),
                &unrelated,
                static_cast<HostedLeft *>(&twice),
                static_cast<HostedRight *>(&twice),
                static_cast<TargetLeft *>(&twoTargets),
                static_cast<TargetRight *>(&twoTargets),
                nullptr};
    }
};

TEST(CastCacheTest, GivesWhatDynamicCastGives)
{
    Objects objects;
    const std::vector<Hosted *> all = objects.all();
    // The cache's hits and misses in every order: a random sequence, and
    // each object twice running (a hit after its own miss).
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        Hosted *source = all[random() % all.size()];
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(dynamic_cast<Target *>(source),
                      CastCache::cast<Target>(source)) << i;
            EXPECT_EQ(dynamic_cast<Padded *>(source),
                      CastCache::cast<Padded>(source)) << i;
            EXPECT_EQ(dynamic_cast<Other *>(source),
                      CastCache::cast<Other>(source)) << i;
            const Hosted *constant = source;
            EXPECT_EQ(dynamic_cast<const Target *>(constant),
                      CastCache::cast<const Target>(constant)) << i;
        }
    }
}

TEST(CastCacheTest, ResultsThatMatter)
{
    Objects objects;
    EXPECT_EQ(&objects.target,
              CastCache::cast<Target>(static_cast<Hosted *>(&objects.target)));
    Hosted *inPadded = static_cast<Hosted *>(&objects.padded);
    EXPECT_EQ(static_cast<Target *>(&objects.padded),
              CastCache::cast<Target>(inPadded));
    EXPECT_EQ(static_cast<Target *>(&objects.padded),
              CastCache::cast<Target>(inPadded));   // a hit
    EXPECT_EQ(nullptr, CastCache::cast<Target>(
                           static_cast<Hosted *>(&objects.unrelated)));
    EXPECT_EQ(nullptr, CastCache::cast<Target>(
                           static_cast<Hosted *>(&objects.unrelated)));
    EXPECT_EQ(nullptr, CastCache::cast<Target>(static_cast<Hosted *>(nullptr)));
    // Two Hosted of one object: the same dynamic type, each subobject its
    // own answer.
    Hosted *inLeft  = static_cast<TargetLeft *>(&objects.twoTargets);
    Hosted *inRight = static_cast<TargetRight *>(&objects.twoTargets);
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(static_cast<Target *>(static_cast<TargetLeft *>(
                      &objects.twoTargets)),
                  CastCache::cast<Target>(inLeft));
        EXPECT_EQ(static_cast<Target *>(static_cast<TargetRight *>(
                      &objects.twoTargets)),
                  CastCache::cast<Target>(inRight));
    }
    // The two Hosted of another: both find the one Other base.
    Hosted *left  = static_cast<HostedLeft *>(&objects.twice);
    Hosted *right = static_cast<HostedRight *>(&objects.twice);
    EXPECT_EQ(static_cast<Other *>(&objects.twice), CastCache::cast<Other>(left));
    EXPECT_EQ(static_cast<Other *>(&objects.twice), CastCache::cast<Other>(right));
    // Hosted twice: a cast to it from the Other base is ambiguous.
    Other *otherOfTwice = &objects.twice;
    EXPECT_EQ(nullptr, CastCache::cast<Hosted>(otherOfTwice));
    EXPECT_EQ(nullptr, CastCache::cast<Hosted>(otherOfTwice));
    Other *otherOfPadded = &objects.padded;
    EXPECT_EQ(static_cast<Hosted *>(&objects.padded),
              CastCache::cast<Hosted>(otherOfPadded));
}

TEST(CastCacheTest, EachThreadKeepsItsOwnEntry)
{
    Objects objects;
    Hosted *matching = static_cast<Hosted *>(&objects.padded);
    Hosted *other    = &objects.unrelated;
    bool    agreed[2] = {true, true};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 20000; ++i) {
                Hosted *source = (i + t) % 2 ? matching : other;
                if (CastCache::cast<Target>(source)
                    != dynamic_cast<Target *>(source)) {
                    agreed[t] = false;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(agreed[0]);
    EXPECT_TRUE(agreed[1]);
}

}  // close unnamed namespace
}  // namespace kemb_castcache_layouts_t
