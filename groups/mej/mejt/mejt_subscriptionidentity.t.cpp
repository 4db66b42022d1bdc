/*
 * Feeds maps of typed fields through the argument converter and checks either the resulting
 * identity or the error's code, text and path. The fields are built directly as datums, not
 * decoded from JSON, so a test can choose between an integer and a double. One helper builds the
 * map and flattens the outcome into a string; another supplies the required fields, so that a test
 * need list just what it adds.
 */
#include <mejt_subscriptionidentity.h>

#include <zuku_argumentconverter.h>
#include <zukt_conversionexception.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A value of a test map: an integer, a string, a boolean or a double.
struct Value {
    // `kind` decides which of the other members is read; a boolean is kept in `integer` as 0 or 1.
    enum Kind { e_INT, e_STRING, e_BOOL, e_DOUBLE } kind;
    int         integer = 0;
    std::string text;
    double      number = 0;
};

Value integer(int v) { return Value{Value::e_INT, v, "", 0}; }
Value text(const char *v) { return Value{Value::e_STRING, 0, v, 0}; }
Value boolean(bool v) { return Value{Value::e_BOOL, v ? 1 : 0, "", 0}; }
Value number(double v) { return Value{Value::e_DOUBLE, 0, "", v}; }

// A vector of pairs, not a map, so the fields reach the builder in the order in which they are
// written.
typedef std::vector<std::pair<std::string, Value>> Fields;

// "ok", or the failure's code, text and path, for the map of `fields`
// given as argument 0.
std::string convert(const Fields &fields, mejt::SubscriptionIdentity *out)
{
    kemd::ManagedDatum              value;
    // The map and its strings are made with the allocator of `value`, because `value` takes over
    // the committed map and releases it with that allocator.
    kemd::DatumMapOwningKeysBuilder map(0, 0, value.allocator());
    for (const auto &field : fields) {
        const Value &v = field.second;
        switch (v.kind) {
          case Value::e_INT:
            map.pushBack(field.first, kemd::Datum::createInteger(v.integer));
            break;
          case Value::e_STRING:
            map.pushBack(field.first,
                         kemd::Datum::copyString(v.text, value.allocator()));
            break;
          case Value::e_BOOL:
            map.pushBack(field.first, kemd::Datum::createBoolean(v.integer));
            break;
          case Value::e_DOUBLE:
            map.pushBack(field.first, kemd::Datum::createDouble(v.number));
            break;
        }
    }
    value.adopt(map.commit());
    // The converter's reader works on the call's arena.
    kemma::LocalSequentialAllocator<8192> arena;
    // The identity is trivially destructible, so it can be copied out of this storage without a
    // destructor call afterwards.
    alignas(mejt::SubscriptionIdentity) unsigned char storage[sizeof(*out)];
    try {
        *out = *zuku::ArgumentConverter<mejt::SubscriptionIdentity>::convert(
                                           storage, 0, &value.datum(), &arena);
        return "ok";
    }
    catch (const zukt::ConversionException &exception) {
        std::ostringstream stream;
        stream << exception.code() << " " << exception.message();
        // The path is optional in the exception and is dereferenced only when present. It is
        // appended after " @ ", as in "... @ arguments[0].uuid", so a test also checks which
        // property was blamed.
        if (exception.path()) {
            stream << " @ " << *exception.path();
        }
        return stream.str();
    }
}

// `more` is appended and replaces nothing: naming "uuid" in it would put that key in the map
// twice.
Fields withBase(const char *credentials, Fields more = Fields())
{
    Fields fields = {{"credentialsType", text(credentials)},
                     {"serialNumber", integer(12)},
                     {"uuid", integer(34)}};
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

TEST(SubscriptionIdentityTest, RequiredFieldsAndDefaults)
{
    mejt::SubscriptionIdentity id;
    // The upper-case text also exercises the lookup that ignores case.
    ASSERT_EQ("ok", convert(withBase("TERMINAL"), &id));
    EXPECT_EQ(3, id.credentialsType);
    EXPECT_EQ(12, id.serialNumber);
    EXPECT_EQ(34, id.uuid);
    EXPECT_EQ(-1, id.appId);
    EXPECT_EQ(-1, id.asid);
    EXPECT_EQ(-1, id.seatType);
    EXPECT_FALSE(id.isApiMeteringDisabled);
}

TEST(SubscriptionIdentityTest, CredentialsTypesIgnoreCase)
{
    // The expected numbers pin the enumerator values, which the identity stores as a plain int.
    const struct {
        const char *text;
        int         value;
    } cases[] = {{"desktop", 0}, {"Server_Api", 1}, {"SERVER_APP", 2},
                 {"terminal", 3}};
    for (const auto &c : cases) {
        mejt::SubscriptionIdentity id;
        ASSERT_EQ("ok", convert(withBase(c.text), &id)) << c.text;
        EXPECT_EQ(c.value, id.credentialsType) << c.text;
    }
}

TEST(SubscriptionIdentityTest, OptionalFieldsOnlyAsIntegersAndTrue)
{
    mejt::SubscriptionIdentity id;
    // Each near miss is ignored without an error: 6.0 is whole but held as a double, "7" is text
    // that is not parsed, and the integer 1 is not the boolean true. Only "appId" has the right
    // type and is taken.
    ASSERT_EQ("ok",
              convert(withBase("desktop", {{"appId", integer(5)},
                                           {"asid", number(6.0)},
                                           {"seatType", text("7")},
                                           {"isApiMeteringDisabled",
                                            integer(1)}}),
                      &id));
    EXPECT_EQ(5, id.appId);
    EXPECT_EQ(-1, id.asid);
    EXPECT_EQ(-1, id.seatType);
    EXPECT_FALSE(id.isApiMeteringDisabled);
    // The same `id` is used again; a successful conversion assigns the whole identity, so the 5 in
    // `appId` does not survive it.
    ASSERT_EQ("ok", convert(withBase("desktop", {{"isApiMeteringDisabled",
                                                  boolean(true)}}),
                            &id));
    EXPECT_TRUE(id.isApiMeteringDisabled);
}

TEST(SubscriptionIdentityTest, Failures)
{
    // The cases follow the order in which the properties are read. The second also lacks
    // "serialNumber" and "uuid", yet the error names "credentialsType", which is read first. Text
    // that names no known type gives code 5, whereas a wrong type gives code 1.
    const struct {
        Fields      fields;
        const char *expected;
    } cases[] = {
        {{{"serialNumber", integer(1)}, {"uuid", integer(2)}},
         "1 Expected: string but received: undefined @ "
         "arguments[0].credentialsType"},
        {{{"credentialsType", integer(3)}},
         "1 Expected: string but received: int @ "
         "arguments[0].credentialsType"},
        {{{"credentialsType", text("web")}},
         "5 Invalid 'credentialsType' value @ arguments[0].credentialsType"},
        {{{"credentialsType", text("desktop")}, {"uuid", integer(2)}},
         "1 Expected: integer but received: undefined @ "
         "arguments[0].serialNumber"},
        {{{"credentialsType", text("desktop")},
          {"serialNumber", integer(1)},
          {"uuid", number(2.5)}},
         "1 Expected: integer but received: double @ arguments[0].uuid"},
    };
    for (const auto &c : cases) {
        mejt::SubscriptionIdentity id;
        EXPECT_EQ(c.expected, convert(c.fields, &id)) << c.expected;
    }
}

}  // close unnamed namespace
