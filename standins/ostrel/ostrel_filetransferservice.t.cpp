#include <ostrel_filetransferservice.h>

#include <ostrel_client.h>
#include <ostrel_document.h>
#include <ostrel_host.h>

#include <nirssl_testcertificates.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using ostrel::Element;
using ostrel::Message;

Message command(std::uint32_t session, std::uint32_t id, const std::string &url,
                const std::string &json, bool newSession)
{
    std::string bson;
    ostrel::Document::bsonFromJson(&bson, json);
    Message m;
    m.opcode    = Message::e_REQUEST;
    m.sessionId = session;
    m.requestId = id;
    m.url       = newSession || session == 0 ? url : "";
    m.flags     = newSession ? std::uint16_t(Message::e_NEW_SESSION) : std::uint16_t(0);
    m.payloads.push_back(Element::typed("application/bson", bson));
    return m;
}

std::string field(const Message &reply, const std::string &key)
{
    std::string value;
    ostrel::Document::bsonField(&value, reply.firstPayload(), key);
    return value;
}

TEST(OstrelFileTransferService, ServesAFolderInPiecesAndRefusesOtherNames)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("ostrel.fts." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "f.txt") << "0123456789";
    {
        ostrel::Host                host;
        ostrel::FileTransferService files(host, folder.string(), 4);
        ostrel::Client client(host.port(), true,
                              nirssl::TestCertificates::shared().ca().certificate);
        ASSERT_TRUE(client.connected());

        const std::string url = "local://ftsget/?url=x";
        ASSERT_EQ(0, client.send(command(1, 1, url,
                                         "{\"command\": \"GetFile\", \"url\": \"https://s/f.txt\"}",
                                         true)));
        Message reply;
        ASSERT_EQ(0, client.read(&reply));
        EXPECT_EQ("10", field(reply, "fileSize"));
        EXPECT_EQ("false", field(reply, "error"));
        std::string data;
        for (std::uint32_t id = 2; id < 5; ++id) {
            ASSERT_EQ(0, client.send(command(1, id, url,
                                             "{\"command\": \"GetPacket\", \"url\": \"https://s/f.txt\"}",
                                             false)));
            ASSERT_EQ(0, client.read(&reply));
            ASSERT_EQ(2u, reply.payloads.size());
            data += reply.payloads[1].data;
            EXPECT_EQ(id == 4 ? "true" : "false", field(reply, "eof"));
        }
        EXPECT_EQ("0123456789", data);

        // A name that leaves the folder is refused.
        ASSERT_EQ(0, client.send(command(2, 1, "local://ftsget/?url=y",
                                         "{\"command\": \"GetFile\", \"url\": \"https://s/..\"}",
                                         true)));
        ASSERT_EQ(0, client.read(&reply));
        EXPECT_EQ("true", field(reply, "error"));
        EXPECT_EQ("no such file", field(reply, "errorDescription"));

        // A copy: three progress replies, then the status.
        ASSERT_EQ(0, client.send(command(0, 9, "local://transfers/x",
                                         "{\"sourceUrl\": \"f.txt\", \"destUrl\": \"g.txt\"}",
                                         false)));
        for (const char *progress : {"3", "6", "10"}) {
            ASSERT_EQ(0, client.read(&reply));
            EXPECT_EQ(0, reply.flags & Message::e_FINAL);
            EXPECT_EQ(progress, field(reply, "progress"));
        }
        ASSERT_EQ(0, client.read(&reply));
        EXPECT_EQ(Message::e_FINAL, reply.flags & Message::e_FINAL);
        EXPECT_EQ("0", field(reply, "istatus"));
    }
    std::ifstream copy(folder / "g.txt");
    EXPECT_EQ("0123456789", std::string(std::istreambuf_iterator<char>(copy), {}));
    std::filesystem::remove_all(folder);
}

}  // namespace
