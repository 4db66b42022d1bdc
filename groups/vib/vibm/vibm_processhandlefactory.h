#ifndef INCLUDED_VIBM_PROCESSHANDLEFACTORY
#define INCLUDED_VIBM_PROCESSHANDLEFACTORY

// Opens `vibm::ProcessHandle`s of existing processes by id, each given the
// factory's dump base name (the terminal application's factory uses
// "quintarterm"), so that a kill through such a handle first writes a dump
// of the process.
//
// Thread safety: `create` from any thread; set the dump name before
// sharing the factory.
//
//   vibm::ProcessHandleFactory factory;
//   factory.setDumpBaseName("quintarterm");
//   kyrma::ManagedPtr<mefp::ProcessHandle> handle;
//   factory.create(&handle, pid, allocator);   // never empty

#include <mefp_processhandlefactory.h>

#include <string>
#include <string_view>

namespace vibm {

class ProcessHandleFactory : public mefp::ProcessHandleFactory {
  public:
    ProcessHandleFactory() = default;
    ~ProcessHandleFactory() override;

    // Stores a new handle of `processId`, made with `allocator` (null: the
    // default allocator), in `*result`; a process that cannot be opened
    // gives an `e_INVALID` handle, never an empty result.
    void create(kyrma::ManagedPtr<mefp::ProcessHandle> *result,
                int                                     processId,
                kyrma::Allocator                       *allocator) override;

    // The dump base name given to every new handle; empty: none.
    void               setDumpBaseName(std::string_view name);
    const std::string &dumpBaseName() const;

  private:
    std::string d_dumpBaseName;
};

}  // namespace vibm

#endif
