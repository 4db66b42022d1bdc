#ifndef INCLUDED_MEJX_BASICTABLE
#define INCLUDED_MEJX_BASICTABLE

// The script class "BasicTable": the plain writable table that a script
// creates empty (no base, no columns, no rows) and fills through the
// editing members of writable tables (`mejpi::MutableTablePartialImp`).
// Its underlying table is a `tukb::BasicTable`, whose events views over
// it follow; a view keeps it alive after this object is disposed.  The
// construction record holds "modelId" and "name".
//
// Thread safety: the script thread.
//
//   auto table = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
//                   allocator, engine, context, model, "prices", allocator);

#include <mejpi_mutabletablepartialimp.h>

#include <string_view>

namespace tukb {
class BasicTable;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class BasicTable : public mejpi::MutableTablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "BasicTable";

    BasicTable(zukp::Engine     *engine,
               mejgc::Context   *context,
               mejgc::Model     *model,
               std::string_view  name,
               kyrma::Allocator *basicAllocator = nullptr);
    ~BasicTable() override;

    // The common and editing members, then the class name.
    static void blueprint(zukt::Blueprint *blueprint);

    // Drops the typed pointer, then releases as writable tables do.
    void releaseTable() override;

    tukb::BasicTable *basicTable() const { return d_basic_p; }

  private:
    tukb::BasicTable *d_basic_p;
};

}  // namespace mejx

#endif
