#include <ryhqiv_castcache.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ryhqiv_castcache_t {
namespace {

using ryhqiv::CastCache;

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
}  // namespace ryhqiv_castcache_t
