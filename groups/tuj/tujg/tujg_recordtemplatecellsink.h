#ifndef INCLUDED_TUJG_RECORDTEMPLATECELLSINK
#define INCLUDED_TUJG_RECORDTEMPLATECELLSINK

// Receives the cells a template renders: every active cell once from
// `initRecord`, then the changed cells from `updateCells`.  The bag is the
// template's own and is valid only during the call.

namespace tujt {
class PropertyBag;
}

namespace tujg {

class RecordTemplateCellSink {
  public:
    virtual ~RecordTemplateCellSink();

    virtual void initCell(int                row,
                          int                column,
                          int                typeIndex,
                          tujt::PropertyBag *properties) = 0;

    virtual void setCellProperties(int                row,
                                   int                column,
                                   tujt::PropertyBag *properties) = 0;
};

}  // namespace tujg

#endif
