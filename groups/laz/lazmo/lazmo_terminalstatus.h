#ifndef INCLUDED_LAZMO_TERMINALSTATUS
#define INCLUDED_LAZMO_TERMINALSTATUS

// The protocol of observing the terminal's status values by name.
//
// Thread safety: as each implementation states.
//
//   std::int64_t id = status->addObserver("term.login",
//                                         [](const kemd::Datum &v) {});
//   status->removeObserver(id, "term.login");

#include <cstdint>
#include <functional>
#include <string_view>

namespace kemd {
class Datum;
}

namespace lazmo {

class TerminalStatus {
  public:
    // Called with the status name's value (valid during the call only).
    typedef std::function<void(const kemd::Datum &)> Callback;

    TerminalStatus() = default;
    TerminalStatus(const TerminalStatus &) = delete;
    TerminalStatus &operator=(const TerminalStatus &) = delete;

    virtual ~TerminalStatus();

    // Registers `callback` for `name`: the observer's id.
    virtual std::int64_t addObserver(std::string_view name,
                                     const Callback  &callback) = 0;

    // Removes observer `id` of `name`: 0, or a negative status.
    virtual int removeObserver(std::int64_t id, std::string_view name) = 0;
};

}  // namespace lazmo

#endif
