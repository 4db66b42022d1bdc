/*
 * Checks how ServiceImpl keeps a service description and how it builds message headers from it.
 * The tests share one description with a tag for each value kind, make a service from it, set tags
 * on a TopicBuffer and read the bytes back through ProtocolUtil. The fixture captures log records,
 * because several refusals are told apart only by their text. Tests that touch contracts install a
 * counting handler for a short stretch and then restore the previous one.
 */
#include <sqei_serviceimpl.h>

#include <sqep_brokermsgenum.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace msg = sqep_brokermsg;
using sqei::ServiceImpl;
using sqep::ProtocolUtil;
using sqep::TopicBuffer;

// A global, because the violation handler is a plain function pointer and has no other place to
// keep its count.
int serviceImplViolations = 0;
void serviceImplRecord(const char *, const char *, int)
{
    ++serviceImplViolations;
}

// The lowest thresholds let both the constructor's info record and the setters' error records
// reach the observer.
kivl_LoggerManagerConfiguration serviceImplLevels()
{
    kivl_LoggerManagerConfiguration result;
    result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                     kivl_Severity::e_TRACE, 0, 0);
    return result;
}

// Only the version varies between tests. Ids 1 to 7 and their kinds are relied on by number in the
// tests below, so a change here has to be followed there.
msg::ServiceDescription description(int major, int minor)
{
    msg::ServiceDescription d;
    d.serviceHeader().name()         = "quotes";
    d.serviceHeader().id()           = 42;
    d.serviceHeader().majorVersion() = major;
    d.serviceHeader().minorVersion() = minor;
    d.schema()                       = "<schema/>";
    d.rates().maxMessageRate()       = 1000;
    d.rates().maxDataRate()          = 25600;
    const struct {
        const char         *name;
        int                 id;
        msg::TagType::Value type;
    } tags[] = {
        {"byte", 1, msg::TagType::e_BYTE},
        {"short", 2, msg::TagType::e_SHORT},
        {"int", 3, msg::TagType::e_INT},
        {"long", 4, msg::TagType::e_LONGLONG},
        {"text", 5, msg::TagType::e_STRING},
        {"blob", 6, msg::TagType::e_BLOB},
        {"wide", 0x107, msg::TagType::e_STRING},  // the low byte is the id
    };
    for (const auto &t : tags) {
        // The reference is used up within one pass, before the next emplace_back() can move the
        // elements.
        msg::TagDescription &tag = d.tagsDescription().tags().emplace_back();
        tag.name() = t.name;
        tag.id()   = t.id;
        tag.type() = t.type;
    }
    return d;
}

class ServiceImplTest : public ::testing::Test {
  protected:
    ServiceImplTest()
    : d_manager(&d_observer, serviceImplLevels())
    {
    }

    // Compares category, severity and the whole text, so a changed wording in the service's log
    // calls fails the tests that use this.
    bool logged(kivl_Severity::Level severity, const std::string &text)
    {
        for (const auto &p : d_observer.publications()) {
            if (p.category == "SQE.I.SVC" && p.severity == severity &&
                p.message == text) {
                return true;
            }
        }
        return false;
    }

    // Declared before the manager, which is given its address at construction, and so also
    // destroyed after it.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
};

TEST_F(ServiceImplTest, DescriptionIsKept)
{
    ServiceImpl service(description(2, 5), 3);
    EXPECT_EQ("quotes", service.name());
    EXPECT_EQ(42, service.topicId());
    EXPECT_EQ(2, service.majorVersion());
    EXPECT_EQ(5, service.minorVersion());
    EXPECT_EQ(1000, service.rates().maxMessageRate());
    EXPECT_EQ(25600, service.rates().maxDataRate());
    EXPECT_EQ("<schema/>", service.schema());
    EXPECT_EQ(3, service.openFlags());
    // Only the start of the record and the service name are checked, as the rest is the printed
    // form of the whole description.
    bool created = false;
    for (const auto &p : d_observer.publications()) {
        created = created ||
                  (p.severity == kivl_Severity::e_INFO &&
                   0 == p.message.find("Service is created with following "
                                       "metadata: ") &&
                   p.message.find("quotes") != std::string::npos);
    }
    EXPECT_TRUE(created);

    // The last column is the value kind, not the protocol's type: byte is 2 up to string 6, and
    // blob is 1. "wide" was described with id 0x107 and is found under 7.
    const struct {
        const char *name;
        int         id;
        int         kind;
    } table[] = {{"byte", 1, 2}, {"short", 2, 3}, {"int", 3, 4},
                 {"long", 4, 5}, {"text", 5, 6},  {"blob", 6, 1},
                 {"wide", 7, 6}};
    for (const auto &t : table) {
        EXPECT_EQ(t.id, service.tagId(t.name)) << t.name;
        EXPECT_EQ(t.name, service.tagName(t.id)) << t.name;
        EXPECT_EQ(t.kind, service.tagKind(t.id)) << t.name;
    }
    EXPECT_EQ(0, service.tagId("nothing"));
    EXPECT_EQ("", service.tagName(99));
    EXPECT_EQ(0, service.tagKind(99));

    service.setTopicId(43);
    service.setOpenFlags(7);
    EXPECT_EQ(43, service.topicId());
    EXPECT_EQ(7, service.openFlags());
}

TEST_F(ServiceImplTest, LaterDescriptionsOverwriteAndUnknownTypesViolate)
{
    // Adds a second "byte" with a new id and a tag whose type has no kind. The first new tag is
    // filled in completely before the next emplace_back(), which may invalidate its reference.
    msg::ServiceDescription d = description(1, 0);
    msg::TagDescription &again = d.tagsDescription().tags().emplace_back();
    again.name() = "byte";
    again.id()   = 9;
    again.type() = msg::TagType::e_INT;
    msg::TagDescription &odd = d.tagsDescription().tags().emplace_back();
    odd.name() = "odd";
    odd.id()   = 10;
    odd.type() = msg::TagType::Value(6);  // in the range, not the table

    serviceImplViolations = 0;
    const auto previous =
        kyrs::Assert::setViolationHandler(&serviceImplRecord);
    ServiceImpl service(d, 1);
    kyrs::Assert::setViolationHandler(previous);
    // Only "odd" violates; the repeated name is accepted silently. The handler returns, so the
    // constructor finishes and the service can be examined.
    EXPECT_EQ(1, serviceImplViolations);

    EXPECT_EQ(9, service.tagId("byte"));
    EXPECT_EQ(4, service.tagKind(9));
    EXPECT_EQ(2, service.tagKind(1));  // the old id keeps its kind
    EXPECT_EQ(0, service.tagKind(10));
    TopicBuffer header;
    ASSERT_EQ(0, service.initHeader(&header));
    // The name is found, but its kind is 0, so both setters answer as they do for an unknown tag.
    EXPECT_EQ(2, service.setTag(&header, "odd", 1));
    EXPECT_EQ(2, service.setTag(&header, "odd", std::string_view("x")));
}

TEST_F(ServiceImplTest, InitHeader)
{
    ServiceImpl service(description(2, 5), 1);
    TopicBuffer header;
    ASSERT_EQ(0, service.initHeader(&header));
    EXPECT_EQ(12, ProtocolUtil::fixedHeaderSize(header.data()));
    EXPECT_EQ(0, ProtocolUtil::numTags(header.data()));
    EXPECT_EQ(0, ProtocolUtil::dataLength(header.data()));
    EXPECT_EQ(42u, header.topicId());
    const unsigned char *bytes =
        reinterpret_cast<const unsigned char *>(header.data());
    // The version word is 2 * 1000 + 5 = 2005, stored high byte first: 7 * 256 + 213.
    EXPECT_EQ(2005, bytes[10] << 8 | bytes[11]);
    EXPECT_EQ(0, bytes[8] << 8 | bytes[9]);
    EXPECT_EQ(12, header.headerLength());

    // Covers the edges of both limits: 63:1000 is the largest pair accepted, while 64:0 and 1:1001
    // each break just one limit.
    const struct {
        int major;
        int minor;
        int rc;
    } versions[] = {{63, 999, 0}, {63, 1000, 0}, {64, 0, 1}, {1, 1001, 1}};
    for (const auto &v : versions) {
        // Cleared in each round, so that a record found below comes from this version and not from
        // an earlier one.
        d_observer.clear();
        ServiceImpl other(description(v.major, v.minor), 1);
        // A new buffer is invalid until it is reset, so finding it still invalid shows that the
        // refusal came before any write.
        TopicBuffer untouched;
        EXPECT_EQ(v.rc, other.initHeader(&untouched)) << v.major;
        if (v.rc) {
            EXPECT_FALSE(untouched.isValid());
            EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                               "Version " + std::to_string(v.major) + ":" +
                                   std::to_string(v.minor) +
                                   " for the topic quotes is out of range."));
        }
        else {
            EXPECT_TRUE(untouched.isValid());
        }
    }
}

TEST_F(ServiceImplTest, IntegerTags)
{
    ServiceImpl service(description(1, 0), 1);
    // Values next to the limits of each kind. A byte is unsigned, 0 to 255, so -1 is refused,
    // while the short and int kinds are signed. The values are 64-bit, so the 64-bit overload is
    // the one called.
    const struct {
        const char  *name;
        std::int64_t value;
        int          rc;
    } cases[] = {
        {"byte", 255, 0},       {"byte", 256, 1},
        {"byte", -1, 1},        {"short", 32767, 0},
        {"short", 32768, 1},    {"short", -32768, 0},
        {"int", INT32_MIN, 0},  {"int", std::int64_t(INT32_MAX) + 1, 1},
        {"long", INT64_MIN, 0}, {"long", INT64_MAX, 0},
        {"text", 1, 4},         {"blob", 1, 4},
        {"absent", 1, 2},
    };
    serviceImplViolations = 0;
    const auto previous =
        kyrs::Assert::setViolationHandler(&serviceImplRecord);
    for (const auto &c : cases) {
        // A new header for each case, so that no result depends on a tag set earlier.
        TopicBuffer header;
        ASSERT_EQ(0, service.initHeader(&header));
        EXPECT_EQ(c.rc, service.setTag(&header, c.name, c.value))
            << c.name << " " << c.value;
        // A refused value must leave no tag behind, not even an empty one.
        EXPECT_EQ(c.rc ? 0 : 1, header.numTags()) << c.name;
    }
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_EQ(0, serviceImplViolations);  // refused before the header's check
    // A wrong kind is logged with the numeric id, as the check runs after the name was resolved;
    // an unknown name is logged as given.
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Tag value type for tag ID 5 does not match the "
                       "service configuration"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Tag value type for tag ID 6 does not match the "
                       "service configuration"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Tag value type for tag ID absent does not match the "
                       "service configuration"));

    // The 32-bit form sign-extends; a value is written big-endian.
    TopicBuffer header;
    service.initHeader(&header);
    EXPECT_EQ(0, service.setTag(&header, "short", std::int32_t(-2)));
    const int index = ProtocolUtil::findTag(header.data(), 2);
    ASSERT_LE(0, index);
    EXPECT_EQ(std::string("\xff\xfe", 2),
              std::string(ProtocolUtil::tagData(header.data(), index),
                          ProtocolUtil::tagLength(header.data(), index)));
    // The value is in range, so this 4 comes from the header refusing a repeated tag. The string
    // setter reports the same case as -2.
    EXPECT_EQ(4, service.setTag(&header, "short", std::int32_t(5)));  // twice
    EXPECT_EQ(2, service.setIntegerTagById(&header, 99, 1));
    EXPECT_EQ(0, service.setIntegerTagById(&header, 1, 7));
}

TEST_F(ServiceImplTest, ByteTags)
{
    ServiceImpl service(description(1, 0), 1);
    TopicBuffer header;
    ASSERT_EQ(0, service.initHeader(&header));
    EXPECT_EQ(0, service.setTag(&header, "text", std::string_view("IBM")));
    const int index = ProtocolUtil::findTag(header.data(), 5);
    ASSERT_LE(0, index);
    EXPECT_EQ("IBM", std::string(ProtocolUtil::tagData(header.data(), index),
                                 ProtocolUtil::tagLength(header.data(), index)));
    EXPECT_EQ(-2, service.setTag(&header, "text", std::string_view("again")));

    // The kind is checked before the header is touched, so text is refused for an int tag even
    // when it spells a number.
    EXPECT_EQ(4, service.setTag(&header, "int", std::string_view("1")));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Tag value type for tag ID 3 does not match the "
                       "service configuration"));
    EXPECT_EQ(4, service.setBytesTagById(&header, 6, "raw"));  // blob
    EXPECT_EQ(2, service.setTag(&header, "absent", std::string_view("x")));
    EXPECT_EQ(2, service.setBytesTagById(&header, 99, "x"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Tag ID 99 does not match the service configuration"));

    // No room: the header keeps what it had.
    EXPECT_EQ(-1, service.setBytesTagById(&header, 7, std::string(300, 'x')));
    // With the 3 bytes of "IBM" this makes exactly 255 bytes of tag data, so it just fits. The 300
    // bytes before it were turned away by the size check in addBytes().
    EXPECT_EQ(0, service.setBytesTagById(&header, 7, std::string(252, 'x')));
    // Only "text" and "wide" are there; none of the refused calls in between added a tag.
    EXPECT_EQ(2, header.numTags());
}

}  // namespace
