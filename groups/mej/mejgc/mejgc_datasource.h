#ifndef INCLUDED_MEJGC_DATASOURCE
#define INCLUDED_MEJGC_DATASOURCE

// A data source of the data layer, as a node of its context: a
// `mejgc::Object` that its observers and views recognise by type, and whose
// model gives the allocator of the observers made for it, whose
// record-template translator its observers share, and whose instrumentor
// their scopes use.
//
// Thread safety: the script thread.
//
//   if (auto *source = dynamic_cast<mejgc::DataSource *>(object)) { ... }

#include <mejgc_object.h>

#include <memory>

namespace tujg {
class RecordTemplateTranslator;
}
namespace tukp {
class Instrumentor;
}

namespace mejgc {

class Model;

class DataSource : public Object {
  public:
    ~DataSource() override;

    // The model the data source belongs to (null: none).
    virtual Model *model() const = 0;

    // A new reference to the record-template translator (empty once the
    // data source is released).
    virtual std::shared_ptr<tujg::RecordTemplateTranslator> translator() const = 0;

    // The instrumentor currently held (never null).
    virtual tukp::Instrumentor *instrumentor() const = 0;
};

}  // namespace mejgc

#endif
