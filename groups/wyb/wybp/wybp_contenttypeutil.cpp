/*
 * Maps content-type names and codes to rows of one constant table, and reads the padded strings
 * stored in message elements. The table lookups binary-search three arrays of row pointers, each
 * sorted by one key. `loadElementType` finds where an element's string starts and leaves the
 * reading to `loadString`, which points into the blob where it can and copies into the caller's
 * buffer only when the bytes are not contiguous. The resulting view is therefore valid only as
 * long as the blob data or that buffer.
 */
#include <wybp_contenttypeutil.h>

#include <wybp_flatview.h>

#include <kuwb_blob.h>

#include <kyrs_assert.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace wybp {
namespace {

// The number of rows must equal `k_NUM_ROWS`: with fewer initialisers the remaining rows would
// have null names, which the sort by name cannot read.
const ContentTypeUtil::Row k_TABLE[ContentTypeUtil::k_NUM_ROWS] = {
    {0, 0, "raw", "raw):"},
    {1, 1, "xml", "xml):"},
    {2, 2, "ber", "ber):"},
    {3, 3, "konx", "konx):"},
    {4, 4, "konm", "konm):"},
    {5, 5, "application/json", "json):"},
    {32, 32, "multipart", "multi-part):"},
    {33, -1, "system/userId", "UserId: "},
    {34, -1, "system/requestGroup", "RequestGroup):"},
    {35, -1, "system/tolmOverrides", "TolmOverrides):"},
    {36, -1, "system/luw", "Luw: "},
    {37, -1, "system/timeout", "Timeout: Seconds: "},
    {38, -1, "system/bufferable", "Bufferable):"},
    {39, -1, "system/cancelReason", "Cancel Reason):"},
};

using Index = std::array<const ContentTypeUtil::Row *,
                         ContentTypeUtil::k_NUM_ROWS>;

// Holds pointers into `k_TABLE`, so sorting leaves the table's own order, which `rows()` exposes,
// untouched.
struct Indexes {
    Index byOption;
    Index byPayload;
    Index byName;

    Indexes()
    {
        for (int i = 0; i < ContentTypeUtil::k_NUM_ROWS; ++i) {
            byOption[i] = byPayload[i] = byName[i] = &k_TABLE[i];
        }
        using Row = ContentTypeUtil::Row;
        std::stable_sort(byOption.begin(), byOption.end(),
                         [](const Row *a, const Row *b) {
                             return a->optionCode < b->optionCode;
                         });
        // The seven system options share payload code -1 and sort to the front; stability keeps
        // them in table order.
        std::stable_sort(byPayload.begin(), byPayload.end(),
                         [](const Row *a, const Row *b) {
                             return a->payloadCode < b->payloadCode;
                         });
        // Compares the characters; comparing the `const char *` members directly would order the
        // rows by address.
        std::stable_sort(byName.begin(), byName.end(),
                         [](const Row *a, const Row *b) {
                             return std::string_view(a->name)
                                    < std::string_view(b->name);
                         });
    }
};

// Built once, by whichever thread gets here first.
const Indexes &indexes()
{
    static const Indexes s_indexes;
    return s_indexes;
}

// `of` must read the same field that `index` was sorted by, or the binary search fails.
template <class KEY>
const ContentTypeUtil::Row *lookup(const Index &index, KEY key, KEY (*of)(
                                       const ContentTypeUtil::Row *))
{
    auto it = std::lower_bound(
        index.begin(), index.end(), key,
        [of](const ContentTypeUtil::Row *row, KEY k) { return of(row) < k; });
    // The search stops at the first row not below the key, so equality must still be checked:
    // option code 6 stops at the row for 32 and gives null.
    return it != index.end() && of(*it) == key ? *it : nullptr;
}

int optionOf(const ContentTypeUtil::Row *row)
{
    return row->optionCode;
}

int payloadOf(const ContentTypeUtil::Row *row)
{
    return row->payloadCode;
}

std::string_view nameOf(const ContentTypeUtil::Row *row)
{
    return row->name;
}

}  // namespace

const ContentTypeUtil::Row *ContentTypeUtil::rows()
{
    return k_TABLE;
}

const ContentTypeUtil::Row *ContentTypeUtil::findName(std::string_view name)
{
    return lookup<std::string_view>(indexes().byName, name, &nameOf);
}

int ContentTypeUtil::optionTypeForName(int *code, std::string_view name)
{
    const Row *row = findName(name);
    // On failure `*code` is left as it was.
    if (!row || row->optionCode < 0) {
        return -1;
    }
    *code = row->optionCode;
    return 0;
}

const ContentTypeUtil::Row *ContentTypeUtil::nameForOptionType(int code)
{
    return code < 0 ? nullptr
                    : lookup<int>(indexes().byOption, code, &optionOf);
}

const ContentTypeUtil::Row *ContentTypeUtil::nameForPayloadType(int code)
{
    // Without the test for negatives, -1 would match the first row that has no payload code,
    // "system/userId".
    return code < 0 ? nullptr
                    : lookup<int>(indexes().byPayload, code, &payloadOf);
}

int ContentTypeUtil::loadString(std::string_view   *out,
                                char               *buffer,
                                int                 bufferLength,
                                const kuwb::Blob   &blob,
                                moxu::BlobPosition  position,
                                int                 words)
{
    return loadString(out, buffer, bufferLength, FlatView(blob), blob,
                      position, words);
}

int ContentTypeUtil::loadString(std::string_view   *out,
                                char               *buffer,
                                int                 bufferLength,
                                const FlatView     &flat,
                                const kuwb::Blob   &blob,
                                moxu::BlobPosition  position,
                                int                 words)
{
    // Nothing is read here, so neither `position` nor `buffer` matters for an empty string.
    if (words <= 0) {
        *out = std::string_view();
        return 0;
    }
    const int n = words * 4;
    if (flat.covers(position, n)) {
        // In the first buffer: read in place, as below.
        const char *data = reinterpret_cast<const char *>(flat.at(position));
        // The last byte counts the padding, itself included: "abcde" in 2 words has 8 bytes and a
        // pad of 3, giving length 5. The cast matters where `char` is signed: 0xFF would become
        // -1, pass the check below and lengthen the string.
        const int   pad  = static_cast<unsigned char>(data[n - 1]);
        // A pad equal to `n` is accepted and gives an empty string.
        if (pad > n) {
            return -2;
        }
        *out = std::string_view(data, n - pad);
        return 0;
    }
    // `end` is not used afterwards; the advance is made for its check that `n` bytes exist from
    // `position`. A failure of -1 is returned as -11.
    moxu::BlobPosition end;
    const int rc = moxu::BlobPositionUtil::checkedAdvance(&end, blob, position,
                                                          n);
    if (rc != 0) {
        return rc * 10 - 1;
    }
    const char *data = moxu::BlobPositionUtil::readAligned(
        buffer, blob, position, n, 1, false);
    // Getting `buffer` itself back is the sign that the bytes could not be used in place.
    // Otherwise `bufferLength` is not looked at, and even a small buffer will do.
    if (data == buffer) {
        // Not contiguous: the caller's buffer takes a copy.
        if (bufferLength < n) {
            // Returned before anything is copied and with `*out` unset, so the caller can call
            // again with a buffer of `n` bytes.
            return n;
        }
        const int ret = moxu::BlobPositionUtil::copyOutExactly(buffer, blob,
                                                               position, n);
        KYRS_ASSERT_OPT(!ret);
        if (ret != 0) {
            return ret * 10 - 1;
        }
    }
    const int pad = static_cast<unsigned char>(data[n - 1]);
    if (pad > n) {
        return -2;
    }
    *out = std::string_view(data, n - pad);
    return 0;
}

int ContentTypeUtil::loadElementType(std::string_view  *out,
                                     char              *buffer,
                                     int                bufferLength,
                                     const FlatView    &flat,
                                     const kuwb::Blob  &blob,
                                     moxu::BlobPosition element,
                                     int                headerWords,
                                     int                typeByte)
{
    // From 128 up the type byte carries the string's length in words: 130 means 2 words, or 8
    // bytes, while 128 itself gives an empty string through `loadString`.
    if (typeByte < 128) {
        *out = std::string_view();
        return 0;
    }
    moxu::BlobPosition at;
    // The string follows directly after the header, whose length is given in 4-byte words.
    const int rc = flat.checkedAdvance(blob, &at, element, headerWords * 4);
    if (rc != 0) {
        return rc * 10 - 1;
    }
    const int result = loadString(out, buffer, bufferLength, flat, blob, at,
                                  typeByte - 128);
    // The last digit tells the failing step: a bad pad, -2, becomes -22, while a failed advance
    // above ends in 1. A positive result is the buffer size needed and must pass through
    // unchanged.
    return result < 0 ? result * 10 - 2 : result;
}

}  // namespace wybp
