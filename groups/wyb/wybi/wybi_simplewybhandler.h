#ifndef INCLUDED_WYBI_SIMPLEWYBHANDLER
#define INCLUDED_WYBI_SIMPLEWYBHANDLER

// The ready-made routing endpoint: every message delivered to it goes to a
// callback, whose result is returned unchanged.  The callback must not be
// empty: it is refused at construction (an always-on contract check), since
// an empty one would otherwise throw on a router thread, far from the
// mistake.
//
// Thread safety: immutable after construction; as safe to call from several
// threads as its callback is.
//
//   wybi::SimpleWybHandler handler(
//       [](wybip::WybHandler *source, kuwb::Blob *message) { return 0; },
//       "echo");

#include <wybip_wybhandler.h>

#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

namespace wybi {

class SimpleWybHandler : public wybip::WybHandler {
  public:
    using MessageCallback =
        std::function<int(wybip::WybHandler *source, kuwb::Blob *message)>;

    // Copies `callback` (not empty) and `name` (may be empty).
    SimpleWybHandler(const MessageCallback &callback,
                     std::string_view       name           = std::string_view(),
                     kyrma::Allocator      *basicAllocator = nullptr);
    SimpleWybHandler(const SimpleWybHandler &) = delete;
    SimpleWybHandler &operator=(const SimpleWybHandler &) = delete;
    ~SimpleWybHandler() override;

    // Calls the callback with `source` and `message`; returns its result.
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override;
    using wybip::WybHandler::handleMessage;

    // The name given, or "SimpleWybHandler" when it was empty.
    const char *name() const override;

  private:
    MessageCallback  d_callback;
    std::pmr::string d_name;
};

}  // namespace wybi

#endif
