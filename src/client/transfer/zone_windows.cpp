#include "client/transfer/zone.hpp"

namespace tachline::client {

const char* zone_example() { return "%12"; }

}  // namespace tachline::client
