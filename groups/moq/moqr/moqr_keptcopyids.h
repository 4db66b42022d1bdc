#ifndef INCLUDED_MOQR_KEPTCOPYIDS
#define INCLUDED_MOQR_KEPTCOPYIDS

// The group and field ids of a copy that `moqmsg::WriteUtil::copyKeptUpdate`
// made of an update: each list sorted, each id once.  Every group and
// column of such a copy was asked for, and `WriteUtil::keepsUpdateWhole`
// answers for other ids of the same update by these lists alone: true
// exactly when the other field ids hold every one of `fieldIds()` and the
// other group ids every one of `groupIds()` (the field ids taken as the
// int values below 2^31 that they are).  A model of several partitions so
// asks each partition with a merge of short sorted lists instead of a walk
// of the update's body.
//
// The layout of the copy read last is kept (its group and column heads,
// as `moqmsg::WriteUtil_KeptLayout` holds them): a copy laid out alike
// holds the same ids, told by a comparison of a few words.
//
// Thread safety: one thread at a time.
//
//   moqr::KeptCopyIds ids;
//   if (ids.read(copy) && std::includes(mine.begin(), mine.end(),
//                                       ids.fieldIds().begin(), ids.fieldIds().end())) ...

#include <moqmsg_writeutil.h>

#include <cstdint>
#include <vector>

namespace kuwb { class Blob; }

namespace moqr {

class KeptCopyIds {
  public:
    // The ids of `copy`: 1 when read, 2 when it is laid out as the copy
    // read last (the lists stay: they are its ids), 0 when it is no such
    // copy (the lists stay those of the copy read last).
    int read(const kuwb::Blob &copy);

    const std::vector<std::uint32_t> &fieldIds() const { return d_fieldIds; }
    const std::vector<std::uint32_t> &groupIds() const { return d_groupIds; }

    // How many reads found other ids than the ones before: equal counts,
    // equal lists.
    std::uint64_t numChanges() const { return d_numChanges; }

  private:
    // Walks the `length` bytes of `numGroups` groups at `body` into the
    // scratch lists and layout; false when they are not such groups.
    bool walk(const char *body, int length, int numGroups);

    std::vector<std::uint32_t>   d_fieldIds;
    std::vector<std::uint32_t>   d_groupIds;
    moqmsg::WriteUtil_KeptLayout d_layout;       // of the lists' copy
    std::vector<std::uint32_t>   d_readFieldIds;   // scratch of a read
    std::vector<std::uint32_t>   d_readGroupIds;
    moqmsg::WriteUtil_KeptLayout d_readLayout;
    std::uint64_t                d_numChanges = 0;
};

}  // namespace moqr

#endif
