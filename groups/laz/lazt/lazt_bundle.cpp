#include <lazt_bundle.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace lazt {

Bundle::Bundle(kyrma::Allocator *basicAllocator)
: name(kyrma::DefaultAllocator::orDefault(basicAllocator))
, sha(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

Bundle::Bundle(const Bundle &other, kyrma::Allocator *basicAllocator)
: name(other.name, kyrma::DefaultAllocator::orDefault(basicAllocator))
, version(other.version)
, sha(other.sha, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

Bundle::~Bundle() = default;

std::string Bundle::versionText() const
{
    std::string text;
    for (const int part : {version.major, version.minor, version.patch}) {
        const std::string number = std::to_string(part);
        if (number.size() >= 10) {
            return std::string();
        }
        if (!text.empty()) {
            text += '.';
        }
        text += number;
    }
    return text;
}

}  // namespace lazt
