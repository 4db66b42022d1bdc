#ifndef INCLUDED_GAXST_KIVMCONFIGURATIONUTILADAPTER
#define INCLUDED_GAXST_KIVMCONFIGURATIONUTILADAPTER

// The script class "KivmConfigurationUtilAdapter": the statistics module's
// one object "KivmConfigurationUtil", through which scripts choose how the
// default metrics manager publishes one metric ("setPreferredPublicationType").
// The metric's category is the module's metrics prefix (copied here when
// the module is defined) followed directly by the script's category.
//
// The default metrics manager is read at every call: without one (as in
// Sorvel, which installs none) a valid call changes nothing; a type outside
// 0 to 7 fails with `k_NOT_A_PUBLICATION_TYPE` either way.
//
// Thread safety: the script thread; the metric's record is changed under
// its own lock.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<gaxst::KivmConfigurationUtilAdapter>(
//                   allocator, engine, "app.", allocator));

#include <zuki_adaptedobject.h>

#include <kivm_publicationtype.h>

#include <memory_resource>
#include <string>
#include <string_view>


namespace gaxst {

class KivmConfigurationUtilAdapter
: public zuki::AdaptedObject<KivmConfigurationUtilAdapter, KivmConfigurationUtilAdapter> {
  public:
    static constexpr const char *k_NOT_A_PUBLICATION_TYPE =
                                  "integer is not a kivm_PublicationType::Value";

    // An adapter with a copy of `prefix` (from the allocator tagged
    // "d_prefix", else `allocator`; null: the default).
    KivmConfigurationUtilAdapter(zukp::Engine     *engine,
                                 std::string_view  prefix,
                                 kyrma::Allocator *allocator = nullptr);

    // The class "KivmConfigurationUtilAdapter": "setPreferredPublicationType".
    static void blueprint(zukt::Blueprint *blueprint);

    // {"UNSPECIFIED": 0, ... "RATE_COUNT": 7} into `*result`.
    static void publicationTypes(kemd::ManagedDatum *result);

    // `number` as a publication type: 0, or non-zero with
    // UNSPECIFIED_ERROR `k_NOT_A_PUBLICATION_TYPE` in `*result`.
    static int toPublicationType(kivm_PublicationType::Value *type,
                                 kemd::ManagedDatum          *result,
                                 int                          number);

    // "publishKivmMetrics": publishes every metric of the default manager,
    // if there is one.
    static void publishMetrics();

    // "setPreferredPublicationType": the metric (prefix + `category`,
    // `name`) of the default manager, if there is one, prefers `type`.
    void setPreferredPublicationType(kemd::ManagedDatum *result,
                                     std::string_view    category,
                                     std::string_view    name,
                                     int                 type) const;

    const std::pmr::string &prefix() const { return d_prefix; }

  private:
    std::pmr::string d_prefix;
};

}  // namespace gaxst

#endif
