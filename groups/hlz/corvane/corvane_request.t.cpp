#include <corvane_request.h>

#include <corvane_resolutiontrace.h>
#include <corvane_resolvedconfiguration.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

std::string encode(const corvane::Request &request)
{
    std::stringbuf     buffer;
    kofber::BerEncoder encoder;
    EXPECT_EQ(0, encoder.encode(&buffer, request)) << encoder.loggedMessages();
    return buffer.str();
}

int decode(corvane::Request *request, const std::string &bytes)
{
    std::stringbuf     buffer(bytes);
    kofber::BerDecoder decoder;
    return decoder.decode(&buffer, request);
}

std::string printed(const corvane::Request &request)
{
    std::ostringstream out;
    request.print(out, 0, -1);
    return out.str();
}

TEST(RequestTest, Defaults)
{
    const corvane::ResolveOptions options;
    EXPECT_FALSE(options.traceResolution());
    EXPECT_FALSE(options.getDevContent());
    EXPECT_FALSE(options.getDebugContent());
    EXPECT_FALSE(options.getServerContent());
    EXPECT_TRUE(options.augmentation().empty());
    EXPECT_TRUE(options.cacheResult());
    EXPECT_FALSE(options.performTestResolve());
    EXPECT_FALSE(options.allowFailedDependencies());
    EXPECT_FALSE(options.userOverride());

    const corvane::ResolveContentRequest request;
    EXPECT_TRUE(request.content().empty());
    EXPECT_EQ(options, request.options());
    EXPECT_FALSE(request.resolutionKey());
    EXPECT_FALSE(request.cacheVerifyKey());
    EXPECT_FALSE(request.getConfigurations());
    EXPECT_FALSE(request.configurationResolutionKey());

    const corvane::ResolutionContent content;
    EXPECT_EQ(corvane::ContentType::e_BUNDLE, content.contentType());
    const corvane::AugmentationDependencyTarget target;
    EXPECT_EQ(corvane::ContentType::e_BUNDLE, target.type());
    EXPECT_FALSE(target.follow());

    corvane::Request none;
    EXPECT_EQ(corvane::Request::e_SELECTION_ID_UNDEFINED, none.selectionId());
    EXPECT_EQ(nullptr, none.selectionName());
}

TEST(RequestTest, Tables)
{
    struct Row {
        const kofber::MemberInfo *info;
        int                       id;
        const char               *name;
        int                       mode;
    };
    using M          = kofber::FormattingMode;
    using O          = corvane::ResolveOptions;
    using Q          = corvane::ResolveContentRequest;
    const Row rows[] = {
        {corvane::Request::lookupSelectionInfo(0), 0, "resolveContent",
         M::e_DEFAULT},
        {corvane::Request::lookupSelectionInfo("resolveConfiguration", 20), 1,
         "resolveConfiguration", M::e_DEFAULT},
        {Q::lookupAttributeInfo(5), 5, "configurationResolutionKey",
         M::e_TEXT},
        {Q::lookupAttributeInfo(4), 4, "getConfigurations", M::e_TEXT},
        {O::lookupAttributeInfo("cacheResult", 11), 5, "cacheResult",
         M::e_TEXT},
        {O::lookupAttributeInfo(8), 8, "userOverride", M::e_DEFAULT},
        {corvane::TolmValue::lookupAttributeInfo(0), 0, "class", M::e_DEC},
        {corvane::ResolutionReleaseGroup::lookupSelectionInfo(1), 1, "id",
         M::e_DEC},
        {corvane::ResolvedConfiguration::lookupAttributeInfo(1), 1, "data",
         M::e_HEX},
        {corvane::ResolutionTrace::lookupAttributeInfo("steps", 5), 1, "steps",
         M::e_TEXT},
    };
    for (const Row &row : rows) {
        ASSERT_TRUE(row.info) << row.name;
        EXPECT_EQ(row.id, row.info->id) << row.name;
        EXPECT_STREQ(row.name, row.info->name);
        EXPECT_EQ(row.mode, row.info->formattingMode) << row.name;
    }
    EXPECT_EQ(nullptr, O::lookupAttributeInfo(9));
    EXPECT_EQ(nullptr, O::lookupAttributeInfo("cacheresult", 11));
    EXPECT_EQ(nullptr, corvane::Request::lookupSelectionInfo(-1));
    EXPECT_EQ(9, O::k_NUM_ATTRIBUTES);
    EXPECT_EQ(6, Q::k_NUM_ATTRIBUTES);

    EXPECT_STREQ("BUNDLE", corvane::ContentType::toString(
                               corvane::ContentType::e_BUNDLE));
    corvane::ContentType::Value type = corvane::ContentType::e_BUNDLE;
    EXPECT_EQ(0, corvane::ContentType::fromString(&type, "OSTL_COMPONENT", 14));
    EXPECT_EQ(corvane::ContentType::e_OSTL_COMPONENT, type);
    EXPECT_EQ(-1, corvane::ContentType::fromInt(&type, 2));
    EXPECT_EQ(corvane::ContentType::e_OSTL_COMPONENT, type);
    EXPECT_EQ(nullptr,
              corvane::ContentType::toString(corvane::ContentType::Value(7)));
    std::ostringstream names;
    names << corvane::ContentType::e_OSTL_COMPONENT << " "
          << corvane::ContentType::Value(7);
    EXPECT_EQ("OSTL_COMPONENT (* UNKNOWN *)", names.str());
}

// Bytes written by hand (definite lengths) that pin the ids on the wire.
// The codec wraps the selection of a choice in a context [0] element.
TEST(RequestTest, HandWrittenBytes)
{
    const std::string element = std::string("\x30\x09", 2)
                                + "\x80\x01" "a"
                                + std::string("\x81\x01\x01", 3)
                                + "\x82\x01" "1";
    const std::string content = "\xA0\x0B" + element;
    const std::string tolm    = std::string("\x30\x06\x80\x01\x07\x81\x01\x09", 8);
    const std::string user    = "\xA8\x0A\xA0\x08" + tolm;
    const std::string options = std::string("\xA1\x12\x80\x01\x01\x85\x01\x00", 8)
                                + user;
    const std::string body = content + options + "\x82\x01" "K"
                             + std::string("\x84\x01\x01", 3) + "\x85\x01" "C";
    const std::string request =
        std::string("\x30\x2E\xA0\x2C\xA0\x2A", 6) + body;
    ASSERT_EQ(0x2Au, body.size());

    corvane::Request decoded;
    ASSERT_EQ(0, decode(&decoded, request));
    ASSERT_TRUE(decoded.isResolveContentValue());
    const corvane::ResolveContentRequest &r = decoded.resolveContent();
    ASSERT_EQ(1u, r.content().size());
    EXPECT_EQ("a", r.content()[0].contentName());
    EXPECT_EQ(corvane::ContentType::e_OSTL_COMPONENT,
              r.content()[0].contentType());
    EXPECT_EQ("1", r.content()[0].minVersion());
    EXPECT_TRUE(r.options().traceResolution());
    EXPECT_FALSE(r.options().cacheResult());
    ASSERT_TRUE(r.options().userOverride());
    ASSERT_EQ(1u, r.options().userOverride()->tolmOverrides().size());
    EXPECT_EQ(7, r.options().userOverride()->tolmOverrides()[0].classValue());
    EXPECT_EQ(9, r.options().userOverride()->tolmOverrides()[0].id());
    EXPECT_EQ("K", *r.resolutionKey());
    EXPECT_FALSE(r.cacheVerifyKey());
    EXPECT_TRUE(*r.getConfigurations());
    EXPECT_EQ("C", *r.configurationResolutionKey());

    // Encoding it again tags the optional fields by their ids.
    const std::string again = encode(decoded);
    EXPECT_NE(std::string::npos, again.find("\x82\x01" "K"));
    EXPECT_NE(std::string::npos, again.find("\x85\x01" "C"));
    corvane::Request back;
    ASSERT_EQ(0, decode(&back, again));
    EXPECT_EQ(decoded, back);
}

TEST(RequestTest, RoundTripAndPrint)
{
    kyrma::TestAllocator ta;
    {
        corvane::Request                request(&ta);
        corvane::ResolveContentRequest &r = request.makeResolveContent();
        r.content().resize(2);
        r.content()[0].contentName() = "sys-client-bootstrap";
        r.content()[0].minVersion()  = "1";
        r.content()[1].contentName() = "app";
        r.content()[1].minVersion()  = "2.1";
        r.options().getServerContent() = true;
        r.options().augmentation().resize(1);
        corvane::ResolutionAugmentation &a = r.options().augmentation()[0];
        a.contentName() = "app";
        a.version()     = "2.1";
        a.dependencies().resize(1);
        a.dependencies()[0].name()       = "lib";
        a.dependencies()[0].minVersion() = "3";
        r.cacheVerifyKey().emplace("v", r.get_allocator());

        corvane::Request back(&ta);
        ASSERT_EQ(0, decode(&back, encode(request)));
        EXPECT_EQ(request, back);
        EXPECT_FALSE(back.resolveContent()
                         .options()
                         .augmentation()[0]
                         .dependencies()[0]
                         .follow());

        EXPECT_EQ(
            "[ resolveContent = [ content = [ [ contentName = "
            "\"sys-client-bootstrap\" contentType = BUNDLE minVersion = \"1\" ] "
            "[ contentName = \"app\" contentType = BUNDLE minVersion = \"2.1\" ] ] "
            "options = [ traceResolution = false getDevContent = false "
            "getDebugContent = false getServerContent = true augmentation = [ [ "
            "contentName = \"app\" contentType = BUNDLE version = \"2.1\" "
            "dependencies = [ [ name = \"lib\" type = BUNDLE minVersion = \"3\" "
            "follow = NULL ] ] ] ] cacheResult = true performTestResolve = false "
            "allowFailedDependencies = false userOverride = NULL ] "
            "resolutionKey = NULL cacheVerifyKey = \"v\" getConfigurations = NULL "
            "configurationResolutionKey = NULL ] ]",
            printed(request));

        // Copies keep their own allocator; reset empties.
        corvane::Request copy(request, &ta);
        EXPECT_EQ(request, copy);
        copy.reset();
        EXPECT_TRUE(copy.isUndefinedValue());
        EXPECT_EQ("[ SELECTION UNDEFINED\n ]", printed(copy));
        EXPECT_NE(request, copy);
        copy = request;
        EXPECT_EQ(request, copy);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(RequestTest, ReleaseGroupsAndUserOverride)
{
    corvane::Request                      request;
    corvane::ResolveConfigurationRequest &c = request.makeResolveConfiguration();
    c.releaseGroups().resize(2);
    c.releaseGroups()[0].makeName("group");
    c.releaseGroups()[1].makeId(-5);
    corvane::TolmValue tolm;
    tolm.classValue() = 3;
    tolm.id()         = 4;
    std::ostringstream out;
    tolm.print(out, 0, -1);
    EXPECT_EQ("[ classValue = 3 id = 4 ]", out.str());

    corvane::Request back;
    ASSERT_EQ(0, decode(&back, encode(request)));
    EXPECT_EQ(request, back);
    EXPECT_EQ("group", back.resolveConfiguration().releaseGroups()[0].name());
    EXPECT_EQ(-5, back.resolveConfiguration().releaseGroups()[1].id());
    EXPECT_EQ(0, request.makeSelection("resolveContent", 14));
    EXPECT_TRUE(request.isResolveContentValue());
    EXPECT_EQ(-1, request.makeSelection(2));
    EXPECT_TRUE(request.isResolveContentValue());
}

}  // close unnamed namespace
