#ifndef INCLUDED_LAZMO_PUBLISHERMANAGER
#define INCLUDED_LAZMO_PUBLISHERMANAGER

// The protocol of publishing named values to the host under a numeric
// publisher id: start, update, stop.
//
// Thread safety: as each implementation states.
//
//   publishers->start(7, fields);
//   publishers->update(7, changedFields);
//   publishers->stop(7);

#include <map>
#include <string>

namespace kemd {
class Datum;
}

namespace lazmo {

class PublisherManager {
  public:
    // Field name to value.
    typedef std::map<std::string, kemd::Datum> Fields;

    PublisherManager() = default;
    PublisherManager(const PublisherManager &) = delete;
    PublisherManager &operator=(const PublisherManager &) = delete;

    virtual ~PublisherManager();

    // Publishes `fields` under `id`, opening the publisher when needed.
    virtual int start(int id, const Fields &fields) = 0;

    // Updates a started publisher: 0, or -1 when `id` was not started.
    virtual int update(int id, const Fields &fields) = 0;

    // Stops a started publisher: 0, or -1 when `id` was never started.
    virtual int stop(int id) = 0;
};

}  // namespace lazmo

#endif
