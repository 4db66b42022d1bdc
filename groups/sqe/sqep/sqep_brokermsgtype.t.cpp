/*
 * Tests what the message types get from the shared codec bases, using types from several message
 * headers. It compares attribute and selection tables with compact mode strings, finds and visits
 * fields by id and by name, switches the alternatives of choices, and follows allocators through
 * copy, assignment, move and decoding. The allocator cases put their messages in an inner block,
 * so that the destructors have run before the blocks still in use are counted.
 */
#include <sqep_brokermsgtype.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgschema.h>
#include <sqep_brokermsgservice.h>
#include <sqep_brokermsgtest.t.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sqep_brokermsg;

// The rows of a table: ids 0, 1, ... in order, empty annotations, no flags
// above the mode, and the modes `modes` (D decimal, T text, - the default).
void checkRows(const kofber::MemberInfo *rows, int count, const char *modes)
{
    // The mode string also states the expected number of rows. A mismatch returns from this helper
    // before the loop can index past the end of `modes`; the calling test then goes on with its
    // next table.
    ASSERT_EQ(int(std::string(modes).size()), count) << modes;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(i, rows[i].id) << rows[i].name;
        // The length is stored beside the name, so the two have to be changed together when a
        // field is renamed.
        EXPECT_EQ(int(std::string(rows[i].name).size()), rows[i].nameLength);
        EXPECT_STREQ("", rows[i].annotation);
        // The whole mode word is compared, so a further flag set on a row fails too. Any character
        // other than D or T expects 0.
        const int expected = modes[i] == 'D'   ? kofber::FormattingMode::e_DEC
                             : modes[i] == 'T' ? kofber::FormattingMode::e_TEXT
                                               : 0;
        EXPECT_EQ(expected, rows[i].formattingMode) << rows[i].name;
    }
}

template <class TYPE>
void checkSequenceRows(const char *modes)
{
    checkRows(TYPE::k_ATTRIBUTE_INFO, TYPE::k_NUM_ATTRIBUTES, modes);
}

// Selections are expected to have the default mode throughout, so the string is built from the
// type's own count and the length check cannot fail here. The temporary string lives until the
// call returns, which keeps `c_str()` valid.
template <class TYPE>
void checkChoiceRows()
{
    checkRows(TYPE::k_SELECTION_INFO, TYPE::k_NUM_SELECTIONS,
                    std::string(std::size_t(TYPE::k_NUM_SELECTIONS), '-')
                        .c_str());
}

TEST(SqepBrokerMsgType, AttributeTables)
{
    checkSequenceRows<ErrorInfo>("-DT");
    checkSequenceRows<ConnectRequest>("DTTTDTDDTDTT");
    checkSequenceRows<ConnectResponse>("-D--D-T");
    checkSequenceRows<PersistentState>("--");
    checkSequenceRows<PersistentService>("-TTTT");
    // These types have no fields, so only the count is checked and no table is read.
    EXPECT_EQ(0, DisconnectRequest::k_NUM_ATTRIBUTES);
    EXPECT_EQ(0, DisconnectResponse::k_NUM_ATTRIBUTES);
    checkChoiceRows<Disconnect>();
    // The three T's are the boolean intents: they use text mode although they are not strings.
    checkSequenceRows<ServiceOpenRequest>("D-TTT");
    checkSequenceRows<ServiceIdentity>("TDDD");
    checkSequenceRows<ServiceOpenResponse>("D---");
    checkSequenceRows<ServiceDescription>("--T-");
    checkSequenceRows<ServiceHeader>("TDDD");
    checkSequenceRows<TagsDescription>("-");
    checkSequenceRows<TagDescription>("TD-");
    checkSequenceRows<Rates>("DD");
    checkSequenceRows<UrlSubscribeRequest>("D-");
    checkSequenceRows<TopicSubscription>("TD");
    // On an array field the mode is that of its elements: D for plain ids here, but the default
    // for the list of `TopicSubscription` values in `UrlSubscribeRequest`.
    checkSequenceRows<UnsubscribeRequest>("DD");
    checkSequenceRows<SubscribeResponse>("D-");
    checkSequenceRows<UnsubscribeResponse>("D-");
    checkSequenceRows<SubscriptionResult>("D-");
    checkChoiceRows<ElectRequest>();
    checkSequenceRows<ElectAvailableRequest>("DTDTDDDD");
    checkSequenceRows<ElectUnavailableRequest>("DT-TD");
    checkSequenceRows<ElectKnownPeersRequest>("DTTD");
    checkChoiceRows<ElectResponse>();
    checkSequenceRows<ElectAvailableResponse>("DT-TD");
    checkSequenceRows<ElectActive>("TTD");
    checkSequenceRows<ElectInactive>("TTD");
    checkSequenceRows<ElectKnownPeersResponse>("-DTTDD");
    checkSequenceRows<AckedPublishResponse>("D");
    checkSequenceRows<MessageAck>("DD");
    checkSequenceRows<ErrorAdvisory>("-TT");
    checkChoiceRows<AdvisoryNotification>();
    checkSequenceRows<PublishError>("D-");
    checkSequenceRows<DeprecatedSdk>("-");
    checkSequenceRows<SlowConsumerShutdown>("D");
    checkSequenceRows<DataLost>("D");
    checkChoiceRows<ClientCommand>();
    checkSequenceRows<DebugMessage>("D--D");
    checkSequenceRows<SubscribeListRequest>("D-");
    checkSequenceRows<TopicEntry>("-D");
    checkSequenceRows<DataServiceHeader>("D-DD");
    checkSequenceRows<TagValue>("DD");
    checkSequenceRows<AcceptRequest>("DTDT");
    checkChoiceRows<AcceptNegotiation>();

    // Element names as the schema has them; the choice rows in id order.
    EXPECT_STREQ("ServiceHeader", ServiceDescription::k_ATTRIBUTE_INFO[0].name);
    // The table keeps the capital first letter, while `print` shows this field as
    // `maxMessageRate`.
    EXPECT_STREQ("MaxMessageRate", Rates::k_ATTRIBUTE_INFO[0].name);
    EXPECT_STREQ("knownPeers", ElectResponse::k_SELECTION_INFO[4].name);
    EXPECT_STREQ("dataLost", AdvisoryNotification::k_SELECTION_INFO[8].name);
}

TEST(SqepBrokerMsgType, CodecAccessById)
{
    // Addresses are compared, since a lookup returns a pointer into the static table and not a
    // copy of the row.
    EXPECT_EQ(&ConnectRequest::k_ATTRIBUTE_INFO[9],
              ConnectRequest::lookupAttributeInfo(9));
    // The table has 12 rows, ids 0 to 11, so 12 is the first id past the end.
    EXPECT_EQ(nullptr, ConnectRequest::lookupAttributeInfo(12));
    EXPECT_EQ(nullptr, ConnectRequest::lookupAttributeInfo(-1));
    EXPECT_EQ(&ConnectRequest::k_ATTRIBUTE_INFO[9],
              ConnectRequest::lookupAttributeInfo("maxUnackedMsg", 13));
    // A name has to match in full: the first 10 characters of the 13 in "maxUnackedMsg" find
    // nothing.
    EXPECT_EQ(nullptr, ConnectRequest::lookupAttributeInfo("maxUnacked", 10));
    EXPECT_EQ(nullptr, DisconnectRequest::lookupAttributeInfo(0));
    EXPECT_EQ(nullptr, ElectResponse::lookupSelectionInfo(5));
    EXPECT_EQ(&ElectResponse::k_SELECTION_INFO[3],
              ElectResponse::lookupSelectionInfo("error", 5));

    // The visitor returns 0, so a -1 below can only come from the failed lookup, and `visits`
    // shows that the visitor was never called.
    ConnectRequest request;
    int            visits = 0;
    auto           count  = [&](auto &, const kofber::MemberInfo &) {
        ++visits;
        return 0;
    };
    EXPECT_EQ(-1, request.manipulateAttribute(count, 12));
    EXPECT_EQ(-1, request.accessAttribute(count, -1));
    EXPECT_EQ(-1, request.manipulateAttribute(count, "nope", 4));
    EXPECT_EQ(0, visits);

    // By id: the field itself with its row; the visitor's result returned.
    const int rc = request.manipulateAttribute(
        [](auto &field, const kofber::MemberInfo &info) {
            // The field is picked at run time, so the visitor has to compile for every field type
            // of the message. `if constexpr` drops the assignment for fields that are not `int`,
            // and -5 would reveal that the wrong field was reached.
            if constexpr (std::is_same_v<std::decay_t<decltype(field)>, int>) {
                field = 77;
                return info.id;
            }
            return -5;
        },
        9);
    EXPECT_EQ(9, rc);
    EXPECT_EQ(77, request.maxUnackedMsg());

    // All fields in id order, stopping at the first non-zero result.
    std::vector<int> seen;
    // The visitor returns 0 for ids 0 to 2 and 3 for id 3; that result ends the walk and is passed
    // back, so ids 4 to 11 are not visited.
    EXPECT_EQ(3, request.accessAttributes(
                     [&](const auto &, const kofber::MemberInfo &info) {
                         seen.push_back(info.id);
                         return info.id == 3 ? 3 : 0;
                     }));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), seen);
}

TEST(SqepBrokerMsgType, ChoiceSelections)
{
    ElectResponse response;
    // -1 is the id of a choice with nothing selected.
    EXPECT_EQ(-1, response.selectionId());
    EXPECT_EQ(-1, response.makeSelection(5));
    // Only -1 asks for an empty choice; other negative ids are refused like ids past the end.
    EXPECT_EQ(-1, response.makeSelection(-2));
    EXPECT_EQ(-1, response.selectionId());

    EXPECT_EQ(0, response.makeSelection("knownPeers", 10));
    EXPECT_TRUE(response.isKnownPeersValue());
    // A value other than the default, so that a failed selection that wrongly reset the current
    // alternative would be noticed.
    response.knownPeers().count() = 4;
    EXPECT_EQ(-1, response.makeSelection(7));  // nothing changed
    EXPECT_EQ(4, response.knownPeers().count());
    EXPECT_EQ(-1, response.makeSelection("nope", 4));
    EXPECT_TRUE(response.isKnownPeersValue());

    int visited = -1;
    EXPECT_EQ(0, response.accessSelection(
                     [&](const auto &, const kofber::MemberInfo &info) {
                         visited = info.id;
                         return 0;
                     }));
    EXPECT_EQ(4, visited);

    // Selecting -1 succeeds and empties the choice, unlike the failed calls above, which return -1
    // and leave it alone.
    EXPECT_EQ(0, response.makeSelection(-1));
    EXPECT_EQ(-1, response.selectionId());
    // With nothing selected there is nothing to visit: the visitor would return 0, so the -1 shows
    // that it did not run.
    EXPECT_EQ(-1, response.manipulateSelection(
                      [](auto &, const kofber::MemberInfo &) { return 0; }));

    // Making the selected alternative again resets it in place.
    ElectRequest           request;
    // This reference is held across the second `makeAvailable`, which is valid only because the
    // same object is reused.
    ElectAvailableRequest &available = request.makeAvailable();
    available.groupName()            = "group";
    available.serviceMajor()         = 9;
    available.initialDelayms()       = 1;
    ElectAvailableRequest &again     = request.makeAvailable();
    EXPECT_EQ(&available, &again);
    EXPECT_EQ(ElectAvailableRequest(), again);
    // These defaults are not zero, so a reset has to restore 1 and 10000 and not merely clear the
    // fields.
    EXPECT_EQ(1, again.serviceMajor());
    EXPECT_EQ(10000, again.initialDelayms());

    EXPECT_EQ(0, request.makeSelection(1));
    EXPECT_TRUE(request.isUnavailableValue());
    request.reset();
    EXPECT_EQ(-1, request.selectionId());
}

TEST(SqepBrokerMsgType, AllocatorsAreKept)
{
    kyrma::TestAllocator ta;
    kyrma::TestAllocator other;
    // A string of this length has to allocate, so its memory shows up in the counts of the
    // allocator it uses.
    const std::string    longText(100, 'x');  // beyond any inline buffer
    {
        ConnectResponse response(&ta);
        EXPECT_EQ(&ta, response.get_allocator().resource());
        // `std::optional` does not hand an allocator to its value, so the owner's is passed
        // explicitly. The vectors below need no such help: a pmr vector gives its resource to the
        // elements that `resize` creates.
        response.persistentState().emplace(response.get_allocator());
        response.persistentState()->subscriptions().resize(2);
        response.persistentState()->subscriptions()[1].topic() = longText;
        response.persistentState()->services().resize(1);
        response.result().errorMessage() = longText;
        EXPECT_EQ(&ta, response.persistentState()
                           ->subscriptions()[1]
                           .topic()
                           .get_allocator()
                           .resource());
        // Follows the allocator through four nested levels, from the array element to the string
        // inside the service header.
        EXPECT_EQ(&ta, response.persistentState()
                           ->services()[0]
                           .serviceDescription()
                           .serviceHeader()
                           .name()
                           .get_allocator()
                           .resource());

        // A copy into another allocator takes nothing from the first.
        const auto      inUse = ta.numBlocksInUse();
        ConnectResponse copy(response, &other);
        // The count is taken just before the copy, so a nested member that still used the source's
        // allocator would raise it.
        EXPECT_EQ(inUse, ta.numBlocksInUse());
        EXPECT_EQ(response, copy);
        EXPECT_EQ(&other, copy.persistentState()->get_allocator().resource());
        EXPECT_EQ(&other, copy.persistentState()
                              ->subscriptions()[1]
                              .topic()
                              .get_allocator()
                              .resource());

        // Assignment keeps the target's allocator, also for a nullable
        // member that it makes non-null.
        ConnectResponse target(&other);
        // The target's `persistentState` is null at this point, so the assignment has to create
        // the value, and with the target's allocator instead of the source's.
        target = response;
        EXPECT_EQ(response, target);
        EXPECT_EQ(&other, target.get_allocator().resource());
        EXPECT_EQ(&other, target.persistentState()->get_allocator().resource());
        // `reset` makes the nullable member null again but leaves the message on its allocator.
        target.reset();
        EXPECT_FALSE(target.persistentState().has_value());
        EXPECT_EQ(&other, target.get_allocator().resource());

        // A move keeps the source's allocator.
        ConnectResponse moved(std::move(copy));
        EXPECT_EQ(&other, moved.get_allocator().resource());
        // Converted first because strings with different allocator types have no common `==`. The
        // moved-from `copy` is not read again.
        EXPECT_EQ(longText, std::string(moved.result().errorMessage()));

        // Choice alternatives and array elements take the owner's.
        ErrorAdvisory advisory(&ta);
        advisory.notifications().resize(1);
        // The text sits in an error inside a choice inside an array, so the copy below has to pass
        // its allocator down through each of them.
        advisory.notifications()[0].makePublishError().result().errorMessage() =
            longText;
        ErrorAdvisory advisoryCopy(advisory, &other);
        EXPECT_EQ(&other, advisoryCopy.notifications()[0]
                              .publishError()
                              .result()
                              .errorMessage()
                              .get_allocator()
                              .resource());
        EXPECT_EQ(advisory, advisoryCopy);
    }
    // The messages are gone here, so each allocator must have got back all the blocks it gave out.
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, other.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(SqepBrokerMsgType, DecodedNullablesUseTheOwnersAllocator)
{
    kyrma::TestAllocator ta;
    {
        SubscribeResponse response(&ta);
        response.results().resize(1);
        // The error is built with the response's allocator, as the optional would not supply it.
        response.results()[0].error().emplace(response.get_allocator());
        response.results()[0].error()->errorMessage() = std::string(80, 'e');

        std::stringbuf     out;
        kofber::BerEncoder encoder;
        ASSERT_EQ(0, encoder.encode(&out, response));

        SubscribeResponse  back(&ta);
        std::stringbuf     in(out.str());
        kofber::BerDecoder decoder;
        // Stops the test on failure, since the checks below rely on a complete result.
        ASSERT_EQ(0, decoder.decode(&in, &back));
        EXPECT_EQ(response, back);
        // Has to hold before the error is dereferenced below.
        ASSERT_TRUE(back.results()[0].error().has_value());
        // The decoder makes this value non-null itself, so this shows that the new error got the
        // allocator of the message around it and not the default one.
        EXPECT_EQ(&ta, back.results()[0]
                           .error()
                           ->errorMessage()
                           .get_allocator()
                           .resource());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
