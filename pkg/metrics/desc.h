// The descriptor of one metric family: its fully-qualified name, help text,
// variable label names and constant labels.
//
// A Desc is made only by NewDesc, which validates it once, so every Desc in
// the program is valid and the hot paths never check names again. A Desc is
// immutable and shared (DescPtr); any thread may read it.
//
// Two descriptors are the same descriptor when they have the same
// fully-qualified name and the same constant labels (id()). Descriptors of one
// name must agree on the help text and on the set of label names (dims()).
#ifndef PKG_METRICS_DESC_H
#define PKG_METRICS_DESC_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zarvo/base/xbierror.h"

namespace metrics {

// A label name and its value.
using LabelPair = std::pair<std::string, std::string>;

class Desc;
using DescPtr = std::shared_ptr<const Desc>;

// Makes a descriptor. Refused (with the reason) when the name is not a metric
// name ([a-zA-Z_:][a-zA-Z0-9_:]*), a label name is not a label name
// ([a-zA-Z_][a-zA-Z0-9_]*) or begins with the reserved "__", a label name
// occurs twice among the variable and constant labels, or a constant label
// value is not valid UTF-8. On success `*out` holds the descriptor; on error
// it is left as it was.
zarvo::Error NewDesc(std::string fqName, std::string help, std::vector<std::string> variableLabels,
                     std::vector<LabelPair> constLabels, DescPtr* out);

// namespace_subsystem_name, leaving out the empty parts; empty when `name`
// is empty.
std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name);

bool IsValidMetricName(std::string_view name);
// Syntax only; the reserved "__" prefix is checked by NewDesc.
bool IsValidLabelName(std::string_view name);
bool IsValidUTF8(std::string_view text);

class Desc {
 public:
  [[nodiscard]] const std::string& fqName() const { return fqName_; }
  [[nodiscard]] const std::string& help() const { return help_; }
  // In the order given to NewDesc: the order of label values everywhere.
  [[nodiscard]] const std::vector<std::string>& variableLabels() const { return variableLabels_; }
  // Sorted by name.
  [[nodiscard]] const std::vector<LabelPair>& constLabels() const { return constLabels_; }

  // The name and constant labels: equal ids are the same descriptor.
  [[nodiscard]] const std::string& id() const { return id_; }
  // The help text and the sorted label names: what every descriptor of one
  // name must agree on.
  [[nodiscard]] const std::string& dims() const { return dims_; }
  // The variable label names in their order and the constant labels: label
  // sets made for one descriptor serve every descriptor of equal layout.
  [[nodiscard]] const std::string& labelLayout() const { return *layout_; }
  [[nodiscard]] const std::shared_ptr<const std::string>& sharedLabelLayout() const {
    return layout_;
  }

  // Every label, constant and variable, sorted by name: a slot names either a
  // constant label (its index in constLabels()) or a variable label (its
  // index in variableLabels()).
  struct Slot {
    bool isConst;
    uint32_t index;
  };
  [[nodiscard]] const std::vector<Slot>& sortedSlots() const { return sortedSlots_; }
  [[nodiscard]] std::string_view slotName(const Slot& s) const {
    return s.isConst ? constLabels_[s.index].first : variableLabels_[s.index];
  }

 private:
  friend zarvo::Error NewDesc(std::string, std::string, std::vector<std::string>,
                              std::vector<LabelPair>, DescPtr*);
  Desc() = default;

  std::string fqName_;
  std::string help_;
  std::vector<std::string> variableLabels_;
  std::vector<LabelPair> constLabels_;
  std::string id_;
  std::string dims_;
  std::shared_ptr<const std::string> layout_;
  std::vector<Slot> sortedSlots_;
};

}  // namespace metrics

#endif  // PKG_METRICS_DESC_H
