/*
 * Keeps an index of references into a list of field values owned elsewhere and maps its element
 * types to the smaller set of user field types.
 */
#include <kivl_userfields.h>

#include <konm_elemtype.h>
#include <konm_list.h>

#include <kyrma_defaultallocator.h>

kivl_UserFields::kivl_UserFields(konm_List        *list,
                                 kyrma::Allocator *basicAllocator)
: d_list_p(list)
, d_refs(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivl_UserFields::~kivl_UserFields() = default;

void kivl_UserFields::refresh()
{
    // Starts at the current length, so a repeated call adds nothing twice; after `removeAll` it
    // starts again from 0.
    for (int i = length(); i < d_list_p->length(); ++i) {
        d_refs.push_back(FieldRef{d_list_p, i});
    }
}

int kivl_UserFields::type(int index) const
{
    // Asks the list, not the references, so it also works for elements not yet covered by
    // `refresh`.
    switch (d_list_p->elemRef(index).type()) {
      case konm_ElemType::INT64:      return e_INT64;
      case konm_ElemType::DOUBLE:     return e_DOUBLE;
      case konm_ElemType::STRING:     return e_STRING;
      case konm_ElemType::DATETIMETZ: return e_DATETIMETZ;
      case konm_ElemType::CHAR_ARRAY: return e_CHAR_ARRAY;
    }
    return e_NONE;
}
