#ifndef INCLUDED_MOQAT_RESOLVEMODELCONTEXT
#define INCLUDED_MOQAT_RESOLVEMODELCONTEXT

// The answer of an application publisher to "resolve this requested model
// name and tags".  The SDK fills `modelName` and `tags` with the request and
// binds a completion function; the publisher overwrites them (and `groups`)
// with the model it will publish and calls `resolve` once, at once or later
// on any thread.  A second `resolve` runs nothing and logs an ERROR under
// "MOQAT.RESOLVEMODELCONTEXT".
//
// The completion is taken out of the context under a small lock before it
// runs, so two racing `resolve` calls cannot both run it.  The bound
// function must not keep the context alive by itself (the SDK's does not:
// it is handed the context by `resolve`), so a context the publisher drops
// unanswered is destroyed and its completion with it, unrun.
//
// Thread safety: members are written by the publisher before `resolve` and
// read by the completion after it; `resolve` may race with itself.
//
//   void MyPublisher::resolveModelAsync(std::shared_ptr<ResolveModelContext> c, ...)
//   {
//       c->setModelName("IBM.PRICE");
//       c->resolve(true);
//   }

#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kyrma { class Allocator; }

namespace moqat {

class ResolveModelContext {
  public:
    typedef std::map<std::string, std::string> Tags;
    typedef std::set<std::string>              Groups;

    // Called once with (this context, resolved).
    typedef std::function<void(ResolveModelContext &, bool)> Completion;

    explicit ResolveModelContext(kyrma::Allocator *allocator = nullptr);

    ResolveModelContext(const ResolveModelContext &) = delete;
    ResolveModelContext &operator=(const ResolveModelContext &) = delete;

    const std::string &modelName() const { return d_modelName; }
    void               setModelName(std::string name) { d_modelName = std::move(name); }

    const Tags &tags() const { return d_tags; }
    Tags       &tags() { return d_tags; }
    void        setTags(Tags tags) { d_tags = std::move(tags); }

    const Groups &groups() const { return d_groups; }
    Groups       &groups() { return d_groups; }
    void          setGroups(Groups groups) { d_groups = std::move(groups); }

    bool respondWithResolution() const { return d_respondWithResolution; }
    void setRespondWithResolution(bool value) { d_respondWithResolution = value; }

    bool retryable() const { return d_retryable; }
    void setRetryable(bool value) { d_retryable = value; }

    const std::string &resolutionKey() const { return d_resolutionKey; }
    void setResolutionKey(std::string key) { d_resolutionKey = std::move(key); }

    // Replaces the completion (the SDK binds it before handing the context
    // out).
    void setCompletion(Completion completion);

    // Whether a completion is set: the context is not resolved yet.
    bool hasCompletion() const;

    // Runs the completion with `resolved` and forgets it; without one (the
    // context was resolved already) logs an ERROR and does nothing else.
    void resolve(bool resolved);

    // "[ [ name value ] [ name value ] ]" (one-line bracketed pairs).
    static std::ostream &printTags(std::ostream &stream, const Tags &tags);

  private:
    std::string        d_modelName;
    Tags               d_tags;
    Groups             d_groups;
    bool               d_respondWithResolution = false;
    bool               d_retryable             = true;
    std::string        d_resolutionKey;
    mutable std::mutex d_completionLock;
    Completion         d_completion;
};

}  // namespace moqat

#endif
