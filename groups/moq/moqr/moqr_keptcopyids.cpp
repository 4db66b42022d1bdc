/*
 * Extracts the sorted field and group ids from a kept copy of an update. read checks the headers,
 * then compares the body with the layout of the last copy, and calls walk only when they differ.
 * walk fills scratch members, which read swaps in only after success, so a rejected copy leaves
 * the ids and layout as they were.
 */
#include <moqr_keptcopyids.h>

#include <moqmsg_headers.h>
#include <moqmsg_valueutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>

#include <algorithm>
#include <cstring>

namespace moqr {

namespace {

using moqmsg::HeaderSizes;
using moqmsg::ValueUtil;

// Sorts `ids` and leaves each once.  Ids read in order, the usual case,
// cost one pass.
void sortOnce(std::vector<std::uint32_t> *ids)
{
    if (!std::is_sorted(ids->begin(), ids->end())) {
        std::sort(ids->begin(), ids->end());
    }
    // std::unique drops only equal neighbours, hence the sort first: 7, 3, 7 becomes 3, 7, 7 and
    // then 3, 7.
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
}

}  // namespace

bool KeptCopyIds::walk(const char *body, int length, int numGroups)
{
    d_readFieldIds.clear();
    d_readGroupIds.clear();
    d_readLayout.clear();
    d_readLayout.offsets.clear();
    d_readLayout.words.clear();
    // The words a layout compares: each group's first 32 bytes (its group
    // and operations headers) and the head of each column.
    auto keep = [&](const char *at) { d_readLayout.keep(body, at); };
    const long long headers = HeaderSizes::k_GROUP + HeaderSizes::k_OPERATIONS;
    const char     *at      = body;
    const char     *end     = body + length;
    for (int g = 0; g < numGroups; ++g) {
        if (end - at < headers) {
            return false;
        }
        // Keeps four words for each group, at offsets 0, 8, 16 and 24.
        for (int k = 0; k < headers; k += 8) {
            keep(at + k);
        }
        d_readGroupIds.push_back(ValueUtil::getU32(at + 4));
        const long long groupLength = ValueUtil::getU32(at + 8);
        const char     *operations  = at + HeaderSizes::k_GROUP;
        // Widened before adding, so two lengths of 3,000,000,000 give 6,000,000,000 and do not
        // wrap at 2^32.
        const long long parts       = (long long)ValueUtil::getU32(operations + 4)
                                      + ValueUtil::getU32(operations + 12);
        std::uint32_t   numColumns  = ValueUtil::getU32(operations + 16);
        // These bounds keep the first column inside the group and make each round move forward.
        if (groupLength < headers || groupLength > end - at || parts > groupLength - headers) {
            return false;
        }
        const char *column   = operations + HeaderSizes::k_OPERATIONS + parts;
        const char *groupEnd = at + groupLength;
        for (; numColumns > 0; --numColumns) {
            if (groupEnd - column < HeaderSizes::k_COLUMN) {
                return false;
            }
            const long long columnLength = ValueUtil::getU32(column);
            // The minimum length makes the loop advance, so an overlong column count runs out of
            // bytes and fails.
            if (columnLength < HeaderSizes::k_COLUMN || columnLength > groupEnd - column) {
                return false;
            }
            keep(column);
            d_readFieldIds.push_back(ValueUtil::getU32(column + 4));
            column += columnLength;
        }
        // Columns must fill their group exactly, as the groups must fill the body.
        if (column != groupEnd) {
            return false;
        }
        at = groupEnd;
    }
    if (at != end) {
        return false;
    }
    d_readLayout.finish(length, numGroups);
    sortOnce(&d_readFieldIds);
    sortOnce(&d_readGroupIds);
    return true;
}

int KeptCopyIds::read(const kuwb::Blob &copy)
{
    const int total = copy.length();
    // Guarantees that both fixed headers can be read from one buffer.
    if (copy.numDataBuffers() != 1 || total < HeaderSizes::k_COMMON_V1 + HeaderSizes::k_UPDATE_V1) {
        return 0;
    }
    // Laid out as copyKeptUpdate writes it: the common header, the
    // options, the update header, then the groups in the same buffer.
    const char     *bytes   = copy.buffer(0).data();
    const long long options = ValueUtil::getU32(bytes + 8);
    // Computed in 64 bits, so a huge options length fails the check against total.
    const long long start   = HeaderSizes::k_COMMON_V1 + options + HeaderSizes::k_UPDATE_V1;
    if (bytes[4] != 1 || bytes[5] != moqmsg::MessageType::e_UPDATE
        || static_cast<unsigned char>(bytes[6]) != HeaderSizes::k_COMMON_V1 || start > total) {
        return 0;
    }
    const char *body      = bytes + start;
    const int   length    = int(total - start);
    const int   numGroups = ValueUtil::getU16(body - HeaderSizes::k_UPDATE_V1 + 2);
    if (d_layout.matches(body, length, numGroups)) {
        return 2;
    }
    if (!walk(body, length, numGroups)) {
        return 0;
    }
    // A copy with the same ids in another order has another layout but equal sorted lists: it
    // returns 1 and leaves the change count alone.
    if (d_readFieldIds != d_fieldIds || d_readGroupIds != d_groupIds) {
        d_fieldIds.swap(d_readFieldIds);
        d_groupIds.swap(d_readGroupIds);
        ++d_numChanges;
    }
    // Done even when the lists are equal, so the next copy is compared with this one.
    std::swap(d_layout, d_readLayout);
    return 1;
}

}  // namespace moqr
