#include <ostrel_document.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using ostrel::Document;

TEST(OstrelDocument, JsonAndBsonBothWays)
{
    std::string bson;
    ASSERT_TRUE(Document::bsonFromJson(&bson, "{\"name\": \"x\", \"n\": 5}"));
    // int32 length, a string element, an int32 element, the end byte.
    EXPECT_EQ(std::string("\x18\0\0\0", 4), bson.substr(0, 4));
    EXPECT_EQ('\0', bson.back());
    std::string json;
    ASSERT_TRUE(Document::jsonFromBson(&json, bson));
    EXPECT_EQ("{ \"name\" : \"x\", \"n\" : 5 }", json);

    EXPECT_FALSE(Document::bsonFromJson(&bson, "[1, 2"));
    EXPECT_FALSE(Document::jsonFromBson(&json, std::string("\x05\0\0\0\x01", 5)));
    EXPECT_FALSE(Document::jsonFromBson(&json, "abc"));
}

TEST(OstrelDocument, FieldsOfEveryKind)
{
    const char *json =
        "{\"s\": \"text\", \"i\": 3, \"l\": 12345678901, \"b\": true, \"z\": null,"
        " \"d\": 1.5, \"o\": {\"k\": 1}, \"a\": [1, \"two\"]}";
    struct Case {
        const char *key;
        const char *value;
    };
    const Case cases[] = {{"s", "text"}, {"i", "3"}, {"l", "12345678901"}, {"b", "true"},
                          {"z", "null"}, {"d", "1.5"}, {"o", "{ \"k\" : 1 }"},
                          {"a", "[ 1, \"two\" ]"}};
    for (const Case &c : cases) {
        std::string value;
        ASSERT_TRUE(Document::field(&value, json, c.key)) << c.key;
        EXPECT_EQ(c.value, value) << c.key;
    }
    std::string value = "kept";
    EXPECT_FALSE(Document::field(&value, json, "missing"));
    EXPECT_FALSE(Document::field(&value, "not json", "s"));
    EXPECT_EQ("kept", value);
}

}  // close unnamed namespace
