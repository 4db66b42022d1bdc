#ifndef INCLUDED_TUJG_RECORDTEMPLATETYPEITERATOR
#define INCLUDED_TUJG_RECORDTEMPLATETYPEITERATOR

// Walks the types of every cell a template can show.  The first `next`
// positions on the first one.
//
// Slots: [0] destructor, [1] `next`, [2] `typeIndex`.

namespace tujg {

class RecordTemplateTypeIterator {
  public:
    virtual ~RecordTemplateTypeIterator();

    virtual bool next() = 0;

    virtual int typeIndex() const = 0;
};

}  // namespace tujg

#endif
