#ifndef INCLUDED_KIVL_USERFIELDS
#define INCLUDED_KIVL_USERFIELDS

// The view of a log record's user field values: a pointer to the record's
// own user-field list (a konm_List that a populator fills) plus one
// reference (list, element index) per value.  `refresh` extends the view to
// the values appended since.  Observers read the values by index and type.
//
// User field types: 0 none, 1 INT64, 2 DOUBLE, 3 STRING, 4 DATETIMETZ,
// 5 CHAR_ARRAY (any other element type is "none").
//
// Thread safety: as the record (built by one thread, then only read).
//
//   fields->list()->appendElement(&userId,
//                      konm_Descriptor::forType(konm_ElemType::INT64));
//   fields->refresh();
//   assert(fields->type(0) == kivl_UserFields::e_INT64);

#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }

class konm_List;

class kivl_UserFields {
  public:
    enum Type {
        e_NONE       = 0,
        e_INT64      = 1,
        e_DOUBLE     = 2,
        e_STRING     = 3,
        e_DATETIMETZ = 4,
        e_CHAR_ARRAY = 5
    };

    // One user field value: element `index` of `list`.
    struct FieldRef {
        const konm_List *list;
        int              index;
    };

    // A view of `list` covering none of its values yet; the references take
    // memory from `basicAllocator` (null: the default allocator).
    explicit kivl_UserFields(konm_List        *list,
                             kyrma::Allocator *basicAllocator = nullptr);
    kivl_UserFields(const kivl_UserFields &) = delete;
    kivl_UserFields &operator=(const kivl_UserFields &) = delete;
    ~kivl_UserFields();

    // Appends a reference for every element from the view's length up to
    // the list's, so that the view covers every value.
    void refresh();

    // Forgets every reference (the list is not touched).
    void removeAll() { d_refs.clear(); }

    // The list the values live in, for populators to append to.
    konm_List *list() const { return d_list_p; }

    // Number of values the view covers.
    int length() const { return static_cast<int>(d_refs.size()); }

    // Reference `index` (0 .. length() - 1).
    const FieldRef &fieldRef(int index) const { return d_refs[index]; }

    // The user field type of element `index` of the list (see above).
    int type(int index) const;

  private:
    konm_List                  *d_list_p;
    std::pmr::vector<FieldRef>  d_refs;
};

#endif
