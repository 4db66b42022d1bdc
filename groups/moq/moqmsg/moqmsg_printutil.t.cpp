/*
 * Compares the log form with exact strings, so spacing, label order and brackets are all part of
 * what is checked. The tests build a message, print it through `logForm`, then change the same
 * message to reach the next branch; the order of steps inside a test therefore matters. Where only
 * the start of the text is of interest, a `find` result of 0 stands for "begins with".
 */
#include <moqmsg_printutil.h>

#include <moqmsg_controlmessage.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace moqmsg_printutil_test {
namespace {

using namespace moqmsg;

// The default maximum is longer than the strings in most tests, so cutting shows only where a test
// asks for it.
std::string logForm(const ControlMessage &message, int maximum = 128)
{
    std::ostringstream out;
    PrintUtil::printControlMessage(out, message, maximum);
    return out.str();
}

// Works for both request types because it sets only what they share; distance and recap request id
// stay unset, which the first expectation relies on. Tag and field are appended, so a second call
// on the same request would add another of each.
template <class REQUEST>
void fill(REQUEST *request)
{
    request->requestId()      = 7;
    request->subscriptionId() = 42;
    request->model().modelName() = "m1";
    Tag &tag = request->model().tags().tags().emplace_back();
    tag.name()  = "k";
    tag.value() = "v";
    request->fieldList().fields().emplace_back("f1");
}

TEST(PrintUtil, Subscribe)
{
    ControlMessage message;
    fill(&message.makeSubscribe());
    message.subscribe().distance() = 2;
    EXPECT_EQ("[ Subscribe = [ RequestId = 7 SubscriptionId = 42 Model = [ ModelName = m1 Tags = "
              "[ Tags = [ [ Name = k Value = v ] ] ] ] FieldList = [ Fields = [ f1 ] ] "
              "RecapRequestId = NULL Distance = 2 ] ]",
              logForm(message));

    // A null distance writes nothing, not even its label.
    message.subscribe().distance().reset();
    // Turns the remaining cases around: the recap id now prints a number instead of "NULL", and
    // both lists are empty, which checks the spacing between bare brackets.
    message.subscribe().recapRequestId() = 9;
    message.subscribe().model().tags().tags().clear();
    message.subscribe().fieldList().fields().clear();
    EXPECT_EQ("[ Subscribe = [ RequestId = 7 SubscriptionId = 42 Model = [ ModelName = m1 Tags = "
              "[ Tags = [ ] ] ] FieldList = [ Fields = [ ] ] RecapRequestId = 9 ] ]",
              logForm(message));

    // Selects the other request type, whose text must lack the distance label altogether.
    fill(&message.makeResubscribe());
    EXPECT_EQ(std::string::npos, logForm(message).find("Distance"));
    EXPECT_EQ(0u, logForm(message).find("[ Resubscribe = [ RequestId = 7"));
}

TEST(PrintUtil, Shortening)
{
    ControlMessage message;
    fill(&message.makeSubscribe());
    const std::string longName(200, 'x');
    // Added behind "f1", so the expected text shows one field kept whole and the next cut in the
    // same list.
    message.subscribe().fieldList().fields().emplace_back(longName);
    message.subscribe().model().tags().tags()[0].value() = longName;
    message.subscribe().model().modelName() = longName;

    const std::string cut = logForm(message, 128);
    // The 200 characters come out as 128 and the mark; the space after the mark is the one that
    // follows each field.
    EXPECT_NE(std::string::npos,
              cut.find("Fields = [ f1 " + std::string(128, 'x') + "[TRUNC] ] ]"));
    EXPECT_NE(std::string::npos, cut.find("Value = " + std::string(128, 'x') + "[TRUNC] ]"));
    EXPECT_NE(std::string::npos, cut.find("ModelName = " + longName + " "));  // never cut

    // A maximum of 0 switches cutting off, so the full 200 characters must appear.
    const std::string whole = logForm(message, 0);
    EXPECT_EQ(std::string::npos, whole.find("[TRUNC]"));
    EXPECT_NE(std::string::npos, whole.find("Fields = [ f1 " + longName + " ] ]"));
}

TEST(PrintUtil, Answers)
{
    ControlMessage message;
    SubscribeResponse &response = message.makeSubscribeResponse();
    response.requestId() = 3;
    response.modelId()   = 11;
    FieldMapping &mapping = response.fieldMap().mappings().emplace_back();
    mapping.name() = "bid";
    mapping.id()   = 4;
    response.seqId()      = 99;
    response.recappable() = true;
    EXPECT_EQ("[ SubscribeResponse = [ RequestId = 3 ModelId = 11 FieldMap = [ Mappings = "
              "[ [ Name = bid Id = 4 ] ] ] SeqId = 99 Recappable = 1 Error = NULL Groups = NULL ] ]",
              logForm(message));

    response.recappable() = false;
    // Only the description is set, so "UNKNOWN" and "true" in the expected text are the default
    // code and retryable flag of a new error.
    response.error().emplace().description() = "no such model";
    // Group 0 is included to show that a zero is printed like any other number.
    response.groups().emplace().groups() = {0, 5};
    response.fieldMap().mappings().clear();
    EXPECT_EQ("[ SubscribeResponse = [ RequestId = 3 ModelId = 11 FieldMap = [ Mappings = [ ] ] "
              "SeqId = 99 Recappable = 0 Error = [ code = UNKNOWN description = \"no such model\" "
              "retryable = true ] Groups = [ groups = [ 0 5 ] ] ] ]",
              logForm(message));

    // The new selection starts from defaults, hence a model id of 0 and not the 11 set above.
    message.makeResubscribeResponse().requestId() = 1;
    EXPECT_EQ(0u, logForm(message).find("[ ResubscribeResponse = [ RequestId = 1 ModelId = 0"));
}

TEST(PrintUtil, RecapRequestAndGenericForms)
{
    ControlMessage message;
    RecapRequest &recap = message.makeRecapRequest();
    recap.requestId() = 1;
    recap.subscriptionId() = 2;
    recap.fields().fields().emplace_back("a");
    recap.beginSeqId() = 3;
    recap.endSeqId()   = 4;
    EXPECT_EQ("[ RecapRequest = [ RequestId = 1 SubscriptionId = 2 Fields = [ Fields = [ a ] ] "
              "BeginSeqId = 3 EndSeqId = 4 ] ]",
              logForm(message));

    // From here on the generic print answers: kind names start in lower case and strings stand in
    // quotes, unlike the compact form.
    message.makeUnsubscribe().subscriptionId() = 42;
    EXPECT_EQ("[ unsubscribe = [ subscriptionId = 42 ] ]", logForm(message));
    message.makeFeatureList().features().emplace_back("Broker");
    EXPECT_EQ("[ featureList = [ features = [ \"Broker\" ] ] ]", logForm(message));
    message.makeError();
    EXPECT_EQ(0u, logForm(message).find("[ error = [ code = UNKNOWN"));
    // With nothing selected the generic print is used too, and its text contains a line break.
    message.reset();
    EXPECT_EQ("[SELECTION UNDEFINED\n ]", logForm(message));
}

}  // namespace
}  // namespace moqmsg_printutil_test
