/*
 * Collects counters, histograms and values read on demand, and renders them as Prometheus text.
 * Registration appends a family to Families_, and Render walks that list in the same order.
 * Counters and histograms keep one entry per set of label values behind a lock of their own, while
 * gauges store no number and call their function at render time. The registry's lock is taken
 * before a family's, an order that new code has to keep.
 */
#include "Metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {

// A raw quote, backslash or line break would end the quoted label value or its line early.
std::string Escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Number(double value) {
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Whole values print without a fraction or exponent, so 3.0 gives "3"; the limit keeps the cast
  // well inside the range of long long.
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<long long>(value));
  // Nine digits keep sums of durations short; a time since the epoch (ten digits of seconds)
  // needs its hundredths as well.
  char text[32];
  std::snprintf(text, sizeof text, std::fabs(value) >= 1e6 ? "%.15g" : "%.9g", value);
  return text;
}

void Header(std::string& out, const TMetrics::TFamily& family, const char* type) {
  out += "# HELP " + family.Name + " " + family.Help + "\n";
  out += "# TYPE " + family.Name + " " + type + "\n";
}

std::vector<std::string> Key(TMetrics::TLabelValues values) {
  return std::vector<std::string>(values.begin(), values.end());
}

}  // namespace

// The closing brace is left to the caller, so that a histogram can still append its le label:
// names a, b with values x, y give {a="x",b="y". Without labels the text is empty, and callers
// then leave out the brace too.
std::string TMetrics::TFamily::LabelText(const std::vector<std::string>& values) const {
  std::string text;
  for (size_t i = 0; i < LabelNames.size() && i < values.size(); ++i)
    text += (i == 0 ? "{" : ",") + LabelNames[i] + "=\"" + Escape(values[i]) + "\"";
  return text;
}

void TMetrics::TCounter::Add(TLabelValues values, double amount) {
  std::scoped_lock lock(Mutex_);
  if (const auto found = Values_.find(values); found != Values_.end()) {
    found->second += amount;
    return;
  }
  // Owned copies of the label values are made only here, for a set not counted before.
  Values_.emplace(Key(values), amount);
}

void TMetrics::TCounter::Render(std::string& out) const {
  // Copied under the lock and formatted outside it, so a slow render does not hold up threads that
  // are counting.
  std::map<std::vector<std::string>, double, TKeyLess> values;
  {
    std::scoped_lock lock(Mutex_);
    values = Values_;
  }
  Header(out, *this, "counter");
  for (const auto& [labels, value] : values) {
    const std::string text = LabelText(labels);
    out += Name + text + (text.empty() ? "" : "}") + " " + Number(value) + "\n";
  }
}

TMetrics::THistogram::THistogram(std::string name, std::string help,
                                 std::vector<std::string> labelNames, std::vector<double> bounds)
    : TFamily(std::move(name), std::move(help), std::move(labelNames)), Bounds_(std::move(bounds)) {}

void TMetrics::THistogram::Observe(TLabelValues values, std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  // The index of the first bound not below the duration, so a value equal to a bound belongs to
  // that bound, as le (less or equal) requires. With DurationBuckets, 0.003 s gives index 2 (bound
  // 0.005), and 31 s gives 15, the slot past the last bound.
  const size_t bucket = static_cast<size_t>(
      std::lower_bound(Bounds_.begin(), Bounds_.end(), seconds) - Bounds_.begin());
  std::scoped_lock lock(Mutex_);
  auto found = Series_.find(values);
  if (found == Series_.end()) found = Series_.emplace(Key(values), TSeries{}).first;
  TSeries& series = found->second;
  // One slot more than there are bounds, for durations above them all. It is sized under the same
  // lock that inserted the series, so Render, which indexes every slot, never meets an empty one.
  if (series.Counts.empty()) series.Counts.assign(Bounds_.size() + 1, 0);
  ++series.Counts[bucket];
  series.Sum += seconds;
  ++series.Count;
}

void TMetrics::THistogram::Render(std::string& out) const {
  std::map<std::vector<std::string>, TSeries, TKeyLess> series;
  {
    std::scoped_lock lock(Mutex_);
    series = Series_;
  }
  Header(out, *this, "histogram");
  for (const auto& [labels, one] : series) {
    const std::string text = LabelText(labels);
    const std::string open = text.empty() ? "{" : text + ",";
    // Slots hold separate counts, but the output wants running totals: with two bounds, counts 2,
    // 0, 1 appear as 2, 2, 3, and the +Inf line equals _count.
    std::uint64_t cumulative = 0;
    for (size_t i = 0; i <= Bounds_.size(); ++i) {
      cumulative += one.Counts[i];
      const std::string le = i < Bounds_.size() ? Number(Bounds_[i]) : "+Inf";
      out += Name + "_bucket" + open + "le=\"" + le + "\"} " + std::to_string(cumulative) + "\n";
    }
    const std::string close = text.empty() ? "" : text + "}";
    out += Name + "_sum" + close + " " + Number(one.Sum) + "\n";
    out += Name + "_count" + close + " " + std::to_string(one.Count) + "\n";
  }
}

TMetrics::TGauge::TGauge(std::string name, std::string help,
                         std::vector<std::pair<std::string, std::string>> labels,
                         std::function<double()> read, const char* type)
    : TFamily(std::move(name), std::move(help),
              [&] {
                std::vector<std::string> names;
                // Names are copied here because the base class is built first; the constructor
                // body moves the values out of labels afterwards.
                for (const auto& label : labels) names.push_back(label.first);
                return names;
              }()),
      Read_(std::move(read)),
      Type_(type) {
  for (auto& label : labels) Values_.push_back(std::move(label.second));
}

void TMetrics::TGauge::Render(std::string& out) const {
  Header(out, *this, Type_);
  const std::string text = LabelText(Values_);
  out += Name + text + (text.empty() ? "" : "}") + " " + Number(Read_()) + "\n";
}

// Upper bounds in seconds, kept ascending because Observe searches them with lower_bound.
std::vector<double> TMetrics::DurationBuckets() {
  return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 15, 30};
}

TMetrics::TCounter& TMetrics::Counter(std::string name, std::string help,
                                      std::vector<std::string> labelNames) {
  std::scoped_lock lock(Mutex_);
  // Two parts of the program that count the same thing share its counter.
  for (const auto& family : Families_)
    if (family->Name == name)
      if (auto* counter = dynamic_cast<TCounter*>(family.get())) return *counter;
  // Reached when no counter has this name; for one that has, the help and label names passed in
  // are ignored. The family lives on the heap, so the returned reference stays good as Families_
  // grows.
  auto family = std::make_unique<TCounter>(std::move(name), std::move(help), std::move(labelNames));
  TCounter& counter = *family;
  if (counter.LabelNames.empty()) counter.Add({}, 0);  // a count of none is a count to show
  Families_.push_back(std::move(family));
  return counter;
}

TMetrics::THistogram& TMetrics::Histogram(std::string name, std::string help,
                                          std::vector<std::string> labelNames,
                                          std::vector<double> bounds) {
  // No search by name here, unlike Counter: each call adds another family.
  auto family = std::make_unique<THistogram>(std::move(name), std::move(help),
                                             std::move(labelNames), std::move(bounds));
  THistogram& histogram = *family;
  std::scoped_lock lock(Mutex_);
  Families_.push_back(std::move(family));
  return histogram;
}

void TMetrics::Gauge(std::string name, std::string help, std::function<double()> read,
                     std::vector<std::pair<std::string, std::string>> labels) {
  auto family = std::make_unique<TGauge>(std::move(name), std::move(help), std::move(labels),
                                         std::move(read), "gauge");
  std::scoped_lock lock(Mutex_);
  Families_.push_back(std::move(family));
}

void TMetrics::ReadCounter(std::string name, std::string help, std::function<double()> read) {
  // A gauge in all but its TYPE line, for a total that is kept elsewhere and fetched at each
  // render.
  auto family = std::make_unique<TGauge>(std::move(name), std::move(help),
                                         std::vector<std::pair<std::string, std::string>>{},
                                         std::move(read), "counter");
  std::scoped_lock lock(Mutex_);
  Families_.push_back(std::move(family));
}

std::string TMetrics::Render() const {
  std::string out;
  // Held throughout, also while the gauges' functions run, so such a function must not register a
  // metric or render this registry.
  std::scoped_lock lock(Mutex_);
  for (const auto& family : Families_) family->Render(out);
  return out;
}

}  // namespace platform
