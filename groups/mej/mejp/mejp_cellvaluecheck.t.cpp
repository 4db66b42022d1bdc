/*
 * Runs `checkValue` on datums of each kind and compares the outcome as one string made by
 * `checkCell`. Refusals are compared by code and full text, so a change to either fixed text shows
 * up here. Passing values must also leave the result holder untouched.
 */
#include <mejp_cellvaluecheck.h>

#include <zuku_datumutil.h>
#include <zukp_testscriptobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// "pass", or "code message" of the refusal.
std::string checkCell(const kemd::Datum &value)
{
    kemd::ManagedDatum result;
    if (mejp::CellValueCheck::checkValue(&result, value)) {
        // The holder starts out null, so any other type here means that a passing check wrote to
        // it.
        return result.datum().type() == kemd::Datum::e_NIL ? "pass" : "pass with a value";
    }
    const kemd::Datum &error = result.datum();
    if (error.type() != kemd::Datum::e_ERROR) {
        return "refused without an error";
    }
    return std::to_string(error.theError().code()) + " " +
           std::string(error.theError().message());
}

TEST(CellValueCheckTest, ScriptValuesAndUndefinedAreRefused)
{
    zukp::TestScriptObject object(zukp::ScriptObject::e_OBJECT);
    zukp::TestScriptObject array(zukp::ScriptObject::e_ARRAY);
    zukp::TestScriptObject function(zukp::ScriptObject::e_FUNCTION);
    for (zukp::ScriptObject *value :
         {static_cast<zukp::ScriptObject *>(&object),
          static_cast<zukp::ScriptObject *>(&array),
          static_cast<zukp::ScriptObject *>(&function)}) {
        EXPECT_EQ("1 'object'/'array'/'function' is not a valid type",
                  checkCell(zuku::DatumUtil::createScriptObject(value)))
            << value->kind();
    }
    EXPECT_EQ("1 'undefined' is not a valid type, please use 'null'",
              checkCell(zuku::DatumUtil::undefined()));
}

TEST(CellValueCheckTest, EveryOtherDatumPasses)
{
    kemd::ManagedDatum text;
    text.adopt(kemd::Datum::copyString("x", text.allocator()));
    // Null, 0 and false are among the values because the check goes by type, not by truth. The
    // text element is a plain copy of the datum that `text` owns, so `text` has to outlive the
    // loop.
    const kemd::Datum values[] = {
        kemd::Datum::createNull(), kemd::Datum::createInteger(0),
        kemd::Datum::createDouble(2.5), kemd::Datum::createBoolean(false),
        text.datum()};
    for (const kemd::Datum &value : values) {
        EXPECT_EQ("pass", checkCell(value)) << value.type();
    }
}

}  // close unnamed namespace
