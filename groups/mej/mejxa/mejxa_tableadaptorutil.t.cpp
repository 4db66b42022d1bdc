/*
 * Checks that guarding a blueprint for one hosted class makes its ordinary members fail with an
 * error once the hosted object reports itself invalid. Each test builds a blueprint whose
 * callbacks only bump counters, guards it, then calls members directly on a test script object
 * that hosts a chosen receiver. The counters show whether the original callback ran, and the call
 * context shows whether an error was set, so a blocked call has to show both an unchanged count
 * and the error text.
 */
#include <mejxa_tableadaptorutil.h>

#include <zukp_garbagecollectable.h>
#include <zukp_testscriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace mejxa_tableadaptorutil_t {
namespace {

// A lent object whose validity the test sets.
struct Lent : zukp::GarbageCollectable {
    bool valid = true;
    bool isValid() const { return valid; }
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

// Another class: never guarded.
struct Other : zukp::GarbageCollectable {
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

// One counter for each callback that `describe` installs; a count that stays put proves the guard
// stopped the call before the original callback.
struct Counts {
    int method = 0, getter = 0, setter = 0, identity = 0;
};

// Fills the blueprint with one member of each kind the guard has to tell apart. The callbacks keep
// the raw `counts` pointer, so the counters must outlive the blueprint; the tests declare them
// first for that reason.
void describe(zukt::Blueprint *blueprint, Counts *counts)
{
    blueprint->addMethod("m", [counts](zukp::ScriptObject *, zukt::CallContext *,
                                       const zukt::CallArgs &) {
        ++counts->method;
        return kemd::Datum::createInteger(1);
    });
    blueprint->addAccessorProperty(
        "p",
        [counts](zukp::ScriptObject *, zukt::CallContext *) {
            ++counts->getter;
            return kemd::Datum::createInteger(2);
        },
        [counts](zukp::ScriptObject *, zukt::CallContext *,
                 const kemd::Datum &) { ++counts->setter; });
    // An identity member with a getter only, which must keep answering after the loan is
    // withdrawn.
    blueprint->addAccessorProperty(
        "typeName", [counts](zukp::ScriptObject *, zukt::CallContext *) {
            ++counts->identity;
            return kemd::Datum::createInteger(3);
        });
    blueprint->addConstant("K", kemd::Datum::createInteger(4));
}

// Gives a fixed text when no error is set, because the error may be read only after `hasError`
// says there is one; the tests can then compare one string in both cases.
std::string errorText(const zukt::CallContext &context)
{
    return context.hasError()
               ? std::string(context.error().theError().message())
               : std::string("no error");
}

TEST(TableAdaptorUtilTest, GuardedMembersFailOnceTheLoanIsWithdrawn)
{
    Counts          counts;
    zukt::Blueprint blueprint;
    describe(&blueprint, &counts);
    // Comes after `describe`, so that the members to be guarded are already in the blueprint.
    mejxa::TableAdaptorUtil::guardInheritedMembers<Lent>(&blueprint);

    Lent                   lent;
    zukp::TestScriptObject self;
    self.setHostedObject(&lent);
    // Runs all four callbacks once on a single context; with a valid object this takes each
    // counter from 0 to 1.
    const auto call = [&](zukt::CallContext *context) {
        blueprint.find("m")->method()(&self, context, zukt::CallArgs());
        blueprint.find("p")->getter()(&self, context);
        blueprint.find("p")->setter()(&self, context,
                                      kemd::Datum::createNull());
        blueprint.find("typeName")->getter()(&self, context);
    };
    {
        kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     context(&arena);
        call(&context);
        EXPECT_EQ("no error", errorText(context));
        EXPECT_EQ(1, counts.method);
        EXPECT_EQ(1, counts.getter);
        EXPECT_EQ(1, counts.setter);
    }
    // The same object and blueprint are used from here on, so the guard must ask for validity at
    // each call and not once when it was installed.
    lent.valid = false;
    // "p=" is only this loop's label for the setter of "p"; no property has that name. Each round
    // has a fresh context, so an error left by one member can't pass for the error of the next.
    for (const char *member : {"m", "p", "p="}) {
        kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     context(&arena);
        const std::string name(member);
        if (name == "m") {
            blueprint.find("m")->method()(&self, &context, zukt::CallArgs());
        }
        else if (name == "p") {
            blueprint.find("p")->getter()(&self, &context);
        }
        else {
            blueprint.find("p")->setter()(&self, &context,
                                          kemd::Datum::createNull());
        }
        EXPECT_EQ("Table is no longer valid", errorText(context)) << member;
    }
    // Still 1 from the valid pass: the three failing calls never reached the original callbacks.
    EXPECT_EQ(1, counts.method);
    EXPECT_EQ(1, counts.getter);
    EXPECT_EQ(1, counts.setter);
    // Identity members and constants are left as they were.
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     context(&arena);
    blueprint.find("typeName")->getter()(&self, &context);
    EXPECT_EQ("no error", errorText(context));
    // One call in the valid pass and one after the withdrawal make 2, so the identity getter ran
    // both times.
    EXPECT_EQ(2, counts.identity);
    EXPECT_EQ(4, blueprint.find("K")->constant().theInteger());
}

// The blueprint is guarded for `Lent`, but the receiver hosts an `Other`, which has no `isValid`
// to ask; the guard must recognise the class and let the call through.
TEST(TableAdaptorUtilTest, OtherReceiversPassThrough)
{
    Counts          counts;
    zukt::Blueprint blueprint;
    describe(&blueprint, &counts);
    mejxa::TableAdaptorUtil::guardInheritedMembers<Lent>(&blueprint);
    Other                  other;
    zukp::TestScriptObject self;
    self.setHostedObject(&other);
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     context(&arena);
    blueprint.find("m")->method()(&self, &context, zukt::CallArgs());
    // A null receiver has no hosted object to check and must reach the original callback too,
    // which brings the count to 2.
    blueprint.find("m")->method()(nullptr, &context, zukt::CallArgs());
    EXPECT_EQ(2, counts.method);
    EXPECT_EQ("no error", errorText(context));
}

// Checks both ways of reporting the failure, as a datum result and as an error on a call context;
// each must carry code 1.
TEST(TableAdaptorUtilTest, TheFailureIsUnspecifiedErrorWithTheText)
{
    kemd::ManagedDatum result;
    mejxa::TableAdaptorUtil::setNoLongerValid(&result);
    // Fatal on a mismatch, because the lines below read the datum as an error.
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ("Table is no longer valid",
              std::string(result.datum().theError().message()));
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     context(&arena);
    mejxa::TableAdaptorUtil::setNoLongerValidError(&context);
    EXPECT_EQ(1, context.error().theError().code());
}

}  // namespace
}  // namespace mejxa_tableadaptorutil_t
