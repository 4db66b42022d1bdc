/*
 * Checks the service messages through their accessors and through the text that `print` writes.
 * One case compares fresh values, nested ones included, with their defaults and then resets a
 * changed request; the other two fill messages and compare the result of `printed` with literal
 * text, on one line and on several. Those literals fix field order, spacing, quoting and line ends
 * exactly, so reordering a type's fields or changing a default means changing them too.
 */
#include <sqep_brokermsgservice.h>

#include <sqep_brokermsgtest.t.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sqep_brokermsg;
using sqep_test::printed;

TEST(SqepBrokerMsgService, Defaults)
{
    ServiceIdentity identity;
    EXPECT_EQ("", identity.name());
    EXPECT_EQ(-1, identity.id());
    EXPECT_EQ(-1, identity.major());
    EXPECT_EQ(-1, identity.minor());

    Rates rates;
    EXPECT_EQ(-1, rates.maxMessageRate());
    EXPECT_EQ(-1, rates.maxDataRate());

    ServiceOpenResponse response;
    EXPECT_EQ(0, response.requestId());
    EXPECT_EQ(ErrorInfo(), response.result());
    EXPECT_EQ(ServiceIdentity(), response.service());
    EXPECT_EQ(-1, response.metadata().rates().maxMessageRate());
    EXPECT_EQ(-1, response.metadata().rates().maxDataRate());
    EXPECT_TRUE(response.metadata().tagsDescription().tags().empty());
    EXPECT_EQ("", response.metadata().schema());
    // The header's id starts at 0, while a `ServiceIdentity` starts at -1 for "not given"; the two
    // defaults are not interchangeable.
    EXPECT_EQ(0, response.metadata().serviceHeader().id());

    TagDescription tag;
    EXPECT_EQ(TagType::e_BYTE, tag.type());

    SubscriptionResult result;
    EXPECT_FALSE(result.error().has_value());

    ServiceOpenRequest request;
    // One nested and one direct field are changed, so `reset` has to reach into the nested service
    // as well: `major` must go from 3 back to -1, not to 0.
    request.service().major()  = 3;
    request.subscribeIntent()  = true;
    request.reset();
    EXPECT_EQ(-1, request.service().major());
    EXPECT_FALSE(request.subscribeIntent());
}

TEST(SqepBrokerMsgService, Print)
{
    UnsubscribeRequest unsubscribe;
    unsubscribe.requestId()     = 7;
    unsubscribe.subscriptions() = {1, 2};
    // `printed` passes -1 spaces per level by default, which selects the one-line form without a
    // trailing newline.
    EXPECT_EQ("[ requestId = 7 subscriptions = [ 1 2 ] ]", printed(unsubscribe));
    unsubscribe.subscriptions().push_back(3);
    EXPECT_EQ("[ requestId = 7 subscriptions = [ 1 2 3 ] ]",
              printed(unsubscribe));
    // With 2 spaces per level each nesting step adds 2: fields at 2, array elements at 4. This
    // form ends in a newline.
    EXPECT_EQ("[\n"
              "  requestId = 7\n"
              "  subscriptions = [\n"
              "    1\n"
              "    2\n"
              "    3\n"
              "  ]\n"
              "]\n",
              printed(unsubscribe, 0, 2));

    SubscriptionResult result;
    result.subscriptionId() = 4;
    // A null `error` still prints its name, with NULL as the value.
    EXPECT_EQ("[ subscriptionId = 4 error = NULL ]", printed(result));
    // `emplace()` builds a default `ErrorInfo`, so its class prints as SUCCESS beside code 12.
    // What marks a failure is that `error` is present, not its class.
    result.error().emplace().errorCode() = 12;
    EXPECT_EQ("[ subscriptionId = 4 error = [ errorClass = SUCCESS "
              "errorCode = 12 errorMessage = \"\" ] ]",
              printed(result));
    EXPECT_EQ("[\n"
              "    subscriptionId = 4\n"
              "    error = [\n"
              "        errorClass = SUCCESS\n"
              "        errorCode = 12\n"
              "        errorMessage = \"\"\n"
              "    ]\n"
              "]\n",
              printed(result, 0, 4));

    // The same values print the same text in both response types.
    SubscribeResponse subscribe;
    // The template argument that separates the two response types must not show up in the text.
    subscribe.requestId() = 9;
    subscribe.results().push_back(result);
    UnsubscribeResponse unsubscribed;
    unsubscribed.requestId() = 9;
    unsubscribed.results().push_back(result);
    EXPECT_EQ(printed(subscribe), printed(unsubscribed));
    EXPECT_EQ("[ requestId = 9 results = [ [ subscriptionId = 4 error = [ "
              "errorClass = SUCCESS errorCode = 12 errorMessage = \"\" ] ] ] ]",
              printed(subscribe));

    UrlSubscribeRequest urls;
    urls.requestId() = 1;
    urls.subscriptions().resize(1);
    urls.subscriptions()[0].topic()          = "//kvo/mbus/svc/t";
    urls.subscriptions()[0].subscriptionId() = 5;
    // The topic is quoted because its row has text mode; the ids in the lists above print bare.
    EXPECT_EQ("[ requestId = 1 subscriptions = [ [ topic = \"//kvo/mbus/svc/t\" "
              "subscriptionId = 5 ] ] ]",
              printed(urls));
}

TEST(SqepBrokerMsgService, DescriptionSkipsItsSchema)
{
    ServiceDescription description;
    description.serviceHeader().name() = "svc";
    // Long enough that any leak of the schema into the text would be plain to see.
    description.schema()               = std::string(5000, 's');
    description.tagsDescription().tags().resize(1);
    description.tagsDescription().tags()[0].name() = "tag";
    description.tagsDescription().tags()[0].type() = TagType::e_LONGLONG;
    description.rates().maxDataRate()              = 100;

    const std::string text = printed(description);
    EXPECT_EQ("[ serviceHeader = [ name = \"svc\" id = 0 majorVersion = 0 "
              "minorVersion = 0 ] tagsDescription = [ tags = [ [ name = \"tag\" "
              "id = 0 type = LONGLONG ] ] ] schema = \"**skipped**\" rates = [ "
              "maxMessageRate = -1 maxDataRate = 100 ] ]",
              text);
    // Searches for ten in a row, since a single 's' also occurs in names such as "tags" and "svc".
    EXPECT_EQ(std::string::npos, text.find(std::string(10, 's')));

    // Level 1, 4 spaces: the bracket at 4, the fields at 8, closing at 4.
    ServiceIdentity identity;
    identity.name() = "svc";
    EXPECT_EQ("    [\n"
              "        name = \"svc\"\n"
              "        id = -1\n"
              "        major = -1\n"
              "        minor = -1\n"
              "    ]\n",
              printed(identity, 1, 4));
    // A negative level leaves the first line unindented.
    EXPECT_EQ("[\n"
              "        name = \"svc\"\n"
              "        id = -1\n"
              "        major = -1\n"
              "        minor = -1\n"
              "    ]\n",
              printed(identity, -1, 4));
    // One line: the level still indents the first line.
    EXPECT_EQ("   [ name = \"svc\" id = -1 major = -1 minor = -1 ]",
              printed(identity, 3, -1));

    // The several-line form takes the same placeholder, indented like any other field at level 1.
    const std::string multi = printed(description, 0, 2);
    EXPECT_NE(std::string::npos, multi.find("\n  schema = \"**skipped**\"\n"))
        << multi;
}

}  // namespace
