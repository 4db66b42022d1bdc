/*
 * Implements worksheet functions that take sequences and ranges apart, build new ones, or pick a
 * value. A handler checks its arguments, puts its value in `*result` and returns 0; on failure the
 * error is in `*result` and it returns -1. The argument readers raise their own errors, so after a
 * failed read a handler just returns. Functions that accept both sequences and ranges mostly go
 * through one element reader, while results are either windows that share their source or new
 * vectors filled by copying. Where the source is an argument, a handler often takes its own copy
 * before it overwrites `*result`.
 */
#include <ryhzx_sequencefunctions.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_elementreader.h>
#include <ryhzx_numberutil.h>
#include <ryhzx_slice.h>
#include <ryhzx_string.h>

#include <ryhzx_runtime.h>
#include <ryhzx_sharedpoolallocator.h>
#include <ryhzx_stringutil.h>

#include <cstdint>
#include <string_view>
#include <memory>
#include <string>

namespace ryhzx {
namespace {

// A new empty sequence vector from the runtime's allocator for `tag`.
std::shared_ptr<ValueVector> newVector(ryhzx::Runtime *runtime, const char *tag)
{
    // The vector object and its reference count share one block. A polymorphic allocator also
    // passes its resource on to an allocator-aware object it constructs, so the elements can come
    // from the same tag. The vector must not outlive that allocator.
    return std::allocate_shared<ValueVector>(
        std::pmr::polymorphic_allocator<ValueVector>(runtime->allocatorFor(tag)));
}

// Reads argument 0 as a sequence, then as a range; false with the range
// read's error in `*result` when it is neither.
bool readData(ElementReader *data, RYHZX_CALL_PARAMETERS, kyrma::Allocator *temporary)
{
    // The count is tested first because a call without arguments has no `arguments[0]` to look at.
    if (count > 0 && data->attach(arguments[0], temporary)) {
        return true;
    }
    // The range read here is discarded; the call is made for the error it raises. That is why
    // `head` of a number complains that a range was expected, although a sequence would have done
    // as well.
    std::shared_ptr<Range> range;
    return ArgumentUtil::getRange(&range, result, 0, name, details, arguments,
                                  count, runtime);
}

// `readData` for a reader that must not be empty: false also when the
// data holds no element, with `emptyMessage` raised.
bool readNonEmptyData(ElementReader   *data,
                      std::string_view emptyMessage,
                      RYHZX_CALL_PARAMETERS,
                      kyrma::Allocator *temporary)
{
    if (!readData(data, result, name, details, arguments, count, runtime,
                  temporary)) {
        return false;
    }
    // Callers rely on this test: `head` reads element 0, and `tail` computes size - 1, which for
    // an empty source would wrap round to a huge length.
    if (data->size() == 0) {
        HandlerUtil::raise(result, name, details, arguments, count, runtime,
                           emptyMessage);
        return false;
    }
    return true;
}

// A window on argument `source` (a sequence or a range) from `offset`.
void makeWindow(Value           *result,
                const Value     &source,
                unsigned         offset,
                unsigned         length,
                ryhzx::Runtime *runtime,
                const char      *tag)
{
    ryhzx::AllocatorStore *store = runtime->allocatorStore();
    // Whatever is not a sequence is taken to be a range, so callers must have ruled out other
    // kinds. They also make sure that offset + length stays within the source: the tail of three
    // elements is offset 1, length 2.
    if (source.kind() == Value::e_SEQUENCE) {
        result->setRange(ryhzx::SharedPoolAllocatorUtil::allocateShared<VectorSlice>(
            store, tag, source.sequence(), offset, length));
    }
    else {
        result->setRange(ryhzx::SharedPoolAllocatorUtil::allocateShared<RangeSlice>(
            store, tag, source.range(), offset, length));
    }
}

// A slice bound: truncated, or 2^32 (past every end) when it is 2^31 or
// more or NaN.
std::int64_t sliceBound(double x)
{
    // NaN fails the comparison and so lands on 2^32 too. Below the limit 2.9 gives 2. Callers
    // refuse negative values first, and since a bound is at most 2^32, the sum of two is at most
    // 2^33 and cannot overflow 64 bits.
    return x < 2147483648.0 ? std::int64_t(NumberUtil::toInt32(x))
                            : std::int64_t(1) << 32;
}

// Walks depth first, so the order of the leaves is kept: 1, [2, [3, nil]] appends 1, 2, 3, nil.
// The recursion goes as deep as the sequences are nested. `out` must not be one of the sequences
// being read, as appending could move its elements.
void flattenInto(ValueVector *out, const Value *values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const Value &v = values[i];
        switch (v.kind()) {
          case Value::e_SEQUENCE:
            // A sequence value may hold a null pointer, which counts as empty.
            if (v.sequence()) {
                flattenInto(out, v.sequence()->data(), v.sequence()->size());
            }
            break;
          // These two kinds are dropped without an error; nils and errors are appended like other
          // values.
          case Value::e_FOREIGN_FUNCTION:
          case Value::e_RANGE: break;
          default: out->push_back(v);
        }
    }
}

}  // namespace

RYHZX_HANDLER(SequenceFunctions, head)
{
    ElementReader data;
    if (!readNonEmptyData(&data, "Head called on empty range.", result, name, details,
                          arguments, count, runtime, temporary)) {
        return -1;
    }
    // Copied out before `*result` is written, so the element survives even if the result shares
    // storage with the argument.
    Value first = data.at(0);
    *result     = std::move(first);
    return 0;
}

RYHZX_HANDLER(SequenceFunctions, tail)
{
    ElementReader data;
    if (!readNonEmptyData(&data, "Tail called on empty range.", result, name, details,
                          arguments, count, runtime, temporary)) {
        return -1;
    }
    // This copy holds the source while `*result` is replaced by a window on it.
    const Value source = arguments[0];
    // The reader is known to be non-empty, so the length cannot wrap. A single element gives a
    // window of length 0, which is a valid result and not an error.
    makeWindow(result, source, 1, data.size() - 1, runtime, "tailSlice");
    return 0;
}

RYHZX_HANDLER(SequenceFunctions, length)
{
    // Without arguments the kind counts as nil, which leads to the error branch at the end.
    const Value::Kind kind = count ? arguments[0].kind() : Value::e_NIL;
    if (kind == Value::e_SEQUENCE) {
        const auto &sequence = arguments[0].sequence();
        result->setNumber(sequence ? double(sequence->size()) : 0);
    }
    else if (kind == Value::e_TEXT) {
        result->setNumber(double(arguments[0].textView().size()));
    }
    else if (kind == Value::e_NUMBER) {
        // A number is as long as its formatted text: 1234.5 gives 6. The buffer is scratch space;
        // just the returned length is used.
        char buffer[ryhzx::StringUtil::k_MAX_NUMBER_TEXT];
        result->setNumber(double(
            ryhzx::StringUtil::formatNumber(buffer, arguments[0].number())));
    }
    else if (kind == Value::e_RANGE) {
        const auto &range = arguments[0].range();
        result->setNumber(range ? double(range->size()) : 0);
    }
    else {
        // None of the accepted kinds matched, so the range read is made for its type error, and
        // the handler fails whatever it returns.
        std::shared_ptr<Range> range;
        ArgumentUtil::getRange(&range, result, 0, name, details, arguments,
                               count, runtime);
        return -1;
    }
    return 0;
}

RYHZX_HANDLER(SequenceFunctions, index)
{
    // Holding a share of the sequence keeps the chosen element alive while it is assigned to
    // `*result`. Ranges are refused here, unlike in `subscript`.
    std::shared_ptr<const ValueVector> sequence;
    double                             x;
    if (!ArgumentUtil::getSequence(&sequence, result, 0, name, details,
                                   arguments, count, runtime)
        || !ArgumentUtil::getNumber(&x, result, 1, name, details, arguments,
                                    count, runtime)) {
        return -1;
    }
    // The fraction is dropped, so 1.9 picks element 1 and -0.5 picks element 0. -1 turns into an
    // index past the end, which lets one comparison catch both directions.
    const std::uint32_t i = NumberUtil::toUint32(x);
    if (!sequence || i >= sequence->size()) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime,
                                  "Attempting to index an array out of bounds.");
    }
    *result = (*sequence)[i];
    return 0;
}

RYHZX_HANDLER(SequenceFunctions, slice)
{
    double start;
    double length;
    // The numbers are read before the data, so a bad start or count is reported ahead of a bad
    // first argument.
    if (!ArgumentUtil::getNumber(&start, result, 1, name, details, arguments,
                                 count, runtime)
        || !ArgumentUtil::getNumber(&length, result, 2, name, details,
                                    arguments, count, runtime)) {
        return -1;
    }
    // Tested on the double because truncation would turn -0.5 into 0 and let it through. NaN
    // passes both sign tests and is caught by the bounds test below.
    if (start < 0) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime,
                                  "slice - 'start' argument cannot be negative");
    }
    if (length < 0) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime,
                                  "slice - 'count' argument cannot be negative");
    }
    ElementReader data;
    if (!readData(&data, result, name, details, arguments, count, runtime,
                  temporary)) {
        return -1;
    }
    const std::int64_t s = sliceBound(start);
    const std::int64_t c = sliceBound(length);
    // With five elements, start 3 and count 3 need 6 and fail, while start 5 and count 0 need
    // exactly 5 and give an empty slice.
    if (std::int64_t(data.size()) < s + c) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, "invalid slice");
    }
    const Value source = arguments[0];
    // A sequence is copied element by element; a range becomes a window, so its elements are not
    // read now.
    if (source.kind() == Value::e_SEQUENCE) {
        std::shared_ptr<ValueVector> copy = newVector(runtime, "slice");
        copy->reserve(std::size_t(c));
        for (std::int64_t i = s; i < s + c; ++i) {
            copy->push_back((*source.sequence())[std::size_t(i)]);
        }
        result->setSequence(std::move(copy));
    }
    else {
        // A range's size is an unsigned, and s + c does not exceed it, so the casts lose nothing.
        makeWindow(result, source, unsigned(s), unsigned(c), runtime, "slice");
    }
    return 0;
}

RYHZX_HANDLER(SequenceFunctions, subscript)
{
    // Comes first because both arguments are indexed directly below.
    if (count != 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "subscript() takes 2 arguments only.");
    }
    const std::uint32_t i = arguments[1].kind() == Value::e_NUMBER
                                ? NumberUtil::toUint32(arguments[1].number())
                                : 0;
    // Converting back and comparing finds what the conversion changed: 1.5 becomes 1, and negative
    // or too large numbers come back different. NaN is unequal to everything. The 0 chosen above
    // for other kinds is never used as an index.
    if (arguments[1].kind() != Value::e_NUMBER
        || double(i) != arguments[1].number()) {
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "subscript() second argument should be an integer.");
    }
    const Value &source = arguments[0];
    // Set in both branches, since the error message at the end reports it for texts as well as for
    // sequences and ranges.
    std::size_t  size   = 0;
    if (source.kind() == Value::e_TEXT) {
        const std::string_view text = source.textView();
        size                        = text.size();
        if (i < size) {
            // The result is a new text of one byte: "abc" at 1 gives "b".
            result->setText(runtime->createString(text.data() + i, 1));
            return 0;
        }
    }
    else {
        ElementReader data;
        if (!data.attach(source, temporary)) {
            return HandlerUtil::raiseBare(
                result, name, details, runtime,
                "subscript() first argument should be a tuple or a string");
        }
        size = data.size();
        if (i < size) {
            Value element = data.at(i);
            *result       = std::move(element);
            return 0;
        }
    }
    // The text is put together only when `details` is set; otherwise the error is raised with an
    // empty message. It goes under the name "range index", not the name of the called function.
    std::string message;
    if (details) {
        message = "range index of " + std::to_string(i)
                  + " is out of bounds, size was: " + std::to_string(size);
    }
    return HandlerUtil::raiseBare(result, "range index", details, runtime,
                                  message);
}

RYHZX_HANDLER(SequenceFunctions, tuple)
{
    std::shared_ptr<ValueVector> values = newVector(runtime, "tuple");
    values->assign(arguments, arguments + count);
    result->setSequence(std::move(values));
    return 0;
}

RYHZX_HANDLER(SequenceFunctions, runs)
{
    std::shared_ptr<const ValueVector> sequence;
    if (!ArgumentUtil::getSequence(&sequence, result, 0, name, details,
                                   arguments, count, runtime)) {
        return -1;
    }
    std::shared_ptr<ValueVector> groups = newVector(runtime, "primruns");
    // A null sequence is treated as empty and gives an empty result.
    const std::size_t            n      = sequence ? sequence->size() : 0;
    // `begin` is the first element of the current run and `end` one past its last. Only neighbours
    // are grouped, so 1, 1, 'a', 'a', 'a', 1 gives [2,1], [3,'a'], [1,1]. `end` starts at begin +
    // 1, so the loop always moves on.
    for (std::size_t begin = 0; begin < n;) {
        std::size_t end = begin + 1;
        while (end < n && (*sequence)[end] == (*sequence)[begin]) {
            ++end;
        }
        // A pair holds the length of the run first, then its value.
        std::shared_ptr<ValueVector> pair = newVector(runtime, "primruns");
        pair->resize(2);
        (*pair)[0].setNumber(double(end - begin));
        (*pair)[1] = (*sequence)[begin];
        groups->emplace_back();
        groups->back().setSequence(std::move(pair));
        begin = end;
    }
    result->setSequence(std::move(groups));
    return 0;
}

RYHZX_HANDLER(SequenceFunctions, flatten)
{
    // A range passed alone is returned as it is. Next to other arguments it would reach
    // `flattenInto`, which leaves ranges out.
    if (count == 1 && arguments[0].kind() == Value::e_RANGE) {
        *result = arguments[0];
        return 0;
    }
    std::shared_ptr<ValueVector> values = newVector(runtime, "primflatten");
    flattenInto(values.get(), arguments, count);
    result->setSequence(std::move(values));
    return 0;
}

RYHZX_HANDLER(SequenceFunctions, mapSelect)
{
    if (count != 2) {
        return HandlerUtil::raise(result, "map_select", details, arguments,
                                  count, runtime, "invalid arg count");
    }
    // Returns the status of the raise, so the checks below can return its result directly.
    const auto badType = [&]() {
        return HandlerUtil::raise(result, "map_select", details, arguments,
                                  count, runtime, "invalid arg type");
    };
    // The sign is tested before the conversion to unsigned, which could otherwise make a usable
    // index out of a negative number.
    if (arguments[0].kind() != Value::e_SEQUENCE
        || arguments[1].kind() != Value::e_NUMBER
        || arguments[1].number() < 0) {
        return badType();
    }
    const std::uint32_t          k      = NumberUtil::toUint32(arguments[1].number());
    std::shared_ptr<ValueVector> chosen = newVector(runtime, "map_select");
    if (const auto &rows = arguments[0].sequence()) {
        for (const Value &row : *rows) {
            // One unsuitable row fails the whole call, and the values chosen so far are dropped. A
            // row of k elements is already too short: index 2 needs at least three.
            if (row.kind() != Value::e_SEQUENCE || !row.sequence()
                || row.sequence()->size() <= k) {
                return badType();
            }
            chosen->push_back((*row.sequence())[k]);
        }
    }
    result->setSequence(std::move(chosen));
    return 0;
}

RYHZX_HANDLER(SequenceFunctions, choose)
{
    if (count < 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "choose(): needs two or more arguments");
    }
    double x;
    if (!ArgumentUtil::getNumber(&x, result, 0, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    const std::uint32_t i = NumberUtil::toUint32(x);
    // Argument 0 is the index itself, so 1 is the first value and count - 1 the last. With three
    // arguments 1 and 2 are accepted, and 2 gives `arguments[2]`.
    if (i < 1 || i >= count) {
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "choose(): index must be less than number of arguments and "
            "greater than 0");
    }
    *result = arguments[i];
    return 0;
}

RYHZX_HANDLER(SequenceFunctions, isNil)
{
    // Guards the read of `arguments[0]`, which does not exist in a call without arguments.
    if (count != 1) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, "ISNIL() requires exactly 1 argument");
    }
    result->setLogical(arguments[0].isNil());
    return 0;
}

}  // namespace ryhzx
