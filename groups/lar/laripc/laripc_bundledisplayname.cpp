#include <laripc_bundledisplayname.h>

#include <lazt_bundle.h>

#include <algorithm>

namespace laripc {

std::string BundleDisplayName::of(const lazt::Bundle &bundle)
{
    const std::string_view sha(bundle.sha);
    const std::size_t      n = std::min<std::size_t>(6, sha.size());
    std::string            result(bundle.name);
    result += "___v";
    result += bundle.versionText();
    result += "___sha=";
    result += sha.substr(0, n);
    result += "...";
    result += sha.substr(sha.size() - n);
    return result;
}

}  // namespace laripc
