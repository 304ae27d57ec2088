#include "xbmetric/attributes.h"

namespace xbmetric {

zarvo::Error inquireObjectAttributes(int kind, const std::string& patterns, ObjTable& table) {
  // The channel and AMQP channel inquiries belong to those kinds' own files,
  // which are not part of the library yet: until they are, the tables stay
  // empty, so no channel has cached limits or a description.
  (void)kind;
  (void)patterns;
  (void)table;
  return {};
}

}  // namespace xbmetric
