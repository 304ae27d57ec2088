/*
 * Chooses the inquiry by object kind, passes the patterns and table straight through, and answers
 * an unsupported kind with an error, leaving the table untouched.
 */
#include "xbmetric/attributes.h"

#include "xbmetric/channel.h"
#include "xbmetric/channelamqp.h"

namespace xbmetric {

zarvo::Error inquireObjectAttributes(int kind, const std::string& patterns, ObjTable& table) {
  switch (kind) {
    case OBJ_CHANNEL:
      return inquireChannelAttributes(patterns, table);
    case OBJ_AMQP_CHANNEL:
      return inquireAMQPChannelAttributes(patterns, table);
    default:
      return zarvo::Error::Message("Unsupported object type: " + std::to_string(kind));
  }
}

}  // namespace xbmetric
