#include <klanet_httpidentification.h>

#include <klanet_httprequest.h>
#include <klanet_httpmessageutil.h>
#include <klanet_routeoverride.h>
#include <klanet_serviceinformation.h>
#include <klanet_useridentification.h>

#include <kivnet_httpheader.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using I = klanet::HttpIdentification;

std::vector<std::string> values(const kivnet_HttpRequestHeader &h,
                                const char                     *name)
{
    std::vector<std::string> out;
    for (const auto &field : h.extendedFields()) {
        if (field.first == name) {
            for (const auto &v : field.second) {
                out.emplace_back(v);
            }
        }
    }
    return out;
}

using V = std::vector<std::string>;

TEST(HttpIdentificationTest, ServiceInformationSendsIdAndMajorMinor)
{
    klanet::ServiceInformation info;
    info.setServiceId(1234);
    info.setMajorVersion(3);
    info.setMinorVersion(9);
    info.setPatchVersion(77);
    kivnet_HttpRequestHeader header;
    I::applyServiceInformation(&header, info);
    EXPECT_EQ(V{"1234"}, values(header, "DORI-Service-Id"));
    EXPECT_EQ(V{"3.9"}, values(header, "DORI-Service-Version"));

    info.setServiceId(0xfffffffe);  // unsigned, whatever the top bit
    I::applyServiceInformation(&header, info);
    EXPECT_EQ(V{"4294967294"}, values(header, "DORI-Service-Id"));
}

TEST(HttpIdentificationTest, SubjectListsSixFieldsInOrder)
{
    klanet::UserIdentification user;
    user.setTerminalSerialNumber(11);
    user.setFirmNumber(22);
    user.setUuid(0x80000001u);
    user.setSid(44);
    user.setLuw(65537);
    user.setMachineNumber(66);
    user.setPid(999);  // not sent
    kivnet_HttpRequestHeader header;
    I::applyUserIdentification(&header, user);
    EXPECT_EQ(V{"/2.999.17.1=11/2.999.17.2=22/2.999.17.3=2147483649"
                "/2.999.17.4=44/2.999.17.5=65537/2.999.17.6=66"},
              values(header, "DORI-Subject"));
}

TEST(HttpIdentificationTest, RouteOverride)
{
    const struct {
        int           line;
        std::uint32_t machine;
        std::uint32_t instance;
        bool          advisory;
        V             expected;
    } cases[] = {
        {__LINE__, 0, 5, true, {}},
        {__LINE__, 7, 2, false, {"machine=7; instance=2; isAdvisory=false;"}},
        {__LINE__, 4000000000u, 0, true,
         {"machine=4000000000; instance=0; isAdvisory=true;"}},
    };
    for (const auto &c : cases) {
        klanet::RouteOverride route;
        route.machine    = c.machine;
        route.instance   = c.instance;
        route.isAdvisory = c.advisory;
        route.groupId    = 3;  // never sent
        kivnet_HttpRequestHeader header;
        I::applyRouteOverride(&header, route);
        EXPECT_EQ(c.expected, values(header, "DORI-Route-Override"))
            << c.line;
        EXPECT_EQ(c.expected.size(), header.extendedFields().size())
            << c.line;
    }
}

TEST(HttpIdentificationTest, SettingReplacesInAnyCase)
{
    kivnet_HttpRequestHeader header;
    header.extendedFields()["dori-subject"].emplace_back("old1");
    header.extendedFields()["DORI-SUBJECT"].emplace_back("old2");
    header.extendedFields()["X-Other"].emplace_back("kept");
    I::setField(&header, "DORI-Subject", "new");
    EXPECT_EQ(2u, header.extendedFields().size());
    EXPECT_EQ(V{"new"}, values(header, "DORI-Subject"));
    EXPECT_EQ(V{"kept"}, values(header, "X-Other"));
}

TEST(HttpIdentificationTest, MaskedCopyHidesSecretsOnly)
{
    klanet::HttpRequest request;
    request.requestLine.requestUri = "/";
    request.header.requestFields().authorization      = "Basic c2VjcmV0";
    request.header.requestFields().proxyAuthorization = "Basic cHJveHk=";
    request.header.requestFields().userAgent          = "agent";
    klanet::UserIdentification user;
    user.setUuid(424242);
    I::applyUserIdentification(&request.header, user);

    klanet::HttpRequest shown(request);
    shown.header = I::masked(request.header);
    kuwb::PooledBlobBufferFactory factory(64);
    kuwb::Blob                    wire(&factory);
    std::string                   error;
    ASSERT_EQ(0, klanet::HttpMessageUtil::encodeRequest(&error, &wire, shown));
    std::string text;
    kuwb::BlobUtil::copyToString(&text, wire);
    std::ostringstream printed;
    printed << shown.header;
    for (const std::string &s : {text, printed.str()}) {
        EXPECT_EQ(std::string::npos, s.find("c2VjcmV0")) << s;
        EXPECT_EQ(std::string::npos, s.find("cHJveHk=")) << s;
        EXPECT_EQ(std::string::npos, s.find("424242")) << s;
        EXPECT_NE(std::string::npos, s.find("agent")) << s;
    }
    EXPECT_NE(std::string::npos, text.find("Authorization: ********\r\n"));
    EXPECT_NE(std::string::npos, text.find("DORI-Subject: ********\r\n"));
    // The original is untouched.
    EXPECT_EQ("Basic c2VjcmV0", *request.header.requestFields().authorization);
}

}  // close unnamed namespace
