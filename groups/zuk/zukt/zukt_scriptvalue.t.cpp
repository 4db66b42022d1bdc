/*
 * Checks the encoding of undefined, the type-code tests and the names given to user-defined
 * datums. Plain ints stand in for script objects, so a datum's pointer leads straight to the kind
 * to report. The registered kind function is process-wide state, which is why the naming test
 * installs it through a guard that removes it at the end.
 */
#include <zukt_scriptvalue.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using zukt::ScriptValue;

// Kinds by address: the test's stand-ins for script objects.
int s_kinds[4] = {0, 1, 2, 7};

int kindOf(const void *object)
{
    // A datum that points to `s_kinds[2]` therefore has kind 2 and is named "function".
    return *static_cast<const int *>(object);
}

class KindFunctionGuard {
  public:
    explicit KindFunctionGuard(ScriptValue::KindFunction f)
    {
        ScriptValue::setScriptObjectKindFunction(f);
    }
    // Resets to null rather than to an earlier function. The last test relies on this, as it
    // expects no function to be registered.
    ~KindFunctionGuard() { ScriptValue::setScriptObjectKindFunction(nullptr); }
};

std::string nameOf(const kemd::Datum &value)
{
    // Starting with text in the string shows that typeName replaces it, and that the empty name
    // really clears it.
    std::pmr::string name("previous contents");
    ScriptValue::typeName(&name, value);
    return std::string(name);
}

TEST(ScriptValueTest, UndefinedIsTheUserDefinedDatumOfCodeTwo)
{
    const kemd::Datum &undefined = ScriptValue::undefined();
    ASSERT_EQ(kemd::Datum::e_USERDEFINED, undefined.type());
    EXPECT_EQ(2u, undefined.theUdt().type());
    EXPECT_EQ(reinterpret_cast<void *>(1), undefined.theUdt().data());
    EXPECT_EQ(&undefined, &ScriptValue::undefined());  // one datum
    EXPECT_TRUE(ScriptValue::isUndefined(undefined));
    EXPECT_FALSE(ScriptValue::isScriptObject(undefined));
}

TEST(ScriptValueTest, RecognisesScriptObjectsByTheirTypeCode)
{
    const kemd::Datum object = kemd::Datum::createUdt(&s_kinds[0], 1);
    // Same pointer as `object` but code 3: recognition must depend on the type code, not on the
    // address.
    const kemd::Datum other  = kemd::Datum::createUdt(&s_kinds[0], 3);
    EXPECT_TRUE(ScriptValue::isScriptObject(object));
    EXPECT_FALSE(ScriptValue::isUndefined(object));
    EXPECT_FALSE(ScriptValue::isScriptObject(other));
    EXPECT_FALSE(ScriptValue::isUndefined(other));
    EXPECT_FALSE(ScriptValue::isScriptObject(kemd::Datum::createInteger(1)));
    EXPECT_FALSE(ScriptValue::isUndefined(kemd::Datum::createNull()));
}

TEST(ScriptValueTest, NamesUserDefinedValues)
{
    KindFunctionGuard guard(&kindOf);
    EXPECT_EQ("undefined", nameOf(ScriptValue::undefined()));
    EXPECT_EQ("aggregate", nameOf(kemd::Datum::createUdt(&s_kinds[0], 1)));
    EXPECT_EQ("array", nameOf(kemd::Datum::createUdt(&s_kinds[1], 1)));
    EXPECT_EQ("function", nameOf(kemd::Datum::createUdt(&s_kinds[2], 1)));
    // Kind 7 is outside 0 to 2, so the name is empty, not "unknown".
    EXPECT_EQ("", nameOf(kemd::Datum::createUdt(&s_kinds[3], 1)));
    // The pointer leads to a valid kind 0, yet code 9 is not a script object, so the kind is not
    // asked for.
    EXPECT_EQ("unknown", nameOf(kemd::Datum::createUdt(&s_kinds[0], 9)));
    // A script-object datum without an object has no kind to ask.
    EXPECT_EQ("", nameOf(kemd::Datum::createUdt(nullptr, 1)));
}

TEST(ScriptValueTest, AScriptObjectHasNoKindBeforeTheProtocolsRegister)
{
    // Package zukp is not linked into this test.
    EXPECT_EQ("", nameOf(kemd::Datum::createUdt(&s_kinds[1], 1)));
    // Undefined is named from its type code alone and needs no registered function.
    EXPECT_EQ("undefined", nameOf(ScriptValue::undefined()));
}

}  // namespace
