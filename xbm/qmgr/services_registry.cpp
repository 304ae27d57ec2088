// The services that xbqmsim starts, in start order. Add a service by adding
// its factory call here.
#include "services.h"

namespace xbqm {

std::vector<std::unique_ptr<Service>> CreateServices() {
  std::vector<std::unique_ptr<Service>> services;
  return services;
}

}  // namespace xbqm
