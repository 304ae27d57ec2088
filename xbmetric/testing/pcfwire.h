// PCF messages for tests of the metadata readers and the publication rules,
// built by the binding's encoder the way the queue manager sends them.
//
// Not thread-safe; plain functions of values.
#ifndef XBMETRIC_TESTING_PCFWIRE_H
#define XBMETRIC_TESTING_PCFWIRE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "xbmetric/metadata.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric::testing {

inline zarvo::PCFParameter group(int32_t id, std::vector<zarvo::PCFParameter> members) {
  zarvo::PCFParameter g;
  g.Type = XBCFT_GROUP;
  g.Parameter = id;
  g.GroupList = std::move(members);
  return g;
}

// A message of these parameters as the queue manager sends it.
inline std::vector<uint8_t> message(const std::vector<zarvo::PCFParameter>& params,
                                    int32_t control = XBCFC_LAST) {
  zarvo::XBCFH h = zarvo::NewXBCFH();
  h.Type = XBCFT_STATISTICS;
  h.Version = 1;
  h.Control = control;
  h.ParameterCount = static_cast<int32_t>(params.size());
  std::vector<uint8_t> bytes = h.Bytes();
  for (const zarvo::PCFParameter& p : params) {
    const std::vector<uint8_t> b = p.Bytes();
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}
// The same, decoded again.
inline std::vector<zarvo::PCFParameter> wire(const std::vector<zarvo::PCFParameter>& params) {
  return parsePCFResponse(message(params)).first;
}

}  // namespace xbmetric::testing

#endif  // XBMETRIC_TESTING_PCFWIRE_H
