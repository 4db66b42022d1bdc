// Compiles, binds and evaluates fuzzed expressions, then materializes the
// result.  Names bind against the default resolver first; what it does not
// know falls to this harness's resolver, whose functions return their
// arguments as a sequence and whose variables give numbers, texts, arrays,
// maps and errors, so that every path of the machine runs.  Checks: no
// crash or leak (under the sanitizers), an evaluator that is not ready
// answers its state as an error value, and the materialized result equals
// the evaluated one, element by element, and the one the bytecode gives
// when interpreted instruction by instruction.
//
// Input: one byte of options (bit 0: trace, bit 1: evaluate twice), then
// the expression text.

#include <fuzz_input.h>

#include <jatx_evaluator.h>
#include <jatx_sequence.h>
#include <jatx_aggregate.h>
#include <jatx_simpleresolver.h>
#include <jatx_stackresolver.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace fuzz_expr_evaluate {

namespace {

using jatx::Value;
using jatx::ValueUtil;
using kemd::Datum;

// The arguments of a call, copied into the evaluation allocator.
class Arguments : public jatx::Sequence {
  public:
    Arguments(const Datum *args, int count, kyrma::Allocator *allocator)
    : d_elements_p(static_cast<Datum *>(allocator->allocate(
          sizeof(Datum) * std::size_t(count > 0 ? count : 1))))
    , d_count(count)
    {
        if (!d_elements_p) {
            throw std::bad_alloc();
        }
        for (int i = 0; i < count; ++i) {
            d_elements_p[i] = args[i];
        }
    }
    int    size() const override { return d_count; }
    Datum *at(Datum *result, int index, kyrma::Allocator *) const override
    {
        *result = d_elements_p[index];
        return result;
    }

  private:
    Datum *d_elements_p;
    int    d_count;
};

void arguments(Datum *args, int count, kyrma::Allocator *allocator)
{
    void *block = allocator->allocate(sizeof(Arguments));
    if (!block) {
        throw std::bad_alloc();
    }
    args[0] = Datum::createUdt(new (block) Arguments(args, count, allocator),
                               Value::e_SEQUENCE);
}

void firstArgument(Datum *args, int count, kyrma::Allocator *)
{
    if (count == 0) {
        args[0] = Datum::createNull();
    }
}

// Values the variables give: made once, never destroyed.
struct Constants {
    Datum array;
    Datum map;
    Constants()
    {
        kemd::DatumArrayBuilder inner;
        const Datum innerValues[] = {Datum::createDouble(std::nan("")),
                                     Datum::copyString("a text of some length", nullptr)};
        inner.append(innerValues, 2);
        kemd::DatumArrayBuilder outer;
        const Datum values[] = {Datum::createInteger(1), inner.commit(),
                                Datum::createInteger64(1LL << 50, nullptr)};
        outer.append(values, 3);
        array = outer.commit();
        kemd::DatumMapBuilder builder;
        builder.pushBack("key", Datum::createBoolean(true));
        builder.pushBack("list", Datum::copyString("another long text", nullptr));
        map = builder.sortAndCommit();
    }
};

const Constants &constants()
{
    static const Constants *s_constants = new Constants();
    return *s_constants;
}

class HarnessResolver : public jatx::Resolver {
  public:
    int resolveVariable(jatx::VariableGetter *getter, const char *name) override
    {
        const std::size_t length = std::strlen(name);
        switch (length % 6) {
          case 0:
            *getter = [length](kyrma::Allocator *) {
                return Datum::createDouble(double(length) / 3);
            };
            break;
          case 1:
            *getter = [name = std::string(name)](kyrma::Allocator *allocator) {
                return Datum::copyString(name + " as a text value", allocator);
            };
            break;
          case 2:
            *getter = [](kyrma::Allocator *) { return constants().array; };
            break;
          case 3:
            *getter = [](kyrma::Allocator *) { return constants().map; };
            break;
          case 4:
            *getter = [](kyrma::Allocator *) {
                return ValueUtil::makeError(Value::e_NA);
            };
            break;
          default:
            return 3;  // cannot resolve
        }
        return e_RESOLVED;
    }

    int resolveFunction(jatx::FunctionHandler *handler, const char *name,
                        int) override
    {
        if (name[0] == 'q') {
            return e_NOT_FOUND;
        }
        *handler = std::strncmp(name, "__TRACE", 7) == 0
                       ? jatx::FunctionHandler(&firstArgument)
                       : jatx::FunctionHandler(&arguments);
        return e_RESOLVED;
    }
};

// Whether `copy` is the materialized form of `value`.
bool sameValue(const Datum &copy, const Datum &value, int depth)
{
    FUZZ_CHECK(depth < 2000);
    const int type = ValueUtil::effectiveType(value);
    switch (type) {
      case Value::e_STRING_OBJECT:
      case Value::e_STATIC_TEXT:
        return copy.type() == Datum::e_STRING
               && copy.theString() == ValueUtil::stringValue(value);
      case Value::e_SEQUENCE: {
        const auto *sequence = static_cast<const jatx::Sequence *>(value.theUdt().data());
        if (copy.type() != Datum::e_ARRAY
            || copy.theArray().length() != sequence->size()) {
            return false;
        }
        for (int i = 0; i < sequence->size(); ++i) {
            Datum element;
            sequence->at(&element, i, nullptr);
            if (!sameValue(copy.theArray()[i], element, depth + 1)) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_ARRAY: {
        const kemd::DatumArrayRef a = value.theArray();
        if (copy.type() != Datum::e_ARRAY || copy.theArray().length() != a.length()) {
            return false;
        }
        for (int i = 0; i < a.length(); ++i) {
            if (!sameValue(copy.theArray()[i], a[i], depth + 1)) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_MAP: {
        const kemd::DatumMapRef m = value.theMap();
        if (copy.type() != Datum::e_MAP || copy.theMap().size() != m.size()
            || copy.theMap().isSorted() != m.isSorted()) {
            return false;
        }
        for (int i = 0; i < m.size(); ++i) {
            if (copy.theMap()[i].key() != m[i].key()
                || !sameValue(copy.theMap()[i].value(), m[i].value(), depth + 1)) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_DOUBLE:
        if (std::isnan(value.theDouble())) {
            return copy.type() == Datum::e_DOUBLE && std::isnan(copy.theDouble());
        }
        return copy == value;
      case Datum::e_DECIMAL64:
        // By encoding: a decimal NaN equals nothing, not even its copy.
        return copy.type() == Datum::e_DECIMAL64
               && copy.theDecimal64().raw() == value.theDecimal64().raw();
      default:
        return copy == value;
    }
}

// Whether `text` may call a clock function (NOW, TIME, TODAY; names are
// matched without case): two evaluations a moment apart may then differ.
bool mayReadTheClock(const std::string &text)
{
    std::string upper(text);
    for (char &c : upper) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper.find("NOW") != std::string::npos || upper.find("TIME") != std::string::npos
           || upper.find("TODAY") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const int         options = in.takeByte();
    const std::string text    = in.takeRest();

    jatx::Evaluator evaluator;
    const int       compiled = evaluator.compile(text, options & 1);
    FUZZ_CHECK(compiled == 0 || compiled == 5);
    FUZZ_CHECK((compiled == 0) == evaluator.errors().empty());

    HarnessResolver     harness;
    jatx::StackResolver stack;
    stack.append(&harness);
    stack.append(&jatx::SimpleResolver::defaultResolver());
    const int bound = evaluator.bind(&stack);
    FUZZ_CHECK(bound == evaluator.state());

    for (int round = 0; round < ((options & 2) ? 2 : 1); ++round) {
        const Datum value = evaluator.evaluate(&evaluator.arena());
        if (evaluator.state() != jatx::Evaluator::e_READY) {
            FUZZ_CHECK(value.type() == Datum::e_ERROR);
            FUZZ_CHECK(value.theError().code() == evaluator.state());
        }
        kemd::ManagedDatum kept;
        ValueUtil::materialize(&kept, value);
        FUZZ_CHECK(sameValue(kept.datum(), value, 0));
        // The bytecode interpreted step by step gives the same value.
        jatx::Arena        plainArena;
        kemd::ManagedDatum plain;
        ValueUtil::materialize(&plain, evaluator.evaluateBytecode(&plainArena));
        FUZZ_CHECK(mayReadTheClock(text) || sameValue(plain.datum(), kept.datum(), 0));
        evaluator.arena().release();
    }
    return 0;
}

}  // namespace fuzz_expr_evaluate
