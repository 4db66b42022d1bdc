#ifndef INCLUDED_TUZG_COLUMNBUCKETIZER
#define INCLUDED_TUZG_COLUMNBUCKETIZER

// Splits rows by the value of one source column (given by index, by name,
// or both: a name is resolved at every `bind` and wins).  Each value gets
// the default template unless a special template was added for an
// equivalent value (the data layer's key order; values it cannot order
// apart count as equivalent).  A missing column gives null group values.
//
// Thread safety: the script thread.

#include <tuzg_bucketizer.h>

#include <tukp_columnid.h>
#include <tukt_datumorderingvisitor.h>

#include <kemd_manageddatum.h>

#include <map>
#include <string>
#include <string_view>

namespace tuzg {

class ColumnBucketizer : public Bucketizer {
  public:
    ColumnBucketizer(int                column,
                     const kemd::Datum &defaultTemplate,
                     kyrma::Allocator  *basicAllocator = nullptr);
    ColumnBucketizer(std::string_view   columnName,
                     const kemd::Datum &defaultTemplate,
                     kyrma::Allocator  *basicAllocator = nullptr);
    ColumnBucketizer(int                column,
                     std::string_view   columnName,
                     const kemd::Datum &defaultTemplate,
                     kyrma::Allocator  *basicAllocator = nullptr);

    // Values equivalent to `value` get template `templateId` (replacing
    // an earlier entry).
    void addSpecialTemplate(const kemd::Datum &value, int templateId);

    int column() const { return d_column; }

    void bind(const tukp::Table &table) override;
    void bucketize(kemd::ManagedDatum *templateId,
                   kemd::ManagedDatum *groupValue,
                   const TableRow     &row,
                   Bucket             *bucket) override;
    bool dependsOnColumns(const tukt::IndexRange &columns) const override;
    void collectColumns(std::vector<int> *columns) const override;

  private:
    struct Less {
        typedef void is_transparent;

        static const kemd::Datum &datum(const kemd::ManagedDatum &value)
        {
            return value.datum();
        }
        static const kemd::Datum &datum(const kemd::Datum &value) { return value; }

        template <class LHS, class RHS>
        bool operator()(const LHS &lhs, const RHS &rhs) const
        {
            return tukt::DatumOrderingVisitor::keyLess(datum(lhs), datum(rhs));
        }
    };

    kyrma::Allocator                           *d_allocator_p;
    int                                         d_column;
    std::string                                 d_columnName;
    tukp::ColumnId                              d_columnId;
    kemd::ManagedDatum                          d_defaultTemplate;
    std::map<kemd::ManagedDatum, int, Less>     d_specialTemplates;
};

}  // namespace tuzg

#endif
