#include "client/transfer/zone.hpp"

namespace tachline::client {

const char* zone_example() { return "%eth0"; }

}  // namespace tachline::client
