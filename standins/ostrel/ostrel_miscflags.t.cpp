#include <ostrel_miscflags.h>

#include <ostrel_client.h>
#include <ostrel_host.h>

#include <gtest/gtest.h>

namespace {

using ostrel::Client;
using ostrel::Element;
using ostrel::Host;
using ostrel::Message;
using ostrel::MiscFlags;

TEST(OstrelMiscFlags, ServesTheFlagsSetAsAJsonMapOfStrings)
{
    Host::Options options;
    options.secure = false;
    Host      host(options);
    MiscFlags flags(&host);
    Client    client(host.port(), false, "");
    ASSERT_TRUE(client.connected());

    Message request;
    request.sessionId = 0;
    request.requestId = 9;
    request.url       = "local://envinfo/miscflags";
    request.payloads.push_back(Element::typed("application/json", "null"));
    Message reply;
    ASSERT_EQ(0, client.send(request));
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ("{}", reply.firstPayload());
    EXPECT_EQ(Message::e_FINAL, reply.flags);

    flags.set({{"b", "two \"quoted\"\n"}, {"a", "1"}});
    ASSERT_EQ(0, client.send(request));
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ(R"({"a":"1","b":"two \"quoted\"\u000a"})", reply.firstPayload());
    ASSERT_EQ(1u, reply.payloads.size());
    EXPECT_EQ("application/json", reply.payloads[0].contentType);
    EXPECT_EQ(2, flags.numRequests());
}

}  // namespace
