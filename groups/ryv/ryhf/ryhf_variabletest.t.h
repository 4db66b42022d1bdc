#ifndef INCLUDED_RYHF_VARIABLETEST_T
#define INCLUDED_RYHF_VARIABLETEST_T

// A bench for the tests of the function variables: a namespace registry
// over a test allocator, calls with datum arguments whose storage the
// bench owns, and a zone-info loader over the system's zone files.
//
//   ryhf::VariableTest t;
//   ryhf::VariableTest::Outcome o = t.call(variable, {t.datetime(when)});
//   EXPECT_TRUE(o.ok);

#include <ryhqiv_functionvariable.h>
#include <rywqiv_namespace.h>
#include <rywqiv_variable.h>

#include <koftzo_loader.h>
#include <koftzo_zoneinfo.h>
#include <koftzo_zoneinfobinaryreader.h>
#include <koftzo_zoneinfocache.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kemt_datetime.h>

#include <kyrma_testallocator.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace ryhf {

// Loads zones from /usr/share/zoneinfo.
class SystemZoneLoader : public koftzo::Loader {
  public:
    int loadTimeZone(koftzo::Zoneinfo *result, const char *id) override
    {
        const std::string name(id);
        if (name.empty() || name.find("..") != std::string::npos
            || name[0] == '/') {
            return 1;
        }
        std::ifstream in("/usr/share/zoneinfo/" + name, std::ios::binary);
        if (!in || 0 != koftzo::ZoneinfoBinaryReader::read(result, in)) {
            return 1;
        }
        result->setIdentifier(name);
        return 0;
    }
};

class VariableTest {
  public:
    struct Outcome {
        bool        ok;
        int         type;      // `kemd::Datum::DataType` of the result
        int         code;      // of an error result
        std::string message;   // of an error result, or a string result
        kemt::Datetime datetime;
        double      number;
    };

    VariableTest()
    : d_registry(kyrma::ManagedPtr<rywqiv::Namespace::Policy>(), &d_allocator)
    , d_id(d_registry.createNamespace(d_registry.rootId()))
    {
    }

    ~VariableTest()
    {
        for (kemd::ManagedDatum &datum : d_arguments) {
            datum.clear();
        }
    }

    rywqiv::Namespace &registry() { return d_registry; }
    const rywqiv::Namespace::Id *id() const { return &d_id; }
    kyrma::TestAllocator &allocator() { return d_allocator; }

    // The function variable registered as `name`, or null.
    ryhqiv::FunctionVariable *find(const std::string &name)
    {
        return dynamic_cast<ryhqiv::FunctionVariable *>(
            d_registry.lookupVariable(d_id, {}, name));
    }

    // Argument makers; the bench keeps their storage.
    kemd::Datum keep(const kemd::Datum &datum)
    {
        d_arguments.emplace_back(&d_allocator);
        d_arguments.back().adopt(datum);
        return d_arguments.back().datum();
    }
    kemd::Datum datetime(const kemt::Datetime &when)
    {
        return keep(kemd::Datum::createDatetime(when, &d_allocator));
    }
    kemd::Datum text(std::string_view bytes)
    {
        return keep(kemd::Datum::copyString(bytes, &d_allocator));
    }
    static kemd::Datum number(double x) { return kemd::Datum::createDouble(x); }

    Outcome call(ryhqiv::FunctionVariable       &variable,
                 const std::vector<kemd::Datum> &arguments)
    {
        kemd::ManagedDatum result(&d_allocator);
        Outcome            o{};
        o.ok   = variable.evaluate(&result, arguments.data(), arguments.size());
        o.type = result.datum().type();
        switch (o.type) {
          case kemd::Datum::e_ERROR:
            o.code    = result.datum().theError().code();
            o.message = std::string(result.datum().theError().message());
            break;
          case kemd::Datum::e_STRING:
            o.message = std::string(result.datum().theString());
            break;
          case kemd::Datum::e_DATETIME:
            o.datetime = result.datum().theDatetime();
            break;
          case kemd::Datum::e_DOUBLE:
            o.number = result.datum().theDouble();
            break;
          default:
            break;
        }
        return o;
    }

  private:
    kyrma::TestAllocator           d_allocator;
    rywqiv::Namespace              d_registry;
    rywqiv::Namespace::Id          d_id;
    std::deque<kemd::ManagedDatum> d_arguments;
};

}  // namespace ryhf

#endif
