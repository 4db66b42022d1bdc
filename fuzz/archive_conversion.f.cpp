// Replayed archive items into script values: the input is the item area of
// a TLA file, read item by item as the data layer's reader thread does;
// argument registrations fill the dictionary of names, function
// registrations the function table (a CONSTRUCTOR also starts a type), and
// every header, type and argument is converted into a datum.  No
// conversion may crash or throw: a member whose cookie no registration
// named gives an ERROR datum.  Every datum is destroyed again and nothing
// stays allocated.

#include <tuca_tlaarchivereader.h>

#include <tucp_archivereader.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_datumutil.h>
#include <nyqt_functiontable.h>
#include <nyqt_functiontype.h>
#include <nyqt_simpledictionary.h>
#include <nyqt_typeentry.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <kemd_datum.h>

#include <kemsb_fixedmeminstreambuf.h>

#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace fuzz_archive_conversion {

namespace {

void convert(const nyqt::ArchiveItem &item,
             nyqt::SimpleDictionary  *names,
             nyqt::FunctionTable     *functions,
             std::deque<nyqt::TypeEntry> *types,
             kyrma::Allocator        *allocator)
{
    typedef nyqt::ArchiveItem I;
    switch (item.selectionId()) {
      case I::e_SELECTION_ID_ARCHIVE_HEADER:
        kemd::Datum::destroy(
            nyqt::DatumUtil::fromHeader(item.archiveHeader(), allocator),
            allocator);
        break;
      case I::e_SELECTION_ID_ARGUMENT_REGISTRATION:
        names->setName(item.argumentRegistration().cookie(),
                       item.argumentRegistration().name());
        break;
      case I::e_SELECTION_ID_FUNCTION_REGISTRATION: {
        const nyqt::FunctionRegistration &r = item.functionRegistration();
        int type = -1;
        nyqt::FunctionType::fromString(&type, r.functionType().data(),
                                       int(r.functionType().size()));
        functions->add(r.functionCookie(), r.functionName(), type);
        if (type == nyqt::FunctionType::e_CONSTRUCTOR) {
            types->emplace_back(r.functionName(), allocator);
        }
        if (!types->empty()) {
            types->back().functions().add(r.functionCookie(),
                                          r.functionName(), type);
            kemd::Datum::destroy(
                nyqt::DatumUtil::fromTypeEntry(types->back(),
                                               int(types->size()), allocator),
                allocator);
        }
      } break;
      case I::e_SELECTION_ID_FUNCTION_DATA:
        for (const nyqt::Argument &argument : item.functionData().args()) {
            kemd::Datum datum;
            const int   rc = nyqt::DatumUtil::fromArgumentValue(
                &datum, argument, *names, allocator);
            FUZZ_CHECK(rc == 0 || datum.type() == kemd::Datum::e_ERROR);
            kemd::Datum::destroy(datum, allocator);
        }
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    fuzz_quietlogging::start();
    kyrma::TestAllocator ta;
    {
        const std::string data8(reinterpret_cast<const char *>(data), size);
        tuca::TlaArchiveReader reader(
            kyrma::ManagedPtrUtil::make<kemsb::FixedMemInStreamBuf>(
                nullptr, data8.data(), data8.size()));
        nyqt::SimpleDictionary      names(&ta);
        nyqt::FunctionTable         functions(&ta);
        std::deque<nyqt::TypeEntry> types;
        const std::int64_t end = reader.seek(0, tucp::ArchiveReader::e_END);
        reader.seek(0, tucp::ArchiveReader::e_BEGINNING);
        std::int64_t at = 0;
        while (at != end) {
            nyqt::ArchiveItem  item;
            const std::int64_t next = reader.read(&item);
            if (next == 0) {
                break;
            }
            FUZZ_CHECK(next > at);
            at = next;
            convert(item, &names, &functions, &types, &ta);
        }
    }
    FUZZ_CHECK(ta.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_archive_conversion
