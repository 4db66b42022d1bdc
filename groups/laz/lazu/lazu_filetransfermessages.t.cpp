#include <lazu_filetransfermessages.h>
#include <lazu_messagetest.t.h>

#include <laze_hudmessageutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>


#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;

// Logs into a test observer; builds one-payload messages.
class FileTransferMessagesTest : public lazu_messagetest::MessageTest {
};

using lazu::FileTransferMessages;

TEST_F(FileTransferMessagesTest, CommandNamesAndTheKeysEachCommandCarries)
{
    const struct {
        int                      command;
        const char              *name;
        std::vector<std::string> keys;
    } cases[] = {
        {0, "GetFile", {"command", "url", "cacheId"}},
        {1, "GetPacket", {"command", "url"}},
        {2, "PutFile", {"command", "url", "fileSize"}},
        {3, "PutPacket", {"command", "url", "eof"}},
        {4, "BadCommand", {"command", "url"}},
        {-1, "BadCommand", {"command", "url"}},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.name, FileTransferMessages::commandName(c.command));
        FileTransferMessages::SessionMessage request;
        request.command  = c.command;
        request.url      = "file:///a b";
        request.fileSize = 1LL << 35;
        request.cacheId  = "cache";
        request.eof      = true;
        hudt::Message message;
        FileTransferMessages::buildSessionMessage(&message, request, &d_factory);
        ASSERT_EQ(1u, message.payload().size());
        EXPECT_EQ("application/bson", message.payload()[0].type());
        const kemd::ManagedDatum document = decoded(message);
        EXPECT_EQ(c.keys, keys(document.datum())) << c.name;
        const kemd::DatumMapRef fields = document.datum().theMap();
        EXPECT_EQ(c.name, fields.find("command")->theString());
        EXPECT_EQ("file:///a b", fields.find("url")->theString());
        if (c.command == 0) {
            EXPECT_EQ("cache", fields.find("cacheId")->theString());
        }
        if (c.command == 2) {
            ASSERT_EQ(Datum::e_INTEGER64, fields.find("fileSize")->type());
            EXPECT_EQ(1LL << 35, fields.find("fileSize")->theInteger64());
        }
        if (c.command == 3) {
            EXPECT_TRUE(fields.find("eof")->theBoolean());
        }
    }
}

TEST_F(FileTransferMessagesTest, TransferRequestAndUrlEncoding)
{
    hudt::Message message;
    FileTransferMessages::buildTransferRequest(&message, "local://a", "file:///b",
                                               &d_factory);
    const kemd::ManagedDatum document = decoded(message);
    EXPECT_EQ((std::vector<std::string>{"sourceUrl", "destUrl"}),
              keys(document.datum()));
    EXPECT_EQ("file:///b", document.datum().theMap().find("destUrl")->theString());

    const struct {
        std::string url;
        const char *encoded;
    } cases[] = {
        {"a b", "a%20b"},
        {"/", "%2F"},
        {"~-._AZaz09", "~-._AZaz09"},
        {"file:///c:/x?y=1&z", "file%3A%2F%2F%2Fc%3A%2Fx%3Fy%3D1%26z"},
        {"\xc3\xa9\x7f", "%C3%A9%7F"},
        {std::string("\0+", 2), "%00%2B"},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string out = "previous";
        FileTransferMessages::urlEncode(&out, c.url);
        EXPECT_EQ(c.encoded, out) << c.encoded;
    }
}

TEST_F(FileTransferMessagesTest, PutReplies)
{
    FileTransferMessages::PutResponse put;
    int                               format = 0;
    ASSERT_TRUE(FileTransferMessages::parsePutResponse(
        &put,
        message({{"error", Datum::createBoolean(true)},
                 {"errorDescription", str("disk full")}}),
        &format));
    EXPECT_TRUE(put.error);
    EXPECT_EQ("disk full", put.errorDescription);
    EXPECT_EQ(700, format);
    ASSERT_TRUE(FileTransferMessages::parsePutResponse(
        &put, text("{\"error\":false,\"errorDescription\":1}"), &format));
    EXPECT_FALSE(put.error);
    EXPECT_EQ(701, format);

    EXPECT_FALSE(FileTransferMessages::parsePutResponse(&put, text("{\"error\":0}")));
    EXPECT_FALSE(FileTransferMessages::parsePutResponse(&put, text("[]")));
    EXPECT_FALSE(FileTransferMessages::parsePutResponse(&put, hudt::Message()));
    EXPECT_EQ(std::vector<std::string>(3, "parse error"),
              logged("fts.lazu.filetransfermessage", kivl_Severity::e_ERROR));
}

TEST_F(FileTransferMessagesTest, GetReplies)
{
    kuwb::Blob data(&d_factory);
    kuwb::BlobUtil::appendBytes(&data, "bytes", 5);
    auto withData = [&](hudt::Message m) {
        m.payload().emplace_back("raw", data);
        return m;
    };
    const struct {
        hudt::Message               message;
        bool                        expectData;
        bool                        ok;
        bool                        hasData;
        std::optional<std::int64_t> fileSize;
        const char                 *error;
    } cases[] = {
        {withData(message({{"error", Datum::createBoolean(false)},
                           {"eof", Datum::createBoolean(true)},
                           {"fileSize", i64(5)}})),
         true, true, true, 5, nullptr},
        {message({{"error", Datum::createBoolean(true)},
                  {"eof", Datum::createBoolean(false)},
                  {"errorDescription", str("gone")}}),
         true, true, false, std::nullopt, nullptr},
        {message({{"error", Datum::createBoolean(false)},
                  {"eof", Datum::createBoolean(false)}}),
         true, false, false, std::nullopt, "response has no second payload"},
        {message({{"error", Datum::createBoolean(false)},
                  {"eof", Datum::createBoolean(false)},
                  {"fileSize", str("big")}}),
         false, true, false, 0, nullptr},
        {text("{\"error\":false,\"eof\":true,\"fileSize\":7.5}"),
         false, true, false, 7, nullptr},
        {message({{"error", Datum::createBoolean(false)}}),
         false, false, false, std::nullopt, "parse error"},
        {message({{"eof", Datum::createBoolean(false)}}),
         false, false, false, std::nullopt, "parse error"},
        {text("{x"), false, false, false, std::nullopt, "parse error"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto                       &c = cases[i];
        FileTransferMessages::GetResponse get;
        EXPECT_EQ(c.ok, FileTransferMessages::parseGetResponse(&get, c.message,
                                                               c.expectData))
            << i;
        EXPECT_EQ(c.hasData, get.data != nullptr) << i;
        if (c.hasData && get.data) {
            EXPECT_EQ(&c.message.payload()[1].data(), get.data) << i;
        }
        if (c.ok) {
            EXPECT_EQ(c.fileSize, get.fileSize) << i;
        }
        const auto errors = logged("fts.lazu.filetransfermessage",
                                   kivl_Severity::e_ERROR);
        if (c.error) {
            EXPECT_EQ(std::vector<std::string>{c.error}, errors) << i;
        }
        else {
            EXPECT_TRUE(errors.empty()) << i;
        }
        d_observer.clear();
    }
    FileTransferMessages::GetResponse get;
    ASSERT_TRUE(FileTransferMessages::parseGetResponse(&get, cases[1].message, true));
    EXPECT_TRUE(get.error);
    EXPECT_EQ("gone", get.errorDescription);
}

}  // namespace
