/*
 * Tests the control message types through their public interface. The tests cover defaults and
 * reset, switching a ControlMessage between selections, the printed forms, copying and comparison,
 * and the conversion of enumeration values. They are independent of each other and share only the
 * helper that prints a value on one line. Each expected value is written out literally, so a
 * changed default, attribute order or selection number shows up as a failed comparison.
 */
#include <moqmsg_controlmessage.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

namespace moqmsg_controlmessage_test {
namespace {

using namespace moqmsg;

// A negative number of spaces per level selects the single-line layout, so a whole nested value
// can be compared with one string literal.
template <class T>
std::string oneLine(const T &value)
{
    std::ostringstream out;
    value.print(out, 0, -1);
    return out.str();
}

TEST(ControlMessage, DefaultsOfTheTypes)
{
    Error error;
    EXPECT_EQ(ErrorCode::e_UNKNOWN, error.code());
    EXPECT_TRUE(error.description().empty());
    EXPECT_TRUE(error.retryable());

    ModelNameRegistration registration;
    EXPECT_EQ(0, registration.priorityGroup());
    // The watermarks start at -1, so 0 remains distinguishable as a value that was really set.
    EXPECT_EQ(-1, registration.throttleLowWatermark());
    EXPECT_EQ(-1, registration.throttleHighWatermark());
    EXPECT_FALSE(registration.publisherDistance().has_value());

    // Reset brings back the same defaults, not zeros.
    registration.throttleLowWatermark() = 7;
    registration.publisherDistance()    = 3;
    registration.reset();
    EXPECT_EQ(-1, registration.throttleLowWatermark());
    EXPECT_FALSE(registration.publisherDistance().has_value());

    SubscribeResponse response;
    EXPECT_FALSE(response.recappable());
    EXPECT_FALSE(response.error().has_value());
    // Emplacing builds an Error with its own defaults, so the nested error starts as retryable
    // just like a free-standing one.
    response.error().emplace();
    EXPECT_TRUE(response.error()->retryable());

    EXPECT_EQ(ModelEventCode::e_BAD_MODELNAME, ModelEvent().code());
    EXPECT_EQ(ResolveStatus::e_SUCCESS, ResolveResponse().status());

    // The subscription id of a resolve response is 32 bits wide, that of a
    // subscribe 64.
    EXPECT_EQ(4u, sizeof(ResolveResponse().subscriptionId()));
    EXPECT_EQ(8u, sizeof(Subscribe().subscriptionId()));
}

TEST(ControlMessage, Selections)
{
    // The allocator is declared outside the inner block so that the message is destroyed before
    // the last check counts the bytes still in use.
    kyrma::TestAllocator allocator;
    {
        ControlMessage message(&allocator);
        EXPECT_EQ(-1, message.selectionId());
        // The make call returns the new selection's value by reference, so it can be filled in the
        // same expression.
        message.makeFeatureList().features().emplace_back("Broker");
        EXPECT_EQ(0, message.selectionId());

        // Making the current selection again resets its value in place.
        message.makeFeatureList();
        EXPECT_EQ(0, message.selectionId());
        EXPECT_TRUE(message.featureList().features().empty());

        // Making another selection replaces the feature list; the id moves from 0 to 13.
        message.makeStopSession() = "bye";
        EXPECT_EQ(ControlMessage::e_SELECTION_ID_STOP_SESSION, message.selectionId());
        // An id that has no selection is refused with -1, and both the current selection and its
        // value stay as they were.
        EXPECT_EQ(-1, message.makeSelection(21));
        EXPECT_EQ(13, message.selectionId());
        EXPECT_EQ("bye", message.stopSession());
        // -1 is a legal argument here: it clears the message back to the undefined state and
        // returns 0.
        EXPECT_EQ(0, message.makeSelection(-1));
        EXPECT_EQ(-1, message.selectionId());

        // Selecting by number works like the named make functions, and repeating the current
        // number is not an error.
        EXPECT_EQ(0, message.makeSelection(17));
        EXPECT_EQ(0, message.makeSelection(17));
        EXPECT_EQ(ControlMessage::e_SELECTION_ID_UNBLACKLIST_PUBLISHER, message.selectionId());

        // 20 is the last id with an entry and 21 has none. The attribute lookups below are
        // likewise probed with the first index past the end.
        EXPECT_EQ(nullptr, ControlMessage::lookupSelectionInfo(21));
        EXPECT_STREQ("UpdateSubscription", ControlMessage::lookupSelectionInfo(20)->name);
        EXPECT_EQ(nullptr, Subscribe::lookupAttributeInfo(6));
        EXPECT_EQ(nullptr, Resubscribe::lookupAttributeInfo(5));
        EXPECT_STREQ("Distance", Subscribe::lookupAttributeInfo(5)->name);
        ControlMessage undefined;
        // The visitor would return 0, so the -1 shows that it is not called when nothing is
        // selected.
        EXPECT_EQ(-1, undefined.accessSelection([](const auto &, const kofber::MemberInfo &) { return 0; }));

        // Strings live on the message's allocator.
        message.makeSubscribe().model().modelName() = std::string(100, 'm');
        EXPECT_LT(0, allocator.numBytesInUse());
    }
    EXPECT_EQ(0, allocator.numBytesInUse());
}

TEST(ControlMessage, GenericPrint)
{
    ControlMessage message;
    EXPECT_EQ("[SELECTION UNDEFINED\n ]", oneLine(message));

    message.makeUnsubscribe().subscriptionId() = 42;
    EXPECT_EQ("[ unsubscribe = [ subscriptionId = 42 ] ]", oneLine(message));

    message.makeFeatureList().features().emplace_back("Broker");
    EXPECT_EQ("[ featureList = [ features = [ \"Broker\" ] ] ]", oneLine(message));

    Error &error = message.makeError();
    // Enumerations print by name, strings in quotes and booleans as words; `retryable` was not set
    // and shows its default.
    error.code() = ErrorCode::e_UNKNOWN_REQUEST_ID;
    error.description() = "no";
    EXPECT_EQ("[ error = [ code = UNKNOWN_REQUEST_ID description = \"no\" retryable = true ] ]",
              oneLine(message));

    ModelEvent &event = message.makeModelEvent();
    // The optional `flags` is left unset and prints as NULL instead of being dropped.
    event.subscriptionId() = 3;
    EXPECT_EQ("[ modelEvent = [ subscriptionId = 3 code = BAD_MODELNAME flags = NULL ] ]",
              oneLine(message));

    // A selection without content prints nothing after its equals sign, which leaves the two
    // spaces before the bracket.
    message.makeUnblacklistPublisher();
    EXPECT_EQ("[ unblacklistPublisher =  ]", oneLine(message));

    // With two spaces per level the attribute inside the selection is two levels deep and gets
    // four, and the outermost value ends with a newline.
    std::ostringstream multi;
    message.makeUnsubscribe().subscriptionId() = 5;
    message.print(multi, 0, 2);
    EXPECT_EQ("[\n  unsubscribe = [\n    subscriptionId = 5\n  ]\n]\n", multi.str());
}

TEST(ControlMessage, SubscribeAndResubscribeDifferOnlyByTheDistance)
{
    // The two requests must remain distinct types even though their first five attributes agree.
    static_assert(!std::is_same_v<Subscribe, Resubscribe>);
    auto fill = [](auto &request) {
        request.requestId()           = 7;
        // 1 << 40 is 1099511627776, beyond 32 bits, so a narrowed subscription id would show in
        // the printed text.
        request.subscriptionId()      = 1ull << 40;
        request.model().modelName()   = "m";
        request.fieldList().fields().emplace_back("bid");
        request.recapRequestId()      = 9;
    };
    Subscribe subscribe;
    fill(subscribe);
    Resubscribe resubscribe;
    fill(resubscribe);
    // Set outside the shared lambda because a Resubscribe has no such attribute; it prints last,
    // after the recap request id.
    subscribe.distance() = 3;
    EXPECT_EQ("[ requestId = 7 subscriptionId = 1099511627776 model = [ modelName = \"m\" tags = [ tags = [ ] ] ] "
              "fieldList = [ fields = [ \"bid\" ] ] recapRequestId = 9 distance = 3 ]",
              oneLine(subscribe));
    EXPECT_EQ("[ requestId = 7 subscriptionId = 1099511627776 model = [ modelName = \"m\" tags = [ tags = [ ] ] ] "
              "fieldList = [ fields = [ \"bid\" ] ] recapRequestId = 9 ]",
              oneLine(resubscribe));

    // Copies, comparison and reset take in the distance of a subscribe.
    Subscribe copy(subscribe);
    EXPECT_TRUE(copy == subscribe);
    copy.distance() = 4;
    EXPECT_FALSE(copy == subscribe);
    copy.reset();
    EXPECT_FALSE(copy.distance().has_value());
    EXPECT_EQ(0u, copy.requestId());
    Resubscribe other(resubscribe);
    EXPECT_TRUE(other == resubscribe);
    // An unset optional differs from one that holds 9, so clearing it is enough to break equality.
    other.recapRequestId().reset();
    EXPECT_FALSE(other == resubscribe);

    EXPECT_EQ(6, Subscribe::k_NUM_ATTRIBUTES);
    EXPECT_EQ(5, Resubscribe::k_NUM_ATTRIBUTES);
    EXPECT_EQ(5, Subscribe::e_ATTRIBUTE_ID_DISTANCE);
    EXPECT_STREQ("RecapRequestId", Resubscribe::lookupAttributeInfo(4)->name);
}

TEST(ControlMessage, Enumerations)
{
    ModelEventCode::Value code = ModelEventCode::e_BAD_MODELNAME;
    EXPECT_EQ(0, ModelEventCode::fromInt(&code, 2));
    EXPECT_EQ(ModelEventCode::e_PUBLISHER_LOST, code);
    // A failed conversion must leave its output alone: the value is still the one set from 2
    // above.
    EXPECT_NE(0, ModelEventCode::fromInt(&code, 4));
    EXPECT_EQ(ModelEventCode::e_PUBLISHER_LOST, code);
    EXPECT_STREQ("PUBLISHER_CHANGED", ModelEventCode::toString(ModelEventCode::e_PUBLISHER_CHANGED));

    ResolveStatus::Value status = ResolveStatus::e_SUCCESS;
    // The same number can be valid for one enumeration and not for another: 3 is refused here but
    // names an error code below.
    EXPECT_NE(0, ResolveStatus::fromInt(&status, 3));
    ErrorCode::Value errorCode = ErrorCode::e_UNKNOWN;
    EXPECT_EQ(0, ErrorCode::fromInt(&errorCode, 3));
    EXPECT_EQ(ErrorCode::e_UNSUPPORTED_MODEL, errorCode);
    std::ostringstream out;
    ResolveStatus::print(out, ResolveStatus::e_ERROR_NON_RETRYABLE);
    EXPECT_EQ("ERROR_NON_RETRYABLE", out.str());
}

}  // namespace
}  // namespace moqmsg_controlmessage_test
