// The text exposition format, version 0.0.4.
//
// For every family, sorted by name: a "# HELP name text" line (left out when
// the help text is empty; "\" and line feeds escaped as "\\" and "\n"), a
// "# TYPE name gauge|counter" line, and one line per series:
// name{label="value",...} value, labels sorted by name, values with "\", '"'
// and line feeds escaped as "\\", "\"" and "\n". Values are the shortest text
// that reads back as the same double (whole numbers below 2^53 in plain
// digits), or "+Inf", "-Inf" and "NaN".
//
// All functions may be called from any thread.
#ifndef PKG_METRICS_TEXT_H
#define PKG_METRICS_TEXT_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace metrics {

class Gathered;

// The Content-Type of the format.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Replaces the contents of `out` with the exposition of `gathered`. `out`
// keeps its capacity, so a buffer reused from gather to gather stops
// allocating once it has grown to the size of a scrape.
void RenderText(const Gathered& gathered, std::string& out);

// Renders the exposition of `gathered` in pieces: `piece` (cleared first)
// collects whole lines and is handed to `flush` whenever it holds at least
// `pieceBytes`, and once more at the end when it holds anything; `flush`
// takes the text and may leave `piece` as it is (it is cleared after each
// call). A flush that returns false stops the rendering.
void RenderTextPieces(const Gathered& gathered, std::string& piece, size_t pieceBytes,
                      const std::function<bool(std::string_view)>& flush);

void AppendValue(std::string& out, double value);
std::string FormatValue(double value);
void AppendEscapedHelp(std::string& out, std::string_view help);
void AppendEscapedLabelValue(std::string& out, std::string_view value);

}  // namespace metrics

#endif  // PKG_METRICS_TEXT_H
