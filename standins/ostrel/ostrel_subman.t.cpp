#include <ostrel_subman.h>

#include <ostrel_client.h>
#include <ostrel_document.h>
#include <ostrel_host.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ostrel::Client;
using ostrel::Document;
using ostrel::Element;
using ostrel::Host;
using ostrel::Message;
using ostrel::Subman;

Message bsonRequest(std::uint32_t session, std::uint32_t id, const std::string &json,
                    bool opensSession)
{
    Message m;
    m.sessionId = session;
    m.requestId = id;
    if (opensSession) {
        m.url   = "local://subman";
        m.flags = Message::e_NEW_SESSION;
    }
    std::string bson;
    EXPECT_TRUE(Document::bsonFromJson(&bson, json)) << json;
    m.payloads.push_back(Element::typed("application/bson", bson));
    return m;
}

// The JSON of a batch the client read.
std::string batchJson(const Message &m)
{
    std::string json;
    EXPECT_TRUE(Document::jsonFromBson(&json, m.firstPayload()));
    return json;
}

class OstrelSubman : public testing::Test {
  protected:
    Host   host{plain()};
    Subman subman{&host};
    Client client{host.port(), false, ""};

    static Host::Options plain()
    {
        Host::Options o;
        o.secure = false;
        return o;
    }
};

TEST_F(OstrelSubman, StartIsAnsweredThenStartedAndRequestsAreRecorded)
{
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(0, client.send(bsonRequest(3, 1, R"({"msgtype":"STRT","sessionTag":"t1"})", true)));
    Message reply;
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ(Message::e_RESPONSE, reply.opcode);
    EXPECT_EQ(1u, reply.requestId);
    EXPECT_EQ(Message::e_FINAL, reply.flags) << "final, the session stays";
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ(3u, reply.sessionId);
    EXPECT_EQ(0u, reply.requestId) << "a message of the server on the session";
    EXPECT_NE(std::string::npos, batchJson(reply).find("\"eventType\" : 1")) << batchJson(reply);

    for (const char *type : {"SUBS", "RSUB", "CNCL", "CNCA"}) {
        const std::string json = std::string(R"({"msgtype":")") + type + "\"}";
        ASSERT_EQ(0, client.send(bsonRequest(3, 2, json, false)));
        ASSERT_EQ(0, client.read(&reply));
        EXPECT_EQ(2u, reply.requestId) << type;
    }
    // Recorded once answered: the last record may trail its answer.
    ASSERT_TRUE(subman.waitForRequests([](const std::vector<Subman::Request> &all) {
        return all.size() >= 5;
    }));
    const std::vector<Subman::Request> r = subman.requests();
    ASSERT_EQ(5u, r.size());
    const char *expected[] = {"STRT", "SUBS", "RSUB", "CNCL", "CNCA"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i], r[i].msgtype) << i;
        EXPECT_EQ("t1", r[i].sessionTag) << i << ": known by its session";
        EXPECT_EQ(3u, r[i].sessionId);
    }

    // Batches pushed by tag arrive as session messages, ids as 64-bit
    // integers.
    ASSERT_EQ(0, subman.push("t1", {Subman::event(1LL << 40, 0, "2.5"), Subman::event(7, 4)}));
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ(0u, reply.requestId);
    const std::string json = batchJson(reply);
    EXPECT_NE(std::string::npos, json.find("\"subscriptionId\" : 1099511627776")) << json;
    EXPECT_NE(std::string::npos, json.find("\"data\" : 2.5")) << json;
    EXPECT_EQ(-1, subman.push("nobody", {Subman::event(1, 0)}));

    // The host ends the session: a cancel response with request id 0.
    ASSERT_EQ(0, subman.closeSession("t1"));
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ(Message::e_CANCEL_RESPONSE, reply.opcode);
    EXPECT_EQ(0u, reply.requestId);
    EXPECT_EQ(-1, subman.push("t1", {Subman::event(1, 0)}));
}

TEST_F(OstrelSubman, StartCanFail)
{
    subman.setStartFails(true);
    ASSERT_EQ(0, client.send(bsonRequest(4, 1, R"({"msgtype":"STRT","sessionTag":"x"})", true)));
    Message reply;
    ASSERT_EQ(0, client.read(&reply));
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_NE(std::string::npos, batchJson(reply).find("\"eventType\" : 3")) << batchJson(reply);
    EXPECT_TRUE(subman.waitForRequests([](const std::vector<Subman::Request> &r) {
        return r.size() == 1 && r[0].sessionTag == "x";
    }));
}

}  // namespace
