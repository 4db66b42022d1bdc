/*
 * Runs the cache manager against a test host and checks both ends: what callers get back and which
 * requests the host received. The fixture starts the link, has its store serve the caches and
 * builds a manager on top. Its helpers turn callback operations into blocking calls by waiting on
 * an Answer, and lastField reads fields out of the recorded requests. The tests go from making
 * caches and refusing calls, through the life of an item, to bad or repeated replies and streams
 * released after the manager.
 */
#include <larca_hudcachemanager.h>

#include <larca_hudcache.h>

#include <laripc_testlink.t.h>

#include <lazca_cacheids.h>
#include <lazca_cacheitemmetadata.h>
#include <lazca_cacheitemoptions.h>

#include <ostrel_document.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using laripc::TestSignal;

// Bounded waits for one callback's value.
template <class VALUE>
struct Answer {
    TestSignal           signal;
    int                  calls = 0;
    std::optional<VALUE> value;

    // The count and the value change together inside the signal's update. An empty stream still
    // counts as an answer, because wait looks at the count and not at the value.
    void set(const VALUE &v)
    {
        signal.update([&] {
            ++calls;
            value = v;
        });
    }
    bool wait() { return signal.waitFor([&] { return calls > 0; }); }
};

typedef std::pair<bool, std::string> Status;

class LarcaHudCacheManager : public testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // manager without checking it.
        ASSERT_TRUE(link.start());
        link.store().serveCaches();
        manager.emplace(link.interface(), link.factory());
    }

    // Blocks until the callback has run. A timeout and an empty stream both return null, but a
    // timeout also fails the test.
    std::shared_ptr<std::istream> get(lazca::AsyncCache &cache, const std::string &key)
    {
        Answer<std::shared_ptr<std::istream>> answer;
        EXPECT_EQ(0, cache.getItem(key, [&](const auto &s) { answer.set(s); }));
        EXPECT_TRUE(answer.wait());
        return answer.value.value_or(nullptr);
    }

    // Takes the operation as a function of its callback, so that create with contents, remove and
    // remove-all share one wait. A missing answer comes back as false with "no answer", which
    // cannot pass for a success.
    Status status(const std::function<int(const lazca::AsyncCache::StatusCallback &)> &operation)
    {
        Answer<Status> answer;
        EXPECT_EQ(0, operation([&](bool ok, const std::string &m) { answer.set({ok, m}); }));
        EXPECT_TRUE(answer.wait());
        return answer.value.value_or(Status(false, "no answer"));
    }

    lazca::AsyncCache::Items info(lazca::AsyncCache &cache)
    {
        Answer<lazca::AsyncCache::Items> answer;
        EXPECT_EQ(0, cache.getInfo("", [&](const auto &items) { answer.set(items); }));
        EXPECT_TRUE(answer.wait());
        return answer.value.value_or(lazca::AsyncCache::Items());
    }

    // The fields of the last request the host received at `url`.
    std::string lastField(const std::string &url, const std::string &key, std::size_t *payloads = nullptr)
    {
        std::string json;
        for (const ostrel::Message &m : link.host().received()) {
            // Later matches overwrite earlier ones, so the last request wins. The text is cleared
            // first, so that a last request without BSON does not show the fields of an earlier
            // one.
            if (m.url == url) {
                json.clear();
                if (m.payloads[0].contentType == "application/bson") {
                    ostrel::Document::jsonFromBson(&json, m.payloads[0].data);
                }
                if (payloads) {
                    *payloads = m.payloads.size();
                }
            }
        }
        std::string value;
        ostrel::Document::field(&value, json, key);
        return value;
    }

    laripc::TestLog                       log;
    laripc::TestLink                      link;
    // Optional, so that a test can destroy the manager early. Declared after link, it is otherwise
    // destroyed before the link it uses.
    std::optional<larca::HudCacheManager> manager;
};

std::string readAll(std::istream &in)
{
    // These iterators read raw characters, so whitespace and null bytes come through as they are.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(LarcaHudCacheManager, CachesAreMadeOncePerNameWithoutAskingTheHost)
{
    EXPECT_STREQ("hv2.user", lazca::CacheIds::userCacheId());
    EXPECT_STREQ("hv2.terminal", lazca::CacheIds::terminalCacheId());
    // Comparing this count later shows that neither making caches nor refusing empty callbacks
    // sends anything.
    const std::size_t before = link.host().received().size();
    auto user     = manager->getCache(lazca::CacheIds::userCacheId());
    auto terminal = manager->getCache(lazca::CacheIds::terminalCacheId());
    // Shared pointers compare by address, so this asks for the same object and not for an equal
    // one.
    EXPECT_EQ(user, manager->getCache("hv2.user"));
    EXPECT_NE(user, terminal);
    // The downcast holds because the manager's getCache builds HudCache objects.
    EXPECT_EQ("hv2.terminal", static_cast<larca::HudCache &>(*terminal).name());
    EXPECT_EQ(before, link.host().received().size());

    // Empty callbacks are refused before anything is sent.
    kuwb::Blob bytes(link.factory());
    EXPECT_EQ(-1, user->getItem("k", nullptr));
    EXPECT_EQ(-1, user->createItem("k", lazca::CacheItemOptions(), nullptr));
    EXPECT_EQ(-1, user->createItemWithContents("k", lazca::CacheItemOptions(), bytes, nullptr));
    EXPECT_EQ(before, link.host().received().size());

    // Once the manager is gone, every operation answers -54.
    manager.reset();
    // The generic lambda accepts whatever arguments a callback type has, so one object serves all
    // six calls and fails the test if it is run.
    auto never = [](auto &&...) { ADD_FAILURE() << "called"; };
    EXPECT_EQ(-54, user->getItem("k", never));
    EXPECT_EQ(-54, user->createItem("k", lazca::CacheItemOptions(), never));
    EXPECT_EQ(-54, user->createItemWithContents("k", lazca::CacheItemOptions(), bytes, never));
    EXPECT_EQ(-54, user->removeItem("k", never));
    EXPECT_EQ(-54, user->removeAllItems("k", never));
    EXPECT_EQ(-54, user->getInfo("k", never));
}

TEST_F(LarcaHudCacheManager, WritesReadsDescribesAndRemovesItems)
{
    auto cache = manager->getCache("hv2.user");

    // Create: the stream writes the encrypted item; releasing it closes the
    // file, then the session.
    lazca::CacheItemOptions options;
    // Followed through the test: it is sent as the text "1700000000000" in the create request and
    // comes back as a number from getInfo.
    options.expiration = 1700000000000;
    Answer<std::shared_ptr<std::ostream>> created;
    ASSERT_EQ(0, cache->createItem("settings", options, [&](const auto &s) { created.set(s); }));
    ASSERT_TRUE(created.wait());
    ASSERT_TRUE(*created.value);
    **created.value << "{\"theme\": \"dark\"}";
    EXPECT_EQ("create", lastField("local://cacheservice/create", "action"));
    EXPECT_EQ("1700000000000", lastField("local://cacheservice/create", "expiration"));
    EXPECT_EQ("false", lastField("local://cacheservice/create", "overwrite"));
    // Drops the test's hold on the stream, which sets off the item's close action.
    created.value.reset();

    // The close reaches the host in its own time, hence the poll. Either form counts: a cancel
    // opcode, or a message with a session id but no address.
    ASSERT_TRUE(TestSignal::poll([&] {
        for (const ostrel::Message &m : link.host().received()) {
            if (m.opcode == ostrel::Message::e_CANCEL_REQUEST || (m.url.empty() && m.sessionId != 0)) {
                return true;
            }
        }
        return false;
    })) << "the item's session was closed";

    std::shared_ptr<std::istream> in = get(*cache, "settings");
    ASSERT_TRUE(in);
    EXPECT_EQ("{\"theme\": \"dark\"}", readAll(*in));
    in.reset();
    EXPECT_EQ("get", lastField("local://cacheservice/get", "action"));
    EXPECT_EQ("", lastField("local://cacheservice/get", "expiration")) << "none on a get";

    // Create with contents: the bytes travel as a second payload.
    kuwb::Blob bytes(link.factory());
    // The length is given because the text holds a null byte: 3 + 1 + 5 = 9, where a C string
    // would end after "raw".
    kuwb::BlobUtil::appendBytes(&bytes, "raw\0bytes", 9);
    EXPECT_EQ(Status(true, ""), status([&](const auto &cb) {
                  return cache->createItemWithContents("blob", lazca::CacheItemOptions(), bytes, cb);
              }));
    std::size_t payloads = 0;
    EXPECT_EQ("createwithcontents",
              lastField("local://cacheservice/createwithcontents", "action", &payloads));
    EXPECT_EQ(2u, payloads);
    in = get(*cache, "blob");
    ASSERT_TRUE(in);
    EXPECT_EQ(std::string("raw\0bytes", 9), readAll(*in));
    in.reset();

    // Info, remove and remove-all.
    lazca::AsyncCache::Items items = info(*cache);
    ASSERT_EQ(2u, items.size());
    // The host's order is not relied on; the swap puts "blob" first so that the checks below can
    // use fixed indices.
    if (items[0].key != "blob") {
        std::swap(items[0], items[1]);
    }
    EXPECT_EQ("blob", items[0].key);
    EXPECT_EQ(16, items[0].fileSize) << "9 bytes and their padding";
    // The item was created with default options, and these read back as expiration 0.
    EXPECT_EQ(0, items[0].expiration);
    EXPECT_EQ("settings", items[1].key);
    EXPECT_EQ(1700000000000, items[1].expiration);
    EXPECT_EQ(Status(true, ""), status([&](const auto &cb) { return cache->removeItem("blob", cb); }));
    // The item went with the removal just before, so the same call now gets a non-zero status,
    // which turns into false, with the host's message passed on.
    EXPECT_EQ(Status(false, "no such item"),
              status([&](const auto &cb) { return cache->removeItem("blob", cb); }));
    EXPECT_EQ("destroy", lastField("local://cachemgmtservice/destroy", "command"));
    EXPECT_EQ(Status(true, ""),
              status([&](const auto &cb) { return cache->removeAllItems("the key", cb); }));
    EXPECT_EQ("the key", lastField("local://cachemgmtservice/destroyAll", "key"));
    // One item, "settings", was still there after the removal above; remove-all has taken it.
    EXPECT_TRUE(info(*cache).empty());

    // A missing item: an empty stream, nothing logged.
    EXPECT_FALSE(get(*cache, "settings"));
    // A reply with "success" false is an ordinary outcome for the client, so its log category
    // stays empty.
    EXPECT_TRUE(log.messagesOf("larca.bcc").empty());

    // The list of caches, asked for with the exact text.
    Answer<std::vector<std::string>> names;
    manager->listCaches([&](const auto &n) { names.set(n); });
    ASSERT_TRUE(names.wait());
    // The cache is still listed although its items are gone.
    EXPECT_EQ(std::vector<std::string>{"hv2.user"}, *names.value);
    for (const ostrel::Message &m : link.host().received()) {
        if (m.url == "local://cachemgmtservice/cachelist") {
            EXPECT_EQ("{\"command\":\"cachelist\"}", m.firstPayload());
        }
    }
}

TEST_F(LarcaHudCacheManager, RefusedItemsBadRepliesAndClosedSessions)
{
    auto cache = manager->getCache("hv2.terminal");
    // Puts a real item in the store, so that the handmade reply below can name an existing file.
    ASSERT_TRUE(status([&](const auto &cb) {
                    kuwb::Blob bytes(link.factory());
                    kuwb::BlobUtil::appendBytes(&bytes, "x", 1);
                    return cache->createItemWithContents("item", lazca::CacheItemOptions(), bytes, cb);
                }).first);
    const std::string file = link.store().itemFile("hv2.terminal", "item");

    // A CRC that does not match: not served.
    link.host().serve("local://cacheservice/get", [&](ostrel::Exchange &e) {
        // The file and the key are the store's own and 12345 is the part that is wrong, so the get
        // fails at the CRC check and not at finding the file.
        e.respond({ostrel::Element::typed("application/bson",
                                          link.store().itemReply(file, link.store().key(), 12345))});
    });
    EXPECT_FALSE(get(*cache, "item"));
    // The one bad item leaves two lines: the client's own from handleItemResponse, and the one
    // naming the mismatch.
    EXPECT_EQ(1, log.count("Unable to open file", kivl_Severity::e_FATAL));
    EXPECT_EQ(1, log.count("CRC doesn't match for item ", kivl_Severity::e_ERROR));

    // A reply that cannot be read, then the session closes: an empty stream.
    link.host().serve("local://cacheservice/get", [](ostrel::Exchange &e) {
        // Valid JSON, but an array where an object is expected: the parse fails, the callback
        // stays pending, and the close that follows answers it.
        e.respond({ostrel::Element::typed("application/json", "[]")}, false);
        e.closeSession();
    });
    EXPECT_FALSE(get(*cache, "item"));
    EXPECT_EQ(1, log.count("parse error", kivl_Severity::e_ERROR));

    // Two replies: the second finds the callback used.
    link.host().serve("local://cacheservice/get", [](ostrel::Exchange &e) {
        // The first reply can be read and takes the callback, giving the empty stream; the second
        // finds it gone and is logged.
        e.respond({ostrel::Element::typed("application/json", "{\"success\": false}")}, false);
        e.respond({ostrel::Element::typed("application/json", "{\"success\": false}")}, false);
    });
    EXPECT_FALSE(get(*cache, "item"));
    // get returns on the first reply, so the second may still be on its way.
    EXPECT_TRUE(TestSignal::poll([&] {
        return log.count("Callback is null. Got multiple responses??", kivl_Severity::e_ERROR) == 1;
    }));

    // List replies that are not lists of names call nothing.
    for (const char *reply : {"{\"a\": 1}", "[\"a\", 2]"}) {
        link.host().serve("local://cachemgmtservice/cachelist", [reply](ostrel::Exchange &e) {
            e.respond({ostrel::Element::typed("application/json", reply)});
        });
        // The log keeps the first round's warning when the second round runs, so the test looks
        // for one more than before and not for a fixed number.
        const int before = log.count("Error deserializing: ", kivl_Severity::e_WARN);
        manager->listCaches([](const auto &) { ADD_FAILURE() << "called"; });
        EXPECT_TRUE(TestSignal::poll([&] {
            return log.count("Error deserializing: ", kivl_Severity::e_WARN) == before + 1;
        })) << reply;
    }
    // One warning for each of the two replies, logged under the payload decoder's category and not
    // the client's.
    EXPECT_EQ(2, log.countIn("laze.hudmessageutil", kivl_Severity::e_WARN));
}

// An item's stream may outlive the manager: it still reads, and releasing
// it afterwards closes nothing.
TEST_F(LarcaHudCacheManager, StreamsOutliveTheManager)
{
    auto cache = manager->getCache("hv2.user");
    kuwb::Blob bytes(link.factory());
    kuwb::BlobUtil::appendBytes(&bytes, "kept", 4);
    ASSERT_TRUE(status([&](const auto &cb) {
                    return cache->createItemWithContents("k", lazca::CacheItemOptions(), bytes, cb);
                }).first);
    std::shared_ptr<std::istream> in = get(*cache, "k");
    ASSERT_TRUE(in);
    // Destroys the client while the stream is open; the stream's close action still shares the
    // exchange's state and the Life flag.
    manager.reset();
    // Reading uses the item's own file and needs neither the client nor the session.
    EXPECT_EQ("kept", readAll(*in));
    // Runs closeSession, which finds the client marked closed and does not touch the session
    // pointer.
    in.reset();
}

}  // close unnamed namespace
