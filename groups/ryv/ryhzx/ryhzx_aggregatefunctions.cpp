/*
 * Implements counting, multiplying, standard deviation, average and running sum or product as
 * handlers that a fold can call step by step. A step takes the state so far, adds its new values
 * and leaves the new state in the result; for the deviation, a finishing handler then turns the
 * state into the answer. The state is a number for the counters and a sequence for the others.
 * Most accumulators arrive as argument 0, but the average keeps its state in the result slot
 * itself. The average and the accumulating partial forms change their sequence in place, while the
 * deviation step builds a new one.
 */
#include <ryhzx_aggregatefunctions.h>

#include <ryhzx_orderfunctions.h>

#include <ryhzx_runtime.h>

#include <cmath>
#include <memory>

namespace ryhzx {
namespace {

// A new empty sequence vector from the runtime's allocator for `tag`.
std::shared_ptr<ValueVector> newAggregateVector(ryhzx::Runtime *runtime, const char *tag)
{
    // allocate_shared puts the vector object and its reference counts into one block from this
    // allocator, so the runtime's memory must outlive the last value that shares the vector.
    return std::allocate_shared<ValueVector>(
        std::pmr::polymorphic_allocator<ValueVector>(runtime->allocatorFor(tag)));
}

// The elements of a shared sequence, to be changed in place: the running
// aggregates own their sequences in the sense of the fold that carries
// them.
ValueVector *aggregateElements(const Value &sequence)
{
    // The change is seen through each Value that shares this vector. Callers check the value with
    // isAggregateSequence or startsWithNumbers first, or have just stored a vector in it, so the
    // pointer is not null when they use it.
    return const_cast<ValueVector *>(sequence.sequence().get());
}

// The kind alone is not enough: a value of sequence kind may hold a null pointer, and the callers
// dereference it right after this test.
bool isAggregateSequence(const Value &value)
{
    return value.kind() == Value::e_SEQUENCE && value.sequence();
}

// Whether the first `n` elements of the sequence `value` exist and are
// numbers.
bool startsWithNumbers(const Value &value, std::size_t n)
{
    // The size is checked before the loop indexes the vector. Elements after the first n are not
    // looked at, so a longer sequence passes.
    if (!isAggregateSequence(value) || value.sequence()->size() < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if ((*value.sequence())[i].kind() != Value::e_NUMBER) {
            return false;
        }
    }
    return true;
}

// The standard-deviation accumulator's n, s and q; false when `value` is
// no sequence starting with three numbers.
bool readMoments(const Value &value, double *n, double *s, double *q)
{
    // On failure the three outputs keep their former values, so callers must test the return value
    // before using them.
    if (!startsWithNumbers(value, 3)) {
        return false;
    }
    const ValueVector &e = *value.sequence();
    *n = e[0].number();
    *s = e[1].number();
    *q = e[2].number();
    return true;
}

// Turns the accumulated count n, sum s and sum of squares q into a deviation. The variance is the
// mean of the squares less the square of the mean. For 1, 2 and 3 the state is n = 3, s = 6, q =
// 14, and 14/3 - 4 is about 0.667. The population form returns its root, about 0.816. The sample
// form first multiplies by n/(n - 1) = 1.5 and returns 1.
int finishStdev(bool sample, RYHZX_CALL_PARAMETERS)
{
    double n = 0, s = 0, q = 0;
    // A sequence too short or not of numbers is refused as well, rather
    // than read past its end.
    if (count != 1 || !readMoments(arguments[0], &n, &s, &q)) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "primStdev() takes 1 arguments only.");
    }
    if (sample) {
        result->setNumber(std::sqrt((q / n - (s / n) * (s / n)) * (n / (n - 1))));
    }
    else {
        const double m = s / n;
        result->setNumber(std::sqrt(q / n - m * m));
    }
    return 0;
}

// "partialsum" (`product` false) or "partialprod".
int partials(bool product, RYHZX_CALL_PARAMETERS)
{
    // The arguments are all checked before anything is allocated or stored, so a bad one late in
    // the list yields the error and no partial sequence.
    for (unsigned i = 0; i < count; ++i) {
        if (arguments[i].kind() != Value::e_NUMBER && !arguments[i].isNil()) {
            return HandlerUtil::raiseBare(result, name, details, runtime,
                                          "non-numric/non-nil arg.");
        }
    }
    std::shared_ptr<ValueVector> sequence =
        newAggregateVector(runtime, product ? "partialprod" : "partialsums");
    // Creates the elements up front, so the loop can set each slot by index. Without arguments the
    // result is an empty sequence.
    sequence->resize(count);
    // Starts from the neutral value of the operation, which is also what leading nils produce: 0
    // for sums, 1 for products.
    double running = product ? 1 : 0;
    for (unsigned i = 0; i < count; ++i) {
        // A nil leaves the running value alone but still fills its slot, so the output is as long
        // as the input. For 2, nil, 3 the sums are 2, 2, 5 and the products 2, 2, 6.
        if (arguments[i].kind() == Value::e_NUMBER) {
            running = product ? running * arguments[i].number()
                              : running + arguments[i].number();
        }
        (*sequence)[i].setNumber(running);
    }
    result->setSequence(std::move(sequence));
    return 0;
}

// The texts and the allocator tag in which the sum and product forms of partialAcc differ. The
// initializers below rely on the order of the fields.
struct AccMessages {
    const char *count;
    const char *first;
    const char *tag;
};

const AccMessages k_SUM_ACC  = {"partialSumAcc() takes 2 arguments only.",
                                "partialSumAcc() first argument should be a tuple",
                                "partialsums"};
const AccMessages k_PROD_ACC = {"partialProdAcc() takes 2 arguments only.",
                                "partialProdAcc() first argument should be a tuple",
                                "partialprod"};

// "partialsumacc" (`product` false) or "partialprodacc".
int partialAcc(bool product, RYHZX_CALL_PARAMETERS)
{
    // One step of a running sum or product: appends the next partial value to the accumulator
    // sequence, or starts a sequence when the accumulator is nil. With [1, 3] and 4 the sum form
    // gives [1, 3, 7] and the product form [1, 3, 12].
    const AccMessages &messages = product ? k_PROD_ACC : k_SUM_ACC;
    if (count != 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime, messages.count);
    }
    const Value &accumulator = arguments[0];
    const Value &x           = arguments[1];
    if (!accumulator.isNil() && !isAggregateSequence(accumulator)) {
        return HandlerUtil::raiseBare(result, name, details, runtime, messages.first);
    }
    // This check and the one on the last element come before the append, so a refused step leaves
    // the accumulator as it was.
    if (!x.isNil() && x.kind() != Value::e_NUMBER) {
        return HandlerUtil::raiseBare(result, name, details, runtime, "");
    }
    // Used when there is no earlier element, that is, for a nil accumulator or an empty sequence.
    double last = product ? 1 : 0;
    if (isAggregateSequence(accumulator) && !accumulator.sequence()->empty()) {
        const Value &end = accumulator.sequence()->back();
        if (end.kind() != Value::e_NUMBER) {
            // No running value to continue from.
            return HandlerUtil::raiseBare(result, name, details, runtime, "");
        }
        last = end.number();
    }
    // A nil repeats the last partial value, so the sequence still grows by one element per step,
    // as in partials().
    const double next = x.isNil() ? last
                        : product ? last * x.number()
                                  : last + x.number();
    Value element;
    element.setNumber(next);
    if (accumulator.isNil()) {
        std::shared_ptr<ValueVector> sequence = newAggregateVector(runtime, messages.tag);
        sequence->push_back(std::move(element));
        result->setSequence(std::move(sequence));
        return 0;
    }
    // Held here: `result` may be the accumulator argument itself.
    const std::shared_ptr<const ValueVector> shared = accumulator.sequence();
    // Appending in place saves copying the whole sequence at each step. The accumulator argument
    // and the result then share the same grown vector.
    aggregateElements(accumulator)->push_back(std::move(element));
    result->setSequence(shared);
    return 0;
}

}  // namespace

RYHZX_HANDLER(AggregateFunctions, count)
{
    // Inside the body, count is the number of arguments from the handler's parameters. The tally
    // is converted because worksheet numbers are doubles.
    result->setNumber(double(StatisticsUtil::countNumbers(arguments, count)));
    return 0;
}

RYHZX_HANDLER(AggregateFunctions, countAcc)
{
    if (count != 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "count_acc() takes 2 arguments only.");
    }
    if (arguments[0].kind() != Value::e_NUMBER) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "count_acc() first argument should be a double.");
    }
    // The new value is passed as an array of one to the same helper that the count handler uses,
    // so both forms agree on what counts as a number.
    result->setNumber(arguments[0].number()
                      + double(StatisticsUtil::countNumbers(&arguments[1], 1)));
    return 0;
}

RYHZX_HANDLER(AggregateFunctions, countaAcc)
{
    if (count != 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "counta_acc() takes 2 arguments only.");
    }
    if (arguments[0].kind() != Value::e_NUMBER) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "counta_acc() first argument should be a double.");
    }
    // The second argument is not inspected, so a nil, a text or an error raises the count just as
    // a number does: 4 becomes 5.
    result->setNumber(arguments[0].number() + 1);
    return 0;
}

RYHZX_HANDLER(AggregateFunctions, multacc)
{
    if (count != 3) {
        return HandlerUtil::raiseBare(result, name, details, runtime, "");
    }
    if (arguments[0].kind() != Value::e_NUMBER) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "multiply_acc() first argument should be a double.");
    }
    // The helper reports differing shapes through this flag rather than by its return value, so
    // the flag must be tested before the sum is used.
    bool         mismatch = false;
    const double sum =
        StatisticsUtil::sumOfProducts(&arguments[1], &arguments[2], 1, &mismatch);
    if (mismatch) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "multiply_acc array size mismatch");
    }
    result->setNumber(arguments[0].number() + sum);
    return 0;
}

// Folds numbers into the state [n, s, q] that stdev and stdevp finish. Starting from [0, 0, 0],
// the values 1, 2 and 3 give [3, 6, 14]. Errors here carry the fixed name below and the call's
// arguments, not the name passed in.
RYHZX_HANDLER(AggregateFunctions, stdevWorker)
{
    static const char k_NAME[] = "stdev_work";
    if (!HandlerUtil::hasArguments(1, result, k_NAME, details, arguments, count,
                                   runtime)) {
        return -1;
    }
    const Value &initial = arguments[0];
    if (!isAggregateSequence(initial)) {
        return HandlerUtil::raise(result, k_NAME, details, arguments, count,
                                  runtime, "bad initial value");
    }
    // Tested ahead of readMoments, which would refuse a short sequence too, so that this case gets
    // its own message.
    if (initial.sequence()->size() < 3) {
        return HandlerUtil::raise(result, k_NAME, details, arguments, count,
                                  runtime, "too short initial value (<3)");
    }
    double n = 0, s = 0, q = 0;
    if (!readMoments(initial, &n, &s, &q)) {
        return HandlerUtil::raise(result, k_NAME, details, arguments, count,
                                  runtime, "initial value must start with 3 numbers");
    }
    // Starts at 1 because argument 0 is the state. Values that are not numbers are skipped without
    // an error and don't raise n.
    for (unsigned i = 1; i < count; ++i) {
        if (arguments[i].kind() == Value::e_NUMBER) {
            const double x = arguments[i].number();
            n += 1;
            s += x;
            q += x * x;
        }
    }
    // A new vector is filled, so the initial sequence stays unchanged for others that share it.
    // Elements after its third are not carried over.
    std::shared_ptr<ValueVector> moments = runtime->makeValueVector(3);
    (*moments)[0].setNumber(n);
    (*moments)[1].setNumber(s);
    (*moments)[2].setNumber(q);
    result->setSequence(std::move(moments));
    return 0;
}

// The handlers that are one of the two forms of a shared worker.
#define RYHZX_AGGREGATE_FORM(FUNCTION, WORKER, FORM)                          \
    RYHZX_HANDLER(AggregateFunctions, FUNCTION)                               \
    {                                                                         \
        return WORKER(FORM, result, name, details, arguments, count,          \
                      runtime);                                               \
    }

// The flag chooses the sample form for stdev and the population form for stdevp; both read the
// state that stdevWorker leaves.
RYHZX_AGGREGATE_FORM(stdev, finishStdev, true)
RYHZX_AGGREGATE_FORM(stdevp, finishStdev, false)

RYHZX_HANDLER(AggregateFunctions, averageWorker)
{
    // The state [count, sum] lives in the result slot, so a caller must hand in the same slot at
    // each step. Arguments 4, nil and 6 in a first step leave [2, 10], and a second step with 5
    // leaves [3, 15]. The division is not done here.
    if (count == 0) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "average(): no arguments");
    }
    if (!startsWithNumbers(*result, 2)) {
        // No running [count, sum] to continue (a first step, or a slot
        // holding something else): start again.
        std::shared_ptr<ValueVector> start = newAggregateVector(runtime, "primavg");
        start->reserve(2);
        start->resize(2);
        (*start)[0].setNumber(0);
        (*start)[1].setNumber(0);
        result->setSequence(std::move(start));
    }
    // Fetched after the possible restart above, since an earlier pointer would not refer to the
    // new vector. Writing through it updates the result directly, with no further setSequence.
    ValueVector *running = aggregateElements(*result);
    double       n       = (*running)[0].number();
    double       sum     = (*running)[1].number();
    for (unsigned i = 0; i < count; ++i) {
        if (arguments[i].kind() == Value::e_NUMBER) {
            n += 1;
            sum += arguments[i].number();
        }
    }
    (*running)[0].setNumber(n);
    (*running)[1].setNumber(sum);
    return 0;
}

// The first two take all values in one call, the other two a single value per step. Both ways
// agree: 2, nil, 3 fed one by one to partialsumacc from a nil accumulator also end in [2, 2, 5].
RYHZX_AGGREGATE_FORM(partialsum, partials, false)
RYHZX_AGGREGATE_FORM(partialprod, partials, true)
RYHZX_AGGREGATE_FORM(partialsumacc, partialAcc, false)
RYHZX_AGGREGATE_FORM(partialprodacc, partialAcc, true)

#undef RYHZX_AGGREGATE_FORM

}  // namespace ryhzx
