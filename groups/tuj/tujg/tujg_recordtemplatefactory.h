#ifndef INCLUDED_TUJG_RECORDTEMPLATEFACTORY
#define INCLUDED_TUJG_RECORDTEMPLATEFACTORY

// Makes record templates: every call an independent, unbound object.
//
// Slots: [0] destructor, [1] `createTemplate`.

#include <tujg_recordtemplate.h>

#include <kyrma_managedptr.h>

namespace tujg {

class RecordTemplateFactory {
  public:
    virtual ~RecordTemplateFactory();

    virtual kyrma::ManagedPtr<RecordTemplate> createTemplate() = 0;
};

}  // namespace tujg

#endif
