#include <ostrel_startupservice.h>

#include <ostrel_client.h>
#include <ostrel_document.h>
#include <ostrel_host.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ostrel::Client;
using ostrel::Element;
using ostrel::Host;
using ostrel::Message;
using ostrel::StartupService;

struct Fixture {
    Host           host{insecure()};
    StartupService startup{host};
    Client         client{host.port(), false, ""};
    int            nextId = 1;

    static Host::Options insecure()
    {
        Host::Options options;
        options.secure = false;
        return options;
    }

    // Sends `payloads` to `url` and reads the answer.
    Message ask(const std::string &url, const std::vector<Element> &payloads)
    {
        Message request;
        request.sessionId = 0;
        request.requestId = nextId++;
        request.url       = url;
        request.payloads  = payloads;
        Message reply;
        EXPECT_EQ(0, client.send(request));
        EXPECT_EQ(0, client.read(&reply));
        return reply;
    }
};

Element json(const std::string &text) { return Element::typed("application/json", text); }

TEST(OstrelStartupService, ConfigurationAnswersTheBundleSource)
{
    Fixture f;
    ASSERT_TRUE(f.client.connected());
    const std::string url = "local://hv2startup/configuration";
    Message reply = f.ask(url, {json("{\"command\":\"quintarconfiguration\"}")});
    EXPECT_EQ("{\"bundleSource\":0}", reply.firstPayload());
    EXPECT_EQ(Message::e_FINAL, reply.flags & Message::e_FINAL);
    f.startup.setBundleSource(1);
    reply = f.ask(url, {json("{\"command\":\"quintarconfiguration\"}")});
    EXPECT_EQ("{\"bundleSource\":1}", reply.firstPayload());
    EXPECT_EQ(2, f.startup.numConfigurationRequests());
}

TEST(OstrelStartupService, CommandsAreAnsweredAndRecorded)
{
    Fixture f;
    ASSERT_TRUE(f.client.connected());
    const std::string url = "local://hv2startup";

    f.startup.setStartupParam("-a \"b\"");
    Message reply = f.ask(url, {json("{\"command\":\"getStartupParam\"}")});
    EXPECT_EQ("{\"startupParam\":\"-a \\\"b\\\"\"}", reply.firstPayload());
    EXPECT_EQ(Message::e_FINAL, reply.flags & Message::e_FINAL);

    // A launch sent as BSON is read as well as one sent as JSON.
    std::string bson;
    ASSERT_TRUE(ostrel::Document::bsonFromJson(
        &bson, "{\"sorvelExeName\": \"x.exe\", \"command\": \"launchquintar\", "
               "\"startupParam\": \"-a b \"}"));
    f.startup.setProcessId(77);
    reply = f.ask(url, {Element::typed("application/bson", bson)});
    EXPECT_EQ("{\"processId\":77}", reply.firstPayload());
    reply = f.ask(url, {json("{\"sorvelExeName\":\"y\",\"command\":\"launchquintar\","
                             "\"startupParam\":\"\"}")});
    EXPECT_EQ("{\"processId\":77}", reply.firstPayload());
    const std::vector<StartupService::Launch> launches = f.startup.launches();
    ASSERT_EQ(2u, launches.size());
    EXPECT_EQ("x.exe", launches[0].executable);
    EXPECT_EQ("-a b ", launches[0].startupParam);
    EXPECT_EQ("y", launches[1].executable);
    EXPECT_EQ("", launches[1].startupParam);

    reply = f.ask(url, {json("{\"command\":\"reportLazVersion\"}"), json("[1,4,1]")});
    EXPECT_EQ("{}", reply.firstPayload());
    EXPECT_EQ(std::vector<std::string>{"[1,4,1]"}, f.startup.reportedVersions());

    // What it does not understand is cancelled, not answered, and not
    // recorded.
    for (const std::vector<Element> &payloads :
         {std::vector<Element>{json("{\"command\":\"other\"}")},
          std::vector<Element>{json("not json")}, std::vector<Element>{}}) {
        reply = f.ask(url, payloads);
        EXPECT_EQ(Message::e_CANCEL_RESPONSE, reply.opcode);
        EXPECT_TRUE(reply.payloads.empty());
    }
    EXPECT_EQ(2u, f.startup.launches().size());
    EXPECT_EQ(1u, f.startup.reportedVersions().size());
}

}  // namespace
