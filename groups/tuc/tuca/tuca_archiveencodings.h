#ifndef INCLUDED_TUCA_ARCHIVEENCODINGS
#define INCLUDED_TUCA_ARCHIVEENCODINGS

// The makers of every archive encoding of this package, for the archive
// factory (tucp_archivefactory.h): the TLA, KONX and BER writers and
// readers and the reader of XML archive text.  A factory made with them
// opens every archive the system names.
//
// Thread safety: pure functions.
//
//   const tucp::ArchiveFactory factory(tuca::ArchiveEncodings::all());
//   kyrma::ManagedPtr<tucp::ArchiveReader> reader =
//                               factory.openArchiveReader("file:a.merecord");

#include <tucp_archivefactory.h>

namespace tuca {

struct ArchiveEncodings {
    // The makers of every encoding.
    static tucp::ArchiveFactory::Encodings all();
};

}  // namespace tuca

#endif
