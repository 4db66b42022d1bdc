#ifndef INCLUDED_MEJGC_DATASOURCE
#define INCLUDED_MEJGC_DATASOURCE

// A data source of the data layer, as a node of its context: a
// `mejgc::Object` that its observers and views recognise by type.  Its own
// operations come with the data source class.
//
// Thread safety: the script thread.
//
//   if (auto *source = dynamic_cast<mejgc::DataSource *>(object)) { ... }

#include <mejgc_object.h>

namespace mejgc {

class DataSource : public Object {
  public:
    ~DataSource() override;
};

}  // namespace mejgc

#endif
