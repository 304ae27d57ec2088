// The address tried and the likely cause of a failed connection, against a
// probe whose resolver and listeners the test decides.
#include "cmd/xb_prometheus/connhint.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xbmc.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"

namespace xbprom {
namespace {

// Hosts that resolve, and the host(port) pairs where a listener accepts.
struct FakeNetwork {
  std::set<std::string> hosts = {"qm1.example.com", "127.0.0.1"};
  std::set<std::string> listening = {"qm1.example.com(1414)"};
  // Each use of the probe in order, so a test can also show that no lookup took place.
  std::vector<std::string> calls;

  // The functions capture this object, so it must outlive the probe made from it.
  AddressProbe probe() {
    AddressProbe p;
    p.resolve = [this](const std::string& host) {
      calls.push_back("resolve " + host);
      return hosts.contains(host) ? std::string() : std::string("Name or service not known");
    };
    p.connect = [this](const std::string& host, int port) {
      const std::string at = host + "(" + std::to_string(port) + ")";
      calls.push_back("connect " + at);
      return listening.contains(at) ? std::string() : std::string("Connection refused");
    };
    return p;
  }
};

// The verb XBCONNX is what explainConnectionFailure looks for; a test varies the reason alone.
zarvo::Error connectFailure(int32_t reason) {
  return zarvo::Error::Metric("Cannot connect to queue manager QM1",
                              {XBCC_FAILED, reason, "XBCONNX"});
}

class ConnectionHintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values inherited from the shell would supply an address and change the expected texts.
    unsetenv("XBSERVER");
    unsetenv("XBCCDT");
    cf_.QMgrName = "QM1";
  }
  void TearDown() override {
    // Some tests set these variables in the test's own process, where they would otherwise last
    // into the next test.
    unsetenv("XBSERVER");
    unsetenv("XBCCDT");
  }
  config::Config cf_;
  FakeNetwork net_;
};

TEST_F(ConnectionHintTest, TheAddressTriedAndTheLikelyCause) {
  struct Case {
    const char* name;
    std::string connName;
    std::string channel;
    int32_t reason;
    std::string hint;
    // An empty list is a check as well: the cause has to be found without resolving or connecting.
    std::vector<std::string> calls;  // of the probe
  };
  const std::string local = ". Tried the queue manager QM1 on this machine (a connection by name)";
  // ClientMode stays unset in these cases, so a connection name or a channel is what makes them
  // client connections. In the list of three addresses, the first is probed while the other two
  // fail on their form: one is host:port, and 99999 is above 65535. That is why two calls are
  // expected there and not six.
  const Case cases[] = {
      {"by name, not running",
       "",
       "",
       XBRC_Q_MGR_NOT_AVAILABLE,
       local +
           "; likely cause: no queue manager named QM1 runs on this machine: is it started, and "
           "is its name right (names are case-sensitive)? A queue manager on another machine is "
           "reached as a client (connection.clientConnection, connName and channel)",
       {}},
      {"another queue manager answers",
       "qm1.example.com(1414)",
       "APP.SVRCONN",
       XBRC_Q_MGR_NAME_ERROR,
       R"-(. Tried the connection name "qm1.example.com(1414)" with the channel "APP.SVRCONN"; )-"
       "likely cause: no queue manager named QM1 answers there: check connection.queueManager "
       "(names are case-sensitive)",
       {}},
      {"host:port for host(port)",
       "qm1.example.com:1414",
       "APP.SVRCONN",
       XBRC_Q_MGR_NOT_AVAILABLE,
       R"-(. Tried the connection name "qm1.example.com:1414" with the channel "APP.SVRCONN"; )-"
       "likely cause: qm1.example.com:1414 is written host:port, which is read as a host "
       "name: write qm1.example.com(1414)",
       {}},
      {"an unresolvable host",
       "qm9.example.com(1414)",
       "APP.SVRCONN",
       XBRC_Q_MGR_NOT_AVAILABLE,
       R"-(. Tried the connection name "qm9.example.com(1414)" with the channel "APP.SVRCONN"; )-"
       "likely cause: the host qm9.example.com cannot be resolved (Name or service not known)",
       {"resolve qm9.example.com"}},
      {"nothing listening",
       "127.0.0.1(1415)",
       "APP.SVRCONN",
       XBRC_Q_MGR_NOT_AVAILABLE,
       R"-(. Tried the connection name "127.0.0.1(1415)" with the channel "APP.SVRCONN"; likely )-"
       "cause: nothing accepts connections at 127.0.0.1 port 1415 (Connection refused): is the "
       "queue manager's listener running there?",
       {"resolve 127.0.0.1", "connect 127.0.0.1(1415)"}},
      {"a listener that is not the queue manager's",
       "qm1.example.com",
       "APP.SVRCONN",
       XBRC_Q_MGR_NOT_AVAILABLE,
       R"-(. Tried the connection name "qm1.example.com" with the channel "APP.SVRCONN"; likely )-"
       "cause: qm1.example.com accepts connections, but not as the queue manager QM1 with this "
       "channel: check connection.queueManager (names are case-sensitive) and "
       "connection.channel",
       {"resolve qm1.example.com", "connect qm1.example.com(1414)"}},
      {"each address of a list",
       "127.0.0.1(1415), qm1.example.com:1414 ,qm1.example.com(99999)",
       "APP.SVRCONN",
       XBRC_HOST_NOT_AVAILABLE,
       R"-(. Tried the connection name "127.0.0.1(1415), qm1.example.com:1414 ,)-"
       R"-(qm1.example.com(99999)" with the channel "APP.SVRCONN"; likely cause: nothing )-"
       "accepts connections at 127.0.0.1 port 1415 (Connection refused): is the queue manager's "
       "listener running there?; qm1.example.com:1414 is written host:port, which is read as a "
       "host name: write qm1.example.com(1414); qm1.example.com(99999) is not of the form "
       "host(port), as in qm1.example.com(1414)",
       {"resolve 127.0.0.1", "connect 127.0.0.1(1415)"}},
      {"an IPv6 address is no host:port",
       "::1",
       "APP.SVRCONN",
       XBRC_Q_MGR_NOT_AVAILABLE,
       R"-(. Tried the connection name "::1" with the channel "APP.SVRCONN"; likely cause: the )-"
       "host ::1 cannot be resolved (Name or service not known)",
       {"resolve ::1"}},
      {"a channel without an address",
       "",
       "APP.SVRCONN",
       XBRC_HOST_NOT_AVAILABLE,
       R"-(. Tried the connection name "" with the channel "APP.SVRCONN"; likely cause: the )-"
       "channel is given without an address: set connection.connName as host(port)",
       {}},
  };  // namespace
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cf_.CC.ConnName = c.connName;
    cf_.CC.Channel = c.channel;
    // The network is shared by the cases, so the calls of the case before have to go.
    net_.calls.clear();
    EXPECT_EQ(explainConnectionFailure(cf_, connectFailure(c.reason), net_.probe()), c.hint);
    // Compares the order too: resolve comes before connect, and a host that does not resolve is
    // not connected to.
    EXPECT_EQ(net_.calls, c.calls);
  }
}  // namespace xbprom

TEST_F(ConnectionHintTest, ARefusedUserAndAMissingPassword) {
  struct Case {
    const char* user;
    const char* password;
    std::string cause;
  };
  // The three outcomes of a refused authorization: a user without a password, a user with one, and
  // no user at all.
  const Case cases[] = {
      {"app", "",
       "no password was given for the user app: give it in the environment variable "
       "ZARVO_CONNECTION_PASSWORD (for the service, in its environment file in "
       "/etc/xb_prometheus)"},
      {"app", "wrong", "the queue manager refused the user app: check the user and its password"},
      {"", "",
       "the queue manager refused a connection without a user: set connection.user, and give "
       "its password in the environment variable ZARVO_CONNECTION_PASSWORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    // User and password are both set in each round, because cf_ keeps the values of the round
    // before.
    cf_.CC.UserId = c.user;
    cf_.CC.Password = c.password;
    // No client setting is present, so the address is the local one. The refusal is explained
    // before likelyCause asks whether the connection is local or a client's.
    EXPECT_EQ(explainConnectionFailure(cf_, connectFailure(XBRC_NOT_AUTHORIZED), net_.probe()),
              ". Tried the queue manager QM1 on this machine (a connection by name); likely "
              "cause: " +
                  c.cause);
  }
}

TEST_F(ConnectionHintTest, AddressesFromATableOrTheEnvironment) {
  // Client mode with neither a connection name, a channel nor a table: the address can come from
  // the environment alone.
  cf_.CC.ClientMode = true;
  const std::string noAddress =
      ". Tried no address; likely cause: a client connection needs an address: set "
      "connection.connName (host(port)) and connection.channel, or connection.ccdtUrl";
  // The reason is a name error, yet the missing address is reported, since that check comes first.
  EXPECT_EQ(explainConnectionFailure(cf_, connectFailure(XBRC_Q_MGR_NAME_ERROR), net_.probe()),
            noAddress);

  const std::string unreachable =
      "; likely cause: the queue manager cannot be reached at the address of its channel "
      "definition: is it running, with its listener, and is the definition right?";
  setenv("XBSERVER", "APP.SVRCONN/TCP/qm1.example.com(1414)", 1);
  EXPECT_EQ(explainConnectionFailure(cf_, connectFailure(XBRC_Q_MGR_NOT_AVAILABLE), net_.probe()),
            ". Tried XBSERVER=APP.SVRCONN/TCP/qm1.example.com(1414)" + unreachable);
  // Has to go before the next step: XBSERVER is named ahead of XBCCDT when both are set.
  unsetenv("XBSERVER");
  setenv("XBCCDT", "/etc/ccdt.json", 1);
  EXPECT_EQ(explainConnectionFailure(cf_, connectFailure(XBRC_Q_MGR_NOT_AVAILABLE), net_.probe()),
            ". Tried the channel definition table /etc/ccdt.json (XBCCDT)" + unreachable);
  // XBCCDT is still set here, which shows that the configured table wins over the one from the
  // environment.
  cf_.CC.CcdtUrl = "/etc/xb_prometheus/ccdt.json";
  EXPECT_EQ(explainConnectionFailure(cf_, connectFailure(XBRC_Q_MGR_NOT_AVAILABLE), net_.probe()),
            ". Tried the channel definition table /etc/xb_prometheus/ccdt.json" + unreachable);
  // An address from a table or from XBSERVER is reported as it stands, without a probe of the
  // hosts in it.
  EXPECT_TRUE(net_.calls.empty());
}

TEST_F(ConnectionHintTest, OnlyAFailedConnectIsExplained) {
  // No error, an error without a return code, and one from XBOPEN. The last has a reason that
  // would be explained for XBCONNX, so the verb is what makes the difference.
  const zarvo::Error others[] = {
      zarvo::Error(),
      zarvo::Error::Message("Cannot subscribe"),
      zarvo::Error::Metric("Cannot open queue SYSTEM.ADMIN.COMMAND.QUEUE",
                           {XBCC_FAILED, XBRC_NOT_AUTHORIZED, "XBOPEN"}),
  };
  for (const zarvo::Error& e : others) {
    SCOPED_TRACE(e.text());
    EXPECT_EQ(explainConnectionFailure(cf_, e, net_.probe()), "");
  }
}

// The system's probe against this machine's loopback: a port that is bound
// but not listened on refuses, one with a listener accepts.
TEST(SystemProbeTest, LoopbackListeners) {
  const AddressProbe p = systemProbe();
  // A numeric address is converted without asking a name server.
  EXPECT_EQ(p.resolve("127.0.0.1"), "");
  // The top-level domain "invalid" is reserved so that it does not exist. The resolver's words
  // differ between systems and setups, so the test asks for some text and not for a certain one.
  EXPECT_NE(p.resolve("no-such-host.invalid"), "");
  // Holds a port with a listener for as long as the object lives; no accept is needed, as the
  // system completes the connection from the listener's queue.
  const servertest::HeldPort listening;
  EXPECT_EQ(p.connect("127.0.0.1", listening.port()), "");
  // Bound without listening, the port stays taken, so no other program can start to listen there
  // while the refusal is tested.
  const servertest::HeldPort bound(false);
  // The system's text for ECONNREFUSED, which strerror gives and the probe passes on unchanged.
  EXPECT_EQ(p.connect("127.0.0.1", bound.port()), "Connection refused");
}

}  // namespace
}  // namespace xbprom
