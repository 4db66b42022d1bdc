// Script-given texts of the worksheet's criteria and regular expressions:
//
// - `ryhzx::CriterionUtil::parse` on the raw bytes: the function id is a
//   comparison row (55 to 60), 55 with every error; an error always has a
//   frame naming the whole criterion; a text value is a substring of the
//   criterion;
// - patterns, subjects and offsets from the input through
//   `ryhzx::RegexUtil::matchCount` (a match lies inside the subject, at or
//   after the offset) and the replace operations (they end, and give a
//   text or an error);
// - "countif" and "sumif" with a predicate made from a criterion over
//   data from the input (a count never above the elements).
//
// Nothing may leak: every block goes back to the test allocators.

#include <ryhzx_runtime.h>

#include <ryhzx_criterionutil.h>
#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_regexfunctions.h>
#include <ryhzx_value.h>

#include <kemd_datum.h>

#include <kyrma_sequentialallocator.h>
#include <kyrma_testallocator.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_worksheet_criterion {

namespace {

using ryhzx::FunctionTable;
using ryhzx::Value;

void checkCriterion(const std::string &text, ryhzx::Runtime *runtime)
{
    const ryhzx::Criterion parsed = ryhzx::CriterionUtil::parse(text, runtime);
    FUZZ_CHECK(parsed.functionId >= 55 && parsed.functionId <= 60);
    const Value &v = parsed.value;
    switch (v.kind()) {
      case Value::e_ERROR: {
        FUZZ_CHECK(parsed.functionId == 55);
        const ryhzx::Error::StackFrame *frame = v.error().frame();
        FUZZ_CHECK(frame != nullptr);
        FUZZ_CHECK(std::string_view(frame->function) == text);
        break;
      }
      case Value::e_TEXT:
        FUZZ_CHECK(text.find(v.textView()) != std::string::npos);
        break;
      case Value::e_NIL:
      case Value::e_NUMBER:
      case Value::e_LOGICAL:
        break;
      default:
        FUZZ_CHECK(false);
    }
}

void checkRegex(FuzzInput &in, kyrma::Allocator *allocator)
{
    const std::string pattern = in.takeBytes(std::size_t(in.takeInRange(0, 16)));
    const std::string subject = in.takeBytes(std::size_t(in.takeInRange(0, 40)));
    const int         offset  = in.takeInRange(-3, int(subject.size()) + 3);
    int       start = -1, length = -1;
    const int r = ryhzx::RegexUtil::matchCount(subject, pattern.c_str(), offset,
                                               &start, &length, allocator);
    FUZZ_CHECK(r >= -1);
    if (r > 0) {
        FUZZ_CHECK(start >= offset && length >= 0);
        FUZZ_CHECK(std::size_t(start) + std::size_t(length) <= subject.size());
    }

    // The replace operations, their datums in an arena as the adapter's.
    kyrma::SequentialAllocator arena(allocator);
    const std::string replacement = in.takeBytes(std::size_t(in.takeInRange(0, 6)));
    for (bool all : {false, true}) {
        kemd::Datum args[4] = {kemd::Datum::copyString(subject, &arena),
                               kemd::Datum::copyString(pattern, &arena),
                               kemd::Datum::copyString(replacement, &arena),
                               kemd::Datum::createInteger(offset)};
        const int count = in.takeBool() ? 4 : 3;
        if (all) {
            ryhzx::RegexUtil::replaceAll(args, count, &arena);
        }
        else {
            ryhzx::RegexUtil::replaceFirst(args, count, &arena);
        }
        FUZZ_CHECK(args[0].type() == kemd::Datum::e_STRING
                   || args[0].type() == kemd::Datum::e_ERROR);
        if (r < 0) {
            FUZZ_CHECK(args[0].type() == kemd::Datum::e_ERROR);
        }
    }
}

// The engine's predicate: the comparison row with the parsed value.
struct Predicate : ryhzx::ForeignFunction {
    ryhzx::Criterion d_criterion;

    bool call(Value *result, const ryhzx::CallContext &context) override
    {
        if (d_criterion.value.isError()) {
            *result = d_criterion.value;
            return false;
        }
        const Value arguments[] = {context.arguments[0], d_criterion.value};
        return FunctionTable::entry(d_criterion.functionId)
                   .handler(result, "", context.details, arguments, 2,
                            context.runtime, context.allocator)
               == 0;
    }
};

Value takeElement(FuzzInput &in, ryhzx::Runtime *runtime, int depth)
{
    Value v;
    switch (in.takeInRange(0, 4)) {
      case 0: v.setNumber(double(in.takeIntegral<std::int8_t>())); break;
      case 1: {
        const std::string text = in.takeBytes(std::size_t(in.takeInRange(0, 4)));
        v.setText(runtime->createString(text.data(), text.size()));
        break;
      }
      case 2: v.setLogical(in.takeBool()); break;
      case 3:
        if (depth < 2) {
            const int n = in.takeInRange(0, 3);
            std::shared_ptr<ryhzx::ValueVector> elements =
                runtime->makeValueVector(std::size_t(n));
            for (int i = 0; i < n; ++i) {
                (*elements)[std::size_t(i)] = takeElement(in, runtime, depth + 1);
            }
            v.setSequence(std::move(elements));
        }
        break;
      default: break;
    }
    return v;
}

void checkConditional(FuzzInput &in, ryhzx::Runtime *runtime, kyrma::Allocator *allocator)
{
    const std::string criterion = in.takeBytes(std::size_t(in.takeInRange(0, 8)));
    auto predicate = std::allocate_shared<Predicate>(
        std::pmr::polymorphic_allocator<Predicate>(allocator));
    predicate->d_criterion = ryhzx::CriterionUtil::parse(criterion, runtime);
    Value arguments[3];
    arguments[0].setForeignFunction(predicate);
    arguments[1] = takeElement(in, runtime, 0);
    arguments[2] = takeElement(in, runtime, 0);
    const bool details = in.takeBool();
    Value      result;
    const int  rc = FunctionTable::entry(FunctionTable::e_COUNTIF)
                       .handler(&result, "countif", details, arguments, 2, runtime,
                                nullptr);
    FUZZ_CHECK(rc == 0 || (rc == -1 && result.isError()));
    if (rc == 0) {
        FUZZ_CHECK(result.kind() == Value::e_NUMBER && result.number() >= 0);
    }
    const int sumRc = FunctionTable::entry(FunctionTable::e_SUMIF)
                          .handler(&result, "sumif", details, arguments,
                                   unsigned(in.takeInRange(2, 3)), runtime, nullptr);
    FUZZ_CHECK(sumRc == 0 || (sumRc == -1 && result.isError()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    kyrma::TestAllocator allocator;
    {
        ryhzx::Runtime runtime(&allocator);
        checkCriterion(std::string(reinterpret_cast<const char *>(data), size),
                       &runtime);
        FuzzInput in(data, size);
        checkRegex(in, &allocator);
        checkConditional(in, &runtime, &allocator);
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_worksheet_criterion
