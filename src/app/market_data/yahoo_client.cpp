/*
 * Fetches price bars and company information from Yahoo Finance over libcurl and turns each
 * answer, or its failure, into a result record. Chart downloads build one transfer per valid
 * symbol, run them side by side, and read each body into the result slot of its symbol.
 * Information requests go one after another under a mutex, because they share a session of cookies
 * and a crumb that has to be opened before the first request and again after a 401. Failures of a
 * transfer or an answer are reported as text in the result, while libcurl handles that cannot be
 * created throw.
 */
#include "app/market_data/yahoo_client.hpp"

#include "app/market_data/yahoo_answers.hpp"

#include <curl/curl.h>
#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace lw::market_data {

namespace {

using std::chrono::milliseconds;
using std::chrono::sys_seconds;
using Json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// libcurl handles

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The once flag lets several clients be constructed at the same time with a single libcurl
// initialisation. If the lambda throws, the flag stays unset, so the next client tries again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl cannot start");
  });
}

EasyHandle new_easy() {
  EasyHandle easy{curl_easy_init(), &curl_easy_cleanup};
  if (!easy) throw std::runtime_error("libcurl cannot create a transfer");
  return easy;
}

// libcurl calls this once per received chunk, so it appends rather than assigns. The returned
// count has to equal the bytes offered; any other value makes libcurl abort the transfer with a
// write error.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Percent-encodes byte by byte for use in a URL path: "^GSPC" becomes "%5EGSPC", and a multi-byte
// UTF-8 character becomes several escapes. The loop variable is unsigned because std::isalnum and
// the shift below need a value that is not negative.
std::string escape(std::string_view text) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    // Unreserved characters stay; "=" too, as in EURUSD=X, which the service expects verbatim.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '=') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Works on the output of escape(), so the percent signs already written are not encoded a second
// time: "EURUSD=X" becomes "EURUSD%3DX".
std::string query_value(std::string_view text) {
  std::string out = escape(text);
  // Inside a query "=" separates name from value.
  std::string encoded;
  for (char c : out) {
    if (c == '=') {
      encoded += "%3D";
    } else {
      encoded.push_back(c);
    }
  }
  return encoded;
}

// Strips trailing slashes from the base only, so the path has to bring its own leading slash. A
// base configured with or without a final slash then gives the same URL.
std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

// Whole seconds are shortened and the rest stays in milliseconds, so nothing is rounded: 10000
// gives "10 s" and 1500 gives "1500 ms".
std::string duration_text(milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// One HTTP GET: its handle, the answer collected so far, and the outcome.
struct Transfer {
  EasyHandle easy = new_easy();
  HeaderList headers{nullptr, &curl_slist_free_all};
  std::string url;
  std::string body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode code = CURLE_FAILED_INIT;  // until the transfer finishes
  long status = 0;

  // libcurl keeps raw pointers to the header list, the body and the error buffer of this object.
  // The object therefore has to stay at one address until the transfer ends, which is why copying
  // is deleted and groups hold transfers through unique_ptr.
  Transfer(std::string target, milliseconds timeout) : url(std::move(target)) {
    CURL* h = easy.get();
    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    list = curl_slist_append(list, "Accept-Language: en-US,en;q=0.5");
    headers.reset(list);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, so the scheme limit is set for them separately; a redirect to
    // anything but http or https ends the transfer with an error.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, kBrowserUserAgent.data());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // The limit covers one whole transfer, redirects included. A call that makes several transfers
    // one after another can therefore take several times this long.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Transfers run on the server's worker threads, where a time-out signal could land on any
    // thread; libcurl's threaded resolver keeps name look-ups inside the time-out without it.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Records the outcome for both ways of running a transfer. The status stays 0 when no HTTP
  // answer arrived, so the code has to be looked at before the status.
  void finish(CURLcode result) {
    code = result;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  }

  void perform() { finish(curl_easy_perform(easy.get())); }
};

// Runs the transfers side by side until every one has finished or failed.
void perform_all(std::vector<std::unique_ptr<Transfer>>& transfers) {
  // A single transfer needs no multi handle. The caller makes sure the list is not empty.
  if (transfers.size() == 1) {
    transfers.front()->perform();
    return;
  }
  MultiHandle multi{curl_multi_init(), &curl_multi_cleanup};
  if (!multi) throw std::runtime_error("libcurl cannot create a transfer group");
  for (auto& t : transfers) curl_multi_add_handle(multi.get(), t->easy.get());
  int running = 0;
  do {
    // Leaving early keeps CURLE_FAILED_INIT in every transfer that has not finished, so
    // transfer_failure() reports those as failed instead of reading a partial body.
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int remaining = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &remaining)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The message carries only the easy handle, so the owning Transfer is found by comparing
      // handles. Each transfer gets its own result, and one failure does not stop the others.
      for (auto& t : transfers) {
        if (t->easy.get() == msg->easy_handle) t->finish(msg->data.result);
      }
    }
    // Sleeps until a socket has activity or a second has passed; without it the loop would spin at
    // full processor load while waiting for the network.
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  } while (running > 0);
  // Handles are detached before the multi handle is cleaned up at the end of this function; the
  // transfers still own them and their bodies are read afterwards.
  for (auto& t : transfers) curl_multi_remove_handle(multi.get(), t->easy.get());
}

// ---------------------------------------------------------------------------------------------
// Failures

// The description of the service's error envelope ({"chart"|"quoteSummary"|"finance": {"error":
// {"code", "description"}}}), if the body holds one.
std::optional<std::string> envelope_error(const Json& body) {
  // A body that could not be parsed arrives here as a discarded value, which is not an object, so
  // callers need no check of their own.
  if (!body.is_object()) return std::nullopt;
  for (const char* key : {"chart", "quoteSummary", "finance", "quoteResponse"}) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_object()) continue;
    const auto err = it->find("error");
    // A successful answer may carry a null "error", which is not an object and so does not count
    // as a failure.
    if (err == it->end() || !err->is_object()) continue;
    if (const auto d = err->find("description"); d != err->end() && d->is_string()) return d->get<std::string>();
    if (const auto c = err->find("code"); c != err->end() && c->is_string()) return c->get<std::string>();
  }
  return std::nullopt;
}

// Keeps an error message short and on one line: at most the first 120 bytes, with line breaks and
// tabs turned into blanks and trailing blanks removed.
std::string body_excerpt(std::string_view body) {
  std::string out;
  for (char c : body.substr(0, 120)) out.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The message for a transfer that did not end in a usable 2xx answer, or nullopt when it did.
std::optional<std::string> transfer_failure(const Transfer& t, std::string_view what, milliseconds timeout) {
  // The order of the checks matters: the HTTP status means something only once the transfer itself
  // ended with CURLE_OK, and 429 gets its own advice before the body is examined.
  if (t.code == CURLE_OPERATION_TIMEDOUT) {
    return "Yahoo Finance request for " + std::string(what) + " timed out after " + duration_text(timeout) + ".";
  }
  if (t.code != CURLE_OK) {
    const std::string detail = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(t.code);
    return "Yahoo Finance request for " + std::string(what) + " failed: " + detail;
  }
  if (t.status == 429) {
    return "Yahoo Finance refused the request for " + std::string(what) +
           ": too many requests (HTTP 429); try again in a few minutes.";
  }
  if (t.status >= 200 && t.status < 300) return std::nullopt;
  const Json body = Json::parse(t.body, nullptr, /*allow_exceptions=*/false);
  std::string detail;
  if (auto described = envelope_error(body)) {
    // Prefers the service's own words. A body containing "<" is taken for an HTML page and not
    // quoted; other text is quoted as an excerpt.
    detail = *described;
  } else if (t.body.find('<') != std::string::npos || t.body.empty()) {
    detail = "no readable answer";
  } else {
    detail = body_excerpt(t.body);
  }
  return "Yahoo Finance answered HTTP " + std::to_string(t.status) + " for " + std::string(what) + ": " + detail;
}

// ---------------------------------------------------------------------------------------------
// Chart answers

bool is_service_interval(std::string_view interval) {
  static constexpr std::string_view kIntervals[] = {"1m", "2m",  "5m", "15m", "30m", "60m", "90m",
                                                    "1h", "1d",  "5d", "1wk", "1mo", "3mo"};
  return std::find(std::begin(kIntervals), std::end(kIntervals), interval) != std::end(kIntervals);
}

// Length of an intraday interval; nullopt for daily and coarser.
std::optional<std::chrono::seconds> intraday_length(std::string_view interval) {
  if (interval == "1h") return std::chrono::hours{1};
  if (interval.size() < 2 || interval.back() != 'm' || interval == "1mo" || interval == "3mo") return std::nullopt;
  // Drops the final "m" and reads the rest as minutes, so "90m" gives 5400 seconds.
  return std::chrono::minutes{std::stoi(std::string(interval.substr(0, interval.size() - 1)))};
}

// "1h" and "60m" name the same bar length, so an answer labelled "60m" is accepted for a "1h"
// request.
bool same_granularity(std::string_view requested, std::string_view served) {
  auto canonical = [](std::string_view v) { return v == "1h" ? std::string_view{"60m"} : v; };
  return canonical(requested) == canonical(served);
}

// A null cell, a column that is not an array and an index past its end all count as a missing
// price, never as zero.
std::optional<double> price_cell(const Json& column, size_t i) {
  if (!column.is_array() || i >= column.size() || !column[i].is_number()) return std::nullopt;
  const double v = column[i].get<double>();
  return std::isfinite(v) ? std::optional<double>{v} : std::nullopt;
}

// Some volumes may come as floating-point numbers; they are rounded to the nearest integer, so
// 1200.6 becomes 1201.
std::optional<std::int64_t> volume_cell(const Json& column, size_t i) {
  if (!column.is_array() || i >= column.size()) return std::nullopt;
  const Json& v = column[i];
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float() && std::isfinite(v.get<double>())) return std::llround(v.get<double>());
  return std::nullopt;
}

// A missing side is ignored instead of compared, and the result is missing only when both are.
// Comparing the optionals directly would rank an empty one below every number, which would spoil
// min_of() below.
std::optional<double> max_of(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

std::optional<double> min_of(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The exchange-local calendar day of an instant, or nullopt when the zone is unknown.
std::optional<date::local_days> exchange_day(sys_seconds t, const date::time_zone* zone) {
  if (!zone) return std::nullopt;
  return date::floor<date::days>(zone->to_local(t));
}

// The service's answer may end with a bar for the latest price: off the interval grid (the bar
// still forming) or repeating the last bar. Intraday, it is folded into the bar whose interval
// it falls in; for daily bars the later of two rows of one exchange day wins.
void fold_latest_price_bar(std::vector<Candle>& candles, std::string_view interval, const date::time_zone* zone) {
  if (candles.size() < 2) return;
  Candle& prev = candles[candles.size() - 2];
  const Candle& last = candles.back();
  if (auto length = intraday_length(interval)) {
    // With 5m bars, a last row at 10:03 after one at 10:00 is 180 seconds later, less than 300,
    // and is folded. One at 10:05 is a bar of its own and stays.
    if (last.start - prev.start >= *length) return;
    // The earlier bar keeps its start and open. The range widens, the close moves to the newer
    // price if there is one, and volumes add up.
    prev.high = max_of(prev.high, last.high);
    prev.low = min_of(prev.low, last.low);
    if (last.close) prev.close = last.close;
    if (last.volume) prev.volume = prev.volume.value_or(0) + *last.volume;
    candles.pop_back();
  } else if (interval == "1d") {
    const auto prev_day = exchange_day(prev.start, zone);
    // With an unknown zone the day cannot be determined, so both rows are kept rather than merged
    // on a guess.
    if (prev_day && prev_day == exchange_day(last.start, zone)) {
      prev = last;
      candles.pop_back();
    }
  }
}

// An empty or unknown name gives a null pointer instead of an exception, so a strange zone costs
// only the daily folding and not the candles.
const date::time_zone* find_zone(const std::string& name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Reads one chart answer body into `out` (candles and zone, or an error).
void read_chart_answer(std::string_view text, std::string_view interval, const ChartWindow& window,
                       SymbolCandles& out) {
  const Json body = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const auto fail = [&](std::string why) { out.error = "Yahoo Finance sent " + why + " for " + out.symbol + "."; };
  // The key is checked before it is used, since operator[] on a constant object requires the key
  // to exist.
  if (body.is_discarded() || !body.is_object() || !body.contains("chart") || !body["chart"].is_object()) {
    return fail("an unreadable answer");
  }
  if (auto described = envelope_error(body)) {
    out.error = "Yahoo Finance answered for " + out.symbol + ": " + *described;
    return;
  }
  const Json& result = body["chart"].value("result", Json());
  // Leaves both the candles and the error empty, so a symbol without bars can be told apart from a
  // failed request.
  if (!result.is_array() || result.empty()) return;  // no bars
  const Json& r = result.front();
  if (!r.is_object()) return fail("an unreadable answer");
  const Json meta = r.value("meta", Json::object());
  if (meta.is_object()) {
    out.exchange_timezone = meta.value("exchangeTimezoneName", std::string());
    const std::string served = meta.value("dataGranularity", std::string());
    // Bars of another length are refused as a whole, for example "1d" bars for a "5m" request,
    // because they would otherwise be stored and folded as if they were five minutes long.
    if (!served.empty() && !same_granularity(interval, served)) {
      return fail(served + " bars for a " + std::string(interval) + " request");
    }
  }
  const auto ts = r.find("timestamp");
  if (ts == r.end() || !ts->is_array() || ts->empty()) return;  // no bars: the key is absent
  const Json quotes = r.value("indicators", Json::object()).value("quote", Json::array());
  const Json quote = quotes.is_array() && !quotes.empty() && quotes.front().is_object() ? quotes.front()
                                                                                       : Json::object();
  const Json& open = quote.value("open", Json());
  const Json& high = quote.value("high", Json());
  const Json& low = quote.value("low", Json());
  const Json& close = quote.value("close", Json());
  const Json& volume = quote.value("volume", Json());
  for (const Json* column : {&open, &high, &low, &close, &volume}) {
    // Rows are matched to timestamps by index, so a shorter or longer column would put values on
    // the wrong bar. A column that is absent passes and reads as missing in every row.
    if (column->is_array() && column->size() != ts->size()) return fail("bar columns of unequal length");
  }

  std::vector<Candle> candles;
  candles.reserve(ts->size());
  for (size_t i = 0; i < ts->size(); ++i) {
    if (!(*ts)[i].is_number_integer()) continue;
    Candle c{sys_seconds{std::chrono::seconds{(*ts)[i].get<std::int64_t>()}},
             price_cell(open, i),
             price_cell(high, i),
             price_cell(low, i),
             price_cell(close, i),
             volume_cell(volume, i)};
    // The window is half-open: a bar exactly at the start is kept and one exactly at the end is
    // dropped, so adjoining windows do not share a bar.
    if (window.start && c.start < *window.start) continue;
    if (window.end && c.start >= *window.end) continue;
    // A row without prices survives only if it carries a volume other than zero.
    if (!c.open && !c.high && !c.low && !c.close && c.volume.value_or(0) == 0) continue;
    candles.push_back(c);
  }
  // std::unique removes only neighbours, so sorting has to come first, and the sort has to be
  // stable for the service's first row to remain first among equal starts.
  std::stable_sort(candles.begin(), candles.end(),
                   [](const Candle& a, const Candle& b) { return a.start < b.start; });
  // A repeated start keeps its first row.
  candles.erase(std::unique(candles.begin(), candles.end(),
                            [](const Candle& a, const Candle& b) { return a.start == b.start; }),
                candles.end());
  fold_latest_price_bar(candles, interval, find_zone(out.exchange_timezone));
  out.candles = std::move(candles);
}

// The transfer is judged first, so the text of an HTTP error page never reaches the chart reader.
void read_chart(const Transfer& t, std::string_view interval, const ChartWindow& window, milliseconds timeout,
                SymbolCandles& out) {
  if (auto failure = transfer_failure(t, out.symbol, timeout)) {
    out.error = std::move(failure);
    return;
  }
  read_chart_body(t.body, interval, window, out);
}

// Returns one result per symbol in the order given, including those that were never requested. A
// bad symbol fails alone and the others are still fetched.
std::vector<SymbolCandles> run_chart_requests(const std::string& base, const std::vector<std::string>& symbols,
                                              const std::string& query, std::string_view interval,
                                              const ChartWindow& window, milliseconds timeout) {
  std::vector<SymbolCandles> results(symbols.size());
  std::vector<std::unique_ptr<Transfer>> transfers;
  // Maps each transfer back to its result: for the symbols "A", "" and "B" there are two
  // transfers, with slots 0 and 2.
  std::vector<size_t> slots;
  for (size_t i = 0; i < symbols.size(); ++i) {
    results[i].symbol = symbols[i];
    if (symbols[i].empty()) {
      results[i].error = "An empty symbol cannot be requested from Yahoo Finance.";
      continue;
    }
    if (!is_service_interval(interval)) {
      results[i].error = "Yahoo Finance has no interval " + std::string(interval) + ".";
      continue;
    }
    transfers.push_back(
        std::make_unique<Transfer>(join_url(base, "/v8/finance/chart/" + escape(symbols[i]) + "?" + query), timeout));
    slots.push_back(i);
  }
  if (transfers.empty()) return results;
  perform_all(transfers);
  for (size_t k = 0; k < transfers.size(); ++k) {
    read_chart(*transfers[k], interval, window, timeout, results[slots[k]]);
  }
  return results;
}

// ---------------------------------------------------------------------------------------------
// Information record

// A crumb is a short token; an HTML page or a rate-limit text in its place is no crumb.
bool plausible_crumb(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    return c == '<' || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '{';
  });
}

// Copies the fields of one module (or of a v7 quote result) to the top level of `info`.
void merge_fields(const Json& fields, Json& info) {
  if (!fields.is_object()) return;
  for (const auto& [key, value] : fields.items()) {
    if (value.is_null()) continue;
    if (value.is_object() && value.contains("raw")) {
      if (!value["raw"].is_null()) info[key] = value["raw"];
      continue;
    }
    info[key] = value;
  }
}

// These names have to match the list that read_info_body() walks through; a module requested here
// but absent there would be downloaded and ignored.
constexpr std::string_view kInfoModules = "quoteType,price,summaryDetail,assetProfile";

}  // namespace

// Guards read_chart_answer(), which reads optional fields without checking every type and so may
// throw midway. The symbol in the result has to be set beforehand, as the messages name it.
void read_chart_body(std::string_view body, std::string_view interval, const ChartWindow& window,
                     SymbolCandles& out) {
  try {
    read_chart_answer(body, interval, window, out);
  } catch (const Json::exception&) {
    // A field of an unexpected type somewhere in the answer.
    out.candles.clear();
    out.error = "Yahoo Finance sent an unreadable answer for " + out.symbol + ".";
  }
}

Json read_info_body(std::string_view text) {
  Json info = Json::object();
  try {
    const Json body = Json::parse(text);
    // at() throws when the key is absent or the body is no object, which the handler below turns
    // into an empty record, like text that is not JSON.
    const Json result = body.at("quoteSummary").value("result", Json());
    if (result.is_array() && !result.empty() && result.front().is_object()) {
      // The order decides which value wins when two modules share a key: the later one.
      for (std::string_view module : {"quoteType", "price", "summaryDetail", "assetProfile"}) {
        merge_fields(result.front().value(std::string(module), Json()), info);
      }
    }
  } catch (const Json::exception&) {
    // Not an information record: it counts as an empty one.
    info = Json::object();
  }
  info.erase("maxAge");
  return info;
}

std::optional<std::string> read_display_name(std::string_view text) {
  try {
    const Json rows = Json::parse(text).at("quoteResponse").value("result", Json());
    if (rows.is_array() && !rows.empty() && rows.front().is_object()) {
      if (const auto name = rows.front().find("displayName"); name != rows.front().end() && name->is_string()) {
        return name->get<std::string>();
      }
    }
  } catch (const Json::exception&) {
    // No display name then.
  }
  return std::nullopt;
}

// The session cookies (libcurl's cookie-list lines) and the crumb bound to them.
struct YahooClient::Session {
  std::vector<std::string> cookies;
  std::string crumb;
};

// libcurl is initialised here, before the client can create any transfer.
YahooClient::YahooClient(YahooEndpoints endpoints) : m_endpoints(std::move(endpoints)) { global_init(); }

YahooClient::~YahooClient() = default;

// The range goes into the query as seconds since the epoch and is also passed on as the window, so
// bars the service returns outside it are dropped locally. No session is used, so the session
// mutex is not taken.
std::vector<SymbolCandles> YahooClient::download_candles(const std::vector<std::string>& symbols, sys_seconds start,
                                                         sys_seconds end, std::string_view interval,
                                                         milliseconds timeout) const {
  const std::string query = "period1=" + std::to_string(start.time_since_epoch().count()) +
                            "&period2=" + std::to_string(end.time_since_epoch().count()) +
                            "&interval=" + query_value(interval) + "&includePrePost=false";
  return run_chart_requests(m_endpoints.api_base_url, symbols, query, interval, ChartWindow{start, end}, timeout);
}

// The service resolves the period itself, so the window stays empty and no bar is dropped for its
// time.
std::vector<SymbolCandles> YahooClient::download_recent(const std::vector<std::string>& symbols,
                                                        std::string_view period, std::string_view interval,
                                                        milliseconds timeout) const {
  const std::string query =
      "range=" + query_value(period) + "&interval=" + query_value(interval) + "&includePrePost=false";
  return run_chart_requests(m_endpoints.api_base_url, symbols, query, interval, ChartWindow{}, timeout);
}

// Returns the failure text, or nullopt on success. The caller has to hold the session mutex. The
// new session is stored only after the crumb has been accepted, so a failure never leaves a
// half-filled one behind.
std::optional<std::string> YahooClient::open_session(milliseconds timeout) {
  // The cookie page answers 404 as often as not; only its cookies matter.
  Transfer cookie_page(m_endpoints.cookie_url, timeout);
  curl_easy_setopt(cookie_page.easy.get(), CURLOPT_COOKIEFILE, "");
  cookie_page.perform();
  if (cookie_page.code != CURLE_OK) return transfer_failure(cookie_page, "the session cookie", timeout);

  Transfer crumb(join_url(m_endpoints.api_base_url, "/v1/test/getcrumb"), timeout);
  curl_easy_setopt(crumb.easy.get(), CURLOPT_COOKIEFILE, "");
  // Hand the cookies over to the crumb request through libcurl's cookie list.
  curl_slist* raw_list = nullptr;
  curl_easy_getinfo(cookie_page.easy.get(), CURLINFO_COOKIELIST, &raw_list);
  // The list from CURLINFO_COOKIELIST belongs to the caller and is freed on return, so the lines
  // are copied into the session for later requests.
  HeaderList cookie_list{raw_list, &curl_slist_free_all};
  auto session = std::make_unique<Session>();
  for (curl_slist* item = cookie_list.get(); item; item = item->next) {
    session->cookies.emplace_back(item->data);
    curl_easy_setopt(crumb.easy.get(), CURLOPT_COOKIELIST, item->data);
  }
  // Runs only after the cookies are loaded, because the crumb is bound to them.
  crumb.perform();
  if (auto failure = transfer_failure(crumb, "a crumb", timeout)) return failure;
  if (!plausible_crumb(crumb.body)) return "Yahoo Finance sent no usable crumb: " + body_excerpt(crumb.body);
  session->crumb = crumb.body;
  m_session = std::move(session);
  return std::nullopt;
}

TickerInfo YahooClient::fetch_ticker_info(std::string_view symbol, milliseconds timeout) {
  TickerInfo out;
  out.symbol = std::string(symbol);
  if (symbol.empty()) {
    out.error = "An empty symbol cannot be requested from Yahoo Finance.";
    return out;
  }
  // Held until the function returns, network waits included, so information requests on one client
  // run one at a time and none sees the session replaced halfway.
  std::lock_guard lock(m_session_mutex);
  // Needs an open session, and a path that already contains "?", since the crumb is appended with
  // "&". Each request gets a fresh handle, so the cookies are loaded into it again.
  const auto request = [&](const std::string& path_and_query) {
    auto t = std::make_unique<Transfer>(
        join_url(m_endpoints.api_base_url, path_and_query + "&crumb=" + query_value(m_session->crumb)), timeout);
    curl_easy_setopt(t->easy.get(), CURLOPT_COOKIEFILE, "");
    for (const std::string& line : m_session->cookies) curl_easy_setopt(t->easy.get(), CURLOPT_COOKIELIST, line.c_str());
    t->perform();
    return t;
  };
  const std::string summary_path = "/v10/finance/quoteSummary/" + escape(symbol) +
                                   "?modules=" + query_value(kInfoModules) + "&formatted=false";

  std::unique_ptr<Transfer> summary;
  // A refused cookie or crumb (401) is fetched again once; the second refusal is the answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!m_session) {
      if (auto failure = open_session(timeout)) {
        out.error = std::move(failure);
        return out;
      }
    }
    summary = request(summary_path);
    // Only a 401 that was actually received is worth a new session; other failures and successes
    // leave the loop at once.
    if (summary->code != CURLE_OK || summary->status != 401) break;
    m_session.reset();
  }
  // After a second 401 there is no session left, and returning here keeps the quote request below
  // from using it.
  if (auto failure = transfer_failure(*summary, out.symbol, timeout)) {
    if (summary->status == 401) m_session.reset();
    out.error = std::move(failure);
    return out;
  }
  out.info = read_info_body(summary->body);

  // The display name lives only in the quote record; without it the record is still complete.
  const auto quote = request("/v7/finance/quote?symbols=" + query_value(symbol) + "&formatted=false");
  // A failed quote request is ignored on purpose and sets no error, as the summary has already
  // been read.
  if (!transfer_failure(*quote, out.symbol, timeout)) {
    if (auto name = read_display_name(quote->body)) out.info["displayName"] = std::move(*name);
  }
  return out;
}

}  // namespace lw::market_data
