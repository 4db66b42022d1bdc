/*
 * Builds the decorated form of a URL or request in storage passed by the caller, or returns the
 * input itself when there is nothing to add. The result can refer to either argument, so both must
 * outlive its use.
 */
#include <hudi_decorations.h>

#include <hudt_request.h>

namespace hudi {

std::string_view Decorations::decorateUrl(std::pmr::string *buffer, std::string_view url) const
{
    if (domain.empty()) {
        return url;
    }
    const std::size_t first = url.find('/');
    if (first == std::string_view::npos) {
        return url;
    }
    const std::size_t second = url.find('/', first + 1);
    if (second == std::string_view::npos) {
        return url;
    }
    std::size_t hostEnd = url.find('/', second + 1);
    if (hostEnd == std::string_view::npos) {
        hostEnd = url.size();
    }
    buffer->clear();
    buffer->reserve(url.size() + domain.size() + 1);
    buffer->append(url.substr(0, hostEnd));
    buffer->push_back('.');
    buffer->append(domain);
    buffer->append(url.substr(hostEnd));
    return *buffer;
}

const hudt::Request &Decorations::decorateRequest(hudt::Request       *copy,
                                                  const hudt::Request &request) const
{
    if (options.empty()) {
        return request;
    }
    *copy = request;
    auto &elements = copy->message.options();
    elements.insert(elements.begin(), options.begin(), options.end());
    return *copy;
}

}  // namespace hudi
