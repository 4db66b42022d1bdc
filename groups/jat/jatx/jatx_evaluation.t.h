#ifndef INCLUDED_JATX_EVALUATION_T
#define INCLUDED_JATX_EVALUATION_T

// Test support of the built-in tables: evaluates expression text against
// the default resolver, with a few helpers on top that make the values no
// built-in of these tables makes (dates, times, intervals, 64-bit
// integers, ARRAYs and MAPs), and returns the result in its literal form.
//
//   EXPECT_EQ("7.", jatx_evaluation::dump("3 + 4"));

#include <jatx_evaluator.h>
#include <jatx_simpleresolver.h>
#include <jatx_stackresolver.h>
#include <jatx_valueprint.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datumblockutil.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace jatx_evaluation {

inline int integerArgument(const kemd::Datum *args, int count, int i)
{
    return i < count ? int(jatx::ValueUtil::doubleValue(args[i])) : 0;
}

// The helpers: tdate(y, m, d), ttime(h, m, s, ms, us),
// tdatetime(y, m, d, h, m, s, ms, us) (trailing parts may be left out),
// tinterval(days, h, m, s, ms, us), tint64(x) (a number or a decimal text),
// tarray(...) (an ARRAY of the arguments), tmap(key, value, ...) (a MAP in
// argument order, sorted when the keys are), tbinary() (a BINARY).
class Helpers : public jatx::SimpleResolver {
  public:
    Helpers()
    {
        using kemd::Datum;
        addFunction("tdate", 3, [](Datum *args, int count, kyrma::Allocator *) {
            args[0] = Datum::createDate(kemt::Date(integerArgument(args, count, 0),
                                                   integerArgument(args, count, 1),
                                                   integerArgument(args, count, 2)));
        });
        addFunction("ttime", -1, [](Datum *args, int count, kyrma::Allocator *) {
            int f[5];
            for (int i = 0; i < 5; ++i) {
                f[i] = integerArgument(args, count, i);
            }
            args[0] = Datum::createTime(kemt::Time(f[0], f[1], f[2], f[3], f[4]));
        });
        addFunction("tdatetime", -1, [](Datum *args, int count, kyrma::Allocator *a) {
            int f[8];
            for (int i = 0; i < 8; ++i) {
                f[i] = integerArgument(args, count, i);
            }
            kemt::Datetime when;
            when.setDatetime(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
            args[0] = Datum::createDatetime(when, a);
        });
        addFunction("tinterval", -1, [](Datum *args, int count, kyrma::Allocator *a) {
            std::int64_t f[6];
            for (int i = 0; i < 6; ++i) {
                f[i] = i < count ? std::int64_t(jatx::ValueUtil::doubleValue(args[i])) : 0;
            }
            args[0] = Datum::createDatetimeInterval(
                kemt::DatetimeInterval(int(f[0]), f[1], f[2], f[3], f[4], f[5]), a);
        });
        addFunction("tint64", 1, [](Datum *args, int, kyrma::Allocator *a) {
            std::int64_t value;
            if (jatx::ValueUtil::isText(args[0])) {
                value = std::stoll(std::string(jatx::ValueUtil::stringValue(args[0])));
            }
            else {
                value = std::int64_t(jatx::ValueUtil::doubleValue(args[0]));
            }
            args[0] = Datum::createInteger64(value, a);
        });
        addFunction("tarray", -1, [](Datum *args, int count, kyrma::Allocator *a) {
            kemd::DatumArrayBuilder builder(count, a);
            builder.append(args, count);
            args[0] = builder.commit();
        });
        addFunction("tmap", -1, [](Datum *args, int count, kyrma::Allocator *a) {
            int  keyBytes = 0;
            bool sorted   = true;
            for (int i = 0; i + 1 < count; i += 2) {
                keyBytes += int(jatx::ValueUtil::stringValue(args[i]).size());
                sorted = sorted && (i == 0
                                    || jatx::ValueUtil::stringValue(args[i - 2])
                                           < jatx::ValueUtil::stringValue(args[i]));
            }
            kemd::DatumMapOwningKeysBuilder builder(count / 2, keyBytes, a);
            for (int i = 0; i + 1 < count; i += 2) {
                builder.pushBack(jatx::ValueUtil::stringValue(args[i]), args[i + 1]);
            }
            args[0] = builder.commit();
            if (sorted && args[0].pointer()) {
                kemd::DatumBlockUtil::setMapSorted(args[0].pointer(), true);
            }
        });
        addFunction("tbinary", 0, [](Datum *args, int, kyrma::Allocator *a) {
            args[0] = Datum::copyBinary("\x01\x02", 2, a);
        });
    }
};

// Compiles, binds (the helpers over the default resolver) and evaluates
// `text`; "compile failed" or "bind failed" when that fails.
class Evaluation {
  public:
    explicit Evaluation(std::string_view text)
    {
        d_stack.append(&jatx::SimpleResolver::defaultResolver());
        d_stack.append(&d_helpers);
        if (0 != d_evaluator.compile(text)) {
            d_failure = "compile failed";
        }
        else if (0 != d_evaluator.bind(&d_stack)) {
            d_failure = "bind failed: ";
            d_failure += d_evaluator.errors().front().message;
        }
        else {
            d_value = d_evaluator.evaluate(&d_evaluator.arena());
        }
    }

    // The value, valid until the evaluation goes.
    const kemd::Datum &value() const { return d_value; }

    // The literal form of the value, or the failure.
    std::string dump() const
    {
        if (!d_failure.empty()) {
            return d_failure;
        }
        std::ostringstream out;
        jatx::ValuePrint::print(out, d_value);
        return out.str();
    }

  private:
    Helpers              d_helpers;
    jatx::StackResolver  d_stack;
    jatx::Evaluator      d_evaluator;
    kemd::Datum          d_value = kemd::Datum::createNull();
    std::string          d_failure;
};

inline std::string dump(std::string_view text)
{
    return Evaluation(text).dump();
}

// An expression and the literal form of its value.
struct DumpCase {
    int         line;
    const char *expression;
    const char *expected;
};

// Expects each case's expression to evaluate to its value, naming the
// case's line when it does not.
template <std::size_t N>
void expectDumps(const DumpCase (&cases)[N])
{
    for (const DumpCase &c : cases) {
        EXPECT_EQ(c.expected, dump(c.expression))
            << "line " << c.line << ": " << c.expression;
    }
}

}  // namespace jatx_evaluation

#endif
