/*
 * Checks the default field values, the copying and the printed text of the election, advisory,
 * acknowledgement and debug command messages. Values are built in place: a make function of a
 * choice selects an alternative and returns a reference to it, so a field can be set in the same
 * expression. The result is then compared as a whole string from printed, which pins field order,
 * field names and enumerator names at once. A change to an attribute or selection table therefore
 * shows up here as a changed string.
 */
#include <sqep_brokermsgcontrol.h>

#include <sqep_brokermsgtest.t.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sqep_brokermsg;
using sqep_test::printed;

// Most fields start at zero or empty; the ones to watch are the service major version of 1 and the
// three periods, which a plain zero initialization would lose.
TEST(SqepBrokerMsgControl, ElectionDefaults)
{
    ElectAvailableRequest available;
    EXPECT_EQ(0, available.requestId());
    EXPECT_EQ("", available.groupName());
    EXPECT_EQ(0, available.priority());
    EXPECT_EQ("", available.serviceName());
    EXPECT_EQ(1, available.serviceMajor());
    EXPECT_EQ(10000, available.maxFailoverTimems());
    EXPECT_EQ(3000, available.publishPeriodms());
    EXPECT_EQ(10000, available.initialDelayms());

    // The urgency default is the enumerator with value 0, while the major version is again 1.
    ElectUnavailableRequest unavailable;
    EXPECT_EQ(Urgency::e_WHEN_POSSIBLE, unavailable.urgency());
    EXPECT_EQ(1, unavailable.serviceMajor());

    EXPECT_EQ(1, ElectKnownPeersRequest().serviceMajor());
    EXPECT_EQ(1, ElectAvailableResponse().serviceMajor());
    // Compares with a default ErrorInfo, so a fresh response already reports SUCCESS with code 0
    // and an empty message.
    EXPECT_EQ(ErrorInfo(), ElectAvailableResponse().status());
    EXPECT_EQ(1, ElectActive().serviceMajor());
    EXPECT_EQ(1, ElectInactive().serviceMajor());
    EXPECT_EQ(1, ElectKnownPeersResponse().serviceMajor());
    EXPECT_EQ(0, ElectKnownPeersResponse().count());

    // Making `available` again restores exactly its defaults.
    ElectRequest request;
    // The values written here all differ from the defaults (1 against 3000, 2 against 10000, 3
    // against 1, "g" against empty), so a second make that kept one of them would fail the
    // comparison below.
    request.makeAvailable().publishPeriodms() = 1;
    request.available().maxFailoverTimems()   = 2;
    request.available().serviceMajor()        = 3;
    request.available().groupName()           = "g";
    request.makeAvailable();
    EXPECT_EQ(available, request.available());
    EXPECT_EQ("[ available = [ requestId = 0 groupName = \"\" priority = 0 "
              "serviceName = \"\" serviceMajor = 1 maxFailoverTimems = 10000 "
              "publishPeriodms = 3000 initialDelayms = 10000 ] ]",
              printed(request));

    // Selecting the other alternative of the same object drops the first one: the text holds the
    // unavailable request alone, with its own defaults and the urgency by name.
    request.makeUnavailable().urgency() = Urgency::e_IMMEDIATE;
    EXPECT_EQ("[ unavailable = [ requestId = 0 groupName = \"\" urgency = "
              "IMMEDIATE serviceName = \"\" serviceMajor = 1 ] ]",
              printed(request));
}

TEST(SqepBrokerMsgControl, ElectResponse)
{
    ElectResponse response;
    // A choice with nothing selected still prints, and its text contains a line break even in the
    // one-line form.
    EXPECT_EQ("[SELECTION UNDEFINED\n ]", printed(response));
    // The arguments are the level and the spaces per level: 1 times 4 indents the brackets by 4,
    // while the text between them stays at the left margin.
    EXPECT_EQ("    [\nSELECTION UNDEFINED\n    ]\n", printed(response, 1, 4));

    // One object now goes through four alternatives in turn. Each make replaces the previous one,
    // so no field of an earlier step may appear in a later string.
    response.makeActive().groupName() = "g";
    EXPECT_EQ("[ active = [ groupName = \"g\" serviceName = \"\" "
              "serviceMajor = 1 ] ]",
              printed(response));
    response.makeInactive().groupName() = "g";
    EXPECT_EQ("[ inactive = [ groupName = \"g\" serviceName = \"\" "
              "serviceMajor = 1 ] ]",
              printed(response));
    response.makeError().errorClass() = ErrorClass::e_UNKNOWN;
    EXPECT_EQ("[ error = [ errorClass = UNKNOWN errorCode = 0 "
              "errorMessage = \"\" ] ]",
              printed(response));
    // Only the count is set; the nested status, the ids and the names print their defaults, which
    // shows that unset fields are not left out.
    response.makeKnownPeers().count() = 2;
    EXPECT_EQ("[ knownPeers = [ status = [ errorClass = SUCCESS errorCode = 0 "
              "errorMessage = \"\" ] requestId = 0 groupName = \"\" "
              "serviceName = \"\" serviceMajor = 1 count = 2 ] ]",
              printed(response));
    // The error made just before must no longer count as selected.
    EXPECT_TRUE(response.isKnownPeersValue());
    EXPECT_FALSE(response.isErrorValue());
}

TEST(SqepBrokerMsgControl, Advisories)
{
    ErrorAdvisory advisory;
    // Resizing only creates the two elements; each one still needs a make call to select what it
    // holds.
    advisory.notifications().resize(2);
    advisory.notifications()[0]
        .makePublishHighWatermarkReached()
        .result()
        .errorClass() = ErrorClass::e_SOFT_PUBLISH_RATE_VIOLATION;
    advisory.notifications()[1].makeDataLost().msgCount() = 3;
    advisory.errorDescription()                           = "slow";

    // The copy is what gets checked from here on, so the selection and the nested values of each
    // array element must survive copying.
    ErrorAdvisory copy(advisory);
    ASSERT_EQ(2u, copy.notifications().size());
    EXPECT_TRUE(copy.notifications()[0].isPublishHighWatermarkReachedValue());
    EXPECT_TRUE(copy.notifications()[1].isDataLostValue());
    // Each array element is a choice with brackets of its own, hence the doubled brackets after
    // the field name.
    EXPECT_EQ("[ notifications = [ [ publishHighWatermarkReached = [ result = "
              "[ errorClass = SOFT_PUBLISH_RATE_VIOLATION errorCode = 0 "
              "errorMessage = \"\" ] ] ] [ dataLost = [ msgCount = 3 ] ] ] "
              "dumpToStdOut = false errorDescription = \"slow\" ]",
              printed(copy));

    // Making the single-integer alternatives sets them to 0, also again.
    AdvisoryNotification notification;
    // The 30 must be gone after a second make of the same alternative, because the returned
    // reference is to a freshly reset value.
    notification.makeSlowConsumerShutdown().reconnectTimeInterval() = 30;
    EXPECT_EQ(0, notification.makeSlowConsumerShutdown().reconnectTimeInterval());
    notification.makeDataLost().msgCount() = 5;
    EXPECT_EQ(0, notification.makeDataLost().msgCount());
    // Here the alternative changes between two types that each hold one integer; the 5 must not
    // carry over into the other.
    notification.dataLost().msgCount() = 5;
    notification.makeSlowConsumerShutdown();
    EXPECT_EQ(0, notification.slowConsumerShutdown().reconnectTimeInterval());

    // The notifications that hold only a result print alike.
    AdvisoryNotification a;
    // Both notifications get the same result, error code 1, so they differ in nothing but the
    // selected alternative. The inequality at the end holds only if comparison takes the selection
    // into account.
    a.makeClientStatusError().result().errorCode() = 1;
    AdvisoryNotification b;
    b.makeDeprecatedSdk().result().errorCode() = 1;
    EXPECT_EQ("[ clientStatusError = [ result = [ errorClass = SUCCESS "
              "errorCode = 1 errorMessage = \"\" ] ] ]",
              printed(a));
    EXPECT_EQ("[ deprecatedSdk = [ result = [ errorClass = SUCCESS "
              "errorCode = 1 errorMessage = \"\" ] ] ]",
              printed(b));
    EXPECT_NE(a, b);
}

TEST(SqepBrokerMsgControl, AcknowledgementsAndCommands)
{
    MessageAck ack;
    // The number is above 4294967295, the largest 32-bit value, so a sequence number narrowed to
    // 32 bits would print differently.
    ack.seqNo()    = 5000000000LL;
    ack.msgCount() = 2;
    EXPECT_EQ("[ seqNo = 5000000000 msgCount = 2 ]", printed(ack));
    EXPECT_EQ("[ ackId = 0 ]", printed(AckedPublishResponse()));

    DebugMessage debug;
    EXPECT_EQ(DumpMessageType::e_PUBLISHED_MESSAGES, debug.msgTypeToDump());
    EXPECT_EQ(DumpActionType::e_ON, debug.dumpActionType());
    EXPECT_EQ("[ guid = 0 msgTypeToDump = PUBLISHED_MESSAGES dumpActionType = "
              "ON dumpActionValue = 0 ]",
              printed(debug));

    ClientCommand command;
    // The reference from make sets one field, and the plain accessor then sets another on the same
    // selected message without resetting the first.
    command.makeDebugMessage().dumpActionType() =
        DumpActionType::e_MESSAGE_COUNT;
    command.debugMessage().dumpActionValue() = 10;
    EXPECT_EQ("[ debugMessage = [ guid = 0 msgTypeToDump = PUBLISHED_MESSAGES "
              "dumpActionType = MESSAGE_COUNT dumpActionValue = 10 ] ]",
              printed(command));
    // With level 0 and 2 spaces per level, the message's fields sit two levels deep, at 4 spaces.
    // This form ends with a line break, which the one-line form does not.
    EXPECT_EQ("[\n"
              "  debugMessage = [\n"
              "    guid = 0\n"
              "    msgTypeToDump = PUBLISHED_MESSAGES\n"
              "    dumpActionType = MESSAGE_COUNT\n"
              "    dumpActionValue = 10\n"
              "  ]\n"
              "]\n",
              printed(command, 0, 2));
}

}  // namespace
