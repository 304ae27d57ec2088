#include "zarvo/xbiutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zarvo/xbiPCF.h"
#include "zarvo/xbiglue.h"

namespace zarvo {

namespace {

// The value of `n` decimal digits at `s`, or -1 when one of them is not a
// digit.
int digits(std::string_view s, size_t at, size_t n) {
  // Does no bounds check, so the caller must ensure that at + n lies within `s`; createGoDateTime
  // does so by testing both lengths first.
  int v = 0;
  for (size_t i = at; i < at + n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

// The early return leaves the bytes after the first as they were. A text that merely starts with
// NUL takes the other path, with n = 0, and clears the whole field.
void setXBIString(char* field, std::string_view text, size_t width) {
  if (text.empty()) {
    field[0] = '\0';
    return;
  }
  const size_t nul = text.find('\0');
  const size_t n = std::min(nul == std::string_view::npos ? text.size() : nul, width);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, width - n);
}

std::string trimStringN(const char* bytes, size_t width) {
  return trimToNull(std::string_view(bytes, strnlen(bytes, width)));
}

std::pair<std::string, std::string> createCDateTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Flooring rather than truncating keeps the remainder non-negative before 1970: 5 ms before the
  // epoch gives day 19691231 and time 23595999.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto sinceMidnight = floor<milliseconds>(t - day);
  const hh_mm_ss<milliseconds> hms{sinceMidnight};
  char date[32];
  char time[32];
  std::snprintf(date, sizeof date, "%04d%02u%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  std::snprintf(time, sizeof time, "%02d%02d%02d%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count() / 10));
  return {date, time};
}

XBTime createGoDateTime(std::string_view date, std::string_view time) {
  using namespace std::chrono;
  if (date.size() != 8 || time.size() != 8) return std::nullopt;
  const int y = digits(date, 0, 4);
  const int mo = digits(date, 4, 2);
  const int d = digits(date, 6, 2);
  const int h = digits(time, 0, 2);
  const int mi = digits(time, 2, 2);
  const int s = digits(time, 4, 2);
  const int hundredths = digits(time, 6, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0 || hundredths < 0) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // ymd.ok() rejects days the month lacks, such as 20230230; a leap second (60) is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + milliseconds{10 * hundredths};
}

namespace internal {

void setBytes(XBBYTE* field, size_t width, const std::vector<uint8_t>& bytes) {
  const size_t n = std::min(width, bytes.size());
  // An empty vector may have a null data(), which memcpy must not receive even for zero bytes.
  if (n > 0) std::memcpy(field, bytes.data(), n);
  std::memset(field + n, 0, width - n);
}

std::vector<uint8_t> getBytes(const XBBYTE* field, size_t width) {
  return std::vector<uint8_t>(field, field + width);
}

void assignBytes(std::vector<uint8_t>& out, const XBBYTE* field, size_t width) {
  out.assign(field, field + width);
}

void assignTrimmedN(std::string& out, const char* bytes, size_t width) {
  out.assign(trimmedToNull(std::string_view(bytes, strnlen(bytes, width))));
}

void setCharV(::XBCHARV* v, std::string_view text) {
  if (text.empty()) return setCharVBuffer(v, kCharVOutputSize);
  v->VSOffset = 0;
  v->VSCCSID = XBCCSI_APPL;
  v->VSPtr = xbiCopyUnmanaged(text.data(), text.size());
  v->VSBufSize = 0;
  v->VSLength = static_cast<XBLONG>(text.size());
}

void setCharVBuffer(::XBCHARV* v, size_t size) {
  v->VSOffset = 0;
  v->VSCCSID = XBCCSI_APPL;
  v->VSPtr = xbiAllocUnmanaged(size);
  v->VSBufSize = static_cast<XBLONG>(size);
  v->VSLength = 0;
}

std::string takeCharV(::XBCHARV* v) {
  if (v->VSPtr == nullptr) return {};
  const char* p = static_cast<const char*>(v->VSPtr);
  size_t n = v->VSLength > 0 ? static_cast<size_t>(v->VSLength) : 0;
  // An output buffer holds at most VSBufSize bytes even when the value was
  // longer; an input copy ends with the NUL written behind it, where
  // trimStringN stops.
  if (v->VSBufSize > 0) n = std::min(n, static_cast<size_t>(v->VSBufSize));
  std::string text = trimStringN(p, n);
  xbiFreeUnmanaged(v->VSPtr);
  // Nulling the pointer makes a second call return an empty text instead of freeing twice.
  v->VSPtr = nullptr;
  return text;
}

}  // namespace internal

}  // namespace zarvo
