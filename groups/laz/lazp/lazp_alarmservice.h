#ifndef INCLUDED_LAZP_ALARMSERVICE
#define INCLUDED_LAZP_ALARMSERVICE

// The protocol of raising an alarm with the host.
//
// Thread safety: as each implementation states.
//
//   alarms->raise("bundle load failed", 44);

#include <string_view>

namespace lazp {

class AlarmService {
  public:
    AlarmService() = default;
    AlarmService(const AlarmService &) = delete;
    AlarmService &operator=(const AlarmService &) = delete;

    virtual ~AlarmService();

    // Raises the alarm `text` with `code`.
    virtual void raise(std::string_view text, int code) = 0;
};

}  // namespace lazp

#endif
