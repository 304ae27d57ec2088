// The connection settings of the collection library: what the application
// hands to InitConnection (xbif.h), and what the configuration fills. Plain
// data that needs no client library.
#ifndef XBMETRIC_CONNECTIONCONFIG_H
#define XBMETRIC_CONNECTIONCONFIG_H

#include <string>

#include "zarvo/base/xbifmt.h"
#include "zarvo/base/xbisecret.h"

namespace xbmetric {

// The connection settings that the application hands to InitConnection.
// A plain record: copy it freely (each copy wipes its password when it goes);
// it is not synchronised.
struct ConnectionConfig {
  // Connect as a client. InitConnection sets it (in the caller's record) when
  // a CCDT, a connection name or a channel is given.
  bool ClientMode = false;
  std::string UserId;
  zarvo::Secret Password;
  double TZOffsetSecs = 0;     // seconds added to queue manager time stamps
  bool SingleConnect = false;  // client connections: no automatic reconnection
  bool UsePublications = false;
  bool UseStatus = false;
  bool UseResetQStats = false;
  bool ShowInactiveChannels = false;
  bool HideSvrConnJobname = false;
  bool HideAMQPClientId = false;
  int WaitInterval = 0;  // seconds to wait for each command reply
  // Connections on which status collections run at the same time, the
  // default connection included: 1 runs them one after another on it.
  int StatusConnections = 1;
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
      .field("Password", zarvo::maskSecret(c.Password.view()))
      .field("TZOffsetSecs", c.TZOffsetSecs)
      .field("SingleConnect", c.SingleConnect)
      .field("UsePublications", c.UsePublications)
      .field("UseStatus", c.UseStatus)
      .field("UseResetQStats", c.UseResetQStats)
      .field("ShowInactiveChannels", c.ShowInactiveChannels)
      .field("HideSvrConnJobname", c.HideSvrConnJobname)
      .field("HideAMQPClientId", c.HideAMQPClientId)
      .field("WaitInterval", c.WaitInterval)
      .field("StatusConnections", c.StatusConnections)
      .field("CcdtUrl", c.CcdtUrl)
      .field("ConnName", c.ConnName)
      .field("Channel", c.Channel)
      .field("DurableSubPrefix", c.DurableSubPrefix);
}

}  // namespace xbmetric

#endif  // XBMETRIC_CONNECTIONCONFIG_H
