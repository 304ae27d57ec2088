#include "xbmetric/status.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "xbmetric/base/patterns.h"
#include "xbmetric/globals.h"
#include "xbmetric/log.h"

namespace xbmetric {

namespace {

// The receive buffer of one command reply; a longer reply fails the get.
constexpr size_t kReplyBufferSize = 10240;
// How long getWithoutTruncation waits for a message.
constexpr int32_t kReceiveWaitMillis = 30000;
// How far in the future a status time may lie before it is reported.
constexpr double kFutureTolerance = 300;

// A header as the trace prints it.
struct CfhView {
  // A reference, so the view may not outlive the header; it is meant to be made inside the trace
  // call.
  const zarvo::XBCFH& h;
};
void describeFields(zarvo::FieldWriter& w, const CfhView& v) {
  w.field("Type", v.h.Type)
      .field("StrucLength", v.h.StrucLength)
      .field("Version", v.h.Version)
      .field("Command", v.h.Command)
      .field("MsgSeqNumber", v.h.MsgSeqNumber)
      .field("Control", v.h.Control)
      .field("CompCode", v.h.CompCode)
      .field("Reason", v.h.Reason)
      .field("ParameterCount", v.h.ParameterCount);
}

// The set of a kind on the current connection. A kind without a set of the
// default connection gets the connection's own, which nothing reads.
StatusSet& setOf(int kind) {
  if (StatusSet* s = GetObjectStatus(globals().currentConnectionKey, kind)) return *s;
  return *currentConnection().objectStatus[kind].s;
}

// Scalars and lists take the same path, since integersOf gives the values of either as one span.
bool isIntegerType(int32_t type) {
  return type == XBCFT_INTEGER || type == XBCFT_INTEGER_LIST || type == XBCFT_INTEGER64 ||
         type == XBCFT_INTEGER64_LIST;
}

// This overload and the next let storeIntegers serve both the owning parameters and the reused
// records.
std::span<const int64_t> integersOf(const zarvo::PCFParameter& p) {
  return p.Int64Value;
}
std::span<const int64_t> integersOf(const zarvo::PCFRecord& p) {
  return p.Int64Values();
}

// The integer an attribute takes from a parameter, if the parameter has it.
std::optional<int64_t> rawValue(std::span<const int64_t> values, int index) {
  // Index -1 means the first element, so it reads position 0. Index 2 of a list of two is out of
  // range and gives no value.
  const size_t at = index < 0 ? 0 : static_cast<size_t>(index);
  if (at >= values.size()) return std::nullopt;
  return values[at];
}

int64_t deltaValue(StatusAttribute& a, std::string_view key, int64_t raw) {
  const auto [prev, first] = a.prevValues.slot(key);
  const int64_t value = statusIncrease(first ? std::nullopt : std::optional(*prev), raw);
  *prev = raw;
  return value;
}

// Values are assigned field by field into the storage a map keeps, so that
// a text reuses the room of the one before.
void assignInt(StatusValue& v, int64_t i) {
  // All three fields are written, because the slot may still hold the integer or text of an
  // earlier store.
  v.IsInt64 = true;
  v.ValueInt64 = i;
  v.ValueString.clear();
}
void assignString(StatusValue& v, std::string_view s) {
  v.IsInt64 = false;
  v.ValueInt64 = 0;
  v.ValueString.assign(s);
}

// Null when the table has no such column, for instance because its include condition refused it;
// statusSetInt and statusSetString then store nothing.
StatusAttribute* attributeOf(StatusSet& set, std::string_view attribute) {
  const auto it = set.Attributes.find(attribute);
  return it == set.Attributes.end() ? nullptr : &it->second;
}

// Gives a column the set's keys, keeping what it holds.
void shareKeys(StatusAttribute& a, const std::shared_ptr<ObjectKeys>& keys) {
  // Compares the key objects themselves and not their contents. Columns built by
  // statusInitAttributes already share the set's keys and return here; a column made by
  // newStatusAttribute alone has its own numbering and is copied over.
  if (a.Values.keys() == keys && a.prevValues.keys() == keys) return;
  ValueMap<StatusValue> values(keys);
  for (const auto& [key, value] : a.Values) values.insert_or_assign(key, value);
  ValueMap<int64_t> prev(keys);
  for (const auto& [key, value] : a.prevValues) prev.insert_or_assign(key, value);
  a.Values = std::move(values);
  a.prevValues = std::move(prev);
}

// The attributes of the set that a parameter fills.
void indexAttributes(StatusSet& set) {
  // The index holds pointers to the map's elements. An unordered_map keeps those valid when it
  // grows, but not when a column is erased or the map is replaced, after which the index must be
  // built again.
  set.byParameter.clear();
  for (auto& [key, attr] : set.Attributes) {
    // Columns that the decoder fills itself are left out, so no parameter can reach them. One
    // parameter may fill several columns, such as elements 0 and 1 of the same list.
    if (attr.pcfAttr != kNoPCFAttr) set.byParameter[attr.pcfAttr].push_back(&attr);
  }
  set.indexedAttributes = &set.Attributes;
  set.indexedCount = set.Attributes.size();
}

}  // namespace

const std::vector<StatusAttribute*>& statusAttributesFilledBy(StatusSet& set, int32_t parameter) {
  static const std::vector<StatusAttribute*>* none = new std::vector<StatusAttribute*>;
  if (set.indexedAttributes != &set.Attributes || set.indexedCount != set.Attributes.size()) {
    indexAttributes(set);
  }
  const auto it = set.byParameter.find(parameter);
  return it == set.byParameter.end() ? *none : it->second;
}

namespace {

// `instance`, when given, is the key of the object's own instance, which
// shares the row `key` with other instances: deltas are taken per instance
// and added up in the row.
template <typename Parameter>
bool storeIntegers(StatusSet& set, const Parameter& p, std::string_view key,
                   const std::string_view* instance) {
  TraceScope trace("statusGetIntAttributes");
  if (!isIntegerType(p.Type)) {
    trace.exitAt(1);
    return false;
  }
  for (StatusAttribute* attr : statusAttributesFilledBy(set, p.Parameter)) {
    const std::optional<int64_t> raw = rawValue(integersOf(p), attr->index);
    if (!raw) continue;
    if (!attr->delta) {
      assignInt(*attr->Values.slot(key).first, *raw);
      continue;
    }
    const int64_t d = deltaValue(*attr, instance != nullptr ? *instance : key, *raw);
    const auto [value, added] = attr->Values.slot(key);
    if (instance == nullptr || added) {
      assignInt(*value, d);
    } else {
      value->ValueInt64 += d;
    }
  }
  return true;
}

// Decodes the parameters of a reply into `out`, which may hold parameters of
// an earlier reply in its storage; returns how many this reply has.
template <typename Record, typename Decode>
size_t decodeAll(std::span<const uint8_t> bytes, std::vector<Record>& out, Decode decode) {
  size_t count = 0, offset = 0;
  while (offset < bytes.size()) {
    // The vector grows but does not shrink, so records beyond the returned count may belong to an
    // earlier reply. Callers must limit themselves to that count.
    if (count == out.size()) out.emplace_back();
    offset += decode(bytes.subspan(offset), out[count]);
    count++;
  }
  return count;
}

// Does no bounds check: at + n must lie within `s`. `*out` is left alone on failure. For
// "2024-03-09", at 5 and n 2, the result is 3.
bool digits(std::string_view s, size_t at, size_t n, int* out) {
  int v = 0;
  for (size_t i = at; i < at + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// 2024 and 2000 are leap years, 1900 is not.
bool leapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, as it indexes the table; parseLocal tests the month earlier in the same
// condition.
int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Local times are converted without mktime, which looks at the zone's file
// again on every call when TZ is not set. The zone is taken once per
// collection (refreshTimeZone) and at once when TZ changes; a time is
// converted by the zone's offset, which localtime_r gives without reading
// the file, and only a time near a change of offset goes to mktime, which
// decides what such a time means.
struct Zone {
  bool taken = false;
  // Tells an unset TZ from one that is set but empty, which `tz` alone cannot.
  bool tzSet = false;
  std::string tz;  // TZ as it was when the zone was taken
  // The start of recent hours, by hour since the epoch of the local clock.
  struct Hour {
    int64_t localHour = -1;
    std::time_t start = 0;
  };
  // An hour's place is its number modulo 64, so hours 64 apart share an entry and the later one
  // replaces the earlier.
  std::array<Hour, 64> hours;
};

// The zone is a cache of what localtime_r says, the same whoever asks: each
// thread keeps its own, so that decoders on several threads share nothing.
Zone& zone() {
  thread_local Zone z;
  return z;
}

// Held around the C library's zone calls (tzset, localtime_r, mktime),
// which status collections on several threads make at once. The C library
// serialises them itself, with a lock that ThreadSanitizer cannot see; this
// one makes their order visible to it, at one uncontended lock per call.
std::mutex& zoneCallMutex() {
  static auto* m = new std::mutex;
  return *m;
}

void takeZone(Zone& z, const char* tz) {
  {
    std::lock_guard<std::mutex> lock(zoneCallMutex());
    tzset();
  }
  z.taken = true;
  z.tzSet = tz != nullptr;
  z.tz.assign(tz != nullptr ? tz : "");
  z.hours.fill({});
}

// Takes the zone again when TZ is not what it was.
Zone& currentZone() {
  Zone& z = zone();
  const char* tz = std::getenv("TZ");
  if (!z.taken || z.tzSet != (tz != nullptr) || (tz != nullptr && z.tz != tz)) takeZone(z, tz);
  return z;
}

// Takes the zone afresh, as mktime would at every call.
void refreshTimeZone() {
  takeZone(zone(), std::getenv("TZ"));
}

long offsetAt(std::time_t t) {
  std::tm tm{};
  std::lock_guard<std::mutex> lock(zoneCallMutex());
  if (localtime_r(&t, &tm) == nullptr) return LONG_MIN;
  return tm.tm_gmtoff;
}

// The local time as mktime reads it, with the clock's own rule for a time
// that a change of offset skipped or repeated.
std::optional<std::time_t> byMktime(int year, int month, int day, int hour, int minute,
                                    int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::unique_lock<std::mutex> lock(zoneCallMutex());
  const std::time_t t = std::mktime(&tm);
  lock.unlock();
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

// The local time of a date and time as seconds since the epoch.
std::optional<std::time_t> localTime(int year, int month, int day, int hour, int minute,
                                     int second) {
  // Offsets change at most every few months: a time whose offset is the
  // same two hours before and after has only one meaning.
  constexpr std::time_t kAround = std::time_t{2} * 3600;
  Zone& z = currentZone();
  const int64_t days =
      std::chrono::sys_days(std::chrono::year(year) / month / day).time_since_epoch().count();
  const int64_t localHour = days * 24 + hour;
  const int64_t past = minute * 60 + second;
  Zone::Hour& cached = z.hours[static_cast<size_t>(localHour) % z.hours.size()];
  if (cached.localHour == localHour) return cached.start + past;
  const std::time_t asUtc = static_cast<std::time_t>(localHour * 3600);
  const long guess = offsetAt(asUtc);
  const std::time_t start = asUtc - guess;
  const long offset = offsetAt(start);
  if (guess == LONG_MIN || offset != guess || offsetAt(start - kAround) != offset ||
      offsetAt(start + kAround) != offset) {
    return byMktime(year, month, day, hour, minute, second);
  }
  cached = {localHour, start};
  return start + past;
}

// "YYYY-MM-DD" and "HH:MM:SS" (or with dots) in the local time zone.
std::optional<std::chrono::system_clock::time_point> parseLocal(std::string_view date,
                                                                std::string_view time) {
  const char sep = time.find(':') != std::string_view::npos ? ':' : '.';
  if (date[4] != '-' || date[7] != '-' || time[2] != sep || time[5] != sep) return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(date, 0, 4, &year) || !digits(date, 5, 2, &month) || !digits(date, 8, 2, &day) ||
      !digits(time, 0, 2, &hour) || !digits(time, 3, 2, &minute) || !digits(time, 6, 2, &second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  const std::optional<std::time_t> t = localTime(year, month, day, hour, minute, second);
  if (!t) return std::nullopt;
  return std::chrono::system_clock::from_time_t(*t);
}

}  // namespace

StatusValue newStatusValueInt64(int64_t v) {
  StatusValue s;
  s.IsInt64 = true;
  s.ValueInt64 = v;
  return s;
}

StatusValue newStatusValueString(std::string s) {
  StatusValue v;
  v.ValueString = std::move(s);
  return v;
}

// The column starts with a key numbering of its own; statusInitAttributes replaces both maps with
// ones that use the set's keys.
StatusAttribute newStatusAttribute(std::string metricName, std::string description,
                                   int32_t pcfAttr) {
  StatusAttribute a;
  a.Description = std::move(description);
  a.MetricName = std::move(metricName);
  a.pcfAttr = pcfAttr;
  a.prevValues = ValueMap<int64_t>(a.Values.keys());  // one numbering for both
  return a;
}

StatusAttribute newPseudoStatusAttribute(std::string metricName, std::string description) {
  StatusAttribute a = newStatusAttribute(std::move(metricName), std::move(description), kNoPCFAttr);
  a.Pseudo = true;
  return a;
}

void statusBuildSet(StatusSet& set, std::span<const StatusAttributeSpec> table,
                    const connectionInfo& ci) {
  set.Attributes = {};
  set.keys = std::make_shared<ObjectKeys>();
  for (const StatusAttributeSpec& column : table) {
    if (column.include != nullptr && !column.include(ci)) continue;
    StatusAttribute a = (column.flags & StatusAttributeSpec::kPseudo) != 0
                            ? newPseudoStatusAttribute(column.key, column.description)
                            : newStatusAttribute(column.key, column.description, column.pcfAttr);
    a.delta = (column.flags & StatusAttributeSpec::kDelta) != 0;
    a.squash = (column.flags & StatusAttributeSpec::kSquash) != 0;
    a.index = column.index;
    a.Values = ValueMap<StatusValue>(set.keys);
    a.prevValues = ValueMap<int64_t>(set.keys);
    set.Attributes.insert_or_assign(column.key, std::move(a));
  }
  indexAttributes(set);
}

StatusSet& statusInitAttributes(int kind, std::span<const StatusAttributeSpec> table) {
  connectionInfo& ci = currentConnection();
  StatusSet& set = setOf(kind);
  objectStatusSlot& slot = ci.objectStatus[kind];
  if (slot.init) return set;
  statusBuildSet(set, table, ci);
  slot.init = true;
  return set;
}

DecodeFacts decodeFactsOf(const connectionInfo& ci) {
  return {ci.si.platform, ci.tzOffsetSecs, ci.hideSvrConnJobname, ci.hideAMQPClientId};
}

DecodeTarget currentTarget(int kind) {
  connectionInfo& ci = currentConnection();
  return {setOf(kind), statusConnection().decodeScratch, decodeFactsOf(ci),
          &ci.objectStatus[kind].objectSeen};
}

// References from statusKeyText must not be kept across this call. Previous raw values stay, as
// the coming deltas are measured from them.
StatusSet& statusBeginCollection(int kind, std::span<const StatusAttributeSpec> table,
                                 bool tracksSeen) {
  StatusSet& set = statusInitAttributes(kind, table);
  // Emptied in place: each map keeps its storage for this collection's
  // values, and the keys that the last collection used keep their numbers.
  for (auto& [key, attr] : set.Attributes) {
    shareKeys(attr, set.keys);
    attr.Values.clear();
  }
  if (tracksSeen) {
    ValueMap<bool>& seen = currentConnection().objectStatus[kind].objectSeen;
    // After a rebuilt table the set has new keys, and the map has to number its entries by those.
    if (seen.keys() != set.keys) seen = ValueMap<bool>(set.keys);
    seen.clear();
  }
  set.keys->sweep();
  indexAttributes(set);
  // Done once here, so a changed zone file takes effect at the next collection and the times
  // within one collection avoid reading it again.
  refreshTimeZone();
  return set;
}

zarvo::Error statusForEachPattern(std::string_view patterns,
                                  const std::function<zarvo::Error(const std::string&)>& run) {
  return statusRunEach(splitPatterns(patterns), run);
}

void statusMarkSeen(int kind, std::string_view key) {
  if (!key.empty()) currentConnection().objectStatus[kind].objectSeen[key] = true;
}

void statusMarkSeen(DecodeTarget& out, std::string_view key) {
  if (!key.empty() && out.seen != nullptr) (*out.seen)[key] = true;
}

// Relies on statusBeginCollection having been called with tracksSeen; otherwise marks from earlier
// collections still count. With no marks at all, every previous value goes. An object that comes
// back later starts again with a delta of 0.
void statusPruneUnseen(int kind) {
  const auto& seen = currentConnection().objectStatus[kind].objectSeen;
  for (auto& [name, attr] : setOf(kind).Attributes) {
    if (!attr.delta) continue;
    attr.prevValues.eraseIf([&](const std::string& key, int64_t) { return !seen.contains(key); });
  }
}

bool growReceiveBuffer(std::vector<uint8_t>& buf, size_t largest) {
  if (buf.size() >= largest) return false;
  buf.resize(std::min(buf.size() * 2, largest), 0);
  return true;
}

ReceivedMessage getWithoutTruncation(zarvo::XBObject& queue) {
  TraceScope trace("getWithoutTruncation");
  sessionInfo& si = statusConnection().si;
  std::vector<uint8_t>& buf = si.statusReplyBuf;
  if (buf.empty()) buf.resize(kInitialReceiveBuffer);
  while (true) {
    zarvo::XBMD& md = zarvo::ResetXBMD(si.getMD);
    zarvo::XBGMO& gmo = zarvo::ResetXBGMO(si.getGMO);
    gmo.Options = XBGMO_WAIT | XBGMO_NO_SYNCPOINT | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
    gmo.WaitInterval = kReceiveWaitMillis;
    traceF("getWithoutTruncation: Trying XBGET with buffer size %d gmo.Options %x md.ccsid %d",
           buf.size(), gmo.Options, md.CodedCharSetId);
    zarvo::Result<int32_t> got = queue.Get(md, gmo, buf);
    const int32_t length = got.value();
    if (got.ok()) {
      const size_t n = std::min(buf.size(), static_cast<size_t>(std::max(length, 0)));
      return {std::span<const uint8_t>(buf.data(), n), length, {}};
    }
    // The message stays on the queue; try again with room for it.
    if (!got.error().hasReason(XBRC_TRUNCATED_MSG_FAILED) ||
        !growReceiveBuffer(buf, kLargestMessage)) {
      trace.exitAt(1).exitF("BufSize %d Error %v", buf.size(), got.error());
      return {{}, length, std::move(got).error()};
    }
  }
}

void clearQ(zarvo::XBObject& queue) {
  TraceScope trace("clearQ");
  int removed = 0;
  // The records of the thread's own connection: clearQ runs in a status
  // collection of the pool too.
  sessionInfo& si = statusConnection().si;
  while (true) {
    zarvo::XBMD& md = zarvo::ResetXBMD(si.getMD);
    zarvo::XBGMO& gmo = zarvo::ResetXBGMO(si.getGMO);
    gmo.Options =
        XBGMO_NO_SYNCPOINT | XBGMO_ACCEPT_TRUNCATED_MSG | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
    if (queue.Get(md, gmo, std::span<uint8_t>()).error().compCode() == XBCC_FAILED) break;
    removed++;
  }
  trace.exitF("Removed %d messages", removed);
}

void statusClearReplyQ() {
  TraceScope trace("statusClearReplyQ");
  clearQ(statusConnection().si.statusReplyQObj);
}

void StatusCommandHeaders::add(const zarvo::PCFParameter& p) {
  const std::vector<uint8_t> bytes = p.Bytes();
  parameters.insert(parameters.end(), bytes.begin(), bytes.end());
  // The count must grow with the bytes, since the header announces how many parameters follow.
  cfh.ParameterCount++;
}

// The header is encoded only now, because each add changes its count.
std::vector<uint8_t> StatusCommandHeaders::message() const {
  std::vector<uint8_t> m = cfh.Bytes();
  m.insert(m.end(), parameters.begin(), parameters.end());
  return m;
}

StatusCommandHeaders statusSetCommandHeaders() {
  TraceScope trace("statusSetCommandHeaders");
  StatusCommandHeaders h;
  h.cfh = zarvo::NewXBCFH();
  h.cfh.Type = XBCFT_COMMAND_XR;
  h.cfh.Version = 3;
  h.pmo = zarvo::NewXBPMO();
  h.pmo.Options =
      XBPMO_NO_SYNCPOINT | XBPMO_NEW_MSG_ID | XBPMO_NEW_CORREL_ID | XBPMO_FAIL_IF_QUIESCING;
  h.md = zarvo::NewXBMD();
  h.md.Format = "XBADMIN";
  h.md.ReplyToQ = statusConnection().si.statusReplyQObj.Name;
  h.md.Report = XBRO_PASS_DISCARD_AND_EXPIRY;
  h.md.MsgType = XBMT_REQUEST;
  return h;
}

zarvo::PCFParameter pcfString(int32_t id, std::string_view value) {
  zarvo::PCFParameter p;
  p.Type = XBCFT_STRING;
  p.Parameter = id;
  p.String.emplace_back(value);
  return p;
}

zarvo::PCFParameter pcfInt(int32_t id, int64_t value) {
  zarvo::PCFParameter p;
  p.Type = XBCFT_INTEGER;
  p.Parameter = id;
  p.Int64Value.push_back(value);
  return p;
}

zarvo::PCFParameter pcfIntList(int32_t id, std::vector<int64_t> values) {
  zarvo::PCFParameter p;
  p.Type = XBCFT_INTEGER_LIST;
  p.Parameter = id;
  p.Int64Value = std::move(values);
  return p;
}

StatusReply statusGetReply(const std::vector<uint8_t>& correlId,
                           std::optional<int32_t> waitMillis) {
  TraceScope trace("statusGetReply");
  sessionInfo& si = statusConnection().si;
  std::vector<uint8_t>& buf = si.statusGetBuf;
  buf.resize(kReplyBufferSize);
  zarvo::XBMD& md = zarvo::ResetXBMD(si.getMD);
  zarvo::XBGMO& gmo = zarvo::ResetXBGMO(si.getGMO);
  gmo.Options = XBGMO_WAIT | XBGMO_NO_SYNCPOINT | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
  gmo.WaitInterval = waitMillis.value_or(currentConnection().waitInterval * 1000);
  gmo.MatchOptions = XBMO_MATCH_CORREL_ID;
  gmo.Version = XBGMO_VERSION_2;
  md.CorrelId = correlId;

  StatusReply r;
  const zarvo::Result<int32_t> got = si.statusReplyQObj.Get(md, gmo, buf);
  if (const zarvo::Error& err = got.error(); err.failed()) {
    if (!err.hasReason(XBRC_NO_MSG_AVAILABLE)) logError("StatusGetReply error : %v\n", err);
    r.allReceived = true;
    r.err = err;
    (void)trace.exitAt(1).exit(err);
    return r;
  }
  const std::span<const uint8_t> message(
      buf.data(), std::min(buf.size(), static_cast<size_t>(std::max(got.value(), 0))));
  const auto [header, used] = zarvo::ReadPCFHeader(message);
  if (!header) {
    // Not a command server's reply; nothing more of this set can be read.
    r.allReceived = true;
    trace.exitAt(2);
    return r;
  }
  r.header = header;
  r.allReceived = header->Control == XBCFC_LAST;
  if (header->Reason != XBRC_NONE) {
    trace.exitAt(3);
    // The error of the line is made only for a line that is written.
    if (tracing()) {
      trace.exitF("CFH: %+v Error: %v", CfhView{*header},
                  zarvo::Error::FromReturn({header->CompCode, header->Reason, ""}));
    }
    return r;
  }
  if (header->Type == XBCFT_XR_MSG || header->Type == XBCFT_XR_SUMMARY) {
    trace.exitAt(4);
    return r;
  }
  r.data = message.subspan(used);
  return r;
}

zarvo::Result<SentCommand> statusPutCommand(const StatusCommand& command) {
  if (command.clearReplyQueue) statusClearReplyQ();
  StatusCommandHeaders h = statusSetCommandHeaders();
  h.cfh.Command = command.command;
  for (const zarvo::PCFParameter& p : command.parameters) h.add(p);
  if (zarvo::Error err = statusConnection().si.cmdQObj.Put(h.md, h.pmo, h.message());
      err.failed()) {
    return statusCommandError(command.command, err, true);
  }
  return SentCommand{command.command, std::move(h.md.MsgId)};
}

namespace {

// Once replies of a set are lost, the rest of the set is awaited only while
// it still comes: a command server that filled the reply queue has been
// ahead of the reader, and a pause this long means the set is over (its
// last reply lost too) rather than that more is on the way.
constexpr int32_t kWaitAfterLossMillis = 1000;

// The replies of one command as they arrive. The command server numbers
// the replies of a set 1, 2, ... (MsgSeqNumber): a number skipped is a
// reply that the reply queue did not take. A set that has brought as many
// replies as the queue holds may have filled it, and lost its tail.
struct ReplyTally {
  int received = 0;
  int32_t nextSeq = 1;  // the number the next reply carries when none is lost
  int32_t skipped = 0;  // replies missing between those received

  void note(const zarvo::XBCFH& h) {
    received++;
    if (h.MsgSeqNumber > nextSeq) skipped += h.MsgSeqNumber - nextSeq;
    nextSeq = std::max(nextSeq, h.MsgSeqNumber + 1);
  }
  [[nodiscard]] bool mayHaveLost(int32_t depth) const {
    return skipped > 0 || (depth > 0 && received >= depth);
  }
};

// The queue manager and the command's name, as the errors of an exchange
// name them.
struct CommandWords {
  std::string qmgr;
  std::string command;
};

CommandWords commandWords(int32_t command) {
  const connectionInfo& ci = currentConnection();
  CommandWords w{std::string(trimBlanks(ci.si.resolvedQMgrName)), {}};
  if (w.qmgr.empty()) w.qmgr = trimBlanks(ci.si.qMgr.Name);
  w.command = zarvo::XBItoString("CMD", command);
  w.command =
      w.command.starts_with("XBCMD_") ? w.command.substr(6) : "command " + std::to_string(command);
  return w;
}

// What to tell the operator about the reply queue that lost replies.
// The queue is the thread's connection's; its depth and the name it was
// made from are the default connection's, since every connection of the
// pool makes its reply queue from the same model.
std::string fullReplyQueue() {
  const sessionInfo& si = currentConnection().si;
  const std::string& given = si.replyQ2BaseName.empty() ? si.replyQBaseName : si.replyQ2BaseName;
  return zarvo::Format(
      "the reply queue %s was full at its maximum depth of %d (raise MAXDEPTH of %s)",
      trimBlanks(statusConnection().si.statusReplyQObj.Name), si.statusReplyQMaxDepth, given);
}

}  // namespace

zarvo::Error statusReadReplies(const SentCommand& sent, const StatusReplyDecoder& decode,
                               int* dataReplies) {
  const int32_t depth = currentConnection().si.statusReplyQMaxDepth;  // see fullReplyQueue
  const int32_t wait = currentConnection().waitInterval * 1000;
  ReplyTally tally;
  int count = 0;
  while (true) {
    const bool lossSeen = tally.mayHaveLost(depth);
    StatusReply r = statusGetReply(
        sent.msgId, lossSeen ? std::optional(std::min(wait, kWaitAfterLossMillis)) : std::nullopt);
    if (r.header) tally.note(*r.header);
    if (r.data) {
      decode(*r.header, *r.data);
      count++;
    }
    if (!r.allReceived) continue;
    if (dataReplies != nullptr) *dataReplies = count;
    if (r.err.failed()) {
      if (!lossSeen || !r.err.hasReason(XBRC_NO_MSG_AVAILABLE)) {
        return statusCommandError(sent.command, r.err, false);
      }
      const CommandWords w = commandWords(sent.command);
      return zarvo::Error::Metric(
          zarvo::Format("the command server of %s lost replies to %s: %d arrived, the last of "
                        "the set did not; %s",
                        w.qmgr, w.command, tally.received, fullReplyQueue()),
          *r.err.xbReturn());
    }
    if (tally.skipped > 0) {
      const CommandWords w = commandWords(sent.command);
      logError("The command server of %s lost %d of the %d replies to %s: %s", w.qmgr,
               tally.skipped, tally.nextSeq - 1, w.command, fullReplyQueue());
    }
    return {};
  }
}

zarvo::Error statusExchange(const StatusCommand& command, const StatusReplyDecoder& decode,
                            int* dataReplies) {
  const zarvo::Result<SentCommand> sent = statusPutCommand(command);
  if (sent.failed()) return sent.error();
  return statusReadReplies(sent.value(), decode, dataReplies);
}

zarvo::Error statusCommandError(int32_t command, const zarvo::Error& err, bool sending) {
  const zarvo::XBReturn* ret = err.xbReturn();
  if (ret == nullptr) return err;
  const connectionInfo& ci = currentConnection();
  const auto [qmgr, name] = commandWords(command);
  std::string text;
  if (sending) {
    text = zarvo::Format("cannot send %s to the command server of %s", name, qmgr);
  } else if (ret->XBRC == XBRC_NO_MSG_AVAILABLE) {
    text = zarvo::Format(
        "the command server of %s did not answer %s within %ds: it is stopped, or too busy to "
        "answer within the wait interval (connection.waitInterval)",
        qmgr, name, ci.waitInterval);
  } else {
    text = zarvo::Format("cannot read the answer of the command server of %s to %s", qmgr, name);
  }
  return zarvo::Error::Metric(std::move(text), *ret);
}

// The parameters own their contents, so unlike the result of statusReplyRecords they may be kept
// across later replies.
std::vector<zarvo::PCFParameter> statusReplyParameters(const zarvo::XBCFH& header,
                                                       std::span<const uint8_t> bytes) {
  std::vector<zarvo::PCFParameter> params;
  if (header.CompCode == XBCC_FAILED) return params;
  size_t offset = 0;
  while (offset < bytes.size()) {
    auto [p, used] = zarvo::ReadPCFParameter(bytes.subspan(offset));
    params.push_back(std::move(p));
    offset += used;
  }
  return params;
}

std::span<const zarvo::PCFRecord> statusReplyRecords(DecodeScratch& scratch,
                                                     const zarvo::XBCFH& header,
                                                     std::span<const uint8_t> bytes) {
  std::vector<zarvo::PCFRecord>& records = scratch.records;
  if (header.CompCode == XBCC_FAILED) return {};
  const size_t n = decodeAll(bytes, records, [](std::span<const uint8_t> b, zarvo::PCFRecord& r) {
    return zarvo::ReadPCFParameterInto(b, &r);
  });
  return {records.data(), n};
}

std::span<const zarvo::PCFRecord> statusReplyRecords(const zarvo::XBCFH& header,
                                                     std::span<const uint8_t> bytes) {
  return statusReplyRecords(statusConnection().decodeScratch, header, bytes);
}

std::span<const zarvo::PCFRecord> statusObjectRecords(DecodeScratch& scratch,
                                                      const zarvo::XBCFH* header,
                                                      std::span<const uint8_t> bytes) {
  if (header == nullptr || header->ParameterCount == 0) return {};
  return statusReplyRecords(scratch, *header, bytes);
}

std::span<const zarvo::PCFRecord> statusObjectRecords(const zarvo::XBCFH* header,
                                                      std::span<const uint8_t> bytes) {
  return statusObjectRecords(statusConnection().decodeScratch, header, bytes);
}

std::string_view firstString(const zarvo::PCFParameter& p) {
  return p.String.empty() ? std::string_view() : std::string_view(p.String[0]);
}

// The view points into the record's storage and is valid only as long as the record is unchanged.
std::string_view firstString(const zarvo::PCFRecord& p) {
  return p.StringCount() == 0 ? std::string_view() : p.String(0);
}

// A result of 0 may mean a missing value as well as a real zero.
int64_t firstInt(const zarvo::PCFRecord& p) {
  const std::span<const int64_t> v = p.Int64Values();
  return v.empty() ? 0 : v[0];
}

std::string trimmedString(const zarvo::PCFParameter& p) {
  return std::string(trimBlanks(firstString(p)));
}

// Returns a view, where the overload for PCFParameter returns a copy. Copy the text if it must
// outlast the record.
std::string_view trimmedString(const zarvo::PCFRecord& p) {
  return trimBlanks(firstString(p));
}

bool statusGetIntAttributes(StatusSet& set, const zarvo::PCFParameter& p, std::string_view key) {
  return storeIntegers(set, p, key, nullptr);
}

bool statusGetIntAttributes(StatusSet& set, const zarvo::PCFRecord& p, std::string_view key) {
  return storeIntegers(set, p, key, nullptr);
}

bool statusGetIntAttributesOfInstance(StatusSet& set, const zarvo::PCFRecord& p,
                                      std::string_view key, std::string_view instance) {
  return storeIntegers(set, p, key, &instance);
}

// Stores the value as given: the column's delta flag plays no part here, and an earlier value
// under the key is replaced.
void statusSetInt(StatusSet& set, std::string_view attribute, std::string_view key, int64_t v) {
  if (StatusAttribute* a = attributeOf(set, attribute)) assignInt(*a->Values.slot(key).first, v);
}

void statusSetString(StatusSet& set, std::string_view attribute, std::string_view key,
                     std::string_view v) {
  if (StatusAttribute* a = attributeOf(set, attribute)) {
    assignString(*a->Values.slot(key).first, v);
  }
}

// Adds the key if the set does not have it yet, so it can be called before any value is stored.
const std::string& statusKeyText(StatusSet& set, std::string_view key) {
  return set.keys->text(set.keys->add(key));
}

const std::string& statusNoKey() {
  static const std::string* none = new std::string;
  return *none;
}

int64_t statusTimeDiff(std::chrono::system_clock::time_point now, std::string_view date,
                       std::string_view time) {
  return statusTimeDiff(decodeFactsOf(currentConnection()), now, date, time);
}

int64_t statusTimeDiff(const DecodeFacts& facts, std::chrono::system_clock::time_point now,
                       std::string_view date, std::string_view time) {
  TraceScope trace("statusTimeDiff");
  if (date.size() != 10 || time.size() != 8) {
    trace.exitAt(1).exitF("Diff: %d", 0);
    return 0;
  }
  const auto then = parseLocal(date, time);
  if (!then) {
    trace.exitAt(2).exitF("Diff: %d", 0);
    return 0;
  }
  const double offset = facts.tzOffsetSecs;
  double diff = std::chrono::duration<double>(now - *then).count() + offset;
  if (diff < 0) {
    if (diff < -kFutureTolerance && !globals().futureTimeWarned.exchange(true)) {
      logError(
          "Status reports appear to be from the future. Difference is approximately %d seconds. "
          "Check the TZ Offset value in the program configuration.",
          static_cast<int64_t>(-diff));
      logDebug("statusTimeDiff d:%s t:%s diff:%f tzoffset: %f err:%v\n", date, time, diff, offset,
               zarvo::Error());
    }
    diff = 0;
  }
  const auto whole = static_cast<int64_t>(diff);
  trace.exitF("Diff: %d", whole);
  return whole;
}

int64_t statusIncrease(std::optional<int64_t> previous, int64_t raw) {
  if (!previous) return 0;
  const int64_t d = raw - *previous;
  return d >= 0 ? d : raw;  // a counter that went down was reset
}

double statusNormalise(const StatusAttribute& /*attr*/, int64_t v) {
  return v < 0 ? 0.0 : static_cast<double>(v);
}

}  // namespace xbmetric
