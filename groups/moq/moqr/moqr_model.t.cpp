/*
 * Drives a Model with updates and recaps built by a message writer, and checks what stub
 * subscribers were handed: which message came, in what order, with which ids and bytes.
 * Subscribers that ask for the same ids land in one partition, and routing makes a filtered
 * message per partition and a pooled record per delivery. Some tests compare fixed shapes of
 * groups and fields. Others draw random input from a fixed seed and compare each delivery with a
 * reference made by the plain filter and the id patch. Several subscribers call back into the
 * model from inside their delivery, so call order and object lifetime matter throughout. The last
 * tests reach the model through an engine's router, which also hands it counters and rate
 * statistics.
 */
#include <moqr_model.h>

#include <moqr_engineconfig.h>
#include <moqr_enginemodelrouter.h>
#include <moqr_modellimiter.h>
#include <moqr_routerlogger.h>

#include <moqip_publisher2.h>
#include <moqip_subscriber2.h>
#include <moqmsg_buffersource.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_messagereader.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>
#include <moqmsg_writeutil.h>
#include <moxst_statcontext.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace moqr_model_test {
namespace {

using moqr::Model;
// A set of field ids or of group ids. The subscriber calls below take the field ids first and the
// group ids second, and the type is the same for both, so swapped arguments would still compile.
typedef std::vector<std::uint32_t> Ids;

// A publisher that exists for its address and its name. The tests compare the address with a
// record's publisher, and the name turns up in the logged records.
struct Pub : moqip::Publisher2 {
    explicit Pub(const char *name) : d_name(name) {}
    // Requests are dropped: the managed pointer is taken by value and nothing here keeps it.
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override { return d_name; }
    bool isBroker() const override { return false; }
    // Borrowed, not copied, so the text must outlive the object. The callers here pass string
    // literals, which live as long as the program.
    const char *d_name;
};

// What one subscriber was handed: per message its kind, model id, request
// id, and the groups with the field ids of their columns.
struct Received {
    // The record's type, stored as an int so that it compares directly with the enumerators of
    // SubscriberData.
    int                        kind = 0;
    std::uint32_t              modelId = 0;
    std::uint32_t              requestId = 0;
    // The two header ids are read back from the message bytes, while modelId and requestId come
    // from the record around them. Both pairs are kept because routing has to set the number in
    // both places.
    std::uint32_t              headerModelId = 0;
    std::uint32_t              headerRequestId = 0;
    // The text that shapeOf() makes, or "invalid" when the message can't be read.
    std::string                shape;
    // Serves to tell two records apart by address. Unless the subscriber keeps its records, this
    // one has already gone back to the pool, so compare the pointer and don't follow it.
    const moqit::SubscriberData *record = nullptr;
};

// Turns a message into a short text of its groups and columns, in message order. Group 0 with
// fields 1, 2, 3 and group 5 with fields 1, 2 give "g0:1,2,3, g5:1,2, ", including the trailing
// blank, which the expected strings must repeat. Values are left out, so two updates with the same
// columns have the same shape.
std::string shapeOf(const kuwb::Blob &blob, std::uint32_t *modelId, std::uint32_t *requestId)
{
    moqmsg::MessageReader reader(blob);
    if (!reader.isValid()) {
        // Returns before the two output ids are written, so they keep what the caller put there;
        // Received starts them at 0.
        return "invalid";
    }
    // Type 3 marks a recap. Every other type is read through the update header, which gives no
    // request id here, so 0 is reported for it.
    const bool recap = reader.messageType() == 3;
    *modelId   = recap ? reader.recapHeader().modelId : reader.updateHeader().modelId;
    *requestId = recap ? reader.recapHeader().requestId : 0;
    std::string shape;
    for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
        shape += "g" + std::to_string(group.header().groupId) + ":";
        for (moqmsg::ColumnIterator column(group); column.isValid(); column.next()) {
            shape += std::to_string(column.fieldId()) + ",";
        }
        shape += " ";
    }
    return shape;
}

// The basic subscriber. Updates and recaps both end in take(), which notes the delivery and then
// either keeps the record or lets it go. Derived subscribers override onUpdate or onRecap, and
// some of them bypass take(), in which case `got` stays empty.
struct Sub : moqip::Subscriber2 {
    explicit Sub(const char *name) : d_name(name) {}
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override { take(std::move(data)); }
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data) override { take(std::move(data)); }
    const char *name() const override { return d_name; }

    // Everything is read from the record before the move into `kept`, since `data` is empty after
    // that. When `keep` is false the record is released as the call ends, which is why inUse() can
    // be 0 right after routing.
    void take(kyrma::ManagedPtr<const moqit::SubscriberData> data)
    {
        Received r;
        r.kind      = data->type;
        r.modelId   = data->modelId;
        r.requestId = data->recapRequestId;
        r.shape     = shapeOf(data->message, &r.headerModelId, &r.headerRequestId);
        r.record    = data.get();
        got.push_back(r);
        lastReceiver = d_name;
        if (keep) {
            kept.push_back(std::move(data));
        }
    }

    // Borrowed like the publisher's name; lastReceiver points at the same text.
    const char                                                *d_name;
    std::vector<Received>                                      got;
    // Set by tests that compare record or buffer addresses. Holding the records stops the pool
    // from handing the same one out twice, which would make an address comparison meaningless.
    bool                                                       keep = false;
    std::vector<kyrma::ManagedPtr<const moqit::SubscriberData>> kept;
    // The subscriber that took the latest delivery: partitions are visited
    // in the order of their records' addresses, so any may be the last.
    inline static const char *lastReceiver = nullptr;
};

// Holds one model and what it works with. Members are built from top to bottom and destroyed from
// bottom to top, so the order of declaration is part of the design: the model goes first, then the
// context, the subscribers and the logger, and the pools and the factory outlive them.
struct ModelTest : ::testing::Test {
    kivl_TestObserver                        observer;
    // Takes the observer's address, so the observer has to be declared before it and is destroyed
    // after it.
    kivl_LoggerManager                       logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory            factory{256};
    moqit::RecordPool<moqit::SubscriberData> dataPool;
    moqr::Model_SubscriberInfoPool           infoPool;
    moqr::ModelRecapInfoPool                 recapPool;
    moqr::RouterLogger                       logger{moqr::RouterLoggerConfig()};
    Pub                                      engine{"engine"}, feed{"feed"};
    // Declared after the record pool, so that records still in `kept` when a test ends go back to
    // a pool that is alive.
    Sub                                      a{"a"}, b{"b"}, c{"c"};
    // makeContext() takes the addresses of the members above, so this initializer has to stay
    // below them and above the model.
    moqr::ModelContext                       context = makeContext();
    Model                                    model{&context};

    // With INFO as the threshold, INFO and ERROR messages reach the observer and DEBUG ones don't.
    // The tests of output records raise one category to DEBUG to turn those records on.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_INFO, kivl_Severity::e_INFO, 0, 0);
        return c;
    }

    // Fills the context with pointers to the fixture's own members and leaves the rest at its
    // defaults. The context owns none of them.
    moqr::ModelContext makeContext()
    {
        moqr::ModelContext c;
        c.subscriberDataPool = &dataPool;
        c.subscriberInfoPool = &infoPool;
        c.recapInfoPool      = &recapPool;
        c.engine             = &engine;
        c.routerLogger       = &logger;
        c.blobBufferFactory  = &factory;
        return c;
    }

    // Gives the model two different numbers. 3 is its id at the publisher and appears in incoming
    // messages; 42 is its own number, which deliveries must carry in record and header. Because
    // they differ, a delivery whose id was left unpatched shows up as 3.
    void SetUp() override
    {
        model.publisher = &feed;
        model.modelId   = 3;
        model.instance  = 42;
        model.name      = moxu::Symbol("prices");
    }

    // One record per group with an int value in each of `fields`.
    void fill(moqmsg::MessageWriter &w, const std::map<int, std::vector<int>> &groups)
    {
        // The map yields its groups in ascending order. {5, {1, 2}} becomes group 5 with one "IBM"
        // record holding 10 in field 1 and 20 in field 2. The values depend on the field alone, so
        // updates of equal layout differ by their sequence id. An empty map adds no group at all.
        for (const auto &g : groups) {
            w.setGroup(g.first);
            const int row = w.addRecord("IBM");
            for (int f : g.second) {
                w.setInt32(row, w.fieldIndex(f), f * 10);
            }
        }
    }

    // Wraps a finished message as it would come from the publisher: `feed` and id 3, not the
    // engine and 42 that subscribers see. The default request id stands for "none" and is what
    // updates use.
    moqit::SubscriberData data(kuwb::Blob blob, moqit::SubscriberData::Type type,
                               std::uint32_t requestId = moqit::SubscriberData::k_NO_ID)
    {
        moqit::SubscriberData d;
        d.type           = type;
        d.publisher      = &feed;
        d.modelId        = 3;
        d.recapRequestId = requestId;
        d.message        = std::move(blob);
        return d;
    }

    // Builds an update of the given groups. A null `properties` adds no option, which is not the
    // same as a group of properties: the first leaves a model's properties alone, the second
    // replaces them. `optionType` matters only when there are properties.
    moqit::SubscriberData update(std::uint64_t sequenceId,
                                 const std::map<int, std::vector<int>> &groups,
                                 const std::map<std::string, int> *properties = nullptr,
                                 int optionType = moqmsg::OptionType::e_METADATA)
    {
        moqmsg::MessageWriter w(&factory, 3, 0, 1);
        fill(w, groups);
        moqmsg::OptionsWriter option(&factory, optionType);
        if (properties) {
            for (const auto &p : *properties) {
                option.addInt32(p.first, p.second);
            }
            option.finish();
            w.addOption(option.blob());
        }
        // Set before finish(), which completes the message that message() then returns.
        w.updateHeader().sequenceId = sequenceId;
        EXPECT_TRUE(w.finish());
        return data(w.message(), moqit::SubscriberData::e_UPDATE);
    }

    // Builds one recap of a request. The request id goes both into the message and into the
    // record, and `final` tells the model whether more recaps of the request will follow.
    moqit::SubscriberData recap(std::uint32_t requestId, bool final,
                                const std::map<int, std::vector<int>> &groups)
    {
        moqmsg::MessageWriter w(&factory, 3, 1, 9, requestId, 1);
        fill(w, groups);
        w.recapHeader().final = final;
        EXPECT_TRUE(w.finish());
        return data(w.message(), moqit::SubscriberData::e_RECAP, requestId);
    }

    // Records made so far minus those lying idle in the pool, hence those a subscriber or the
    // model still holds. 0 after a route means that every record came back. The two counts below
    // work alike for subscriber infos and recap requests.
    int inUse() const { return dataPool.numObjects() - dataPool.numAvailableObjects(); }
    int infosInUse() const { return infoPool.numObjects() - infoPool.numAvailableObjects(); }
    int recapsInUse() const { return recapPool.numObjects() - recapPool.numAvailableObjects(); }

    // Copies the model's properties into a plain map for comparison. It expects int values
    // throughout, which is what update() writes.
    std::map<std::string, int> intProperties() const
    {
        std::map<std::string, int> out;
        for (const auto &p : model.properties()) {
            out[std::string(p.first)] = std::get<int>(p.second);
        }
        return out;
    }

    // Counts messages of one category and severity whose text begins with `start`. rfind with
    // position 0 can match at the very beginning only, so it is a prefix test that doesn't search
    // the rest of the text.
    int count(int severity, const std::string &start) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            if (p.category == "MOQ.R" && p.severity == severity
                && p.message.rfind(start, 0) == 0) {
                ++n;
            }
        }
        return n;
    }
};

// The usual input. Its groups differ in their fields on purpose of the filters: field 3 is missing
// from group 5, so a subscriber to fields 2, 3 in both groups gets "g0:2,3, g5:2, ".
const std::map<int, std::vector<int>> k_TWO_GROUPS{{0, {1, 2, 3}}, {5, {1, 2}}};

TEST_F(ModelTest, AnUpdateWithoutSubscribersKeepsSequencePropertiesAndCounters)
{
    // Shared counters that start at 0. The model adds the message's length to the first and 1 to
    // the second for each update it routes, with or without subscribers.
    auto bytes = std::make_shared<std::atomic<std::int64_t>>(0);
    auto count = std::make_shared<std::atomic<std::int64_t>>(0);
    model.setCounters(bytes, count);
    const std::map<std::string, int> props{{"depth", 5}, {"level", 2}};
    auto u = update(17, k_TWO_GROUPS, &props);
    EXPECT_EQ(0, model.routeUpdate(u));
    EXPECT_EQ(17, model.lastSequenceId());
    EXPECT_EQ(props, intProperties());
    EXPECT_EQ(u.message.length(), bytes->load());
    EXPECT_EQ(1, count->load());
    // Not one record was ever made: with nobody to deliver to, routing doesn't touch the pool.
    EXPECT_EQ(0, dataPool.numObjects());

    // Sequence id 0 keeps the last one; no options keep the properties; a
    // markers option is not a property group.
    EXPECT_EQ(0, model.routeUpdate(update(0, k_TWO_GROUPS)));
    const std::map<std::string, int> markers{{"m", 1}};
    EXPECT_EQ(0, model.routeUpdate(update(0, k_TWO_GROUPS, &markers, moqmsg::OptionType::e_MARKERS)));
    EXPECT_EQ(17, model.lastSequenceId());
    EXPECT_EQ(props, intProperties());
    // One update with sequence id 17 and two with id 0 make 3. An update that leaves the sequence
    // id alone still counts as traffic.
    EXPECT_EQ(3, count->load());

    // A property group replaces them all.
    const std::map<std::string, int> next{{"width", 9}};
    EXPECT_EQ(0, model.routeUpdate(update(18, k_TWO_GROUPS, &next)));
    EXPECT_EQ(next, intProperties());
    EXPECT_EQ(18, model.lastSequenceId());
}

// a and b ask for field 1 of group 0 and share a partition; c asks for fields 2, 3 of groups 0, 5
// and has its own. That makes two rewrites but three deliveries.
TEST_F(ModelTest, EqualIdSetsShareOneRewriteAndEveryMemberGetsItsOwnRecord)
{
    model.addSubscriber(&a, Ids{1}, Ids{0});
    model.addSubscriber(&b, Ids{1}, Ids{0});
    model.addSubscriber(&c, Ids{2, 3}, Ids{0, 5});
    EXPECT_EQ(2, model.partitioner().numPartitions());
    // The records are held so that the address comparison below means something and inUse() can
    // count them.
    a.keep = b.keep = c.keep = true;

    ASSERT_EQ(0, model.routeUpdate(update(1, k_TWO_GROUPS)));
    ASSERT_EQ(1u, a.got.size());
    ASSERT_EQ(1u, b.got.size());
    ASSERT_EQ(1u, c.got.size());
    EXPECT_EQ("g0:1, ", a.got[0].shape);
    EXPECT_EQ(a.got[0].shape, b.got[0].shape);
    EXPECT_EQ("g0:2,3, g5:2, ", c.got[0].shape);
    // a and b get the same content in separate records, since each of them owns what it was handed
    // and may keep it for as long as it likes.
    EXPECT_NE(a.got[0].record, b.got[0].record);
    for (Sub *s : {&a, &b, &c}) {
        EXPECT_EQ(moqit::SubscriberData::e_UPDATE, s->got[0].kind);
        EXPECT_EQ(42u, s->got[0].modelId) << s->name();
        EXPECT_EQ(42u, s->got[0].headerModelId) << s->name();
        // Subscribers see the engine as the publisher, although the update came in under `feed`.
        EXPECT_EQ(&engine, s->kept[0]->publisher);
    }
    EXPECT_EQ(3, inUse());
    a.kept.clear();
    b.kept.clear();
    c.kept.clear();
    EXPECT_EQ(0, inUse());
}

TEST_F(ModelTest, AModelOfOnePartitionServesItOnceAndMembersPlacedDuringItWaitForTheNext)
{
    // The first delivery places one more member in the same partition and
    // one in a new partition; neither is due for this update, both are for
    // the next, and the members placed before it get it once each.
    struct HookSub : Sub {
        using Sub::Sub;
        // The hook is moved to a local before it runs. The hook itself clears both subscribers'
        // hooks, and without the move that would destroy the function while it is running.
        void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
        {
            take(std::move(data));
            if (hook) {
                auto run = std::move(hook);
                hook     = nullptr;
                run();
            }
        }
        std::function<void()> hook;
    };
    HookSub first{"first"}, second{"second"}, same{"same"}, other{"other"};
    model.addSubscriber(&first, Ids{1, 2, 3}, Ids{0, 5});
    model.addSubscriber(&second, Ids{1, 2, 3}, Ids{0, 5});
    ASSERT_EQ(1, model.partitioner().numPartitions());
    // Which member is served first depends on their addresses, so both get the hook. The one that
    // runs first clears the other's, and the two newcomers are added once.
    for (HookSub *s : {&first, &second}) {
        s->hook = [&] {
            model.addSubscriber(&same, Ids{1, 2, 3}, Ids{0, 5});
            model.addSubscriber(&other, Ids{2}, Ids{0});
            first.hook = second.hook = nullptr;
        };
    }

    ASSERT_EQ(0, model.routeUpdate(update(1, k_TWO_GROUPS)));
    EXPECT_EQ(2, model.partitioner().numPartitions());
    EXPECT_EQ(1u, first.got.size());
    EXPECT_EQ(1u, second.got.size());
    EXPECT_EQ(0u, same.got.size());
    EXPECT_EQ(0u, other.got.size());

    ASSERT_EQ(0, model.routeUpdate(update(2, k_TWO_GROUPS)));
    ASSERT_EQ(2u, first.got.size());
    ASSERT_EQ(2u, second.got.size());
    ASSERT_EQ(1u, same.got.size());
    ASSERT_EQ(1u, other.got.size());
    for (const Received &r : {first.got[0], first.got[1], second.got[0], second.got[1],
                              same.got[0]}) {
        EXPECT_EQ("g0:1,2,3, g5:1,2, ", r.shape);
        EXPECT_EQ(42u, r.headerModelId);
    }
    // The newcomer with its own ids sits in a second partition, so update 2 is filtered for it:
    // field 2 of group 0 out of the two full groups.
    EXPECT_EQ("g0:2, ", other.got[0].shape);
    EXPECT_EQ(0, inUse());
}

TEST_F(ModelTest, AnOutputEventIsFilledOnlyForARecordThatIsWritten)
{
    model.addSubscriber(&a, Ids{1}, Ids{0});
    model.addSubscriber(&b, Ids{2}, Ids{0, 5});
    // Counts the router logger's records that contain `part`. An empty text is found in any
    // string, so records("") counts all of them.
    auto records = [this](const std::string &part) {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.category == "MOQ.R.RTR" && p.message.find(part) != std::string::npos;
        }
        return n;
    };

    // At INFO an output update's record (DEBUG) is not written: the output
    // event is left as it was.
    ASSERT_EQ(0, model.routeUpdate(update(1, k_TWO_GROUPS)));
    // The event is the scratch area a record is written from. Null data and an empty name show
    // that it wasn't even filled, so a switched-off record costs no formatting.
    EXPECT_EQ(nullptr, logger.current().data);
    EXPECT_EQ("", logger.current().name);
    EXPECT_EQ(0, records(""));
    ASSERT_EQ(2u, a.got.size() + b.got.size());

    // At DEBUG every delivery writes its record, named after its subscriber.
    ASSERT_EQ(1, logging.setPassLevels("MOQ.R.RTR", kivl_Severity::e_DEBUG));
    ASSERT_EQ(0, model.routeUpdate(update(2, k_TWO_GROUPS)));
    EXPECT_EQ(2, records(""));
    // A record names the incoming side first, with the publisher's id 3, and the subscriber's side
    // after the bracket, with the model's own number 42.
    EXPECT_EQ(2, records("feed[ModelId:3 Size:"));
    EXPECT_EQ(1, records("] UPDATE -> a[ModelId:42 Size:"));
    EXPECT_EQ(1, records("] UPDATE -> b[ModelId:42 Size:"));
    ASSERT_NE(nullptr, Sub::lastReceiver);
    // The event still holds the last delivery. The partitions' order isn't fixed, so the expected
    // name comes from lastReceiver, and string_view makes this a comparison of text, not of
    // pointers.
    EXPECT_EQ(std::string_view(Sub::lastReceiver), logger.current().name);

    // A recap's record is written at INFO, whatever the update threshold.
    ASSERT_EQ(1, logging.setPassLevels("MOQ.R.RTR", kivl_Severity::e_INFO));
    // Starts the count afresh, so that the one record found at the end is the recap's and none
    // came from update 3.
    observer.clear();
    ASSERT_EQ(0, model.addRecapWaiter(7, &a, 70));
    ASSERT_EQ(0, model.routeRecap(recap(7, true, k_TWO_GROUPS)));
    EXPECT_EQ(1, records("] RECAP -> a[ReqId:70 ModelId:42 Size:"));
    ASSERT_EQ(0, model.routeUpdate(update(3, k_TWO_GROUPS)));
    EXPECT_EQ(1, records(""));
}

// Checks that the log record follows each member and is not written once per partition. Sorting
// the three by address gives the order in which they should be served.
TEST_F(ModelTest, EveryDeliveryToAPartitionOfSeveralWritesItsRecordInMemberOrder)
{
    // One partition of three: its members are served in address order.
    std::vector<Sub *> members{&a, &b, &c};
    std::sort(members.begin(), members.end());
    for (Sub *s : members) {
        model.addSubscriber(s, Ids{1, 2}, Ids{0});
    }
    auto outputs = [this] {
        std::vector<std::string> names;
        for (const auto &p : observer.publications()) {
            const std::size_t arrow = p.message.find("] UPDATE -> ");
            if (p.category == "MOQ.R.RTR" && arrow != std::string::npos) {
                // The searched text is 12 characters long, so `from` is where the subscriber's
                // name begins. In "] UPDATE -> a[ModelId:42" the name runs up to the next bracket
                // and comes out as "a".
                const std::size_t from = arrow + 12;
                names.push_back(p.message.substr(from, p.message.find('[', from) - from));
            }
        }
        return names;
    };

    // Off at INFO: every member is served, no record written.
    ASSERT_EQ(0, model.routeUpdate(update(1, k_TWO_GROUPS)));
    EXPECT_TRUE(outputs().empty());
    for (Sub *s : members) {
        EXPECT_EQ(1u, s->got.size()) << s->name();
    }

    // At DEBUG one record per delivery, named after its member, in order.
    ASSERT_EQ(1, logging.setPassLevels("MOQ.R.RTR", kivl_Severity::e_DEBUG));
    ASSERT_EQ(0, model.routeUpdate(update(2, k_TWO_GROUPS)));
    const std::vector<std::string> expected{members[0]->name(), members[1]->name(),
                                            members[2]->name()};
    EXPECT_EQ(expected, outputs());
    EXPECT_EQ(std::string_view(members[2]->name()), logger.current().name);
    for (Sub *s : members) {
        ASSERT_EQ(2u, s->got.size()) << s->name();
        EXPECT_EQ(42u, s->got[1].modelId) << s->name();
    }
}

// A subscriber that routes once more into a model from inside its delivery.
struct Reentrant : Sub {
    using Sub::Sub;
    // Notes the delivery first, then runs `again` once. The function is moved out and the member
    // cleared beforehand, so the nested delivery to this same subscriber doesn't start another
    // round.
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        Sub::onUpdate(std::move(data));
        if (again) {
            std::function<void()> once = std::move(again);
            again                      = nullptr;
            once();
        }
    }
    // Empty means that a delivery is just noted. A test sets it right before the update that
    // should be interrupted.
    std::function<void()> again;
};

TEST_F(ModelTest, RewritesReuseTheirBufferListAndStayRightWhenRoutingReenters)
{
    // Counts the model's own allocations apart from those of the factory and the messages. The
    // model lives in an inner block, so that it is gone before the last check looks for blocks
    // still in use.
    kyrma::TestAllocator allocator;
    {
        Model     own(&context, &allocator);
        Reentrant first("first");
        own.instance = 7;
        own.addSubscriber(&first, Ids{1, 2, 3}, Ids{0, 5});   // keeps the update whole
        own.addSubscriber(&b, Ids{2}, Ids{0});                // filters it
        ASSERT_EQ(0, own.routeUpdate(update(1, k_TWO_GROUPS)));
        // Taken after the first update, by when both rewrites, the whole one and the filtered one,
        // have been made once. The four updates that follow, 2 to 5, must not raise it.
        const std::int64_t warm = allocator.numAllocations();
        for (std::uint64_t s = 2; s < 6; ++s) {
            ASSERT_EQ(0, own.routeUpdate(update(s, k_TWO_GROUPS)));
        }
        // Once warm, neither rewrite takes a new buffer list from the model.
        EXPECT_EQ(warm, allocator.numAllocations());

        // A delivery that routes again gets its own rewrite, and the one
        // it interrupted still reaches the rest of its partition: both of
        // the partition's subscribers route once more from their delivery
        // (so that one of them does it before the other's copy is made),
        // and each sees every update whole.
        Reentrant second("second");
        // Joins the partition of `first`, as its ids are equal. The rewrite for that partition now
        // has to survive a nested route between two of its members.
        own.addSubscriber(&second, Ids{1, 2, 3}, Ids{0, 5});
        first.again  = [&] { EXPECT_EQ(0, own.routeUpdate(update(9, {{0, {1, 2}}}))); };
        second.again = [&] { EXPECT_EQ(0, own.routeUpdate(update(10, {{0, {1, 2}}}))); };
        ASSERT_EQ(0, own.routeUpdate(update(8, k_TWO_GROUPS)));
        // The last three shapes, sorted, since the order of arrival depends on which of the two
        // subscribers has the lower address. In the sorted list "g0:1,2, " comes before "g0:1,2,3,
        // ..." because a blank sorts before a digit.
        auto lastThree = [](const Sub &s) {
            std::vector<std::string> shapes;
            for (std::size_t i = s.got.size() - 3; i < s.got.size(); ++i) {
                shapes.push_back(s.got[i].shape);
            }
            std::sort(shapes.begin(), shapes.end());
            return shapes;
        };
        const std::vector<std::string> whole = {"g0:1,2, ", "g0:1,2, ", "g0:1,2,3, g5:1,2, "};
        // Update 1, updates 2 to 5 and then 8, 9 and 10 make eight. `second` was added before the
        // last three and has just those.
        ASSERT_EQ(8u, first.got.size());
        ASSERT_EQ(3u, second.got.size());
        ASSERT_EQ(8u, b.got.size());
        EXPECT_EQ(whole, lastThree(first));
        EXPECT_EQ(whole, lastThree(second));
        // Each of the three updates has field 2 in group 0, and nothing else of them passes this
        // filter.
        EXPECT_EQ(std::vector<std::string>(3, "g0:2, "), lastThree(b));
        for (const Sub *s : {static_cast<Sub *>(&first), &b, static_cast<Sub *>(&second)}) {
            for (const Received &r : s->got) {
                EXPECT_EQ(7u, r.modelId) << s->name();
                EXPECT_EQ(7u, r.headerModelId) << s->name();
            }
        }
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST_F(ModelTest, PartitionsThatKeepAnUpdateWholeShareOneCopyOfIt)
{
    // a and b ask for every field and group of the update (b also for one
    // never published): two partitions and one copy between them, in one
    // buffer; c filters the update and has a rewrite of its own; the next
    // update gets a copy of its own.
    model.addSubscriber(&a, Ids{1, 2, 3}, Ids{0, 5});
    model.addSubscriber(&b, Ids{1, 2, 3, 9}, Ids{0, 5});
    model.addSubscriber(&c, Ids{2}, Ids{0});
    ASSERT_EQ(3, model.partitioner().numPartitions());
    // Both rounds stay held until the end, so the buffers of two updates exist side by side and
    // equal addresses can only mean a shared copy.
    a.keep = b.keep = c.keep = true;
    for (std::uint64_t s = 1; s <= 2; ++s) {
        ASSERT_EQ(0, model.routeUpdate(update(s, k_TWO_GROUPS)));
    }
    ASSERT_EQ(2u, a.kept.size());
    ASSERT_EQ(2u, b.kept.size());
    ASSERT_EQ(2u, c.kept.size());
    for (std::size_t i = 0; i < 2; ++i) {
        const kuwb::Blob &x = a.kept[i]->message;
        const kuwb::Blob &y = b.kept[i]->message;
        const kuwb::Blob &z = c.kept[i]->message;
        EXPECT_EQ("g0:1,2,3, g5:1,2, ", a.got[i].shape);
        EXPECT_EQ(a.got[i].shape, b.got[i].shape);
        EXPECT_EQ("g0:2, ", c.got[i].shape);
        // The address comparison looks at buffer 0 alone, so the whole message has to lie in that
        // one buffer.
        ASSERT_EQ(1, x.numDataBuffers());
        ASSERT_EQ(1, y.numDataBuffers());
        EXPECT_EQ(x.buffer(0).data(), y.buffer(0).data()) << "update " << i;
        EXPECT_EQ(x.length(), y.length()) << "update " << i;
        EXPECT_NE(x.buffer(0).data(), z.buffer(0).data()) << "update " << i;
        // Sharing stops at the message: the records around it stay separate.
        EXPECT_NE(a.got[i].record, b.got[i].record) << "update " << i;
        for (Sub *s : {&a, &b, &c}) {
            EXPECT_EQ(42u, s->got[i].modelId) << s->name();
            EXPECT_EQ(42u, s->got[i].headerModelId) << s->name();
        }
    }
    EXPECT_NE(a.kept[0]->message.buffer(0).data(), a.kept[1]->message.buffer(0).data());
    a.kept.clear();
    b.kept.clear();
    c.kept.clear();
    EXPECT_EQ(0, inUse());
}

TEST_F(ModelTest, APartitionAfterTheModelNumberChangedGetsACopyWithTheNewNumber)
{
    // Both partitions keep the update whole; the first delivery gives the
    // model another number: the other partition's copy carries that one,
    // in its header as in its record.
    Reentrant x("x"), y("y");
    model.addSubscriber(&x, Ids{1, 2, 3}, Ids{0, 5});
    model.addSubscriber(&y, Ids{1, 2, 3, 9}, Ids{0, 5});
    // Whichever partition is served first sets 43 after its own delivery was made with 42. The
    // second one sets the same value again, which changes nothing.
    x.again = y.again = [&] { model.instance = 43; };
    ASSERT_EQ(0, model.routeUpdate(update(1, k_TWO_GROUPS)));
    ASSERT_EQ(1u, x.got.size());
    ASSERT_EQ(1u, y.got.size());
    std::vector<std::uint32_t> numbers;
    for (const Sub *s : {static_cast<Sub *>(&x), static_cast<Sub *>(&y)}) {
        // A copy made for the first partition carries 42 in its header. Handing it on under the
        // new number would put 43 in the record and 42 in the message.
        EXPECT_EQ(s->got[0].modelId, s->got[0].headerModelId) << s->name();
        EXPECT_EQ("g0:1,2,3, g5:1,2, ", s->got[0].shape) << s->name();
        numbers.push_back(s->got[0].headerModelId);
    }
    // Either subscriber may come first, so the numbers are compared in sorted order.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ((std::vector<std::uint32_t>{42, 43}), numbers);
}

// A subscriber that keeps the bytes of every update it is handed.
struct BytesSub : Sub {
    using Sub::Sub;
    // Copies the bytes out and lets the record go on return. It doesn't call take(), so `got`
    // stays empty and the tests look at `bytes` and `modelIds`, which grow by one entry per
    // update.
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        std::string text;
        kuwb::BlobUtil::copyToString(&text, data->message);
        bytes.push_back(text);
        modelIds.push_back(data->modelId);
    }
    std::vector<std::string>   bytes;
    std::vector<std::uint32_t> modelIds;
};

TEST_F(ModelTest, EveryDeliveryHoldsTheFilteredUpdateWithTheModelNumber)
{
    // Random subscribers (alone in their partition or sharing it) and
    // random updates, some kept whole, some filtered: each delivery must be
    // what the plain filter and the model-number patch make of the input.
    std::mt19937                            random(7);
    // Draws from 0 to n - 1, so n must be positive. pick(4) != 0 holds in about three draws of
    // four. The seed is fixed, so each run sees the same ids and updates.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // Feeds the reference filter with buffers apart from the ones that the model uses for its
    // rewrites.
    moqmsg::BufferSource                    source(&factory);
    std::vector<std::unique_ptr<BytesSub>>  subs;
    std::vector<std::pair<Ids, Ids>>        sets;
    for (int i = 0; i < 6; ++i) {
        subs.push_back(std::make_unique<BytesSub>("s"));
        Ids fields, groups;
        for (std::uint32_t f = 1; f <= 4; ++f) {
            if (pick(4) != 0) {
                fields.push_back(f);
            }
        }
        if (pick(3) == 0) {
            fields.push_back(9);   // asked for, never published
        }
        for (std::uint32_t g : {0u, 5u}) {
            if (pick(5) != 0) {
                groups.push_back(g);
            }
        }
        // The sixth subscriber repeats the first one's ids, so at least one partition has two
        // members whatever the draws gave.
        if (i == 5) {
            fields = sets[0].first;   // shares a partition with the first
            groups = sets[0].second;
        }
        sets.emplace_back(fields, groups);
        model.addSubscriber(subs.back().get(), fields, groups);
    }
    int whole = 0, filtered = 0;
    for (std::uint64_t round = 1; round <= 200; ++round) {
        std::map<int, std::vector<int>> groups;
        for (int g : {0, 5}) {
            if (pick(4) != 0) {
                // The map entry comes into being with its first field, so a group without fields
                // isn't written. If nothing was drawn at all, group 0 with field 1 stands in.
                for (int f = 1; f <= 4; ++f) {
                    if (pick(3) != 0) {
                        groups[g].push_back(f);
                    }
                }
            }
        }
        if (groups.empty()) {
            groups[0] = {1};
        }
        const std::map<std::string, int> properties{{"p", int(round)}};
        const moqit::SubscriberData in = update(round, groups, pick(4) == 0 ? &properties : nullptr);
        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader header;
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, in.message));
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, in.message, common));
        ASSERT_EQ(0, model.routeUpdate(in)) << "round " << round;
        for (std::size_t i = 0; i < subs.size(); ++i) {
            const std::vector<int> fields(sets[i].first.begin(), sets[i].first.end());
            kuwb::Blob plain(&factory);
            // The reference: filter the input, then patch the number, without partitions, shared
            // copies or a remembered layout. The two headers were loaded from the same message and
            // are passed along with it.
            ASSERT_EQ(0, moqmsg::WriteUtil::filterUpdate(fields, sets[i].second, common, header,
                                                         in.message, &plain, &source));
            ASSERT_EQ(0, moqmsg::WriteUtil::setModelId(&plain, 42));
            std::string expected;
            kuwb::BlobUtil::copyToString(&expected, plain);
            // Each subscriber must have exactly one more entry per round. This also catches an
            // update delivered twice or left out, which comparing the last entry alone would miss.
            ASSERT_EQ(std::size_t(round), subs[i]->bytes.size()) << "round " << round;
            EXPECT_EQ(expected, subs[i]->bytes.back()) << "round " << round << " sub " << i;
            EXPECT_EQ(42u, subs[i]->modelIds.back()) << "round " << round << " sub " << i;
            // A filtered update is shorter than its input, so equal length stands for "kept
            // whole". The number patch doesn't change the length.
            const bool kept = expected.size() == std::size_t(in.message.length());
            whole += kept;
            filtered += !kept;
        }
    }
    // 6 subscribers and 200 rounds make 1200 deliveries, each counted as whole or filtered. The
    // lower bounds fail if changed draws leave one of the two paths nearly unused.
    EXPECT_GT(whole, 50) << "updates kept whole";
    EXPECT_GT(filtered, 50) << "updates filtered";
    EXPECT_EQ(0, inUse());
}

// Keeps the bytes of every update it is handed and the buffer they lie in.
struct BufferSub : BytesSub {
    using BytesSub::BytesSub;
    // The address is noted before the record is moved on to the base class. A message in several
    // buffers, or in none, gives nullptr, which the test refuses for an update kept whole.
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        buffers.push_back(data->message.numDataBuffers() == 1 ? data->message.buffer(0).data()
                                                              : nullptr);
        BytesSub::onUpdate(std::move(data));
    }
    std::vector<const char *> buffers;
};

TEST_F(ModelTest, ManyPartitionsTakeTheSharedCopyExactlyWhenTheirIdsKeepTheUpdateWhole)
{
    // Many partitions of random id sets, some asking for ids never
    // published (one of them 2^31 or more), random updates of several
    // groups, often the groups and fields of the one before, and now and
    // then a subscriber whose sets change: every delivery is what the
    // plain filter and the model-number patch make of the input, and
    // every partition that keeps an update whole gets the one copy of it.
    std::mt19937 random(2029);
    auto         pick = [&](int n) { return int(random() % unsigned(n)); };
    moqmsg::BufferSource                    source(&factory);
    std::vector<std::unique_ptr<BufferSub>> subs;
    std::vector<std::pair<Ids, Ids>>        sets;
    std::vector<Model::SubscriberInfo *>    infos;
    auto randomSets = [&](int i) {
        Ids fields, groups;
        for (std::uint32_t f = 1; f <= 5; ++f) {
            if (pick(6) != 0) {
                fields.push_back(f);
            }
        }
        if (pick(2) == 0) {
            // A different unpublished id per subscriber, 100 to 110, so that two subscribers with
            // otherwise equal fields still get partitions of their own.
            fields.push_back(100 + std::uint32_t(i));   // asked for, never published
        }
        if (i == 3 || i == 7) {
            // Such an id doesn't fit a signed int. The reference filter takes ints, so 0x80000003
            // reaches it as -2147483645, which must match no field, just as the unsigned id
            // matches none in the model.
            fields.push_back(0x80000000u + std::uint32_t(i));
        }
        for (std::uint32_t g : {0u, 2u, 5u}) {
            if (pick(6) != 0) {
                groups.push_back(g);
            }
        }
        if (pick(3) == 0) {
            groups.push_back(9);
        }
        return std::make_pair(fields, groups);
    };
    for (int i = 0; i < 12; ++i) {
        subs.push_back(std::make_unique<BufferSub>("s"));
        // The last shares a partition with the first.
        sets.push_back(i == 11 ? sets[0] : randomSets(i));
        infos.push_back(model.addSubscriber(subs.back().get(), sets.back().first,
                                            sets.back().second));
    }
    // Twelve subscribers could fall into few partitions by chance. Eight or more make sure that
    // the walk goes over many.
    ASSERT_GE(model.partitioner().numPartitions(), 8);
    int whole = 0, filtered = 0, shared = 0;
    std::map<int, std::vector<int>> groups;
    for (std::uint64_t round = 1; round <= 300; ++round) {
        // A change, then an update laid out as the one before: the
        // partitions' turns in the walk move, the copy's ids stay.
        const bool change = round % 5 == 0;
        if (change) {
            // 0 to 10, so the twelfth subscriber never changes. Once the first one's ids change,
            // the two may no longer share a partition.
            const int  i     = pick(11);
            const auto after = randomSets(i);
            // The new ids come first, then the old ones they replace. The old ones must be exactly
            // what the subscriber was registered with, hence the line that stores `after` in
            // `sets` right away.
            model.changeSubscriber(infos[std::size_t(i)], after.first, after.second,
                                   sets[std::size_t(i)].first, sets[std::size_t(i)].second);
            sets[std::size_t(i)] = after;
        }
        // The layout is drawn in the first round, when the map is empty, and in about two of three
        // rounds without a change. Otherwise it stays, which is when a model can use what it
        // remembered of the last update.
        if (groups.empty() || (!change && pick(3) != 0)) {
            groups.clear();
            for (int g : {0, 2, 5}) {
                if (pick(3) != 0) {
                    for (int f = 1; f <= 5; ++f) {
                        if (pick(4) != 0) {
                            groups[g].push_back(f);
                        }
                    }
                }
            }
            if (groups.empty()) {
                groups[2] = {3};
            }
        }
        const moqit::SubscriberData in = update(round, groups);
        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader header;
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, in.message));
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, in.message, common));
        ASSERT_EQ(0, model.routeUpdate(in)) << "round " << round;
        // Begins at null in each round. The first subscriber whose update was kept whole sets it,
        // and those after it must point at the same buffer.
        const char *copy = nullptr;
        for (std::size_t i = 0; i < subs.size(); ++i) {
            const std::vector<int> fields(sets[i].first.begin(), sets[i].first.end());
            kuwb::Blob plain(&factory);
            ASSERT_EQ(0, moqmsg::WriteUtil::filterUpdate(fields, sets[i].second, common, header,
                                                         in.message, &plain, &source));
            ASSERT_EQ(0, moqmsg::WriteUtil::setModelId(&plain, 42));
            std::string expected;
            kuwb::BlobUtil::copyToString(&expected, plain);
            ASSERT_EQ(std::size_t(round), subs[i]->bytes.size()) << "round " << round;
            EXPECT_EQ(expected, subs[i]->bytes.back()) << "round " << round << " sub " << i;
            EXPECT_EQ(42u, subs[i]->modelIds.back()) << "round " << round << " sub " << i;
            if (expected.size() != std::size_t(in.message.length())) {
                ++filtered;
                continue;
            }
            ++whole;
            const char *buffer = subs[i]->buffers.back();
            EXPECT_NE(nullptr, buffer) << "round " << round << " sub " << i;
            if (copy) {
                EXPECT_EQ(copy, buffer) << "round " << round << " sub " << i;
                ++shared;
            }
            copy = buffer;
        }
    }
    // 12 subscribers and 300 rounds give 3600 deliveries. `shared` leaves out the first whole one
    // of each round, so it lies below `whole`.
    EXPECT_GT(whole, 400) << "deliveries kept whole";
    EXPECT_GT(shared, 300) << "deliveries of a shared copy";
    EXPECT_GT(filtered, 400) << "deliveries filtered";
    EXPECT_EQ(0, inUse());
}

// Keeps the records it is told to for a while, with the bytes it was
// handed, so that a later look shows whether they stayed.
struct HoldingSub : Sub {
    using Sub::Sub;
    // The text is taken before the move, as a held record is stored together with the bytes it
    // came with. Unlike `keep` in the base class, `holdNext` is set anew by the test before each
    // update.
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        std::string text;
        kuwb::BlobUtil::copyToString(&text, data->message);
        bytes.push_back(text);
        if (holdNext) {
            held.emplace_back(std::move(data), text);
        }
    }
    // Each held record still holds the bytes it came with; then lets go.
    void checkAndLetGo(const std::string &where)
    {
        // Reads the held messages again, perhaps many updates later. If their memory had been used
        // for a newer rewrite, the bytes would no longer match the saved text. Clearing the list
        // gives the records back.
        for (const auto &h : held) {
            std::string now;
            kuwb::BlobUtil::copyToString(&now, h.first->message);
            EXPECT_EQ(h.second, now) << where;
        }
        held.clear();
    }
    std::vector<std::string> bytes;
    bool                     holdNext = false;
    std::vector<std::pair<kyrma::ManagedPtr<const moqit::SubscriberData>, std::string>> held;
};

TEST_F(ModelTest, AModelOfFewSubscribersDeliversThePlainRewriteWhileTheirSetsChange)
{
    // A model of one or two subscribers, in one partition or two, whose
    // rewrites are carved again and again from the block the last ones let
    // go: random updates, often laid out as the one before, some in one
    // run of memory as the writer leaves them and some in buffers of their
    // own, the id sets changed at random between them, some deliveries held
    // across later ones.  Every delivery is what the plain
    // filter and the model-number patch make of the input, and a held one
    // keeps its bytes until it is let go.
    const struct {
        // Names the case in failure messages and seeds its random numbers. Moving the table within
        // the file therefore changes the draws, and with them the counts that the bounds at the
        // end look at.
        int  line;
        int  subscribers;
        bool oneSet;   // all in one partition
    } cases[] = {
        {__LINE__, 1, true},
        {__LINE__, 2, true},
        {__LINE__, 2, false},
    };
    for (const auto &c : cases) {
        const std::string where = "line " + std::to_string(c.line);
        std::mt19937      random(unsigned(c.line));
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        auto draw = [&] {
            std::pair<Ids, Ids> set;
            for (std::uint32_t f = 1; f <= 4; ++f) {
                if (pick(4) != 0) {
                    set.first.push_back(f);
                }
            }
            if (pick(3) == 0) {
                set.first.push_back(9);   // asked for, never published
            }
            for (std::uint32_t g : {0u, 5u}) {
                if (pick(5) != 0) {
                    set.second.push_back(g);
                }
            }
            return set;
        };
        moqmsg::BufferSource source(&factory);
        // A new model per case, so nothing remembered in one case helps the next. It uses the
        // fixture's context, hence its pools, and inUse() covers its records too.
        Model                m(&context);
        m.publisher = &feed;
        m.instance  = 42;
        std::vector<std::unique_ptr<HoldingSub>> subs;
        std::vector<Model::SubscriberInfo *>     infos;
        std::vector<std::pair<Ids, Ids>>         sets;
        for (int i = 0; i < c.subscribers; ++i) {
            subs.push_back(std::make_unique<HoldingSub>("s"));
            sets.push_back(c.oneSet && i > 0 ? sets[0] : draw());
            infos.push_back(m.addSubscriber(subs.back().get(), sets[i].first, sets[i].second));
            ASSERT_NE(nullptr, infos.back()) << where;
        }
        int                             whole = 0, filtered = 0, heldChecks = 0;
        std::map<int, std::vector<int>> groups;
        for (std::uint64_t round = 1; round <= 150; ++round) {
            const std::string at = where + " round " + std::to_string(round);
            // The ids change in about one round of three. With `oneSet` both subscribers get the
            // same new ids one after the other, so between the two calls they sit in different
            // partitions.
            if (pick(3) == 0) {
                const std::pair<Ids, Ids> first = draw();
                for (int i = 0; i < c.subscribers; ++i) {
                    const std::pair<Ids, Ids> next = c.oneSet || i == 0 ? first : draw();
                    m.changeSubscriber(infos[std::size_t(i)], next.first, next.second,
                                       sets[std::size_t(i)].first, sets[std::size_t(i)].second);
                    sets[std::size_t(i)] = next;
                }
            }
            // Half the updates laid out as the one before (a model keeps
            // the layout of what it kept), whatever the sets did since.
            if (round == 1 || pick(2) == 0) {
                groups.clear();
                for (int g : {0, 5}) {
                    if (pick(4) != 0) {
                        for (int f = 1; f <= 4; ++f) {
                            if (pick(3) != 0) {
                                groups[g].push_back(f);
                            }
                        }
                    }
                }
                if (groups.empty()) {
                    groups[0] = {1};
                }
            }
            moqit::SubscriberData in = update(round, groups);
            if (pick(3) == 0) {
                // The same bytes in two buffers of their own, cut after the
                // common header: not one run of memory.
                std::string flat;
                kuwb::BlobUtil::copyToString(&flat, in.message);
                // The cut lies between 12 and the last byte, so neither part is empty. For 100
                // bytes, pick(88) gives 0 to 87 and the cut falls at 12 to 99. Each part must fit
                // into one buffer of the factory.
                const std::size_t cut = std::size_t(12 + pick(int(flat.size()) - 12));
                kuwb::Blob        apart(&factory);
                for (const std::string &part : {flat.substr(0, cut), flat.substr(cut)}) {
                    kuwb::BlobBuffer buffer;
                    factory.allocate(&buffer);
                    part.copy(buffer.data(), part.size());
                    buffer.setSize(int(part.size()));
                    apart.appendDataBuffer(buffer);
                }
                in.message = apart;
            }
            moqmsg::CommonHeader common;
            moqmsg::UpdateHeader header;
            ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, in.message)) << at;
            ASSERT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, in.message, common)) << at;
            for (auto &sub : subs) {
                // Drawn per subscriber and round. About a third of the records outlive their
                // update, and the memory of those can't be taken for the next rewrite.
                sub->holdNext = pick(3) == 0;
            }
            ASSERT_EQ(0, m.routeUpdate(in)) << at;
            for (std::size_t i = 0; i < subs.size(); ++i) {
                const std::vector<int> fields(sets[i].first.begin(), sets[i].first.end());
                kuwb::Blob plain(&factory);
                ASSERT_EQ(0, moqmsg::WriteUtil::filterUpdate(fields, sets[i].second, common,
                                                             header, in.message, &plain, &source))
                    << at;
                ASSERT_EQ(0, moqmsg::WriteUtil::setModelId(&plain, 42)) << at;
                std::string expected;
                kuwb::BlobUtil::copyToString(&expected, plain);
                ASSERT_EQ(std::size_t(round), subs[i]->bytes.size()) << at;
                EXPECT_EQ(expected, subs[i]->bytes.back()) << at << " sub " << i;
                const bool kept = expected.size() == std::size_t(in.message.length());
                whole += kept;
                filtered += !kept;
                // Held records are looked at after a random number of further updates. The count
                // is taken first, because the check empties the list.
                if (pick(4) == 0) {
                    heldChecks += int(subs[i]->held.size());
                    subs[i]->checkAndLetGo(at + " sub " + std::to_string(i));
                }
            }
        }
        for (std::size_t i = 0; i < subs.size(); ++i) {
            // What is still held at the end is checked too and given back, without which inUse()
            // below wouldn't be 0.
            heldChecks += int(subs[i]->held.size());
            subs[i]->checkAndLetGo(where + " at the end, sub " + std::to_string(i));
        }
        EXPECT_GT(whole, 30) << where << ": updates kept whole";
        EXPECT_GT(filtered, 30) << where << ": updates filtered";
        EXPECT_GT(heldChecks, 20) << where << ": held deliveries looked at again";
        EXPECT_EQ(0, inUse()) << where;
    }
}

TEST_F(ModelTest, AnUpdateInOneRunRoutesAsTheSameBytesInBuffersApart)
{
    // Two models of one subscriber each, asking for the same ids: one gets
    // each update in one run of memory (one buffer, or the writer's own),
    // the other the same bytes cut into two buffers of their own, which no
    // run reads.  The updates come from a few layouts with random values
    // and sequence ids, some changed at a random byte (their headers or
    // bodies malformed, or laid out otherwise); the ids change now and
    // then.  Both models answer alike, deliver the same bytes or none,
    // keep the same sequence id and count the same traffic.
    std::mt19937 random(4242);
    auto         pick = [&](int n) { return int(random() % unsigned(n)); };
    auto         draw = [&] {
        std::pair<Ids, Ids> set;
        for (std::uint32_t f = 1; f <= 4; ++f) {
            if (pick(5) != 0) {
                set.first.push_back(f);
            }
        }
        // One time in four the subscriber leaves out group 5, so an update that has this group
        // must be filtered.
        set.second = pick(4) == 0 ? Ids{0} : Ids{0, 5};
        return set;
    };
    // Both use the same context and pools, and their subscribers have the same ids. What differs
    // between them is how the bytes of each update lie in memory.
    Model inRun(&context), apart(&context);
    auto  bytesInRun = std::make_shared<std::atomic<std::int64_t>>(0);
    auto  countInRun = std::make_shared<std::atomic<std::int64_t>>(0);
    auto  bytesApart = std::make_shared<std::atomic<std::int64_t>>(0);
    auto  countApart = std::make_shared<std::atomic<std::int64_t>>(0);
    inRun.setCounters(bytesInRun, countInRun);
    apart.setCounters(bytesApart, countApart);
    // `holdNext` stays false for both, so their records go back at once and `bytes` alone is used.
    HoldingSub          x{"x"}, y{"y"};
    std::pair<Ids, Ids> set = draw();
    Model::SubscriberInfo *xInfo = nullptr, *yInfo = nullptr;
    for (Model *m : {&inRun, &apart}) {
        m->publisher = &feed;
        m->instance  = 42;
    }
    xInfo = inRun.addSubscriber(&x, set.first, set.second);
    yInfo = apart.addSubscriber(&y, set.first, set.second);
    ASSERT_NE(nullptr, xInfo);
    ASSERT_NE(nullptr, yInfo);
    int delivered = 0, refused = 0, changed = 0, runs = 0;
    for (std::uint64_t round = 1; round <= 400; ++round) {
        const std::string at = "round " + std::to_string(round);
        if (pick(10) == 0) {
            const std::pair<Ids, Ids> next = draw();
            inRun.changeSubscriber(xInfo, next.first, next.second, set.first, set.second);
            apart.changeSubscriber(yInfo, next.first, next.second, set.first, set.second);
            set = next;
        }
        // One of three layouts: the values change, the layout stays.
        std::mt19937 shape(unsigned(pick(3)));
        // A second generator, seeded with 0, 1 or 2, decides the layout. The same seed gives the
        // same groups and fields again, while the values come from `random` and differ.
        auto         shapeDraw = [&shape](int n) { return int(shape() % unsigned(n)); };
        moqmsg::MessageWriter w(&factory, 3, 0, 1);
        for (int g : {0, 5}) {
            // Group 0 is always written, without a draw; group 5 is there in some of the layouts.
            if (g == 0 || shapeDraw(2) == 0) {
                w.setGroup(g);
                const int row = w.addRecord("IBM");
                for (int f = 1; f <= 4; ++f) {
                    if (shapeDraw(4) != 0) {
                        w.setInt32(row, w.fieldIndex(f), pick(1000));
                    }
                }
            }
        }
        // An update with id 0 must leave the last sequence id as it was, so in about a quarter of
        // the rounds the two models are compared on that rule.
        w.updateHeader().sequenceId = pick(4) == 0 ? 0 : round;
        ASSERT_TRUE(w.finish()) << at;
        std::string flat;
        kuwb::BlobUtil::copyToString(&flat, w.message());
        kuwb::Blob message = w.message();
        if (pick(4) == 0) {
            // Flips a single bit: the mask has one bit set, so the byte is sure to differ. The
            // change may hit a header, the layout or just a value, so some of these updates are
            // refused and others delivered.
            flat[std::size_t(pick(int(flat.size())))] ^= char(1 << pick(8));
            // The writer's message still has the unchanged bytes. Emptying it makes the next
            // condition true, and the message is built again from `flat`.
            message = kuwb::Blob(&factory);
            ++changed;
        }
        if (message.length() == 0 || pick(2) == 0) {
            kuwb::BlobBuffer buffer;
            factory.allocate(&buffer);
            flat.copy(buffer.data(), flat.size());
            buffer.setSize(int(flat.size()));
            message = kuwb::Blob(&factory);
            message.appendDataBuffer(buffer);
        }
        kuwb::Blob        cut(&factory);
        // Between 8 and the last byte, so both parts have content. A cut at 8 to 11 falls within
        // the first 12 bytes, which the test above treats as the common header, so that header
        // itself is split over two buffers.
        const std::size_t split = std::size_t(8 + pick(int(flat.size()) - 8));
        for (const std::string &part : {flat.substr(0, split), flat.substr(split)}) {
            kuwb::BlobBuffer buffer;
            factory.allocate(&buffer);
            part.copy(buffer.data(), part.size());
            buffer.setSize(int(part.size()));
            cut.appendDataBuffer(buffer);
        }
        moqmsg::CommonHeader runCommon;
        moqmsg::UpdateHeader runHeader;
        // Counts the messages that the one-run reader accepts. The writer's own message may or may
        // not be one, while the cut one must be turned down each time.
        runs += moqmsg::HeaderUtil::loadUpdateRun(&runCommon, &runHeader, message) != nullptr;
        ASSERT_EQ(nullptr, moqmsg::HeaderUtil::loadUpdateRun(&runCommon, &runHeader, cut)) << at;

        // The size before routing tells later whether the round delivered anything, as a return
        // code alone doesn't say so.
        const std::size_t before = x.bytes.size();
        const int rcInRun = inRun.routeUpdate(data(message, moqit::SubscriberData::e_UPDATE));
        const int rcApart = apart.routeUpdate(data(cut, moqit::SubscriberData::e_UPDATE));
        ASSERT_EQ(rcApart, rcInRun) << at;
        ASSERT_EQ(y.bytes.size(), x.bytes.size()) << at;
        if (x.bytes.size() > before) {
            EXPECT_EQ(y.bytes.back(), x.bytes.back()) << at;
            ++delivered;
        }
        else {
            // Counts rounds without a delivery, whatever the return code was.
            ++refused;
        }
        // Compared for refused updates as well: a faulty message must leave sequence id and
        // counters the same on both paths.
        EXPECT_EQ(apart.lastSequenceId(), inRun.lastSequenceId()) << at;
        EXPECT_EQ(bytesApart->load(), bytesInRun->load()) << at;
        EXPECT_EQ(countApart->load(), countInRun->load()) << at;
    }
    // The 400 rounds split into delivered and refused. The bounds keep both frequent enough, and
    // the last one makes sure that most messages really took the one-run path.
    EXPECT_GT(delivered, 250);
    EXPECT_GT(refused, 10) << "updates made wrong by the change";
    EXPECT_GT(changed, 60);
    EXPECT_GT(runs, 300) << "updates in one run";
}

TEST_F(ModelTest, SubscribersMoveBetweenPartitionsOnlyWhenTheirSetsChange)
{
    auto *info = model.addSubscriber(&a, Ids{1, 2}, Ids{0});
    auto *first = info->partition;
    // A second subscription of the same subscriber returns the same info and raises counts. Field
    // 2 is now held twice, but the set of ids is still {1, 2}, so the partition stays.
    EXPECT_EQ(info, model.addSubscriber(&a, Ids{2}, Ids{0}));   // only counts rise
    EXPECT_EQ(first, info->partition);
    EXPECT_EQ(2, info->first.count(2));
    EXPECT_EQ(1, model.numSubscribers());

    model.addSubscriber(&b, Ids{1, 2}, Ids{0});
    EXPECT_EQ(first, model.subscriberInfo(&b)->partition);

    // One subscription of `a` asks for 3 instead of 2: ids {1, 2, 3}.
    model.changeSubscriber(info, Ids{3}, Ids{0}, Ids{2}, Ids{0});
    // Field 2 was held twice, so taking one away leaves it in the set: counts 1:1, 2:1, 3:1. The
    // set has gained 3, so `a` moves away from `b`.
    EXPECT_EQ((Ids{1, 2, 3}), info->first.ids());
    EXPECT_NE(first, info->partition);
    EXPECT_EQ(2, model.partitioner().numPartitions());

    // Taking away ids that another subscription still holds moves nothing.
    auto *moved = info->partition;
    model.addSubscriber(&a, Ids{1}, Ids{0});
    // False means that the subscriber stays. Field 1 and group 0 are still held by earlier
    // subscriptions, so the set of ids is unchanged.
    EXPECT_FALSE(model.removeSubscriber(info, Ids{1}, Ids{0}));
    EXPECT_EQ(moved, info->partition);
    EXPECT_EQ(2, model.partitioner().numPartitions());

    // Taking 3 away brings `a` back beside `b`.
    EXPECT_FALSE(model.removeSubscriber(info, Ids{3}, Ids{}));
    // It is the very same partition object as at the start, since `b` kept it in being all the
    // while.
    EXPECT_EQ(first, info->partition);
    EXPECT_EQ(1, model.partitioner().numPartitions());

    // Group 0 is named twice because it is held twice. It was added by the first two subscriptions
    // and by the later one for field 1, and given back by the one removal so far that named it.
    // With both counts at zero the subscriber leaves and the call returns true.
    EXPECT_TRUE(model.removeSubscriber(info, Ids{1, 2}, Ids{0, 0}));
    EXPECT_EQ(1, model.numSubscribers());
    EXPECT_EQ(nullptr, model.subscriberInfo(&a));
    // The info of `b` is left; that of `a` went back to the pool, so `info` must not be used from
    // here on.
    EXPECT_EQ(1, infosInUse());
    ASSERT_EQ(0, model.routeUpdate(update(1, k_TWO_GROUPS)));
    EXPECT_TRUE(a.got.empty());
    EXPECT_EQ(1u, b.got.size());
}

// A subscriber that hands every update to the test, which may change the
// model's subscribers from inside the delivery.
struct ChurnSub : Sub {
    using Sub::Sub;
    // The record is a parameter and the text a local, so both outlive the call even when it
    // destroys this subscriber. No member may be touched after the call.
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        std::string text;
        kuwb::BlobUtil::copyToString(&text, data->message);
        // A copy: the call may destroy this subscriber and its function.
        const auto call = onDelivery;
        call(this, text);
    }
    std::function<void(ChurnSub *, const std::string &)> onDelivery;
};

TEST_F(ModelTest, SubscribersChangedDuringADeliveryLeaveTheRestOfItWhole)
{
    // Each delivery may add, remove, move or destroy subscribers of any
    // partition, itself included.  Every subscriber that was placed when the
    // update came and still is when its turn comes gets its partition's full
    // rewrite once, in partition and member order; one placed during the
    // delivery waits for the next update.
    const std::vector<std::pair<Ids, Ids>> choices{
        {Ids{1, 2, 3}, Ids{0, 5}}, {Ids{2}, Ids{0}}, {Ids{1, 9}, Ids{0, 5}}, {Ids{3}, Ids{5}}};
    // A fixed seed, so a failing sequence of changes comes back on the next run. Where new
    // subscribers land in memory can still differ, and with it the order within a partition.
    std::mt19937 random(11);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    moqmsg::BufferSource source(&factory);

    struct Placed {
        std::unique_ptr<ChurnSub> sub;
        int                       choice = 0;
    };
    std::vector<Placed>          placed;       // subscribed now
    // A subscriber in here is unknown to the model but still a valid object, so a wrong delivery
    // to it shows up as a failed check. Those that are destroyed instead cover the case where the
    // memory is gone.
    std::vector<std::unique_ptr<ChurnSub>> gone;   // unsubscribed, kept alive

    struct Expected {
        moqip::Subscriber2 *member;
        int                 choice;
    };
    std::vector<Expected>           expected;   // this update's members in order
    std::size_t                     next = 0;
    // Those moved to other ids are put in here as well. A member in this list gives up its turn in
    // the running update.
    std::vector<moqip::Subscriber2 *> touched;  // placed or left during it
    std::map<int, std::string>      rewrites;   // per choice, of this update
    int delivered = 0, skipped = 0, changes = 0;

    auto isTouched = [&](moqip::Subscriber2 *s) {
        return std::find(touched.begin(), touched.end(), s) != touched.end();
    };
    auto indexOf = [&](moqip::Subscriber2 *s) {
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (placed[i].sub.get() == s) {
                return int(i);
            }
        }
        return -1;
    };
    std::function<void(ChurnSub *, const std::string &)> deliver;
    auto subscribe = [&](int choice) {
        placed.push_back({std::make_unique<ChurnSub>("churn"), choice});
        // Copies `deliver`, so that function has to be assigned before the first subscriber is
        // made. The copy still reaches the test's state, as it captures by reference.
        placed.back().sub->onDelivery = deliver;
        touched.push_back(placed.back().sub.get());
        model.addSubscriber(placed.back().sub.get(), choices[std::size_t(choice)].first,
                            choices[std::size_t(choice)].second);
    };
    auto unsubscribe = [&](std::size_t i, bool destroy) {
        // The subscriber is moved into a local and stays alive until the lambda ends, which is
        // after the model has let go of it. With `destroy` set it dies there; otherwise it moves
        // on to `gone`.
        Placed p = std::move(placed[i]);
        placed.erase(placed.begin() + std::ptrdiff_t(i));
        touched.push_back(p.sub.get());
        auto *info = const_cast<moqr::Model_SubscriberInfo *>(model.subscriberInfo(p.sub.get()));
        ASSERT_NE(nullptr, info);
        EXPECT_TRUE(model.removeSubscriber(info, choices[std::size_t(p.choice)].first,
                                           choices[std::size_t(p.choice)].second));
        if (!destroy) {
            gone.push_back(std::move(p.sub));
        }
    };
    auto change = [&](std::size_t i, int choice) {
        Placed &p = placed[i];
        // Nothing would change, so the subscriber keeps its turn and must not be marked as
        // touched.
        if (choice == p.choice) {
            return;
        }
        touched.push_back(p.sub.get());
        auto *info = const_cast<moqr::Model_SubscriberInfo *>(model.subscriberInfo(p.sub.get()));
        model.changeSubscriber(info, choices[std::size_t(choice)].first,
                               choices[std::size_t(choice)].second,
                               choices[std::size_t(p.choice)].first,
                               choices[std::size_t(p.choice)].second);
        p.choice = choice;
    };
    deliver = [&](ChurnSub *self, const std::string &bytes) {
        // Steps over members that were touched before their turn. What is left at `next` is the
        // one member due now, so this checks the order as well as the set of deliveries.
        while (next < expected.size() && isTouched(expected[next].member)) {
            ++next;
            ++skipped;
        }
        ASSERT_LT(next, expected.size()) << "a delivery nobody was due";
        ASSERT_EQ(expected[next].member, self) << "delivery " << next;
        EXPECT_EQ(rewrites[expected[next].choice], bytes) << "delivery " << next;
        ++next;
        ++delivered;
        // 0 to 2 add a subscriber, 3 and 4 remove one, 5 removes the receiver itself, 6 moves one,
        // and 7 to 9 do nothing. With 14 subscribers placed, an add does nothing either, which
        // bounds the run.
        const int action = pick(10);
        if (action <= 2 && placed.size() < 14) {
            subscribe(pick(int(choices.size())));
        }
        else if ((action == 3 || action == 4) && placed.size() > 1) {
            unsubscribe(std::size_t(pick(int(placed.size()))), action == 4);
        }
        else if (action == 5) {
            const int me = indexOf(self);
            if (me >= 0) {
                unsubscribe(std::size_t(me), pick(2) == 0);   // itself, maybe destroyed
            }
        }
        else if (action == 6 && !placed.empty()) {
            change(std::size_t(pick(int(placed.size()))), pick(int(choices.size())));
        }
        else {
            return;
        }
        ++changes;
    };

    for (int i = 0; i < 8; ++i) {
        subscribe(pick(int(choices.size())));
    }
    for (std::uint64_t round = 1; round <= 600; ++round) {
        std::map<int, std::vector<int>> groups;
        for (int g : {0, 5}) {
            for (int f = 1; f <= 3; ++f) {
                if (pick(4) != 0) {
                    groups[g].push_back(f);
                }
            }
        }
        if (groups.empty()) {
            groups[0] = {2};
        }
        const moqit::SubscriberData in = update(round, groups);
        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader header;
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, in.message));
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, in.message, common));
        rewrites.clear();
        // The rewrites are made for all four id sets before routing, as a subscriber may join any
        // of them while the update is under way.
        for (std::size_t c = 0; c < choices.size(); ++c) {
            const std::vector<int> fields(choices[c].first.begin(), choices[c].first.end());
            kuwb::Blob plain(&factory);
            ASSERT_EQ(0, moqmsg::WriteUtil::filterUpdate(fields, choices[c].second, common,
                                                         header, in.message, &plain, &source));
            ASSERT_EQ(0, moqmsg::WriteUtil::setModelId(&plain, 42));
            kuwb::BlobUtil::copyToString(&rewrites[int(c)], plain);
        }
        // The members as the update finds them, in the model's order.
        expected.clear();
        // Reads the order from the model instead of working it out, because it depends on
        // addresses. It has to be taken right before routing, while `placed` and the partitions
        // agree.
        for (const auto &entry : model.partitioner()) {
            for (moqip::Subscriber2 *member : entry.second->members()) {
                expected.push_back({member, placed[std::size_t(indexOf(member))].choice});
            }
        }
        // Cleared right before routing: subscribers placed between two updates are due for the
        // next one and must not count as touched.
        next = 0;
        touched.clear();
        ASSERT_EQ(0, model.routeUpdate(in)) << "round " << round;
        // Members left over had no delivery after them. Each must have been touched; any other one
        // was passed over by the route.
        for (; next < expected.size(); ++next) {
            EXPECT_TRUE(isTouched(expected[next].member))
                << "round " << round << ": member " << next << " was missed";
            ++skipped;
        }
        // Removals could leave the model nearly empty. Topping up to four keeps deliveries coming,
        // and the next round can pick among them.
        while (placed.size() < 4) {
            subscribe(pick(int(choices.size())));
        }
        ASSERT_EQ(int(placed.size()), model.numSubscribers());
    }
    EXPECT_GT(delivered, 1500);
    EXPECT_GT(changes, 800);
    EXPECT_GT(skipped, 150) << "members that changed before their turn";
    EXPECT_EQ(0, inUse());
}

TEST_F(ModelTest, ARouteFromADeliveryAfterAChangeServesTheNewMembersAndLeavesTheOuterItsOwn)
{
    // The first member of a partition of three takes the last one away,
    // adds many (so that a member array made again would move) and routes
    // a second update from inside its delivery of the first: the second
    // reaches the members of that moment, the first goes on to the one
    // left of its own.
    moqmsg::BufferSource source(&factory);
    const Ids fields{1, 2, 3}, groups{0};
    // Makes the expected bytes of an update for the ids used here. It returns a value, so it uses
    // EXPECT; the ASSERT macros need a function that returns void.
    auto rewriteOf = [&](const moqit::SubscriberData &in) {
        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader header;
        EXPECT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, in.message));
        EXPECT_EQ(0, moqmsg::HeaderUtil::loadUpdateHeader(&header, in.message, common));
        kuwb::Blob plain(&factory);
        EXPECT_EQ(0, moqmsg::WriteUtil::filterUpdate(std::vector<int>{1, 2, 3}, groups, common,
                                                     header, in.message, &plain, &source));
        EXPECT_EQ(0, moqmsg::WriteUtil::setModelId(&plain, 42));
        std::string text;
        kuwb::BlobUtil::copyToString(&text, plain);
        return text;
    };
    // The two differ in their second field, so the bytes tell which update a subscriber got. Both
    // are made before any routing starts.
    const moqit::SubscriberData outer = update(1, {{0, {1, 2}}});
    const moqit::SubscriberData inner = update(2, {{0, {1, 3}}});
    const std::string           outerBytes = rewriteOf(outer), innerBytes = rewriteOf(inner);
    ASSERT_NE(outerBytes, innerBytes);

    std::map<moqip::Subscriber2 *, std::vector<std::string>> got;
    auto record = [&](ChurnSub *self, const std::string &bytes) {
        // "?" stands for bytes of neither update, such as a mix of the two, and matches none of
        // the expected lists.
        got[self].push_back(bytes == outerBytes ? "outer" : bytes == innerBytes ? "inner" : "?");
    };
    std::vector<std::unique_ptr<ChurnSub>> originals, added;
    for (int i = 0; i < 3; ++i) {
        originals.push_back(std::make_unique<ChurnSub>("original"));
        originals.back()->onDelivery = record;
        model.addSubscriber(originals.back().get(), fields, groups);
    }
    ASSERT_EQ(1, model.partitioner().numPartitions());
    const auto &members = model.partitioner().begin()->second->members();
    // A copy, because the partition's own list changes while the test runs and is read again
    // afterwards.
    std::vector<moqip::Subscriber2 *> order(members.begin(), members.end());
    // Returns the owning pointer and not the subscriber, so that the test can destroy the
    // subscriber through it.
    auto owned = [&](moqip::Subscriber2 *s) {
        for (auto &p : originals) {
            if (p.get() == s) {
                return &p;
            }
        }
        return static_cast<std::unique_ptr<ChurnSub> *>(nullptr);
    };
    ChurnSub *first = owned(order[0])->get();
    bool      once  = true;
    first->onDelivery = [&](ChurnSub *self, const std::string &bytes) {
        record(self, bytes);
        // The nested route reaches this subscriber again. exchange() returns true on the first
        // call alone, so the second delivery is recorded and goes no further.
        if (!std::exchange(once, false)) {
            return;
        }
        for (int i = 0; i < 40; ++i) {
            added.push_back(std::make_unique<ChurnSub>("added"));
            added.back()->onDelivery = record;
            model.addSubscriber(added.back().get(), fields, groups);
        }
        // Taken away after the others came, so that none has its address.
        std::unique_ptr<ChurnSub> *last = owned(order[2]);
        EXPECT_TRUE(model.removeSubscriber(
            const_cast<moqr::Model_SubscriberInfo *>(model.subscriberInfo(last->get())), fields,
            groups));
        last->reset();   // destroyed: a delivery to it would touch freed memory
        EXPECT_EQ(0, model.routeUpdate(inner));
    };
    ASSERT_EQ(0, model.routeUpdate(outer));

    // The first member gets the outer update and then, from its own call, the inner one. The
    // second gets them the other way round: the nested route runs to its end before the outer walk
    // comes to it.
    EXPECT_EQ((std::vector<std::string>{"outer", "inner"}), got[order[0]]);
    EXPECT_EQ((std::vector<std::string>{"inner", "outer"}), got[order[1]]);
    EXPECT_EQ(0u, got.count(order[2]));
    for (const auto &s : added) {
        EXPECT_EQ((std::vector<std::string>{"inner"}), got[s.get()]);
    }
    // Three originals less one, plus 40 added.
    EXPECT_EQ(42, model.numSubscribers());
    EXPECT_EQ(0, inUse());

    // The next update reaches every member once.
    got.clear();
    ASSERT_EQ(0, model.routeUpdate(outer));
    EXPECT_EQ(42u, got.size());
    for (const auto &entry : got) {
        EXPECT_EQ((std::vector<std::string>{"outer"}), entry.second);
    }
}

TEST_F(ModelTest, TheOnlyMemberRoutingFromItsDeliveryMeetsTheMembersOfThatMoment)
{
    // The one member of a model of one partition takes an update laid out
    // as the one before (the copy made for it alone), adds a subscriber of
    // its own ids or of others from inside that delivery and routes a
    // second update: the second reaches both, the first nobody else, and
    // every record comes back.
    const Ids fields{1, 2, 3}, groups{0};
    // With equal ids the newcomer joins the partition that is being served; with fields 1, 2 it
    // opens a second one. Both change what a model of one subscriber could take for granted.
    for (const Ids &addedFields : {fields, Ids{1, 2}}) {
        const std::string where = addedFields == fields ? "same ids" : "other ids";
        Model             m(&context);
        m.publisher = &feed;
        m.instance  = 42;
        const moqit::SubscriberData warm = update(1, {{0, {1, 2}}});
        const moqit::SubscriberData outer = update(2, {{0, {1, 2}}});
        const moqit::SubscriberData inner = update(3, {{0, {1, 2}}});
        std::map<std::string, std::vector<std::uint64_t>> got;
        auto record = [&](ChurnSub *self, const std::string &bytes) {
            // Rebuilds a message from the bytes to read its sequence id. The three updates have
            // the same layout and values, so that id is what tells them apart.
            kuwb::Blob copy(&factory);
            kuwb::BlobUtil::appendBytes(&copy, bytes.data(), int(bytes.size()));
            moqmsg::MessageReader reader(copy);
            ASSERT_TRUE(reader.isValid()) << where;
            got[self->name()].push_back(reader.updateHeader().sequenceId);
        };
        ChurnSub only("only"), added("added");
        only.onDelivery  = record;
        added.onDelivery = record;
        m.addSubscriber(&only, fields, groups);
        ASSERT_EQ(0, m.routeUpdate(warm)) << where;   // its layout kept
        bool once = true;
        // Replaces the plain recorder after the warm update, so the change happens in the second
        // update, the first one that can use the remembered layout.
        only.onDelivery = [&](ChurnSub *self, const std::string &bytes) {
            record(self, bytes);
            if (std::exchange(once, false)) {
                m.addSubscriber(&added, addedFields, groups);
                EXPECT_EQ(0, m.routeUpdate(inner)) << where;
            }
        };
        ASSERT_EQ(0, m.routeUpdate(outer)) << where;
        EXPECT_EQ((std::vector<std::uint64_t>{1, 2, 3}), got["only"]) << where;
        // The newcomer has the inner update and nothing else; the outer one it was added in
        // doesn't reach it.
        EXPECT_EQ((std::vector<std::uint64_t>{3}), got["added"]) << where;
        EXPECT_EQ(0, inUse()) << where;
    }
}

TEST_F(ModelTest, RecapsGoToTheirWaitersUnderTheirOwnRequestIds)
{
    model.addSubscriber(&a, Ids{1}, Ids{0});
    model.addSubscriber(&b, Ids{1}, Ids{0});
    model.addSubscriber(&c, Ids{2}, Ids{0});
    EXPECT_EQ(-1, model.routeRecap(recap(8, true, k_TWO_GROUPS)));   // nobody asked
    Sub stranger("x");
    // The subscriber was never added to the model, so it has no ids to filter a recap by, and the
    // wait is refused.
    EXPECT_EQ(-1, model.addRecapWaiter(8, &stranger, 1));

    // One subscriber may wait for a request several times under ids of its own. It gets the recap
    // once for each, in the order of the ids: 100, then 101.
    ASSERT_EQ(0, model.addRecapWaiter(8, &a, 100));
    ASSERT_EQ(0, model.addRecapWaiter(8, &a, 101));
    ASSERT_EQ(0, model.addRecapWaiter(8, &b, 200));
    ASSERT_EQ(0, model.addRecapWaiter(8, &c, 300));
    // a and b share the ids {1} and {0}, c has others, so three subscribers with four waits make
    // two partitions.
    EXPECT_EQ(2, model.recapInfo(8)->partitioner().numPartitions());

    ASSERT_EQ(0, model.routeRecap(recap(8, false, k_TWO_GROUPS)));
    ASSERT_EQ(2u, a.got.size());
    EXPECT_EQ(100u, a.got[0].requestId);
    // Members of a partition share the filtered content but not the request id, so that id has to
    // be written into each delivery's message and not only into the record.
    EXPECT_EQ(100u, a.got[0].headerRequestId);
    EXPECT_EQ(101u, a.got[1].headerRequestId);
    EXPECT_EQ(200u, b.got[0].headerRequestId);
    EXPECT_EQ(300u, c.got[0].headerRequestId);
    EXPECT_EQ(moqit::SubscriberData::e_RECAP, c.got[0].kind);
    EXPECT_EQ("g0:1, ", a.got[0].shape);
    EXPECT_EQ("g0:2, ", c.got[0].shape);
    EXPECT_EQ(42u, c.got[0].headerModelId);
    EXPECT_EQ(1, model.numRecapRequests());   // not final: still waiting

    ASSERT_EQ(0, model.routeRecap(recap(8, true, k_TWO_GROUPS)));
    EXPECT_EQ(4u, a.got.size());
    EXPECT_EQ(0, model.numRecapRequests());
    EXPECT_EQ(0, recapsInUse());
    // The final recap ended the request, so a further one finds nobody waiting, just like the
    // recap at the start.
    EXPECT_EQ(-1, model.routeRecap(recap(8, true, k_TWO_GROUPS)));
    EXPECT_EQ(4u, a.got.size());
    EXPECT_EQ(0, inUse());
}

TEST_F(ModelTest, ASubscriberThatLeavesLeavesEveryPendingRecap)
{
    auto *infoA = model.addSubscriber(&a, Ids{1}, Ids{0});
    model.addSubscriber(&b, Ids{2}, Ids{0});
    model.addRecapWaiter(8, &a, 1);
    model.addRecapWaiter(8, &b, 2);
    model.addRecapWaiter(9, &a, 3);
    EXPECT_EQ(2, recapsInUse());

    EXPECT_TRUE(model.removeSubscriber(infoA, Ids{1}, Ids{0}));
    // The record of a request goes back to its pool when the last waiter leaves, without waiting
    // for a recap. Request 8 stays because `b` still waits for it.
    EXPECT_EQ(nullptr, model.recapInfo(9));   // its only waiter left
    EXPECT_EQ(1, recapsInUse());
    EXPECT_EQ(1, model.recapInfo(8)->numMembers());

    ASSERT_EQ(0, model.routeRecap(recap(8, true, k_TWO_GROUPS)));
    EXPECT_TRUE(a.got.empty());
    EXPECT_EQ(1u, b.got.size());
    EXPECT_EQ(-1, model.routeRecap(recap(9, true, k_TWO_GROUPS)));
}

// A subscriber that hands every recap to the test, which may change the
// model's subscribers and waiters from inside the delivery.
struct RecapChurnSub : Sub {
    using Sub::Sub;
    // `shape` is a member and is set before the call, which may destroy this object. The two ids
    // that shapeOf() reads are not needed here.
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        std::string text;
        kuwb::BlobUtil::copyToString(&text, data->message);
        std::uint32_t modelId = 0, requestId = 0;
        shape = shapeOf(data->message, &modelId, &requestId);
        // A copy: the call may destroy this subscriber and its function.
        const auto call = onDelivery;
        call(this, data->recapRequestId, text);
    }
    std::function<void(RecapChurnSub *, std::uint32_t, const std::string &)> onDelivery;
    std::string shape;   // of the latest recap
};

TEST_F(ModelTest, WaitersChangedDuringARecapLeaveTheRestOfItWhole)
{
    // Each recap delivery may add subscribers, waiters of either request,
    // remove (maybe destroy) subscribers, itself included, and move them to
    // other id sets.  Every waiter that waited for the request when its
    // recap came and still does at its turn gets its partition's rewrite
    // under its own request id once, in partition and member order; one
    // registered meanwhile waits for the next recap; a final recap ends the
    // request and gives its record back once.
    const std::vector<std::pair<Ids, Ids>> choices{
        {Ids{1, 2, 3}, Ids{0, 5}}, {Ids{2}, Ids{0}}, {Ids{1, 9}, Ids{0, 5}}, {Ids{3}, Ids{5}}};
    // Two requests run side by side, so that changes made during a recap of one also hit waiters
    // of the other.
    const std::uint32_t requests[] = {7, 8};
    std::mt19937 random(23);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    moqmsg::BufferSource source(&factory);

    struct Placed {
        std::unique_ptr<RecapChurnSub> sub;
        int                            choice = 0;
    };
    std::vector<Placed>                         placed;   // subscribed now
    std::vector<std::unique_ptr<RecapChurnSub>> gone;     // unsubscribed, kept alive
    // Per request, the ids each waiter was registered with.
    typedef std::pair<moqip::Subscriber2 *, std::uint32_t> Waiter;
    // Maps a waiter to the choice of ids it had when it registered. That choice decides what it
    // gets, even if its subscriber has moved to other ids since.
    std::map<std::uint32_t, std::map<Waiter, int>> waiting;

    struct Expected {
        Waiter waiter;
        int    choice;
    };
    std::vector<Expected>             expected;   // this recap's waiters in order
    std::size_t                       next = 0;
    // Unlike in the test for updates, it lists those that left and nothing more: a new waiter was
    // never expected, and a move doesn't cost a waiter its turn.
    std::vector<moqip::Subscriber2 *> left;       // subscribers that left during it
    std::map<int, kuwb::Blob>         rewrites;   // per choice, without request id
    int delivered = 0, skipped = 0, changes = 0, added = 0;

    auto hasLeft = [&](moqip::Subscriber2 *s) {
        return std::find(left.begin(), left.end(), s) != left.end();
    };
    auto indexOf = [&](moqip::Subscriber2 *s) {
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (placed[i].sub.get() == s) {
                return int(i);
            }
        }
        return -1;
    };
    auto wait = [&](std::size_t i, std::uint32_t request) {
        // Just three request ids, so the same subscriber often registers the same pair again. The
        // model accepts that with 0, and neither side then counts it twice.
        const Waiter w(placed[i].sub.get(), std::uint32_t(1 + pick(3)));
        ASSERT_EQ(0, model.addRecapWaiter(request, w.first, w.second));
        waiting[request].emplace(w, placed[i].choice);   // again: no change
    };
    std::function<void(RecapChurnSub *, std::uint32_t, const std::string &)> deliver;
    auto subscribe = [&](int choice) {
        placed.push_back({std::make_unique<RecapChurnSub>("churn"), choice});
        placed.back().sub->onDelivery = deliver;
        model.addSubscriber(placed.back().sub.get(), choices[std::size_t(choice)].first,
                            choices[std::size_t(choice)].second);
    };
    auto unsubscribe = [&](std::size_t i, bool destroy) {
        Placed p = std::move(placed[i]);
        placed.erase(placed.begin() + std::ptrdiff_t(i));
        left.push_back(p.sub.get());
        // A subscriber that leaves takes its waits for both requests with it. erase() returns the
        // next position, so the loop advances in either branch.
        for (auto &request : waiting) {
            for (auto at = request.second.begin(); at != request.second.end();) {
                at = at->first.first == p.sub.get() ? request.second.erase(at) : std::next(at);
            }
        }
        auto *info = const_cast<moqr::Model_SubscriberInfo *>(model.subscriberInfo(p.sub.get()));
        ASSERT_NE(nullptr, info);
        EXPECT_TRUE(model.removeSubscriber(info, choices[std::size_t(p.choice)].first,
                                           choices[std::size_t(p.choice)].second));
        if (!destroy) {
            gone.push_back(std::move(p.sub));
        }
    };
    auto change = [&](std::size_t i, int choice) {
        Placed &p = placed[i];
        if (choice == p.choice) {
            return;
        }
        auto *info = const_cast<moqr::Model_SubscriberInfo *>(model.subscriberInfo(p.sub.get()));
        // Nothing is done to `waiting` or `left` here: the subscriber's pending waits keep the ids
        // they were registered with.
        model.changeSubscriber(info, choices[std::size_t(choice)].first,
                               choices[std::size_t(choice)].second,
                               choices[std::size_t(p.choice)].first,
                               choices[std::size_t(p.choice)].second);
        p.choice = choice;
    };
    // The stored rewrites lack a waiter's own request id. This writes it into a copy and returns
    // the bytes that the waiter should see.
    auto withRequestId = [&](int choice, std::uint32_t id) {
        kuwb::Blob message = rewrites.at(choice);
        EXPECT_EQ(0, moqmsg::WriteUtil::setRequestId(&message, &source, id));
        std::string text;
        kuwb::BlobUtil::copyToString(&text, message);
        return text;
    };
    deliver = [&](RecapChurnSub *self, std::uint32_t id, const std::string &bytes) {
        while (next < expected.size() && hasLeft(expected[next].waiter.first)) {
            ++next;
            ++skipped;
        }
        ASSERT_LT(next, expected.size()) << "a delivery nobody was due";
        ASSERT_EQ(expected[next].waiter, Waiter(self, id)) << "delivery " << next;
        EXPECT_EQ(withRequestId(expected[next].choice, id), bytes) << "delivery " << next;
        ++next;
        ++delivered;
        // 0 and 1 add a subscriber, which then waits in half the cases; 2 adds a wait; 3 and 4
        // remove someone; 5 and 6 remove the receiver; 7 moves someone; the rest do nothing.
        const int action = pick(12);
        if (action <= 1 && placed.size() < 14) {
            subscribe(pick(int(choices.size())));
            if (pick(2) == 0) {
                // The subscriber just added is the last one in `placed`.
                wait(placed.size() - 1, requests[pick(2)]);
                ++added;
            }
        }
        else if (action == 2 && !placed.empty()) {
            wait(std::size_t(pick(int(placed.size()))), requests[pick(2)]);
            ++added;
        }
        else if ((action == 3 || action == 4) && placed.size() > 1) {
            unsubscribe(std::size_t(pick(int(placed.size()))), action == 4);
        }
        else if (action == 5 || action == 6) {
            const int me = indexOf(self);
            if (me >= 0) {
                unsubscribe(std::size_t(me), action == 6);   // itself, maybe destroyed
            }
        }
        else if (action == 7 && !placed.empty()) {
            change(std::size_t(pick(int(placed.size()))), pick(int(choices.size())));
        }
        else {
            return;
        }
        ++changes;
    };

    for (int i = 0; i < 8; ++i) {
        subscribe(pick(int(choices.size())));
    }
    int finals = 0;
    for (int round = 1; round <= 600; ++round) {
        // Waiters for both requests, some of them under several ids.
        for (int n = pick(6); n > 0; --n) {
            // Up to five new waits per round, over both requests.
            wait(std::size_t(pick(int(placed.size()))), requests[pick(2)]);
        }
        const std::uint32_t request = requests[pick(2)];
        const bool          final   = pick(3) == 0;
        std::map<int, std::vector<int>> groups;
        for (int g : {0, 5}) {
            for (int f = 1; f <= 3; ++f) {
                if (pick(4) != 0) {
                    groups[g].push_back(f);
                }
            }
        }
        if (groups.empty()) {
            groups[0] = {2};
        }
        const moqit::SubscriberData in = recap(request, final, groups);
        moqmsg::CommonHeader common;
        moqmsg::RecapHeader  header;
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&common, in.message));
        ASSERT_EQ(0, moqmsg::HeaderUtil::loadRecapHeader(&header, in.message, common));
        rewrites.clear();
        for (std::size_t c = 0; c < choices.size(); ++c) {
            const std::vector<int> fields(choices[c].first.begin(), choices[c].first.end());
            kuwb::Blob plain(&factory);
            ASSERT_EQ(0, moqmsg::WriteUtil::filterRecap(fields, choices[c].second, common,
                                                        header, in.message, &plain, &source));
            ASSERT_EQ(0, moqmsg::WriteUtil::setModelId(&plain, 42));
            rewrites.emplace(int(c), std::move(plain));
        }
        // The waiters as the recap finds them, in the model's order.
        expected.clear();
        // Null when nobody waits for the request. After the route the record may be back in its
        // pool, so the pointer is then tested for null and not followed.
        const moqr::ModelRecapInfo *info = model.recapInfo(request);
        if (info) {
            for (const auto &entry : info->partitioner()) {
                for (const Waiter &w : entry.second->members()) {
                    // at() throws if the model holds a waiter that the test doesn't know, so an
                    // unexpected wait can't slip through as a new entry with choice 0.
                    expected.push_back({w, waiting[request].at(w)});
                }
            }
        }
        next = 0;
        left.clear();
        ASSERT_EQ(info ? 0 : -1, model.routeRecap(in)) << "round " << round;
        for (; next < expected.size(); ++next) {
            EXPECT_TRUE(hasLeft(expected[next].waiter.first))
                << "round " << round << ": waiter " << next << " was missed";
            ++skipped;
        }
        if (final && info) {
            // A final recap also ends the waits registered while it was being delivered, although
            // they got nothing from it.
            waiting[request].clear();   // with those registered during it
            ++finals;
        }
        int requestsLeft = 0;
        for (std::uint32_t r : requests) {
            const moqr::ModelRecapInfo *now = model.recapInfo(r);
            // A request without waiters must have no record at all, so a null record and an empty
            // set of waiters have to go together.
            ASSERT_EQ(int(waiting[r].size()), now ? now->numMembers() : 0) << "round " << round;
            requestsLeft += now ? 1 : 0;
        }
        ASSERT_EQ(requestsLeft, model.numRecapRequests());
        // Each live request holds exactly one pooled record. A record given back twice, or not at
        // all, would show up here.
        ASSERT_EQ(requestsLeft, recapsInUse()) << "round " << round;
        while (placed.size() < 4) {
            subscribe(pick(int(choices.size())));
        }
        ASSERT_EQ(int(placed.size()), model.numSubscribers());
        ASSERT_EQ(0, inUse());
    }
    EXPECT_GT(delivered, 1000);
    EXPECT_GT(changes, 500);
    EXPECT_GT(added, 100);
    EXPECT_GT(skipped, 100) << "waiters that left before their turn";
    EXPECT_GT(finals, 100);
}

TEST_F(ModelTest, ARequestLetGoDuringItsRecapIsNeitherWalkedNorReleasedAgain)
{
    // The first delivery takes every waiter away, itself included (so the
    // request's record goes back to its pool), then a newcomer waits for
    // this request and another one (so a record from the pool may serve
    // either).  The recap reaches nobody else; a final one ends the request
    // with the newcomer's wait, a non-final one leaves it; the other
    // request keeps its record either way.
    struct Case { bool final; bool otherFirst; } cases[] = {
        {true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "final " << c.final << ", other first " << c.otherFirst);
        // The last case left its newcomer subscribed, though that object is gone. The reset drops
        // it before anything is routed, and since it also clears the model's number, 42 is set
        // again.
        model.reset();
        model.instance = 42;
        std::vector<std::unique_ptr<RecapChurnSub>> subs;
        RecapChurnSub newcomer("newcomer");
        std::vector<std::pair<RecapChurnSub *, std::uint32_t>> got;
        newcomer.onDelivery = [&](RecapChurnSub *self, std::uint32_t id, const std::string &) {
            got.emplace_back(self, id);
        };
        const std::pair<Ids, Ids> sets[] = {{Ids{1}, Ids{0}}, {Ids{1}, Ids{0}}, {Ids{2}, Ids{0}}};
        // Given to all three waiters, so it doesn't matter which one is served first. It does
        // everything in a single delivery, and no second one may follow.
        auto takeAll = [&](RecapChurnSub *self, std::uint32_t id, const std::string &) {
            got.emplace_back(self, id);
            for (std::size_t i = 0; i < subs.size(); ++i) {
                EXPECT_TRUE(model.removeSubscriber(
                    const_cast<moqr::Model_SubscriberInfo *>(model.subscriberInfo(subs[i].get())),
                    sets[i].first, sets[i].second));
            }
            // The record of request 8 goes back to the pool while its recap is still being routed,
            // so the walk can't rely on it afterwards.
            EXPECT_EQ(nullptr, model.recapInfo(8));
            subs.clear();   // destroyed, the delivered one too
            model.addSubscriber(&newcomer, Ids{2}, Ids{0});
            // The order decides which request is likely to take over the record just given back.
            // Both orders are run, as the router must not mistake the reused record for the one it
            // started with.
            const std::uint32_t order[] = {c.otherFirst ? 9u : 8u, c.otherFirst ? 8u : 9u};
            for (std::uint32_t request : order) {
                // Request ids 80 and 90, which differ from the 1 to 3 of the first waiters.
                EXPECT_EQ(0, model.addRecapWaiter(request, &newcomer, request * 10));
            }
        };
        for (std::size_t i = 0; i < 3; ++i) {
            subs.push_back(std::make_unique<RecapChurnSub>("waiter"));
            subs.back()->onDelivery = takeAll;
            model.addSubscriber(subs.back().get(), sets[i].first, sets[i].second);
            ASSERT_EQ(0, model.addRecapWaiter(8, subs.back().get(), std::uint32_t(i + 1)));
        }
        ASSERT_EQ(0, model.routeRecap(recap(8, c.final, k_TWO_GROUPS)));
        ASSERT_EQ(1u, got.size());
        // The receiver has been destroyed by now; its address is compared and nothing more.
        EXPECT_NE(&newcomer, got[0].first);
        ASSERT_NE(nullptr, model.recapInfo(9));
        EXPECT_EQ(1, model.recapInfo(9)->numMembers());
        // A final recap ends request 8 together with the newcomer's wait and leaves request 9.
        // Otherwise both are still open.
        EXPECT_EQ(c.final ? 1 : 2, model.numRecapRequests());
        EXPECT_EQ(c.final ? 1 : 2, recapsInUse());
        EXPECT_EQ(c.final, model.recapInfo(8) == nullptr);
        EXPECT_EQ(0, inUse());

        // The next recaps reach the newcomer alone, under its own ids.
        got.clear();
        EXPECT_EQ(c.final ? -1 : 0, model.routeRecap(recap(8, true, k_TWO_GROUPS)));
        EXPECT_EQ(0, model.routeRecap(recap(9, true, k_TWO_GROUPS)));
        std::vector<std::pair<RecapChurnSub *, std::uint32_t>> want;
        if (!c.final) {
            want.emplace_back(&newcomer, 80u);
        }
        want.emplace_back(&newcomer, 90u);
        EXPECT_EQ(want, got);
        EXPECT_EQ(0, model.numRecapRequests());
        EXPECT_EQ(0, recapsInUse());
        EXPECT_EQ(0, inUse());
    }
}

TEST_F(ModelTest, ARecapRoutedFromADeliveryAfterAChangeServesTheNewWaitersAndLeavesTheOuterItsOwn)
{
    // The first waiter of a partition of three takes the last one away,
    // registers many (so that a member array made again would move) and
    // routes a second recap of the request from inside its delivery of the
    // first: the second reaches the waiters of that moment, the first goes
    // on to the one left of its own.
    const Ids fields{1, 2, 3}, groups{0};
    // Neither recap is final, so the nested one doesn't end the request under the outer one. Their
    // second fields differ, so the shape tells them apart.
    const moqit::SubscriberData outer = recap(8, false, {{0, {1, 2}}});
    const moqit::SubscriberData inner = recap(8, false, {{0, {1, 3}}});
    std::map<moqip::Subscriber2 *, std::vector<std::string>> got;
    auto record = [&](RecapChurnSub *self, std::uint32_t id, const std::string &) {
        const std::string which = self->shape == "g0:1,2, " ? "outer"
                                  : self->shape == "g0:1,3, " ? "inner"
                                                              : self->shape;
        // Notes the recap and the request id together, as in "outer 1", because one subscriber may
        // be served several times by the same recap.
        got[self].push_back(which + " " + std::to_string(id));
    };
    std::vector<std::unique_ptr<RecapChurnSub>> originals, added;
    for (std::uint32_t i = 0; i < 3; ++i) {
        originals.push_back(std::make_unique<RecapChurnSub>("original"));
        originals.back()->onDelivery = record;
        model.addSubscriber(originals.back().get(), fields, groups);
        ASSERT_EQ(0, model.addRecapWaiter(8, originals.back().get(), 1));
    }
    ASSERT_EQ(1, model.recapInfo(8)->partitioner().numPartitions());
    const auto &members = model.recapInfo(8)->partitioner().begin()->second->members();
    std::vector<moqip::Subscriber2 *> order;
    for (const auto &member : members) {
        order.push_back(member.first);
    }
    auto owned = [&](moqip::Subscriber2 *s) {
        for (auto &p : originals) {
            if (p.get() == s) {
                return &p;
            }
        }
        return static_cast<std::unique_ptr<RecapChurnSub> *>(nullptr);
    };
    RecapChurnSub *first = owned(order[0])->get();
    bool           once  = true;
    first->onDelivery = [&](RecapChurnSub *self, std::uint32_t id, const std::string &bytes) {
        record(self, id, bytes);
        if (!std::exchange(once, false)) {
            return;
        }
        for (int i = 0; i < 40; ++i) {
            added.push_back(std::make_unique<RecapChurnSub>("added"));
            added.back()->onDelivery = record;
            model.addSubscriber(added.back().get(), fields, groups);
            EXPECT_EQ(0, model.addRecapWaiter(8, added.back().get(), 2));
        }
        EXPECT_EQ(0, model.addRecapWaiter(8, self, 3));   // a second wait of its own
        // Taken away after the others came, so that none has its address.
        std::unique_ptr<RecapChurnSub> *last = owned(order[2]);
        EXPECT_TRUE(model.removeSubscriber(
            const_cast<moqr::Model_SubscriberInfo *>(model.subscriberInfo(last->get())), fields,
            groups));
        last->reset();   // destroyed: a delivery to it would touch freed memory
        EXPECT_EQ(0, model.routeRecap(inner));
    };
    ASSERT_EQ(0, model.routeRecap(outer));

    // The nested recap meets the wait with id 3 that was added just before it. The outer one
    // doesn't, since that wait came after its walk had begun.
    EXPECT_EQ((std::vector<std::string>{"outer 1", "inner 1", "inner 3"}), got[order[0]]);
    EXPECT_EQ((std::vector<std::string>{"inner 1", "outer 1"}), got[order[1]]);
    EXPECT_EQ(0u, got.count(order[2]));
    for (const auto &s : added) {
        EXPECT_EQ((std::vector<std::string>{"inner 2"}), got[s.get()]);
    }
    // Waits are counted, not subscribers: two originals, 40 added, and the second wait of the
    // first one make 43. The number of receivers below is therefore 42.
    EXPECT_EQ(43, model.recapInfo(8)->numMembers());
    EXPECT_EQ(0, inUse());

    // The next recap reaches every waiter once.
    got.clear();
    ASSERT_EQ(0, model.routeRecap(recap(8, true, {{0, {1, 2}}})));
    EXPECT_EQ(42u, got.size());
    EXPECT_EQ((std::vector<std::string>{"outer 1", "outer 3"}), got[order[0]]);
    for (const auto &s : added) {
        EXPECT_EQ((std::vector<std::string>{"outer 2"}), got[s.get()]);
    }
    EXPECT_EQ(nullptr, model.recapInfo(8));
    EXPECT_EQ(0, recapsInUse());
}

// Takes the place of the writer that puts the request id into a message. The second call fails
// with -4 and the others do the real work. The count is static because a plain function pointer
// can't carry state.
int failForSecond(kuwb::Blob *message, moqmsg::BufferSource *source, std::uint32_t requestId)
{
    static int calls = 0;
    // Returns before the other arguments are looked at, so the reset may pass null pointers.
    if (requestId == 0) {   // the test's reset
        calls = 0;
        return 0;
    }
    return ++calls == 2 ? -4 : moqmsg::WriteUtil::setRequestId(message, source, requestId);
}

TEST_F(ModelTest, AFailedRequestIdWriteGivesTheRecordBackAndKeepsTheRequest)
{
    failForSecond(nullptr, nullptr, 0);
    // The model was built before this and holds a pointer to the context, so the change takes
    // effect. It has to be in place before the recap is routed.
    context.requestIdWriter = &failForSecond;
    model.addSubscriber(&a, Ids{1}, Ids{0});
    model.addSubscriber(&b, Ids{1}, Ids{0});
    model.addRecapWaiter(8, &a, 1);
    model.addRecapWaiter(8, &b, 2);

    // The first member has its delivery by the time the second one's id can't be written. The
    // recap was final, but the failed route leaves the request open.
    EXPECT_EQ(-45, model.routeRecap(recap(8, true, k_TWO_GROUPS)));
    // Members are served in address order, so the test has to work out which one came first.
    // std::less orders pointers even where the plain operator doesn't promise to.
    const Sub &first  = (std::less<const void *>()(&a, &b)) ? a : b;
    const Sub &second = &first == &a ? b : a;
    EXPECT_EQ(1u, first.got.size());
    EXPECT_TRUE(second.got.empty());
    EXPECT_EQ(0, inUse());   // the second member's record went back
    EXPECT_EQ(1, model.numRecapRequests());
}

TEST_F(ModelTest, MessageFaultsComposeTheirStep)
{
    model.addSubscriber(&a, Ids{1}, Ids{0});
    model.addRecapWaiter(8, &a, 1);
    const kuwb::Blob empty;
    kuwb::Blob       asRecap = recap(8, true, k_TWO_GROUPS).message;
    kuwb::Blob       asUpdate = update(1, k_TWO_GROUPS).message;
    struct Case { const kuwb::Blob *blob; bool recap; int rc; } cases[] = {
        {&empty, false, -11},   // common header: no data
        {&asRecap, false, -22}, // update header: a version-1 recap
        {&empty, true, -11},
        {&asUpdate, true, -22},
    };
    for (const Case &c : cases) {
        // The record's type is what the case asks for, while the message may be of the other kind.
        // Request 8 has a waiter, so the fault and not a missing request decides the result.
        auto d = data(*c.blob, c.recap ? moqit::SubscriberData::e_RECAP
                                       : moqit::SubscriberData::e_UPDATE, 8);
        EXPECT_EQ(c.rc, c.recap ? model.routeRecap(d) : model.routeUpdate(d));
    }
    EXPECT_TRUE(a.got.empty());
    // A faulty recap doesn't end the request; the waiter can still be served by a later one.
    EXPECT_EQ(1, model.numRecapRequests());
    EXPECT_EQ(0, inUse());
}

TEST_F(ModelTest, DataLimitsLogOncePerCrossingAndIgnoreRecaps)
{
    struct Limits : moqr::ModelLimiter_LimitsSource {
        // Reports success without setting any limit. The test sets the level itself, so how much
        // is published doesn't matter.
        int lookup(std::string_view, std::int32_t *, std::int32_t *, std::int32_t *) override
        {
            return 0;
        }
    } limits;
    moxst::StatContext root{moxst::StatContextConfiguration("root")};
    moqr::ModelLimiter limiter(&limits, 3, &root);
    model.setLimiterHandle(limiter.createHandle(model.name));
    // The level lives in the user data of the handle's statistics context. The cast gives null if
    // that data is of another type, which the next check catches.
    auto *level = dynamic_cast<moqr::ModelLimiter_UserData *>(
        model.limiterHandle()->context->userData());
    ASSERT_NE(nullptr, level);
    const std::string error = "[MOQ_DATA_LIMITS] Model [prices] is publishing more data";
    const std::string info  = "Model [prices] was publishing more data than the configured "
                              "limits, but is now back to normal";

    auto u = update(1, k_TWO_GROUPS);
    model.routeUpdate(u);
    EXPECT_FALSE(model.isOverLimit());
    level->setLevel(3);
    // Three updates above the limit but a single ERROR: the message belongs to the crossing, not
    // to each update.
    for (int i = 0; i < 3; ++i) {
        model.routeUpdate(u);
    }
    EXPECT_TRUE(model.isOverLimit());
    EXPECT_EQ(1, count(kivl_Severity::e_ERROR, error));
    EXPECT_EQ(0, count(kivl_Severity::e_INFO, info));

    // Recaps are neither checked nor counted by the handle.
    model.addSubscriber(&a, Ids{1}, Ids{0});
    model.addRecapWaiter(8, &a, 1);
    level->setLevel(0);
    const std::int64_t bytes =
        model.limiterHandle()->context->value(moxst::StatContext::e_DIRECT_VALUE, 0).value();
    ASSERT_EQ(0, model.routeRecap(recap(8, true, k_TWO_GROUPS)));
    // The level is back to 0, yet the flag stays, since only an update looks at it. The recap
    // between them changed neither flag nor byte count.
    EXPECT_TRUE(model.isOverLimit());
    EXPECT_EQ(bytes,
              model.limiterHandle()->context->value(moxst::StatContext::e_DIRECT_VALUE, 0).value());
    // One update before the limit was crossed and three after it; the recap's bytes are missing
    // from the sum.
    EXPECT_EQ(4 * u.message.length(), bytes);

    // The first of the two clears the flag and writes the INFO message. The second finds nothing
    // changed and writes none.
    model.routeUpdate(u);
    model.routeUpdate(u);
    EXPECT_FALSE(model.isOverLimit());
    EXPECT_EQ(1, count(kivl_Severity::e_INFO, info));
    // Crossing the limit again is a new event and gets an ERROR of its own.
    level->setLevel(7);
    model.routeUpdate(u);
    EXPECT_EQ(2, count(kivl_Severity::e_ERROR, error));

    // Without a handle the flag stays false.
    model.reset();
    EXPECT_FALSE(model.isOverLimit());
    EXPECT_FALSE(model.limiterHandle());
    // With the handle gone there is no level to look at, so the same update passes without setting
    // the flag.
    model.routeUpdate(u);
    EXPECT_FALSE(model.isOverLimit());
}

TEST_F(ModelTest, PropertiesAreWrittenAsOneUpdateOfTheModelNumber)
{
    kuwb::Blob blob;
    // With no properties there is nothing to write, and false tells the caller to send nothing.
    EXPECT_FALSE(model.writeProperties(&blob));
    const std::map<std::string, int> props{{"b", 2}, {"a", 1}};
    // An update without groups: it carries just the option, which is enough to set the properties.
    model.routeUpdate(update(5, {}, &props));

    ASSERT_TRUE(model.writeProperties(&blob));
    moqmsg::MessageReader reader(blob);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(2, reader.messageType());
    EXPECT_EQ(42u, reader.updateHeader().modelId);
    // 0, not the 5 of the update that brought the properties. A model that routes an update with
    // id 0 keeps the last sequence id it had.
    EXPECT_EQ(0u, reader.updateHeader().sequenceId);
    moqmsg::PropertyMap back;
    EXPECT_TRUE(reader.applyOptions(&back, true));
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ(1, std::get<int>(back.find("a")->second));
    EXPECT_EQ(2, std::get<int>(back.find("b")->second));
}

TEST_F(ModelTest, ResetGivesEverythingBack)
{
    model.addSubscriber(&a, Ids{1}, Ids{0});
    model.addSubscriber(&b, Ids{2}, Ids{0});
    model.addRecapWaiter(8, &a, 1);
    const std::map<std::string, int> props{{"a", 1}};
    model.routeUpdate(update(5, {}, &props));
    // The second counter is null, so only one of the two is set when the reset comes.
    model.setCounters(std::make_shared<std::atomic<std::int64_t>>(0), nullptr);
    model.reset();
    // -1 is the number of a model that isn't in use.
    EXPECT_EQ(-1, model.modelNumber());
    EXPECT_EQ(0, model.lastSequenceId());
    EXPECT_EQ(0, model.numSubscribers());
    EXPECT_EQ(0, model.numRecapRequests());
    EXPECT_TRUE(model.properties().empty());
    EXPECT_TRUE(model.partitioner().empty());
    EXPECT_EQ(0, infosInUse());
    EXPECT_EQ(0, recapsInUse());
    // The descriptor equals a default one, so the name "prices" from SetUp() is gone as well.
    EXPECT_EQ(moqit::ModelDescriptor(), model.descriptor());
}

TEST(ModelInEngine, ThePartitionFillsTheContextAndTheModelGoesBackClean)
{
    kuwb::PooledBlobBufferFactory factory(256);
    Pub                           engine("engine"), feed("feed");
    Sub                           a("a");
    // Passed to the router by address, so it is declared before the router and outlives it.
    std::atomic<int>              counter{0};
    moqr::EngineConfig            config;
    config.modelFactory = moqr::Model::factory();
    moqr::Engine_ModelRouter partition(&config, moqr::RouterLoggerConfig(), &factory, &engine,
                                       &counter);
    moqit::ModelDescriptor d;
    d.name = moxu::Symbol("prices");
    // Asks for the model by publisher and publisher's id. The last argument becomes the model's
    // last sequence id, and the number 1 comes from the router, not from the test.
    Model *model = partition.getModel({&feed, 3}, d, 11);
    const moqr::ModelContext &context = partition.modelContext();
    ASSERT_NE(nullptr, context.subscriberDataPool);
    EXPECT_EQ(1, model->modelNumber());
    EXPECT_EQ(11, model->lastSequenceId());
    {
        // Models of an engine are used under their own mutex. It is recursive, so a subscriber
        // called during routing could lock it again on the same thread.
        std::lock_guard<std::recursive_mutex> lock(model->mutex());
        model->addSubscriber(&a, Ids{1}, Ids{0});
        moqmsg::MessageWriter w(&factory, 3, 0, 1);
        const int row = w.addRecord("IBM");
        w.setInt32(row, w.fieldIndex(1), 1);
        w.updateHeader().sequenceId = 12;
        ASSERT_TRUE(w.finish());
        moqit::SubscriberData u;
        u.type    = moqit::SubscriberData::e_UPDATE;
        u.message = w.message();
        EXPECT_EQ(0, model->routeUpdate(u));
    }
    ASSERT_EQ(1u, a.got.size());
    EXPECT_EQ(1u, a.got[0].headerModelId);
    partition.releaseModel(model);
    // All infos and records are idle again, although the subscriber was never removed: releasing
    // the model does that. The model must not be used from here on.
    EXPECT_EQ(context.subscriberInfoPool->numObjects(),
              context.subscriberInfoPool->numAvailableObjects());
    EXPECT_EQ(context.subscriberDataPool->numObjects(),
              context.subscriberDataPool->numAvailableObjects());
}

// The engine's statistics: one counter pair and one rate statistic per
// model, made by the providers for the model's name.
struct NamedCounters : moqr::EngineModelCounterProvider {
    // Makes a fresh counter on each call and puts it in the map in place of an earlier one of that
    // name. A model that still holds the earlier one keeps it alive, but of() reads the new one.
    Model::Counter counterFor(const moqit::ModelDescriptor &d) override
    {
        Model::Counter &c = counters[std::string(d.name.str())];
        c = std::make_shared<std::atomic<std::int64_t>>(0);
        ++asked;
        return c;
    }
    // -1: the model was never given one.
    std::int64_t of(const std::string &name) const
    {
        auto found = counters.find(name);
        return found == counters.end() ? -1 : found->second->load();
    }
    std::map<std::string, Model::Counter> counters;
    int                                   asked = 0;
};

struct NamedRates : moqr::EngineRateStatisticProvider {
    // Hands out the model's name as an untyped statistic. The observer below casts it back to a
    // string, so the two belong together.
    std::shared_ptr<void> statisticFor(const moqit::ModelDescriptor &d) override
    {
        auto s = std::make_shared<std::string>(d.name.str());
        statistics.push_back(s);
        return s;
    }
    std::vector<std::shared_ptr<std::string>> statistics;
};

// What the observer was told: "update prices 57" per call.
struct RateLog : moqr::ModelDataRateObserver {
    void update(std::int64_t length, const std::shared_ptr<void> &s) override
    {
        note("update", length, s);
    }
    void recap(std::int64_t length, const std::shared_ptr<void> &s) override
    {
        note("recap", length, s);
    }
    // The cast holds only for statistics made by NamedRates. A call for model "prices" with 57
    // bytes becomes "update prices 57".
    void note(const char *kind, std::int64_t length, const std::shared_ptr<void> &s)
    {
        calls.push_back(std::string(kind) + " " + *static_cast<std::string *>(s.get()) + " "
                        + std::to_string(length));
    }
    std::vector<std::string> calls;
};

TEST(ModelInEngine, EveryNewModelCountsAndReportsItsTrafficToTheEngineStatistics)
{
    kuwb::PooledBlobBufferFactory factory(256);
    Pub                           engine("engine"), feed("feed");
    Sub                           a("a");
    std::atomic<int>              counter{0};
    // Two providers of the same type, one to hold byte counts and one to hold message counts, each
    // with its own map.
    NamedCounters                 bytes, messages;
    NamedRates                    rates;
    RateLog                       log;
    moqr::EngineConfig            config;
    config.modelFactory           = moqr::Model::factory();
    config.byteCounterProvider    = &bytes;
    config.messageCounterProvider = &messages;
    config.rateStatisticProvider  = &rates;
    config.dataRateObserver       = &log;
    moqr::Engine_ModelRouter partition(&config, moqr::RouterLoggerConfig(), &factory, &engine,
                                       &counter);
    moqit::ModelDescriptor prices, rests;
    prices.name = moxu::Symbol("prices");
    rests.name  = moxu::Symbol("rests");
    Model *p = partition.getModel({&feed, 3}, prices, 0);
    Model *r = partition.getModel({&feed, 4}, rests, 0);
    // The same key returns the same model and takes another reference to it, so this model has to
    // be released twice below.
    EXPECT_EQ(p, partition.getModel({&feed, 3}, prices, 0));
    EXPECT_EQ(2, bytes.asked) << "once per model, not per reference";
    EXPECT_EQ(2, messages.asked);
    EXPECT_EQ(&log, partition.modelContext().dataRateObserver);

    // Routes one message with a single value and returns its length, from which the expected sums
    // are built. A request id matters for recaps alone.
    auto route = [&](Model *model, bool isRecap, std::uint32_t requestId, bool final) {
        // The two kinds need different constructor arguments, so the writer is made in place once
        // the kind is known.
        std::optional<moqmsg::MessageWriter> w;
        if (isRecap) {
            w.emplace(&factory, 3, 1, 9, requestId, 1);
            w->recapHeader().final = final;
        }
        else {
            w.emplace(&factory, 3, 0, 1);
        }
        w->setInt32(w->addRecord("IBM"), w->fieldIndex(1), 1);
        EXPECT_TRUE(w->finish());
        moqit::SubscriberData d;
        d.type           = isRecap ? moqit::SubscriberData::e_RECAP : moqit::SubscriberData::e_UPDATE;
        d.recapRequestId = requestId;
        d.message        = w->message();
        std::lock_guard<std::recursive_mutex> lock(model->mutex());
        EXPECT_EQ(0, isRecap ? model->routeRecap(d) : model->routeUpdate(d));
        return std::int64_t(d.message.length());
    };
    {
        std::lock_guard<std::recursive_mutex> lock(p->mutex());
        p->addSubscriber(&a, Ids{1}, Ids{0});
        ASSERT_EQ(0, p->addRecapWaiter(8, &a, 100));
    }
    const std::int64_t u1 = route(p, false, 0, false);
    const std::int64_t u2 = route(p, false, 0, false);
    const std::int64_t c1 = route(p, true, 8, true);
    const std::int64_t u3 = route(r, false, 0, false);
    // Here recaps count as traffic like updates do, in bytes and in messages, unlike in the
    // limiter's handle.
    EXPECT_EQ(u1 + u2 + c1, bytes.of("prices"));
    EXPECT_EQ(3, messages.of("prices"));
    EXPECT_EQ(u3, bytes.of("rests"));
    EXPECT_EQ(1, messages.of("rests"));
    // One call per message, in the order of routing. The statistic passed along is the one made
    // for that model, which is how the name gets into the text.
    EXPECT_EQ((std::vector<std::string>{"update prices " + std::to_string(u1),
                                        "update prices " + std::to_string(u2),
                                        "recap prices " + std::to_string(c1),
                                        "update rests " + std::to_string(u3)}),
              log.calls);
    EXPECT_EQ(3u, a.got.size());

    // Released for good, a model lets go of what it was given, and its
    // next life gets new ones.
    partition.releaseModel(p);
    partition.releaseModel(p);
    ASSERT_EQ(1u, bytes.counters.count("prices"));
    // The map's own pointer is the last one, so the released model has let go of its counter. The
    // rate statistic is checked the same way.
    EXPECT_EQ(1, bytes.counters["prices"].use_count());
    ASSERT_FALSE(rates.statistics.empty());
    EXPECT_EQ(1, rates.statistics[0].use_count());
    Model *again = partition.getModel({&feed, 3}, prices, 0);
    // Two models at the start and one more now. A model that is taken into use again counts as new
    // and is given new counters.
    EXPECT_EQ(3, bytes.asked);
    EXPECT_EQ(0, bytes.of("prices"));
    route(again, false, 0, false);
    // The message count begins again too, with just the one update routed since.
    EXPECT_EQ(1, messages.of("prices"));
    partition.releaseModel(again);
    partition.releaseModel(r);
}

TEST(ModelInEngine, WithoutProvidersModelsRouteWithoutStatistics)
{
    kuwb::PooledBlobBufferFactory factory(256);
    Pub                           engine("engine"), feed("feed");
    std::atomic<int>              counter{0};
    NamedCounters                 messages;
    RateLog                       log;
    moqr::EngineConfig            config;
    config.modelFactory           = moqr::Model::factory();
    // One provider is enough for its counter to work; the model has to route with the other two
    // missing.
    config.messageCounterProvider = &messages;   // bytes and rates not configured
    config.dataRateObserver       = &log;
    moqr::Engine_ModelRouter partition(&config, moqr::RouterLoggerConfig(), &factory, &engine,
                                       &counter);
    moqit::ModelDescriptor d;
    d.name   = moxu::Symbol("prices");
    Model *m = partition.getModel({&feed, 3}, d, 0);
    moqmsg::MessageWriter w(&factory, 3, 0, 1);
    w.setInt32(w.addRecord("IBM"), w.fieldIndex(1), 1);
    ASSERT_TRUE(w.finish());
    moqit::SubscriberData u;
    u.type    = moqit::SubscriberData::e_UPDATE;
    u.message = w.message();
    {
        std::lock_guard<std::recursive_mutex> lock(m->mutex());
        EXPECT_EQ(0, m->routeUpdate(u));
    }
    EXPECT_EQ(1, messages.of("prices"));
    // An observer is set, but a report needs a statistic to go with it, so it isn't called.
    EXPECT_TRUE(log.calls.empty()) << "no rate statistic, nothing to report";
    partition.releaseModel(m);
}

}  // namespace
}  // namespace moqr_model_test
