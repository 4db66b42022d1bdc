/*
 * Checks that a provider shares the database of the script's cache object, refuses other script
 * values and accounts its memory under its tag. The fixture evaluates a script expression and
 * hands the result to `ZoneinfoProvider::create` through a reader. Lifetimes are watched through a
 * weak pointer or byte counts, and a garbage collection comes before each final check, since
 * script objects keep their native parts until collected.
 */
#include <gawa_zoneinfoprovider.h>

#include <gaxa_zoneinfocache.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <zu3u_v8testenvironment.h>

#include <kemd_manageddatum.h>
#include <kemma_countingallocator.h>
#include <kemma_sequentialallocator.h>
#include <koftzo_zoneinfocache.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using gawa::ZoneinfoProvider;

// The native provider behind a script object.
ZoneinfoProvider *native(const kyrma::ManagedPtr<zukp::ScriptObject> &object)
{
    // Null when the hosted object is of another class.
    return dynamic_cast<ZoneinfoProvider *>(object->hostedObject());
}

class ZoneinfoProviderTest : public ::testing::Test {
  protected:
    // A provider over the script value `source` evaluates to.
    kyrma::ManagedPtr<zukp::ScriptObject> make(const std::string &source,
                                               kyrma::Allocator  *allocator = nullptr)
    {
        kemd::ManagedDatum value;
        EXPECT_EQ(0, d_env.run(&value, nullptr, source));
        zuku::Reader reader(&d_arena, value.datum());
        return ZoneinfoProvider::create(&d_env.engine(),
                                        allocator ? allocator : d_env.allocator(), reader);
    }

    // The conversion error of making a provider over `source`'s value.
    std::string failure(const std::string &source)
    {
        // Returns "made" if nothing is thrown, so a value accepted by mistake shows up as a plain
        // string mismatch. Exceptions of other types pass through to the test.
        try {
            make(source);
        }
        catch (const zukt::ConversionException &exception) {
            return std::string(exception.message());
        }
        return "made";
    }

    gaxm::ScriptEnvironmentTestUtil d_env;
    kemma::SequentialAllocator      d_arena;  // readers never free: an arena
};

TEST_F(ZoneinfoProviderTest, ProvidersShareTheCachesDatabaseAndOutliveIt)
{
    d_env.evaluate("var cache = new application.ZoneinfoCache({ loadBlob: function () {"
                       " return null; } });");
    // Both calls evaluate the same global, so two providers are built over one cache object.
    kyrma::ManagedPtr<zukp::ScriptObject> first  = make("cache");
    kyrma::ManagedPtr<zukp::ScriptObject> second = make("cache");
    ASSERT_TRUE(first && second);
    EXPECT_NE(native(first), native(second)) << "one object per call";
    // Weak, so that the test's own variable does not keep alive the database whose end it checks.
    std::weak_ptr<koftzo::ZoneinfoCache> database = native(first)->sharedZoneinfoCache();
    EXPECT_EQ(database.lock(), native(second)->sharedZoneinfoCache()) << "one database";

    kyrma::ManagedPtr<koftzo::ZoneinfoCache> handedOut = native(first)->zoneinfoCache();
    EXPECT_EQ(database.lock().get(), handedOut.get());
    // Gives the script a reference of its own; it has to be dropped below along with `cache`.
    d_env.setGlobal("provider", first.get());
    // `Object.keys` gives an empty array for a prototype without enumerable members, which joins
    // as an empty string: hence nothing after the bar.
    EXPECT_EQ("Native$ZoneinfoProvider|", d_env.evaluate(
                  "provider.constructor.name + '|' + Object.keys(Object.getPrototypeOf(provider))"))
        << "a class without members";

    // The script drops the cache object and the providers go: the pointer
    // handed out still holds the database.
    static_cast<zukp::Disposable *>(native(second))->dispose();
    EXPECT_EQ(database.lock(), native(second)->sharedZoneinfoCache()) << "disposal keeps it";
    d_env.evaluate("cache = null; provider = null;");
    first.reset();
    second.reset();
    // Clearing the variables only makes the script objects unreachable; their shares of the
    // database go when they are collected. From here `handedOut` is the one holder left.
    d_env.collectGarbage();
    EXPECT_FALSE(database.expired());
    handedOut.reset();
    EXPECT_TRUE(database.expired()) << "the last share was the one handed out";
}

TEST_F(ZoneinfoProviderTest, AnythingButACacheObjectIsATypeError)
{
    // The class name comes from the same utility as the message's, so the test does not depend on
    // how that name is spelled.
    const std::string expected = "Expected: "
                                 + std::string(zuku::TypeNameUtil::name<gaxa::ZoneinfoCache>())
                                 + " but received: ";
    // The received names are those of the script value's kind: a whole number reads as "int",
    // while a plain object and a native object of another class both read as "Map".
    struct Case {
        const char *source;
        const char *received;
    } cases[] = {
        {"42", "int"},
        {"'text'", "string"},
        {"({})", "Map"},
        {"new application.ObjectContainer()", "Map"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expected + c.received, failure(c.source)) << c.source;
    }
}

TEST_F(ZoneinfoProviderTest, TheShareIsAccountedUnderItsTag)
{
    // Comes before the provider is made, because its constructor asks for the tagged allocator
    // just once and keeps what it allocates from it.
    mefma::TaggedAllocatorUtil::enableTagging();
    mefp::CountingTaggedAllocatorStore store;
    d_env.evaluate("var cache = new application.ZoneinfoCache({ loadBlob: function () {"
                       " return null; } });");
    {
        kyrma::ManagedPtr<zukp::ScriptObject> provider = make("cache", &store);
        EXPECT_EQ(1, store.numRequests("d_zoneinfoCache"));
        // Some bytes must be in use while the provider lives: the shared pointer's control block
        // comes from this tag's allocator.
        EXPECT_LT(0, store.countingAllocator("d_zoneinfoCache")->numBytesInUse());
    }
    // The store is a local and goes before the fixture's environment, so nothing allocated from it
    // may be left for the environment's teardown to free.
    d_env.collectGarbage();
    EXPECT_EQ(0, store.countingAllocator("d_zoneinfoCache")->numBytesInUse());
}

}  // close unnamed namespace
