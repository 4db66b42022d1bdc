// Names from template expressions read as "../" references to ancestors'
// named summaries, resolved over a three-level bucket tree: a reference
// never climbs past the root, its name is what follows the last "../",
// and reading it gives the named summary of the bucket it reaches.

#include <tuzg_ancestorreference.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_expressioncontainer.h>
#include <tuzg_uniqueidsummaryoperation.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include "support/fuzz_input.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_ancestor_reference {
namespace {

// Root (id 0), child (id 4), leaf (id 9), each naming its own id "id".
struct Tree {
    tuzg::BasicBucketDescriptor descriptor{0, false, 1, 0, nullptr, nullptr};
    tuzg::Bucket               *root;
    tuzg::Bucket               *child;
    tuzg::Bucket               *leaf;

    Tree()
    {
        descriptor.addNamedSummary(
            "id", kyrma::ManagedPtrUtil::make<tuzg::UniqueIdSummaryOperation>(nullptr, 0));
        root  = new tuzg::Bucket(kemd::Datum::createInteger(0), &descriptor, nullptr, 0,
                                 nullptr, 0, false);
        child = new tuzg::Bucket(kemd::Datum::createInteger(1), &descriptor, root, 0,
                                 nullptr, 4, false);
        leaf  = new tuzg::Bucket(kemd::Datum::createInteger(2), &descriptor, child, 0,
                                 nullptr, 9, false);
    }
};

Tree &tree()
{
    static Tree *instance = new Tree();
    return *instance;
}

std::size_t count(std::string_view text, std::string_view needle)
{
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++found;
    }
    return found;
}

}  // close unnamed namespace
}  // namespace fuzz_ancestor_reference

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace fuzz_ancestor_reference;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const auto        parsed = tuzg::parseAncestorReference(input);

    std::string_view unquoted = input;
    if (!unquoted.empty() && unquoted.front() == '\'') {
        unquoted = unquoted.size() >= 2 ? unquoted.substr(1, unquoted.size() - 2)
                                        : std::string_view();
    }
    FUZZ_CHECK(parsed.has_value() == (unquoted.find("../") != std::string_view::npos));

    Tree &t = tree();
    tuzg::BasicBucketDescriptor::RecordAccessor accessor;
    const bool resolved = t.descriptor.resolveName(&accessor, input);
    FUZZ_CHECK(resolved == parsed.has_value());
    if (!parsed) {
        return 0;
    }
    const auto [rest, levels] = *parsed;
    FUZZ_CHECK(levels >= 1);
    FUZZ_CHECK(std::size_t(levels) <= count(unquoted, "../"));
    FUZZ_CHECK(unquoted.size() >= rest.size()
               && unquoted.substr(unquoted.size() - rest.size()) == rest);
    FUZZ_CHECK(rest.find("../") == std::string_view::npos);

    // From each level of the tree the reference stops at the root.
    tuzg::Bucket *const buckets[] = {t.root, t.child, t.leaf};
    for (int depth = 0; depth < 3; ++depth) {
        tuzg::ExpressionContainer record(buckets[depth], -1);
        kemd::ManagedDatum        value;
        accessor(&value, &record);
        if (rest == "id") {
            const int reached = depth - std::min(levels, depth);
            FUZZ_CHECK(value.datum() == kemd::Datum::createInteger(buckets[reached]->d_id));
        }
        else {
            FUZZ_CHECK(value.datum().type() == kemd::Datum::e_NIL);
        }
    }
    return 0;
}
