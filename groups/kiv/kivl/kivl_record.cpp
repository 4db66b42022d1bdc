/*
 * Ties a record's message, user values and view to one counting allocator, empties them together
 * for reuse, and prints single user field values.
 */
#include <kivl_record.h>

#include <konm_elemref.h>

#include <kyrma_defaultallocator.h>

#include <ostream>

kivl_Record::kivl_Record(kyrma::Allocator *basicAllocator)
: d_countingAllocator(basicAllocator)
, d_fixedFields(&d_countingAllocator)
, d_userFieldValues(&d_countingAllocator)
, d_userFields(&d_userFieldValues, &d_countingAllocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivl_Record::~kivl_Record() = default;

void kivl_Record::reset()
{
    d_userFieldValues.removeAll();
    d_userFields.removeAll();
    d_fixedFields.clearMessage();
}

std::ostream &kivl_Record::printUserField(
                                  std::ostream                    &stream,
                                  const kivl_UserFields::FieldRef &field)
{
    // Tests badbit alone; a stream with just failbit set still reaches the element printer.
    if (stream.bad()) {
        return stream;
    }
    return field.list->elemRef(field.index).print(stream);
}
