/*
 * Decides what each HTTP request is answered with, working only on the request, the settings and a
 * state passed in. Every path decision goes through one normalising step that strips scheme, host,
 * query and fragment, so routing and the credentials check agree on what a target names. The route
 * object fixes its landing page, health function and default timeout at construction; its const
 * methods then only read them. Bodies made per request go into a string of the caller's, and the
 * answer merely views it.
 */
#include "cmd/xb_prometheus/routes.h"

#include <algorithm>
#include <boost/range/iterator_range.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "pkg/metrics/exposition.h"
#include "zarvo/base/xbifmt.h"

namespace xbprom {

namespace http = boost::beast::http;

namespace {

// Ends inside the open href attribute; the tail starts with the closing quote, so the metric path
// must come directly between them.
constexpr std::string_view kLandingHead =
    "<html>\n<head><title>Zarvo metrics exporter for Prometheus</title></head>\n<body>\n"
    "<h1>Zarvo metrics exporter for Prometheus</h1>\n<p><a href='";
constexpr std::string_view kLandingTail = "'>Metrics</a></p>\n</body>\n</html>\n";

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// The header in which Prometheus says how long it waits for a scrape.
constexpr std::string_view kScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";
// The longest scrape timeout that a request may ask for.
constexpr std::chrono::minutes kMaxScrapeTimeout{10};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // std::tolower is undefined for negative values, which a plain char above 127 can be,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The path of a request target, without query or fragment.
std::string_view pathOf(std::string_view target) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (!startsWithNoCase(target, scheme)) continue;
    target.remove_prefix(scheme.size());
    const std::size_t end = target.find_first_of("/?#");
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
    if (target.empty() || target.front() != '/') return "/";
    break;
  }
  return target.substr(0, target.find_first_of("?#"));
}

// The health function when the settings give none: healthy, and not ready.
HealthAnswer healthUnknown(HealthPath p) {
  return p == HealthPath::kHealthy ? HealthAnswer{200, "Healthy: the exporter serves.\n"}
                                   : HealthAnswer{503, "Not ready: no readiness known.\n"};
}

}  // namespace

Routes::Routes(const ServerSettings& settings)
    : metricPath_(settings.metricPath),
      landing_(landingPage(settings.metricPath)),
      health_(settings.health ? settings.health : healthUnknown),
      scrapeTimeout_(settings.scrapeTimeout) {}

bool Routes::isMetrics(const HttpRequest& req) const {
  return isMetricsTarget(stdView(req.target()), metricPath_);
}

// A policy without users guards nothing, whatever the path.
bool Routes::guards(const EndpointPolicy& policy, const HttpRequest& req) const {
  return policy.users != nullptr && needsCredentials(stdView(req.target()), metricPath_);
}

PageAnswer Routes::page(const HttpRequest& req, std::string& storage) const {
  if (const HealthPath h = healthPathOf(stdView(req.target())); h != HealthPath::kNone) {
    HealthAnswer a = health_(h);
    storage = std::move(a.body);
    // The view points into `storage`, so the caller must leave that string unchanged until the
    // body is written.
    return {a.status, kText, storage};
  }
  return {200, kHtml, landing_};
}

ScrapeOrder Routes::scrape(const HttpRequest& req) const {
  // Header lines of one name are one comma-separated list.
  std::string acceptEncoding;
  for (const auto& f : boost::make_iterator_range(req.equal_range(http::field::accept_encoding))) {
    if (!acceptEncoding.empty()) acceptEncoding += ", ";
    acceptEncoding += stdView(f.value());
  }
  // Without the timeout header the lookup gives an empty value, and the configured timeout
  // applies.
  return {metrics::AcceptsGzip(acceptEncoding),
          scrapeTimeoutOf(stdView(req[beastView(kScrapeTimeoutHeader)]), scrapeTimeout_)};
}

PageAnswer Routes::rejection(http::status status, std::string& storage) {
  const auto code = static_cast<unsigned>(status);
  storage = std::to_string(code) + " " + std::string(stdView(http::obsolete_reason(status))) + "\n";
  return {code, kText, storage};
}

void Routes::addPolicyHeaders(http::fields& fields, unsigned status, const EndpointPolicy& policy) {
  if (status == static_cast<unsigned>(http::status::unauthorized)) {
    fields.set(http::field::www_authenticate, "Basic");
  }
  // Set after the challenge, and set() replaces: a configured WWW-Authenticate header takes the
  // place of "Basic".
  for (const config::HttpHeader& h : policy.headers) {
    fields.set(beastView(h.name), beastView(h.value));
  }
}

std::string landingPage(std::string_view metricPath) {
  std::string page;
  page.reserve(kLandingHead.size() + metricPath.size() + kLandingTail.size());
  page.append(kLandingHead).append(metricPath).append(kLandingTail);
  return page;
}

// `bound` is the fallback, not a cap: a valid header may ask for more than it, up to
// kMaxScrapeTimeout.
std::chrono::milliseconds scrapeTimeoutOf(std::string_view header,
                                          std::chrono::milliseconds bound) {
  if (header.empty()) return bound;
  double seconds = 0;
  const char* end = header.data() + header.size();
  const auto [at, ec] = std::from_chars(header.data(), end, seconds);
  // The whole text must be a number, so "10s" gives `bound`; the negated comparison also turns
  // away NaN, which `seconds <= 0` would let through.
  if (ec != std::errc() || at != end || !(seconds > 0)) return bound;
  const double most = std::chrono::duration<double>(kMaxScrapeTimeout).count();
  // Capping before the cast keeps a huge value within int64_t, and rounding up keeps a tiny one
  // from becoming zero: 0.0004 s gives 1 ms, 1e9 s gives 600000 ms.
  const double ms = std::ceil(std::min(seconds, most) * 1000);
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

HealthPath healthPathOf(std::string_view target) {
  const std::string_view path = pathOf(target);
  if (path == "/-/healthy") return HealthPath::kHealthy;
  if (path == "/-/ready") return HealthPath::kReady;
  return HealthPath::kNone;
}

HealthAnswer answerHealth(HealthPath path, const LoopState& st, std::string_view qmgr) {
  if (path == HealthPath::kHealthy) {
    if (st.isCollectorEnd()) return {503, "Not healthy: the exporter is ending.\n"};
    return {200, "Healthy: the exporter serves.\n"};
  }
  if (!st.isConnectedQMgr()) {
    return {503, zarvo::Format("Not ready: no connection to queue manager %s.\n", qmgr)};
  }
  // One copy serves the test and the message, so step and reason belong to the outcome that was
  // judged.
  const CollectionOutcome last = st.lastCollection();
  if (last.failed) {
    return {503, zarvo::Format("Not ready: the last collection failed in its step %s (%s).\n",
                               last.step, last.reason)};
  }
  return {200,
          zarvo::Format(
              "Ready: connected to queue manager %s, and the last collection succeeded.\n", qmgr)};
}

bool isMetricsTarget(std::string_view target, std::string_view metricPath) {
  // pathOf may return an empty path, as for "?a=1"; the first test keeps that from matching an
  // unset metric path.
  return !metricPath.empty() && pathOf(target) == metricPath;
}

bool needsCredentials(std::string_view target, std::string_view metricPath) {
  // Health paths are open, except when the metrics are configured on one of them: then the
  // credentials are still required.
  return healthPathOf(target) == HealthPath::kNone || isMetricsTarget(target, metricPath);
}

}  // namespace xbprom
