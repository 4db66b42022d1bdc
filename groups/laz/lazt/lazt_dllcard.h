#ifndef INCLUDED_LAZT_DLLCARD
#define INCLUDED_LAZT_DLLCARD

// The description of a DLL peer of the link: its identity text and its kit
// version.
//
// Thread safety: a value type; distinct objects may be used concurrently.
//
//   lazt::DllCard card;
//   if (lazt::DatumUtil::fromDatum(&card, datum, &error) == 0) { ... }
//   use(card.dllidentity, card.version);

#include <lazt_version.h>

#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace lazt {

class DllCard {
  public:
    std::pmr::string dllidentity;
    Version          version;

    // An empty card allocating from `basicAllocator` (null: default).
    explicit DllCard(kyrma::Allocator *basicAllocator = nullptr);
    DllCard(const DllCard &other, kyrma::Allocator *basicAllocator = nullptr);
    DllCard &operator=(const DllCard &) = default;
    virtual ~DllCard();
};

}  // namespace lazt

#endif
