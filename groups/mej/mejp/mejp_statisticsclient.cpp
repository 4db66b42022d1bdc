/*
 * Supplies the defaulted virtual destructor; gathering the statistics is left to implementations.
 */
#include <mejp_statisticsclient.h>

namespace mejp {

StatisticsClient::~StatisticsClient() = default;

}  // namespace mejp
