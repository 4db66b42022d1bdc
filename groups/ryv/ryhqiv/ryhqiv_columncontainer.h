#ifndef INCLUDED_RYHQIV_COLUMNCONTAINER
#define INCLUDED_RYHQIV_COLUMNCONTAINER

// The face of a worksheet that finds a column by its name (t!price): the
// formula compiler tests the variable a name stands for against it.  Like
// `ryhqiv::ArrayVariable` it is implemented beside `rywqiv::Variable`, not
// derived from it.
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `column`.
//
// Thread safety: one thread, the worksheet's.
//
//   if (auto *sheet = dynamic_cast<ryhqiv::ColumnContainer *>(variable)) {
//       rywqiv::Variable *price = sheet->column("price");
//   }

#include <string_view>

namespace rywqiv {
class Variable;
}

namespace ryhqiv {

class ColumnContainer {
  public:
    // [0]
    virtual ~ColumnContainer();

    // [1] The variable of the column named `name`, or null.
    virtual rywqiv::Variable *column(std::string_view name) = 0;
};

}  // namespace ryhqiv

#endif
