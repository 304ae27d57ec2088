// The exporter's configuration file for the benchmarks against a queue
// manager of xbm/scenarios/generate.sh: QMBIG by name, its BENCH.* queues and
// every channel, reply queues from the scenario's model queue sized for its
// queues, with object status and publications, and no topics or
// subscriptions of their own (with every subscription, "*", a scrape would
// be one of the exporter's own statistics subscriptions), listening on
// 127.0.0.1 on a port the system chooses.
#ifndef XB_PROMETHEUS_TESTING_BENCHCONFIG_H
#define XB_PROMETHEUS_TESTING_BENCHCONFIG_H

#include <sstream>
#include <string>

namespace xbprom::testing {

inline constexpr const char* kBenchQueues = "BENCH.*";
// The scenarios' model queue sized for their queues.
inline constexpr const char* kBenchReplyModel = "BENCH.REPLY.MODEL";
inline constexpr const char* kBenchChannels = "*";

// HTTPS when `cert` and `key` name PEM files; `topics`, when not empty, a
// topic pattern to monitor ("#": every topic, the exporter's own
// statistics topics included); `replyQueue` the model queue of the reply
// queues.
inline std::string benchConfigText(const std::string& cert = "", const std::string& key = "",
                                   const std::string& topics = "",
                                   const std::string& replyQueue = kBenchReplyModel) {
  std::ostringstream y;
  y << "global:\n  useObjectStatus: true\n  usePublications: true\n  useResetQStats: false\n"
    << "  logLevel: error\n  metaprefix: \"\"\n  pollInterval: 0s\n  rediscoverInterval: 0s\n"
    << "  tzOffset: 0h\n  locale: \"\"\n"
    << "connection:\n  queueManager: QMBIG\n  clientConnection: false\n  connName: \"\"\n"
    << "  channel: \"\"\n  ccdtUrl: \"\"\n  user: \"\"\n  replyQueue: " << replyQueue << "\n"
    << "  replyQueue2: \"\"\n  durableSubPrefix: \"\"\n  waitInterval: 30\n"
    << "objects:\n  queues: [\"" << kBenchQueues << "\"]\n  channels: [\"" << kBenchChannels
    << "\"]\n  amqpChannels: []\n  topics: [" << (topics.empty() ? "" : "\"" + topics + "\"")
    << "]\n  subscriptions: []\n"
    << "filters:\n  hideSvrConnJobname: false\n  hideAMQPClientId: false\n"
    << "  showInactiveChannels: false\n  queueSubscriptionSelector: []\n"
    << "prometheus:\n  port: \"0\"\n  host: 127.0.0.1\n  metricsPath: /metrics\n"
    << "  namespace: zarvo\n  httpsCertFile: \"" << cert << "\"\n  httpsKeyFile: \"" << key
    << "\"\n  keepRunning: false\n  reconnectInterval: 5s\n";
  return y.str();
}

}  // namespace xbprom::testing

#endif  // XB_PROMETHEUS_TESTING_BENCHCONFIG_H
