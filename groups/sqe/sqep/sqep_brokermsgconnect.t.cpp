/*
 * Checks the connection messages from the outside: default values, reset, deep copies, selection
 * changes and the exact printed text. Most tests change a message, then compare it both with a
 * fresh object and with an expected string. Because the strings contain every field name in id
 * order, they also catch a row of an info table that is out of step with its field.
 */
#include <sqep_brokermsgconnect.h>

#include <sqep_brokermsgtest.t.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sqep_brokermsg;
using sqep_test::printed;

TEST(SqepBrokerMsgConnect, ConnectRequestDefaults)
{
    ConnectRequest request;
    EXPECT_EQ(0, request.protocolVersion());
    EXPECT_EQ("", request.sdkVersion());
    EXPECT_EQ("", request.applicationId());
    EXPECT_EQ("", request.processName());
    EXPECT_EQ(0, request.pid());
    EXPECT_EQ("", request.hostName());
    EXPECT_EQ(0, request.hostNumber());
    EXPECT_EQ(0, request.serialNumber());
    EXPECT_EQ("", request.persistencePolicy());
    EXPECT_EQ(1536, request.maxUnackedMsg());
    EXPECT_FALSE(request.echoPublishedMsg());
    EXPECT_FALSE(request.isThrottled());

    // The three changes cover a number with a non-zero default, a string and a bool. Had reset()
    // merely zeroed the fields, maxUnackedMsg would end as 0 and not as 1536.
    request.maxUnackedMsg() = 5;
    request.hostName()      = "host";
    request.isThrottled()   = true;
    request.reset();
    EXPECT_EQ(ConnectRequest(), request);
    EXPECT_EQ(1536, request.maxUnackedMsg());

    EXPECT_EQ("[ protocolVersion = 0 sdkVersion = \"\" applicationId = \"\" "
              "processName = \"\" pid = 0 hostName = \"\" hostNumber = 0 "
              "serialNumber = 0 persistencePolicy = \"\" maxUnackedMsg = 1536 "
              "echoPublishedMsg = false isThrottled = false ]",
              printed(request));
}

TEST(SqepBrokerMsgConnect, ConnectResponseDefaultsAndReset)
{
    // Kept in one constant because the same text must appear twice, for a new response and again
    // after reset().
    const std::string defaults =
        "[ result = [ errorClass = SUCCESS errorCode = 0 errorMessage = \"\" ] "
        "protocolVersion = NULL maxMessageRate = 0 maxDataRate = 0 "
        "maxPacketSize = 0 persistentState = NULL brokerVersion = \"1.0.0\" ]";

    ConnectResponse response;
    EXPECT_EQ("1.0.0", response.brokerVersion());
    EXPECT_FALSE(response.protocolVersion().has_value());
    EXPECT_FALSE(response.persistentState().has_value());
    EXPECT_EQ(0.0, response.maxMessageRate());
    EXPECT_EQ(0.0, response.maxDataRate());
    EXPECT_EQ(0, response.maxPacketSize());
    EXPECT_EQ(ErrorInfo(), response.result());
    EXPECT_EQ(defaults, printed(response));

    response.result().errorClass() = ErrorClass::e_CONNECTION_REFUSED;
    response.protocolVersion()     = 2;
    // 1.5 is exactly representable in binary, so the printed text is predictable. maxDataRate is
    // left alone and must still print as 0 between its changed neighbours.
    response.maxMessageRate()      = 1.5;
    response.maxPacketSize()       = 1024;
    // An emplaced but unfilled state must print as two empty lists instead of NULL.
    response.persistentState().emplace();
    response.brokerVersion() = "2.0";
    EXPECT_EQ("[ result = [ errorClass = CONNECTION_REFUSED errorCode = 0 "
              "errorMessage = \"\" ] protocolVersion = 2 maxMessageRate = 1.5 "
              "maxDataRate = 0 maxPacketSize = 1024 persistentState = [ "
              "services = [ ] subscriptions = [ ] ] brokerVersion = \"2.0\" ]",
              printed(response));

    response.reset();
    EXPECT_EQ(ConnectResponse(), response);
    EXPECT_EQ(defaults, printed(response));
}

TEST(SqepBrokerMsgConnect, ConnectResponseCopies)
{
    ConnectResponse empty;
    // Copying must cope with an unset optional and leave it unset, not create an empty state.
    ConnectResponse emptyCopy(empty);
    EXPECT_FALSE(emptyCopy.persistentState().has_value());

    ConnectResponse  response;
    PersistentState &state = response.persistentState().emplace();
    // Two services are created but only the second is filled in, so the copy has to keep both the
    // count and the position of each element.
    state.services().resize(2);
    state.services()[1].serviceDescription().serviceHeader().name() = "svc";
    state.services()[1].electIntent()                               = true;
    state.subscriptions().resize(1);
    state.subscriptions()[0].topic()          = "//kvo/mbus/t";
    state.subscriptions()[0].subscriptionId() = 3;

    ConnectResponse copy(response);
    ASSERT_TRUE(copy.persistentState().has_value());
    EXPECT_EQ(2u, copy.persistentState()->services().size());
    EXPECT_EQ("svc", copy.persistentState()
                         ->services()[1]
                         .serviceDescription()
                         .serviceHeader()
                         .name());
    EXPECT_TRUE(copy.persistentState()->services()[1].electIntent());
    EXPECT_EQ(3, copy.persistentState()->subscriptions()[0].subscriptionId());
    EXPECT_EQ(response, copy);

    // Element by element: changing the copy leaves the original.
    copy.persistentState()->subscriptions()[0].topic() = "other";
    EXPECT_EQ("//kvo/mbus/t",
              response.persistentState()->subscriptions()[0].topic());
    EXPECT_NE(response, copy);

    // Assigning from a response without a state must clear the one that `copy` already holds, so
    // plain field assignment of present values would not be enough.
    copy = empty;
    EXPECT_FALSE(copy.persistentState().has_value());
}

TEST(SqepBrokerMsgConnect, Disconnect)
{
    Disconnect disconnect;
    // No alternative is selected by default, and -1 is the index that says so.
    EXPECT_EQ(-1, disconnect.selectionId());
    EXPECT_EQ("[SELECTION UNDEFINED\n ]", printed(disconnect));

    disconnect.makeDisconnectRequest();
    EXPECT_EQ(0, disconnect.selectionId());
    EXPECT_TRUE(disconnect.isDisconnectRequestValue());
    EXPECT_FALSE(disconnect.isDisconnectResponseValue());
    // The two spaces before the bracket come from the empty alternative: it prints nothing between
    // the separator after `=` and the one before `]`.
    EXPECT_EQ("[ disconnectRequest =  ]", printed(disconnect));
    // With the arguments 0 and 4 the output spreads over lines and indents the alternative by four
    // spaces.
    EXPECT_EQ("[\n    disconnectRequest = ]\n", printed(disconnect, 0, 4));

    // Switches an object that already has a selection, which must replace the request and not add
    // to it.
    disconnect.makeDisconnectResponse();
    EXPECT_EQ(1, disconnect.selectionId());
    EXPECT_EQ("[ disconnectResponse =  ]", printed(disconnect));

    // An empty sequence prints nothing at all.
    EXPECT_EQ("", printed(DisconnectRequest()));
    EXPECT_EQ("", printed(DisconnectResponse(), 2, 4));

    Disconnect copy(disconnect);
    EXPECT_EQ(disconnect, copy);
    // Resetting the copy clears its selection while the original keeps index 1, so the two must
    // compare unequal.
    copy.reset();
    EXPECT_NE(disconnect, copy);
}

}  // namespace
