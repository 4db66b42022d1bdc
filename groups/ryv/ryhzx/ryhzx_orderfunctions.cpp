/*
 * Computes order statistics and sums of products over nested worksheet values. The handlers small,
 * large, median and rank check their operands, flatten the numbers into a temporary list and then
 * select from it or sort it; the list is reordered in place, which is why they work on a copy.
 * sumproduct reads the values where they are and takes a vector or a scalar form, chosen by its
 * first argument. Success sets a number and returns 0; a failed check leaves an error in the
 * result and ends the handler at once.
 */
#include <ryhzx_orderfunctions.h>

#include <ryhzx_numberutil.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace ryhzx {
namespace {

typedef std::pmr::vector<double> Numbers;

// Ascending order puts NaNs after every number.  They go to the end first,
// so that the standard selection and sorting see only numbers, which
// order strictly (and faster than through a NaN-aware comparison).
Numbers::iterator moveNaNsToTheEnd(Numbers *numbers)
{
    // Only a NaN differs from itself, so x == x keeps the numbers in front. The iterator returned
    // is the first NaN, or end() when there is none; the order within the two parts is arbitrary.
    return std::partition(numbers->begin(), numbers->end(),
                          [](double x) { return x == x; });
}

void sortAscending(Numbers *numbers)
{
    // The two arguments may be evaluated in either order: partitioning moves elements but leaves
    // begin() valid.
    std::sort(numbers->begin(), moveNaNsToTheEnd(numbers));
}

// The value at `position` of the ascending order, the others moved only as
// far as that needs.
double selectAscending(Numbers *numbers, std::size_t position)
{
    const Numbers::iterator nans = moveNaNsToTheEnd(numbers);
    // The position must be less than the size, because the element there is read even when no
    // selection runs.
    const Numbers::iterator at   = numbers->begin() + std::ptrdiff_t(position);
    // A position among the NaNs needs no selection, and nth_element must not be given one beyond
    // its end. For {NaN, 2, NaN, 1} the NaNs start at 2: position 1 selects 2, and position 2
    // gives NaN.
    if (at < nans) {
        std::nth_element(numbers->begin(), at, nans);
    }
    return *at;
}

// A first guess of how many numbers the values hold: their count, with a
// top-level sequence counted by its length.
std::size_t expectedNumbers(const Value *values, std::size_t count)
{
    std::size_t expected = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The guess may be off both ways: a text counts as 1 though it gives no number, and a
        // nested sequence counts as 1 however many it holds. It only sizes the reservation, so the
        // results do not depend on it.
        expected += values[i].kind() == Value::e_SEQUENCE && values[i].sequence()
                        ? values[i].sequence()->size()
                        : 1;
    }
    return expected;
}

// Collects the numbers of the values into `*numbers`, its room made first.
void collectAll(const Value *values, std::size_t count, Numbers *numbers)
{
    numbers->reserve(expectedNumbers(values, count));
    StatisticsUtil::collectNumbers(values, count, numbers);
}

// The messages of "small" or "large".
struct SelectionMessages {
    // The fields stand in the order in which selectOrdered makes its checks; the two tables below
    // fill them by position.
    const char *operands;
    const char *positive;
    const char *empty;
    const char *range;
};

const SelectionMessages k_SMALL_MESSAGES = {
    "small() takes a range and an index.", "small() needs a positive index.",
    "the first argument to small() must contain at least 1 number",
    "small() index out of range."};

const SelectionMessages k_LARGE_MESSAGES = {
    "large() takes a range and an index.", "large() needs a positive index.",
    "the first argument to large() must contain at least 1 number",
    "large() index out of range."};

// "small" (`fromTop` false) or "large".
int selectOrdered(bool fromTop,
                  const SelectionMessages &messages,
                  RYHZX_CALL_PARAMETERS,
                  kyrma::Allocator *temporary)
{
    // The count is tested first, so that neither argument is read when it is absent. Arguments
    // after the second are ignored.
    if (count < 2 || arguments[0].kind() != Value::e_SEQUENCE
        || arguments[1].kind() != Value::e_NUMBER) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      messages.operands);
    }
    // 2.9 becomes 2 and 0.5 becomes 0. NaN and numbers outside the 32-bit range become INT32_MIN,
    // so the check for a positive index refuses them too.
    const std::int32_t k = NumberUtil::toInt32(arguments[1].number());
    if (k <= 0) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      messages.positive);
    }
    Numbers numbers(kyrma::DefaultAllocator::orDefault(temporary));
    collectAll(&arguments[0], 1, &numbers);
    // Tested before the range, so that a sequence without numbers gets its own message instead of
    // "index out of range".
    if (numbers.empty()) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      messages.empty);
    }
    // k is positive here, so the cast keeps its value. After this check both forms of the position
    // below lie within the list.
    if (std::size_t(k) > numbers.size()) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      messages.range);
    }
    // Both directions index the ascending order. For {5, 4, 9, 1}, large with k = 4 gives position
    // 4 - 4 = 0, the value 1; small with k = 4 gives position 3, the value 9. NaNs sit at the top,
    // so large meets them first.
    const std::size_t position =
        fromTop ? numbers.size() - std::size_t(k) : std::size_t(k) - 1;
    result->setNumber(selectAscending(&numbers, position));
    return 0;
}

// Raises "sumproduct"'s message `text` <first> [`middle` <second>],
// composed only with details.
int raiseSumProduct(Value           *result,
                    bool             details,
                    ryhzx::Runtime *runtime,
                    const char      *text,
                    std::size_t      first,
                    const char      *middle = nullptr,
                    std::size_t      second = 0)
{
    // With 20-digit numbers the longest text takes 15 + 20 + 21 + 20 = 76 characters, which leaves
    // room for the terminator. A longer message text needs this sum done again.
    char buffer[96];
    // Stays 0 without details, which makes the view below empty and leaves the buffer unread.
    int  length = 0;
    if (details) {
        length = middle ? std::snprintf(buffer, sizeof buffer, "%s%zu%s%zu",
                                        text, first, middle, second)
                        : std::snprintf(buffer, sizeof buffer, "%s%zu", text,
                                        first);
        // snprintf returns the length the whole text would have had, so a result of 96 or more
        // means it was cut; 95 keeps the view within the buffer and before the terminator.
        if (length < 0 || std::size_t(length) >= sizeof buffer) {
            length = int(sizeof buffer) - 1;
        }
    }
    return HandlerUtil::raiseBare(
        result, "sumproduct", details, runtime,
        std::string_view(buffer, std::size_t(length)));
}

const char k_ERROR_IN_ARG[]   = "SumProduct error in arg ";
const char k_ARG[]            = "SumProduct arg ";
const char k_HAS_NO_LENGTH[]  = " doesn't have length ";
const char k_ERROR_IN_RANGE[] = "SumProduct error in range arg ";

// The vector form: every argument a sequence of `length` elements.
int sumOfProducts(std::size_t      length,
                  Value           *result,
                  bool             details,
                  const Value     *arguments,
                  unsigned         count,
                  ryhzx::Runtime *runtime)
{
    // The lengths are checked before the summing starts, because the loops below dereference and
    // index the sequences without further tests. The argument number reported counts from 0, and a
    // null sequence is refused even when the length is 0.
    for (unsigned k = 0; k < count; ++k) {
        if (arguments[k].kind() != Value::e_SEQUENCE
            || !arguments[k].sequence()
            || arguments[k].sequence()->size() != length) {
            return raiseSumProduct(result, details, runtime, k_ARG, k,
                                   k_HAS_NO_LENGTH, length);
        }
    }
    double total = 0;
    for (std::size_t i = 0; i < length; ++i) {
        double term = 1;
        for (unsigned k = 0; k < count; ++k) {
            const Value &element = (*arguments[k].sequence())[i];
            // Tested before the number check, which would otherwise turn the error into a 0 term.
            // An error behind a non-number in the same term goes unseen: {1, "x"} with {3, error}
            // gives 3 + 0 = 3.
            if (element.kind() == Value::e_ERROR) {
                return raiseSumProduct(result, details, runtime,
                                       k_ERROR_IN_RANGE, k);
            }
            if (element.kind() != Value::e_NUMBER) {
                term = 0;   // and the rest of the term is not looked at
                break;
            }
            term *= element.number();
        }
        total += term;
    }
    result->setNumber(total);
    return 0;
}

// The scalar form: the product of the arguments, one-element sequences
// standing for their element.
int productOfScalars(Value           *result,
                     bool             details,
                     const Value     *arguments,
                     unsigned         count,
                     ryhzx::Runtime *runtime)
{
    double product = 1;
    for (unsigned k = 0; k < count; ++k) {
        const Value *value = &arguments[k];
        if (value->kind() == Value::e_SEQUENCE) {
            // The length is checked only for arguments that are reached, so a text followed by a
            // long sequence gives 0 and not this error.
            if (!value->sequence() || value->sequence()->size() != 1) {
                return raiseSumProduct(result, details, runtime,
                                       k_ARG, k, k_HAS_NO_LENGTH, 1);
            }
            // From here the element stands for its argument. It is not unwrapped again: a
            // one-element sequence inside another is not a number and makes the product 0.
            value = &value->sequence()->front();
            // Only elements need this check, since sumproduct has already refused errors passed
            // directly as arguments.
            if (value->kind() == Value::e_ERROR) {
                return raiseSumProduct(result, details, runtime,
                                       k_ERROR_IN_RANGE, k);
            }
        }
        if (value->kind() != Value::e_NUMBER) {
            product = 0;   // later arguments are not looked at
            break;
        }
        product *= value->number();
    }
    result->setNumber(product);
    return 0;
}

}  // namespace

void StatisticsUtil::collectNumbers(const Value *values,
                                    std::size_t  count,
                                    Numbers     *numbers)
{
    // Appends without clearing, so earlier contents of the list stay. Sequences are entered where
    // they stand: 3, 1, {2} appends 3, 1, 2. A null sequence adds nothing, and the recursion goes
    // as deep as the nesting.
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i].kind() == Value::e_NUMBER) {
            numbers->push_back(values[i].number());
        }
        else if (values[i].kind() == Value::e_SEQUENCE && values[i].sequence()) {
            const ValueVector &elements = *values[i].sequence();
            collectNumbers(elements.data(), elements.size(), numbers);
        }
    }
}

std::size_t StatisticsUtil::countNumbers(const Value *values, std::size_t count)
{
    // Follows the same rules as collectNumbers and must change with it if the count is to match
    // what that method appends.
    std::size_t numbers = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i].kind() == Value::e_NUMBER) {
            ++numbers;
        }
        else if (values[i].kind() == Value::e_SEQUENCE && values[i].sequence()) {
            const ValueVector &elements = *values[i].sequence();
            numbers += countNumbers(elements.data(), elements.size());
        }
    }
    return numbers;
}

double StatisticsUtil::sumOfProducts(const Value *lhs,
                                     const Value *rhs,
                                     std::size_t  count,
                                     bool        *mismatch)
{
    double sum = 0;
    // The flag is read but never cleared here, so the caller must set it to false first; if it is
    // true on entry the sum is 0. Testing it on each step also stops the outer levels once a
    // nested pair has differed.
    for (std::size_t i = 0; i < count && !*mismatch; ++i) {
        if (lhs[i].kind() == Value::e_NUMBER && rhs[i].kind() == Value::e_NUMBER) {
            sum += lhs[i].number() * rhs[i].number();
        }
        else if (lhs[i].kind() == Value::e_SEQUENCE
                 && rhs[i].kind() == Value::e_SEQUENCE && lhs[i].sequence()
                 && rhs[i].sequence()) {
            const ValueVector &left  = *lhs[i].sequence();
            const ValueVector &right = *rhs[i].sequence();
            // The sum returned after a mismatch covers only the pairs before it, so the flag has
            // to be looked at before the sum is used.
            if (left.size() != right.size()) {
                *mismatch = true;
                break;
            }
            // For {1, {2, 3}} and {4, {5, 6}} the outer level adds 1 * 4 and this call adds 10 +
            // 18, together 32.
            sum += sumOfProducts(left.data(), right.data(), left.size(), mismatch);
        }
    }
    return sum;
}

RYHZX_HANDLER(OrderFunctions, small)
{
    return selectOrdered(false, k_SMALL_MESSAGES, result, name, details,
                         arguments, count, runtime, temporary);
}

RYHZX_HANDLER(OrderFunctions, large)
{
    return selectOrdered(true, k_LARGE_MESSAGES, result, name, details,
                         arguments, count, runtime, temporary);
}

RYHZX_HANDLER(OrderFunctions, median)
{
    Numbers numbers(kyrma::DefaultAllocator::orDefault(temporary));
    collectAll(arguments, count, &numbers);
    // Also the outcome for arguments that hold no numbers, such as a single text. The list must
    // not be empty below, where numbers[half] is read.
    if (numbers.empty()) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "median() takes at least 1 argument.");
    }
    sortAscending(&numbers);
    // {1, 2, 4} has half = 1 and gives 2; {1, 2, 3, 4} has half = 2 and gives (3 + 2) / 2 = 2.5.
    // NaNs count towards the size and sit at the end, so {1, NaN, NaN} gives NaN.
    const std::size_t half = numbers.size() / 2;
    result->setNumber(numbers.size() % 2
                          ? numbers[half]
                          : (numbers[half] + numbers[half - 1]) / 2);
    return 0;
}

RYHZX_HANDLER(OrderFunctions, rank)
{
    if (!HandlerUtil::hasArguments(2, result, name, details, arguments, count,
                                   runtime)) {
        return -1;
    }
    if (arguments[0].kind() != Value::e_NUMBER
        || arguments[1].kind() != Value::e_SEQUENCE) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "rank() takes number and a range.");
    }
    bool ascendingOrder = false;
    if (count >= 3) {
        if (arguments[2].kind() != Value::e_NUMBER) {
            return HandlerUtil::raiseBare(
                result, name, details, runtime,
                "rank() takes number and a range and an integer sort order.");
        }
        ascendingOrder = arguments[2].number() != 0;   // NaN too
    }
    Numbers numbers(kyrma::DefaultAllocator::orDefault(temporary));
    collectAll(&arguments[1], 1, &numbers);
    if (numbers.empty()) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "rank() does not work on empty lists.");
    }
    sortAscending(&numbers);
    const double      v = arguments[0].number();
    const std::size_t c = numbers.size();
    // The walk starts at the end where rank 1 lies, so the first equal element met carries the
    // best rank of a tie. NaNs in the list compare false both ways and are stepped over, but they
    // still count in the descending rank: 5 in {5, NaN} has rank 2.
    for (std::size_t n = 0; n < c; ++n) {
        // From the largest down (descending) or the smallest up.
        const std::size_t i = ascendingOrder ? n : c - 1 - n;
        const double      e = numbers[i];
        if (ascendingOrder ? v < e : v > e) {
            break;   // past where v would be
        }
        if (e == v) {
            // For 3 in {1, 3, 3, 5}, descending order meets index 2 first and gives 4 - 2 = 2;
            // ascending order meets index 1 first and gives 1 + 1 = 2.
            result->setNumber(double(ascendingOrder ? i + 1 : c - i));
            return 0;
        }
    }
    // Reached through the early break or after the whole list. A NaN as the value looked for ends
    // here as well, since it equals nothing.
    return HandlerUtil::raiseBare(result, name, details, runtime,
                                  "rank() value not in range.");
}

RYHZX_HANDLER(OrderFunctions, sumproduct)
{
    if (count == 0) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "sumproduct(array1, array2, array3, ...)");
    }
    // This pass covers the arguments before a form is chosen, so a direct error is reported even
    // behind a text that would make the product 0.
    for (unsigned k = 0; k < count; ++k) {
        if (arguments[k].kind() == Value::e_ERROR) {
            return raiseSumProduct(result, details, runtime, k_ERROR_IN_ARG,
                                   k);
        }
    }
    const Value &first = arguments[0];
    if (first.kind() == Value::e_SEQUENCE) {
        const std::size_t length = first.sequence() ? first.sequence()->size()
                                                    : 0;
        // A one-element sequence goes to the scalar form, so {2} and 5 multiply to 10. An empty
        // first sequence takes the vector form and sums to 0 if the others are empty too.
        if (length != 1) {
            return sumOfProducts(length, result, details, arguments, count,
                                 runtime);
        }
    }
    return productOfScalars(result, details, arguments, count, runtime);
}

}  // namespace ryhzx
