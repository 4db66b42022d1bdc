/*
 * Holds the one-shot completion of a model resolution and writes tags as bracketed pairs.
 * setCompletion, hasCompletion and resolve share d_completion under d_completionLock; the other
 * members are not covered by that lock.
 */
#include <moqat_resolvemodelcontext.h>

#include <kivl_logstream.h>

#include <ostream>
#include <utility>

KIVL_LOG_SET_CATEGORY("MOQAT.RESOLVEMODELCONTEXT");

namespace moqat {
namespace {

// The tags as the one-line attribute "Tags = [ [ name value ] ... ]".
struct TagsAttribute {
    const ResolveModelContext::Tags &tags;
};

std::ostream &operator<<(std::ostream &stream, const TagsAttribute &attribute)
{
    stream << "Tags = ";
    return ResolveModelContext::printTags(stream, attribute.tags);
}

}  // namespace

ResolveModelContext::ResolveModelContext(kyrma::Allocator *)
{
}

void ResolveModelContext::setCompletion(Completion completion)
{
    std::lock_guard<std::mutex> guard(d_completionLock);
    d_completion = std::move(completion);
}

bool ResolveModelContext::hasCompletion() const
{
    std::lock_guard<std::mutex> guard(d_completionLock);
    return static_cast<bool>(d_completion);
}

void ResolveModelContext::resolve(bool resolved)
{
    Completion completion;
    {
        std::lock_guard<std::mutex> guard(d_completionLock);
        // The swap leaves d_completion empty, so of two racing calls the later one finds nothing
        // to run.
        completion.swap(d_completion);
    }
    if (!completion) {
        KIVL_LOG_ERROR << "Calling 'resolve' on an already-resolved "
                          "ResolveModelContext."
                       << "  ModelName: " << d_modelName << ", Tags: "
                       << TagsAttribute{d_tags};
        return;
    }
    // Runs without the lock: the mutex is not recursive, so a completion that called hasCompletion
    // or setCompletion would otherwise deadlock.
    completion(*this, resolved);
}

std::ostream &ResolveModelContext::printTags(std::ostream &stream, const Tags &tags)
{
    stream << '[';
    for (const auto &[name, value] : tags) {
        stream << " [ " << name << ' ' << value << " ]";
    }
    // The space belongs to the closing bracket, so no tags give "[ ]".
    return stream << " ]";
}

}  // namespace moqat
