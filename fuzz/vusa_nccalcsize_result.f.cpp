// The window listener's answers to "ncCalcSize" and "frameChanging", read
// into the native frame structures (vusa::WindowResultReader): random datum
// trees (maps without repeated keys, arrays, every leaf type, huge,
// negative and non-integral numbers, NaN), shaped like answers often
// enough to reach the deep fields.  Checked:
// - nothing crashes, and an answer that is not taken leaves the structures
//   exactly as they were (no field written before a failing one stays);
// - an answer that is taken carries no error text, and every field whose
//   leaf is an INTEGER arrives with that value.

#include <fuzz_input.h>

#include <vusa_windowresultreader.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <winuser_position.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_vusa_nccalcsize_result {

namespace {

using kemd::Datum;

// The keys of both answer shapes in one table, plus "other", so that map() also puts real keys at
// the wrong level, such as "left" beside "returnCode".
const char *const k_KEYS[] = {"returnCode", "type",  "value", "rects", "windowPos",
                              "left",       "top",   "right", "bottom", "x",
                              "y",          "width", "height", "flags", "other"};
// Order matters: answer() draws from the first two entries, the type names an answer may carry,
// while leaf() draws from all six. A new text goes at the end, with the bound of 5 in leaf()
// raised to match.
const char *const k_TEXTS[] = {"rect", "ncCalcSizeParams", "0", "", "Rect", "x"};

Datum leaf(FuzzInput &in, kyrma::Allocator *allocator)
{
    switch (in.takeInRange(0, 7)) {
      case 0: return Datum::createInteger(in.takeIntegral<int>());
      // Small numbers of a plausible size for coordinates, since a random int is mostly huge.
      case 1: return Datum::createInteger(in.takeInRange(-3, 3000));
      case 2: return Datum::createInteger64(in.takeIntegral<std::int64_t>(), allocator);
      case 3: return Datum::createDouble(in.takeDouble());
      // Quarters from -25 to 25, so whole and fractional doubles both turn up often: 8 gives 2.0,
      // 9 gives 2.25.
      case 4: return Datum::createDouble(double(in.takeInRange(-100, 100)) / 4);
      case 5: return Datum::copyString(k_TEXTS[in.takeInRange(0, 5)], allocator);
      case 6: return Datum::createBoolean(in.takeBool());
      default: return Datum::createNull();
    }
}

// Declared ahead because map(), array() and shaped() call back into it for their nested values.
Datum value(FuzzInput &in, int depth, kyrma::Allocator *allocator);

// A map of distinct keys (so that a key means one value).
Datum map(FuzzInput &in, int depth, kyrma::Allocator *allocator)
{
    // An upper bound for the builder; skipped repeats can leave the map with fewer entries.
    const int             count = in.takeInRange(0, 6);
    kemd::DatumMapBuilder builder(count, allocator);
    bool                  used[sizeof k_KEYS / sizeof *k_KEYS] = {};
    for (int i = 0; i < count; ++i) {
        const int key = in.takeInRange(0, int(sizeof k_KEYS / sizeof *k_KEYS) - 1);
        // The skip comes before value() is called, so no datum is made that would be left without
        // an owner.
        if (used[key]) {
            continue;
        }
        used[key] = true;
        builder.pushBack(k_KEYS[key], value(in, depth + 1, allocator));
    }
    return builder.commit();
}

Datum array(FuzzInput &in, int depth, kyrma::Allocator *allocator)
{
    std::vector<Datum> elements(std::size_t(in.takeInRange(0, 4)));
    for (Datum &element : elements) {
        element = value(in, depth + 1, allocator);
    }
    // The committed array takes over the nested data, so the elements are not destroyed here.
    kemd::DatumArrayBuilder builder(int(elements.size()), allocator);
    builder.append(elements.data(), int(elements.size()));
    return builder.commit();
}

// A rectangle or window position whose keys are mostly there.
Datum shaped(FuzzInput &in, const std::vector<const char *> &keys, int depth,
             kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(int(keys.size()), allocator);
    for (const char *key : keys) {
        // One draw in sixteen leaves the key out, and one in eight of the rest gives it a value of
        // any kind. The reader thus meets a failing field after good ones, which is what tests
        // that nothing written earlier stays.
        if (in.takeInRange(0, 15) != 0) {
            builder.pushBack(key, in.takeInRange(0, 7) != 0 ? Datum::createInteger(in.takeIntegral<int>())
                                                           : value(in, depth + 1, allocator));
        }
    }
    return builder.commit();
}

// Builds a map with "returnCode", "type" and "value". The type is drawn separately from the
// content, so a "rect" answer may hold the content of "ncCalcSizeParams" and the other way round.
Datum answer(FuzzInput &in, int depth, kyrma::Allocator *allocator)
{
    const std::vector<const char *> rect = {"left", "top", "right", "bottom"};
    Datum                           content;
    if (in.takeBool()) {
        content = shaped(in, rect, depth, allocator);
    }
    else {
        Datum rects[3];
        for (Datum &r : rects) {
            r = shaped(in, rect, depth, allocator);
        }
        kemd::DatumArrayBuilder list(3, allocator);
        // Mostly the full three rectangles; otherwise 0 to 3, to try lists that are too short.
        const int               kept = in.takeInRange(0, 7) != 0 ? 3 : in.takeInRange(0, 3);
        list.append(rects, kept);
        for (int i = kept; i < 3; ++i) {
            // The kept rectangles now belong to the list, but these would leak, as the allocator
            // frees nothing by itself.
            Datum::destroy(rects[i], allocator);  // a short list: the rest is not the answer's
        }
        kemd::DatumMapBuilder params(2, allocator);
        params.pushBack("rects", list.commit());
        params.pushBack("windowPos",
                        shaped(in, {"x", "y", "width", "height", "flags"}, depth, allocator));
        content = params.commit();
    }
    kemd::DatumMapBuilder builder(3, allocator);
    builder.pushBack("returnCode", in.takeInRange(0, 7) != 0 ? Datum::createInteger(in.takeIntegral<int>())
                                                            : leaf(in, allocator));
    builder.pushBack("type", in.takeInRange(0, 7) != 0
                                 ? Datum::copyString(k_TEXTS[in.takeInRange(0, 1)], allocator)
                                 : leaf(in, allocator));
    builder.pushBack("value", content);
    return builder.commit();
}

Datum value(FuzzInput &in, int depth, kyrma::Allocator *allocator)
{
    // Bounds the recursion. map(), array() and shaped() pass depth + 1, and answer() hands its own
    // depth to shaped(), so containers start at depths 0 to 5 and depth 6 gives a leaf.
    if (depth > 5) {
        return leaf(in, allocator);
    }
    switch (in.takeInRange(0, 4)) {
      case 0: return map(in, depth, allocator);
      case 1: return array(in, depth, allocator);
      case 2: return answer(in, depth, allocator);
      default: return leaf(in, allocator);
    }
}

// The value under `key` of a map datum, or null when there is none.
const Datum *find(const Datum &object, std::string_view key)
{
    // Lets callers look into any datum without checking its kind first. The pointer returned below
    // points into the tree, so it holds until the tree is destroyed.
    if (object.type() != Datum::e_MAP) {
        return nullptr;
    }
    const kemd::DatumMapRef entries = object.theMap();
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.data()[i].key() == key) {
            return &entries.data()[i].value();
        }
    }
    return nullptr;
}

// Whether `field` of `object` is an INTEGER other than `actual`.
bool contradicts(const Datum *object, std::string_view field, int actual)
{
    // A null object, a missing field or a leaf of another kind counts as no contradiction. For a
    // field given as the double 2.0, no value is demanded here.
    const Datum *found = object ? find(*object, field) : nullptr;
    return found && found->type() == Datum::e_INTEGER && found->theInteger() != actual;
}

bool contradictsRect(const Datum *object, const RECT &rect)
{
    return contradicts(object, "left", rect.left) || contradicts(object, "top", rect.top)
           || contradicts(object, "right", rect.right)
           || contradicts(object, "bottom", rect.bottom);
}

void checkNcCalcSize(const Datum &result)
{
    // Every number differs from its neighbours and none is zero, so a stray write or a cleared
    // field shows up in the comparisons below.
    WINDOWPOS         position = {nullptr, nullptr, 11, 12, 13, 14, 15};
    NCCALCSIZE_PARAMS params   = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, &position};
    const WINDOWPOS         positionBefore = position;
    // Copies the pointer to `position`, not what it points to; that is why `position` has its own
    // copy and its own comparison.
    const NCCALCSIZE_PARAMS paramsBefore   = params;
    int                     returnCode     = -1;
    std::string             error;
    kemma::LocalSequentialAllocator<2048> arena;
    const bool handled =
        vusa::WindowResultReader::readNcCalcSize(&returnCode, &error, &params, result, &arena);
    if (!handled) {
        // Neither `returnCode` nor `error` is checked for a refused answer; only the native
        // structures must be untouched.
        FUZZ_CHECK(0 == std::memcmp(&params, &paramsBefore, sizeof params));
        FUZZ_CHECK(0 == std::memcmp(&position, &positionBefore, sizeof position));
        return;
    }
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(!contradicts(&result, "returnCode", returnCode));
    const Datum *type    = find(result, "type");
    const Datum *content = find(result, "value");
    // Must come before theString() below, which needs a string datum.
    FUZZ_CHECK(type && type->type() == Datum::e_STRING);
    if (type->theString() == "rect") {
        FUZZ_CHECK(!contradictsRect(content, params.rgrc[0]));
        // Covers rgrc[1] and rgrc[2] together, which must still hold 5 to 12: a "rect" answer sets
        // the first rectangle alone.
        FUZZ_CHECK(0 == std::memcmp(&params.rgrc[1], &paramsBefore.rgrc[1], 2 * sizeof(RECT)));
        FUZZ_CHECK(0 == std::memcmp(&position, &positionBefore, sizeof position));
        return;
    }
    // No third type may be taken, so accepting "Rect" or "x" from k_TEXTS fails here.
    FUZZ_CHECK(type->theString() == "ncCalcSizeParams");
    const Datum *rects = content ? find(*content, "rects") : nullptr;
    FUZZ_CHECK(rects && rects->type() == Datum::e_ARRAY);
    for (int i = 0; i < 3; ++i) {
        FUZZ_CHECK(!contradictsRect(&rects->theArray().data()[i], params.rgrc[i]));
    }
    // `content` cannot be null here, since "rects" was found in it. `place` may be, which
    // contradicts() accepts.
    const Datum *place = find(*content, "windowPos");
    FUZZ_CHECK(!contradicts(place, "x", position.x) && !contradicts(place, "y", position.y)
               && !contradicts(place, "width", position.cx)
               && !contradicts(place, "height", position.cy)
               && !contradicts(place, "flags", int(position.flags)));
}

// Here the datum itself is the position map, with no "type" or "value" around it.
void checkFrameChanging(const Datum &object)
{
    WINDOWPOS       position = {nullptr, nullptr, 21, 22, 23, 24, 25};
    const WINDOWPOS before   = position;
    kemma::LocalSequentialAllocator<1024> arena;
    if (!vusa::WindowResultReader::readFrameChanging(&position, object, &arena)) {
        FUZZ_CHECK(0 == std::memcmp(&position, &before, sizeof position));
        return;
    }
    // Taken: all five fields were integers, and they are what arrived.
    for (const char *key : {"x", "y", "width", "height", "flags"}) {
        const Datum *found = find(object, key);
        // Stricter than the other check: taking an INTEGER64 or a whole double such as 2.0 is a
        // failure here, where contradicts() alone would let it pass.
        FUZZ_CHECK(found && found->type() == Datum::e_INTEGER);
    }
    FUZZ_CHECK(!contradicts(&object, "x", position.x) && !contradicts(&object, "y", position.y)
               && !contradicts(&object, "width", position.cx)
               && !contradicts(&object, "height", position.cy)
               && !contradicts(&object, "flags", int(position.flags)));
}

}  // close unnamed namespace

}  // close namespace fuzz_vusa_nccalcsize_result

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzz_vusa_nccalcsize_result;
    FuzzInput         in(data, size);
    // The tree is built on the default allocator and not in an arena, so a datum that nobody
    // destroys can be seen by a leak checker.
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    const bool        frame     = in.takeBool();
    // The second flag is consumed only when `frame` is set, so the bytes after the first choice
    // mean different things for the two readers. Half of the frame trees are position-shaped; the
    // rest are arbitrary.
    const Datum       tree      = frame && in.takeBool()
                                      ? shaped(in, {"x", "y", "width", "height", "flags"}, 0, allocator)
                                      : value(in, 0, allocator);
    if (frame) {
        checkFrameChanging(tree);
    }
    else {
        checkNcCalcSize(tree);
    }
    // Frees the nested data along with the root, so it has to follow the checks, which hold
    // pointers into the tree.
    Datum::destroy(tree, allocator);
    return 0;
}
