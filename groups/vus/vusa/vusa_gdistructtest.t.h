#ifndef INCLUDED_VUSA_GDISTRUCTTEST_T
#define INCLUDED_VUSA_GDISTRUCTTEST_T

// Test helpers of the GDI structure conversions: script values built as
// datums (maps and arrays that a `Values` destroys), results described
// with the kind of every number ("i5" an INTEGER, "l5" an INTEGER64, "d5"
// a DOUBLE), and a script function "probe" that runs a conversion on its
// argument 0 (path "arguments[0]") and answers the description.

#include <gaxm_scriptenvironmenttestutil.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_nativefunction.h>
#include <zukp_scriptobject.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace vusa_gdistructtest {

inline kemd::Datum I(int value)
{
    return kemd::Datum::createInteger(value);
}

inline kemd::Datum L(std::int64_t value)
{
    return kemd::Datum::createInteger64(value, nullptr);
}

inline kemd::Datum D(double value)
{
    return kemd::Datum::createDouble(value);
}

inline kemd::Datum S(const char *text)
{
    return kemd::Datum::copyString(text, nullptr);
}

struct Entry {
    const char *key;
    kemd::Datum value;
};

// A map of `entries` (the map owns the values; keys are literals).
inline kemd::Datum M(std::initializer_list<Entry> entries)
{
    kemd::DatumMapBuilder builder(int(entries.size()), nullptr);
    for (const Entry &entry : entries) {
        builder.pushBack(entry.key, entry.value);
    }
    return builder.commit();
}

// An array of `values` (owned by the array).
inline kemd::Datum A(const std::vector<kemd::Datum> &values)
{
    kemd::DatumArrayBuilder builder(int(values.size()), nullptr);
    builder.append(values.data(), int(values.size()));
    return builder.commit();
}

// Destroys the top-level values a test made.
class Values {
  public:
    ~Values()
    {
        for (const kemd::Datum &value : d_values) {
            kemd::Datum::destroy(value, nullptr);
        }
    }

    const kemd::Datum &operator()(const kemd::Datum &value)
    {
        d_values.push_back(value);
        return d_values.back();
    }

  private:
    std::vector<kemd::Datum> d_values;
};

inline void describe(std::ostream &out, const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_NIL: out << "nil"; break;
      case kemd::Datum::e_INTEGER: out << "i" << value.theInteger(); break;
      case kemd::Datum::e_INTEGER64: out << "l" << value.theInteger64(); break;
      case kemd::Datum::e_DOUBLE: out << "d" << value.theDouble(); break;
      case kemd::Datum::e_BOOLEAN: out << (value.theBoolean() ? "true" : "false"); break;
      case kemd::Datum::e_STRING: out << "'" << value.theString() << "'"; break;
      case kemd::Datum::e_ERROR:
        out << "error " << value.theError().code() << ": " << value.theError().message();
        break;
      case kemd::Datum::e_ARRAY: {
        out << "[";
        const kemd::DatumArrayRef array = value.theArray();
        for (int i = 0; i < array.length(); ++i) {
            out << (i ? ", " : "");
            describe(out, array[i]);
        }
        out << "]";
      } break;
      case kemd::Datum::e_MAP: {
        out << "{";
        const kemd::DatumMapRef map = value.theMap();
        for (int i = 0; i < map.size(); ++i) {
            out << (i ? ", " : "") << map[i].key() << ": ";
            describe(out, map[i].value());
        }
        out << "}";
      } break;
      default: out << "?"; break;
    }
}

inline std::string describe(const kemd::Datum &value)
{
    std::ostringstream out;
    describe(out, value);
    return out.str();
}

inline std::string describe(const kemd::ManagedDatum &value)
{
    return describe(value.datum());
}

// The path of argument 0.
inline const meft::ObjectPath *argument0()
{
    static const meft::ObjectPath s_path(0, meft::ObjectPath::argumentsRoot());
    return &s_path;
}

// A script environment whose global "probe" runs `conversion` on its
// argument 0 and answers `describe` of what the conversion left.
class Probe {
  public:
    // (result, value, path): leaves an error or a value in `*result`.
    typedef std::function<void(kemd::ManagedDatum *, const kemd::Datum &,
                               const meft::ObjectPath *)>
        Conversion;

    Probe()
    {
        d_probe = d_env.engine().anonymousFunction(zukt::NativeFunction(
            [this](zukp::ScriptObject *, zukt::CallContext *context,
                   const zukt::CallArgs &arguments) {
                kemd::ManagedDatum result(context->allocator());
                d_conversion(&result, arguments.count() ? arguments.data()[0]
                                                        : kemd::Datum::createNull(),
                             argument0());
                const std::string text = describe(result);
                return kemd::Datum::copyString(text, context->allocator());
            }));
        d_env.setGlobal("probe", d_probe.get());
    }

    std::string run(const std::string &source, Conversion conversion)
    {
        d_conversion = std::move(conversion);
        return d_env.evaluate(source);
    }

    gaxm::ScriptEnvironmentTestUtil &env() { return d_env; }

  private:
    gaxm::ScriptEnvironmentTestUtil       d_env;
    kyrma::ManagedPtr<zukp::ScriptObject> d_probe;
    Conversion                            d_conversion;
};

}  // namespace vusa_gdistructtest

#endif
