#ifndef INCLUDED_SQEA_SERVICE
#define INCLUDED_SQEA_SERVICE

// The user's service handle under its older name: the broker session hands
// these out, so the handle itself lives with it in sqei.  A class of its
// own rather than an alias, because the script adapter names its wrapper
// class after this type ("ObjectWrapper<sqea::Service>").  It adds no
// state: the broker session fills one through a pointer to its base.
//
//   sqea::Service service = session.getService("//kvo/mbus/quotes");
//   if (!service.isValid()) { ... }

#include <sqei_service.h>

namespace sqea {

class Service : public sqei::Service {
  public:
    using sqei::Service::Service;
    Service() = default;
};

}  // namespace sqea

#endif
