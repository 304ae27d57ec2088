/*
 * Numbers object keys and recycles the numbers of forgotten ones. Both lookups try the key used
 * last before hashing, add marks a key as used, and sweep frees keys that are neither held nor
 * marked, then clears the marks for the next round.
 */
#include "xbmetric/values.h"

namespace xbmetric {

uint32_t ObjectKeys::find(std::string_view key) const {
  if (const uint32_t n = same(key); n != kNone) return n;
  const auto it = index_.find(key);
  if (it == index_.end()) return kNone;
  last_ = it->second;
  return it->second;
}

uint32_t ObjectKeys::add(std::string_view key) {
  uint32_t found = same(key);
  if (found == kNone) {
    if (const auto it = index_.find(key); it != index_.end()) found = it->second;
  }
  if (found != kNone) {
    keys_[found].added = true;
    last_ = found;
    return found;
  }
  uint32_t n;
  if (!free_.empty()) {
    n = free_.back();
    free_.pop_back();
  } else {
    n = static_cast<uint32_t>(keys_.size());
    keys_.emplace_back();
  }
  Key& k = keys_[n];
  k.text.assign(key);  // into the storage of the key that had the number
  k.holders = 0;
  k.added = true;
  k.live = true;
  index_.emplace(k.text, n);
  last_ = n;
  return n;
}

void ObjectKeys::sweep() {
  for (uint32_t n = 0; n < keys_.size(); n++) {
    Key& k = keys_[n];
    if (k.live && k.holders == 0 && !k.added) {
      // Must go before the number is freed: the index key is a view of k.text, which add
      // overwrites on reuse.
      index_.erase(k.text);
      k.live = false;
      free_.push_back(n);
    }
    k.added = false;
  }
}

}  // namespace xbmetric
