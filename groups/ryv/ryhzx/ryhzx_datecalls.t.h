#ifndef INCLUDED_RYHZX_DATECALLS_T
#define INCLUDED_RYHZX_DATECALLS_T

// Runs a case of the table that the date built-ins and the worksheet date
// functions share (jatx_datetimecases.t.h) as a worksheet call: each
// argument is evaluated as an expression and converted into a worksheet
// value, the function of the table named like the built-in (in lower case)
// is called, and its result is converted back and printed in the literal
// form of the expression language (an interval of less than a day as a
// time).  A failed call prints as "#error".
//
//   ryhzx::Runtime runtime(&allocator);
//   EXPECT_EQ("2020-02-29", ryhzx_datecalls::worksheetResult(c, &runtime));

#include <ryhzx_functiontable.h>
#include <ryhzx_value.h>

#include <ryhzx_runtime.h>
#include <ryhzx_valuetodatumutil.h>

#include <jatx_datetimecases.t.h>
#include <jatx_evaluation.t.h>
#include <jatx_valueprint.h>

#include <kemd_manageddatum.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ryhzx_datecalls {

// The entry of the worksheet function named `name` in any case, or null.
inline const ryhzx::FunctionTableEntry *entryNamed(std::string_view name)
{
    std::string lower(name);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    for (unsigned id = 0; id < ryhzx::FunctionTable::k_NUM_ENTRIES; ++id) {
        if (lower == ryhzx::FunctionTable::entry(id).name) {
            return &ryhzx::FunctionTable::entry(id);
        }
    }
    return nullptr;
}

// The literal form of `value`, an interval of less than a day as a time.
inline std::string printed(const ryhzx::Value &value)
{
    const bool time = value.kind() == ryhzx::Value::e_INTERVAL
                      && value.interval().days() == 0
                      && value.interval().microseconds() >= 0;
    kemd::ManagedDatum datum;
    if (!ryhzx::ValueToDatumUtil::toDatum(value, &datum, !time)) {
        return "unconvertible result";
    }
    std::ostringstream out;
    jatx::ValuePrint::print(out, datum.datum());
    return out.str();
}

// The case run as a worksheet call with `details`.
inline std::string worksheetResult(const jatx_datetimecases::Case &c,
                                   ryhzx::Runtime                 *runtime,
                                   bool                            details = true)
{
    const ryhzx::FunctionTableEntry *entry = entryNamed(c.function);
    if (!entry) {
        return "no worksheet function";
    }
    std::vector<ryhzx::Value> arguments;
    for (int i = 0; i < 4 && c.arguments[i]; ++i) {
        jatx_evaluation::Evaluation evaluation(c.arguments[i]);
        arguments.emplace_back();
        if (!ryhzx::ValueToDatumUtil::convertDatum(&arguments.back(),
                                                    evaluation.value(), runtime)) {
            return std::string("unconvertible argument ") + c.arguments[i];
        }
    }
    ryhzx::Value result;
    const int    rc = entry->handler(&result, entry->name, details,
                                     arguments.data(), unsigned(arguments.size()),
                                     runtime, nullptr);
    if (rc != 0 || result.isError()) {
        return rc != 0 && result.isError() ? "#error" : "inconsistent result";
    }
    return printed(result);
}

// Whether the case is one of the text readers (ryhzx_timetextfunctions)
// rather than a calendar function.
inline bool readsText(const jatx_datetimecases::Case &c)
{
    const std::string_view name = c.function;
    return name == "TIMEVALUE" || name == "FROMISO8601"
           || name.substr(0, 7) == "ISO8601";
}

// What `worksheetResult` should give for the case.
inline std::string expected(const jatx_datetimecases::Case &c)
{
    return c.expected[0] == '#' ? "#error" : c.expected;
}

// Expects each shared case of the text readers (`texts`) or of the
// calendar functions (not `texts`) to give its result as a worksheet call;
// returns how many ran.
inline int expectSharedCases(bool texts)
{
    kyrma::TestAllocator allocator;
    ryhzx::Runtime       runtime(&allocator);
    int                  run = 0;
    for (const jatx_datetimecases::Case &c : jatx_datetimecases::k_SHARED) {
        if (readsText(c) != texts) {
            continue;
        }
        ++run;
        EXPECT_EQ(expected(c), worksheetResult(c, &runtime))
            << "line " << c.line << ": " << jatx_datetimecases::callText(c);
    }
    return run;
}

}  // namespace ryhzx_datecalls

#endif
