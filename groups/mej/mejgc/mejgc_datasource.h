#ifndef INCLUDED_MEJGC_DATASOURCE
#define INCLUDED_MEJGC_DATASOURCE

// A data source of the data layer, as a node of its context: a
// `mejgc::Object` that its observers and views recognise by type, and whose
// model gives the allocator of the observers made for it.  Its other
// operations come with the data source class.
//
// Thread safety: the script thread.
//
//   if (auto *source = dynamic_cast<mejgc::DataSource *>(object)) { ... }

#include <mejgc_object.h>

namespace mejgc {

class Model;

class DataSource : public Object {
  public:
    ~DataSource() override;

    // The model the data source belongs to (null: none).
    virtual Model *model() const = 0;
};

}  // namespace mejgc

#endif
