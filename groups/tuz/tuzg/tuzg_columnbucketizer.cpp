/*
 * Groups rows by the value of one column and picks a template for each value. `bind` turns a
 * column name into an index, which `bucketize` reads from and the two column queries report on.
 * Index -1 means no column, and a column given only by name stays at -1 until `bind`.
 */
#include <tuzg_columnbucketizer.h>

#include <tukp_table.h>

#include <kyrma_defaultallocator.h>

namespace tuzg {

ColumnBucketizer::ColumnBucketizer(int                column,
                                   const kemd::Datum &defaultTemplate,
                                   kyrma::Allocator  *basicAllocator)
: ColumnBucketizer(column, std::string_view(), defaultTemplate, basicAllocator)
{}

ColumnBucketizer::ColumnBucketizer(std::string_view   columnName,
                                   const kemd::Datum &defaultTemplate,
                                   kyrma::Allocator  *basicAllocator)
: ColumnBucketizer(-1, columnName, defaultTemplate, basicAllocator)
{}

ColumnBucketizer::ColumnBucketizer(int                column,
                                   std::string_view   columnName,
                                   const kemd::Datum &defaultTemplate,
                                   kyrma::Allocator  *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_column(column)
, d_columnName(columnName)
, d_columnId(columnName.empty() ? tukp::ColumnId(d_allocator_p)
                                : tukp::ColumnId(columnName, d_allocator_p))
, d_defaultTemplate(d_allocator_p)
{
    d_defaultTemplate.assign(defaultTemplate);
}

void ColumnBucketizer::addSpecialTemplate(const kemd::Datum &value, int templateId)
{
    kemd::ManagedDatum key(d_allocator_p);
    key.assign(value);
    d_specialTemplates.insert_or_assign(std::move(key), templateId);
}

void ColumnBucketizer::bind(const tukp::Table &table)
{
    // Resolved again on each call because a schema change can move the column, say from index 2 to
    // 3.
    if (!d_columnName.empty()) {
        d_columnId.resolve(table);
        d_column = d_columnId.resolvedIndex();
    }
}

void ColumnBucketizer::bucketize(kemd::ManagedDatum *templateId,
                                 kemd::ManagedDatum *groupValue,
                                 const TableRow     &row,
                                 Bucket             *)
{
    // The -1 test comes first, so the table is never asked for that index. A failed read also ends
    // in a cleared value, dropping anything the caller's datum held before.
    if (d_column == -1
        || row.d_table_p->getValueChecked(groupValue, row.d_row, d_column) != 0) {
        groupValue->clear();
    }
    // Looked up after the clearing above, so a special template added for null also applies to
    // rows without a readable value.
    const auto found = d_specialTemplates.find(groupValue->datum());
    if (found != d_specialTemplates.end()) {
        templateId->assign(kemd::Datum::createInteger(found->second));
    }
    else {
        templateId->assign(d_defaultTemplate.datum());
    }
}

bool ColumnBucketizer::dependsOnColumns(const tukt::IndexRange &columns) const
{
    // The range is half-open: position 2 with count 3 covers columns 2, 3 and 4, and a count of 0
    // matches nothing.
    return columns.position <= d_column && d_column < columns.position + columns.count;
}

void ColumnBucketizer::collectColumns(std::vector<int> *columns) const
{
    if (d_column != -1) {
        columns->push_back(d_column);
    }
}

}  // namespace tuzg
