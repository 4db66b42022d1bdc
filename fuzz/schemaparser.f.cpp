// Fuzzes the XML schema parser: the input is the main schema document, and
// every include or import it names resolves to the input again (each
// location and namespace is read once, so this ends).  The parse must
// answer 0 exactly when no error was recorded, and a second parse with a
// fresh parser must give the same answer and message: nothing of a parse
// carries over.

#include <kofxml_minireader.h>
#include <kofxml_readererror.h>
#include <kofxml_schemaparser.h>

#include <konm_schema.h>

#include <kyrma_managedptr.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace fuzz_schemaparser {

namespace {

struct Outcome {
    int         rc;
    int         severity;
    std::string message;
    int         numRecords;
};

Outcome parseOnce(const std::string &text)
{
    kofxml::MiniReader reader;
    reader.setEntityResolver(
        [&text](const char *, const char *)
            -> kyrma::ManagedPtr<std::streambuf> {
            return kyrma::ManagedPtrUtil::make<std::stringbuf>(nullptr, text);
        });
    kofxml::ReaderError  error;
    konm_Schema          schema;
    std::ostringstream   trace;
    kofxml::SchemaParser parser(&reader, &error, &trace);
    std::stringbuf       main(text);
    const int rc = parser.parse(&main, &schema, "fuzz.xsd");
    return {rc, error.severity(), error.message(), schema.numRecords()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const Outcome first = parseOnce(text);
    FUZZ_CHECK(first.rc == 0 || first.rc == -1);
    FUZZ_CHECK((first.rc == 0) == (first.severity < 2));
    const Outcome second = parseOnce(text);
    FUZZ_CHECK(second.rc == first.rc);
    FUZZ_CHECK(second.message == first.message);
    FUZZ_CHECK(second.numRecords == first.numRecords);
    return 0;
}

}  // namespace fuzz_schemaparser
