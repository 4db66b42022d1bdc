#include <zuku_castcache.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace {

using zuku::CastCache;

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

}  // namespace
