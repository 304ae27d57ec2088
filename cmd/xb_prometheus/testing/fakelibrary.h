// A collection library for tests of the gauges and the collections: a model
// and status sets filled by hand, label look-ups from tables, and scripted
// results for every collection call, each of which is recorded in `calls`.
//
// Not thread-safe: one test thread drives it (the exporter serialises its
// calls under the collection lock anyway).
#ifndef XB_PROMETHEUS_TESTING_FAKELIBRARY_H
#define XB_PROMETHEUS_TESTING_FAKELIBRARY_H

#include <xbmc.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmd/xb_prometheus/library.h"

namespace xbprom::testing {

class FakeLibrary : public CollectionLibrary {
 public:
  xbmetric::AllMetrics model;
  std::array<xbmetric::StatusSet, xbmetric::OBJ_KIND_COUNT> sets;
  int32_t platform = XBPL_UNIX;
  int32_t commandLevel = 940;
  int publicationCount = 0;
  std::map<std::pair<int, std::string>, std::string> descriptions;  // (kind, name)
  std::map<std::string, std::string> clusters;                      // queue -> cluster
  std::map<std::string, int64_t> usages;                            // monitored queue -> usage
  std::string hostName = "-";
  int descriptionCalls = 0;  // of GetObjectDescription

  // Results of the calls by name ("ProcessPublications",
  // "CollectStatus:topic", ...); success for a name without one.
  std::map<std::string, zarvo::Error> results;
  // Runs inside ProcessPublications, before its result: where a test stores
  // the values that publications would bring.
  std::function<void()> onPublications;
  // Every call, in order: the name, and ":" with the argument for calls that
  // take patterns or a kind; a status collection's as "CollectStatus:" with
  // its step's word and, after a space, its patterns when there are any.
  std::vector<std::string> calls;

  // Adds an element (and its class and type when new) to the model.
  xbmetric::MonElement& addElement(int32_t classId, const std::string& className, int32_t typeId,
                                   const std::string& typeName, const std::string& objectTopic,
                                   int32_t elementId, const std::string& metricName,
                                   int32_t datatype = XBIAMO_MONITOR_UNIT,
                                   const std::string& description = "") {
    xbmetric::MonClass& cl = model.Classes[classId];
    cl.Parent = &model;
    cl.Name = className;
    xbmetric::MonType& ty = cl.Types[typeId];
    ty.Parent = &cl;
    ty.Name = typeName;
    ty.ObjectTopic = objectTopic;
    xbmetric::MonElement& el = ty.Elements[elementId];
    el.Parent = &ty;
    el.MetricName = metricName;
    el.Datatype = datatype;
    el.Description = description.empty() ? metricName + " description" : description;
    return el;
  }

  // Adds an attribute to a kind's set.
  xbmetric::StatusAttribute& addAttribute(int kind, const std::string& metricName,
                                          int32_t pcfAttr = 0, bool pseudo = false) {
    xbmetric::StatusAttribute a =
        pseudo ? xbmetric::newPseudoStatusAttribute(metricName, metricName + " help")
               : xbmetric::newStatusAttribute(metricName, metricName + " help", pcfAttr);
    // The columns of a set number their keys in the set's keys, as the
    // library's do.
    a.Values = xbmetric::ValueMap<xbmetric::StatusValue>(sets[kind].keys);
    a.prevValues = xbmetric::ValueMap<int64_t>(sets[kind].keys);
    return sets[kind].Attributes.insert_or_assign(metricName, std::move(a)).first->second;
  }
  void setInt(int kind, const std::string& attr, const std::string& key, int64_t v) {
    sets[kind].Attributes.at(attr).Values[key] = xbmetric::newStatusValueInt64(v);
  }
  void setString(int kind, const std::string& attr, const std::string& key, std::string v) {
    sets[kind].Attributes.at(attr).Values[key] = xbmetric::newStatusValueString(std::move(v));
  }

  // The calls of `name`, with any argument.
  int count(const std::string& name) const {
    int n = 0;
    for (const std::string& c : calls) {
      n += c == name || c.rfind(name + ":", 0) == 0 || c.rfind(name + " ", 0) == 0;
    }
    return n;
  }

  xbmetric::AllMetrics& GetPublishedMetrics() override { return model; }
  xbmetric::StatusSet* GetObjectStatus(int kind) override {
    return kind > 0 && kind < xbmetric::OBJ_KIND_COUNT ? &sets[kind] : nullptr;
  }

  void InitAttributes(const StatusCollection& c) override {
    calls.push_back("InitAttributes:" + std::string(c.step));
  }

  int32_t GetPlatform() override { return platform; }
  int32_t GetCommandLevel() override { return commandLevel; }
  int GetProcessPublicationCount() override { return publicationCount; }

  std::string GetObjectDescription(const std::string& name, int kind) override {
    descriptionCalls++;
    const auto it = descriptions.find({kind, kind == xbmetric::OBJ_QMGR ? "" : name});
    return it == descriptions.end() ? "-" : it->second;
  }
  std::string GetQueueAttribute(const std::string& queueName, int32_t attribute) override {
    const auto it = clusters.find(queueName);
    return attribute != XBCA_CLUSTER_NAME || it == clusters.end() ? "-" : it->second;
  }
  std::string GetQueueManagerAttribute(const std::string&, int32_t attribute) override {
    return attribute == XBCACF_HOST_NAME ? hostName : "-";
  }
  std::optional<int64_t> GetQueueUsage(const std::string& queueName) override {
    const auto it = usages.find(queueName);
    return it == usages.end() ? std::nullopt : std::optional(it->second);
  }

  zarvo::Error ProcessPublications() override {
    calls.push_back("ProcessPublications");
    if (onPublications) onPublications();
    return result("ProcessPublications");
  }
  // Recorded as "CollectStatus:topic #", its result under "CollectStatus:topic".
  zarvo::Error CollectStatus(const StatusCollection& c, const std::string& p) override {
    const std::string name = "CollectStatus:" + std::string(c.step);
    calls.push_back(p.empty() ? name : name + " " + p);
    return result(name);
  }
  zarvo::Error RediscoverAndSubscribe(const xbmetric::DiscoverySettings& s) override {
    return call("RediscoverAndSubscribe", s.QueueList);
  }
  zarvo::Error RediscoverAttributes(int kind, const std::string& p) override {
    return call("RediscoverAttributes", std::to_string(kind) + " " + p);
  }

 private:
  zarvo::Error result(const std::string& name) {
    const auto it = results.find(name);
    return it == results.end() ? zarvo::Error() : it->second;
  }
  zarvo::Error call(const std::string& name, const std::string& arg) {
    calls.push_back(name + ":" + arg);
    return result(name);
  }
};

}  // namespace xbprom::testing

#endif  // XB_PROMETHEUS_TESTING_FAKELIBRARY_H
