// Records and constants that the collection library shares with the
// application: the connection settings and the object kind codes.
#ifndef XBMETRIC_XBIF_H
#define XBMETRIC_XBIF_H

#include <cstdint>
#include <string>

#include "zarvo/xbifmt.h"

namespace xbmetric {

// Object kinds. 1, 5, 6 and 8 are the interface's own object type codes; the
// others are the library's.
constexpr int OBJ_QUEUE = 1;
constexpr int OBJ_QMGR = 5;
constexpr int OBJ_CHANNEL = 6;
constexpr int OBJ_TOPIC = 8;
constexpr int OBJ_SUBSCRIPTION = 15;
constexpr int OBJ_NHA_REPLICA = 16;
constexpr int OBJ_BUFFER_POOL = 17;
constexpr int OBJ_PAGE_SET = 18;
constexpr int OBJ_CLUSTER = 19;
constexpr int OBJ_AMQP_CHANNEL = 20;
constexpr int OBJ_KIND_COUNT = 21;

// The connection settings that the application hands to InitConnection.
// A plain record: copy it freely; it is not synchronised.
struct ConnectionConfig {
  // Connect as a client. InitConnection sets it (in the caller's record) when
  // a CCDT, a connection name or a channel is given.
  bool ClientMode = false;
  std::string UserId;
  std::string Password;
  double TZOffsetSecs = 0;     // seconds added to queue manager time stamps
  bool SingleConnect = false;  // client connections: no automatic reconnection
  bool UsePublications = false;
  bool UseStatus = false;
  bool UseResetQStats = false;
  bool ShowInactiveChannels = false;
  bool HideSvrConnJobname = false;
  bool HideAMQPClientId = false;
  int WaitInterval = 0;  // seconds to wait for each command reply
  std::string CcdtUrl;
  std::string ConnName;
  std::string Channel;
  std::string DurableSubPrefix;
};

// Prints every field by name; the password only as a mask, so that no log
// line that prints the record can reveal it.
inline void describeFields(zarvo::FieldWriter& w, const ConnectionConfig& c) {
  w.field("ClientMode", c.ClientMode)
      .field("UserId", c.UserId)
      .field("Password", zarvo::maskSecret(c.Password))
      .field("TZOffsetSecs", c.TZOffsetSecs)
      .field("SingleConnect", c.SingleConnect)
      .field("UsePublications", c.UsePublications)
      .field("UseStatus", c.UseStatus)
      .field("UseResetQStats", c.UseResetQStats)
      .field("ShowInactiveChannels", c.ShowInactiveChannels)
      .field("HideSvrConnJobname", c.HideSvrConnJobname)
      .field("HideAMQPClientId", c.HideAMQPClientId)
      .field("WaitInterval", c.WaitInterval)
      .field("CcdtUrl", c.CcdtUrl)
      .field("ConnName", c.ConnName)
      .field("Channel", c.Channel)
      .field("DurableSubPrefix", c.DurableSubPrefix);
}

}  // namespace xbmetric

#endif  // XBMETRIC_XBIF_H
