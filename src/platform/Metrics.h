#pragma once
// TMetrics: the figures an operator's monitoring reads, rendered in the Prometheus text format
// (version 0.0.4). Families are registered on the main thread before the figures are served and
// live as long as the registry; counting and rendering may then happen on any thread at once
// (each family has its own lock, held only to add or to copy). Label values are the program's own
// words (a request type of the table, an encoder's name, an outcome): a caller never puts a
// guest's name, a room or a card number into one.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TMetrics {
 public:
  using TLabelValues = std::initializer_list<std::string_view>;

  // Orders the label values of series; finds a series by the values as given, without copying
  // them, so that counting a series seen before allocates nothing.
  struct TKeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](std::string_view x, std::string_view y) { return x < y; });
    }
  };

  class TFamily {
   public:
    TFamily(std::string name, std::string help, std::vector<std::string> labelNames)
        : Name(std::move(name)), Help(std::move(help)), LabelNames(std::move(labelNames)) {}
    virtual ~TFamily() = default;
    virtual void Render(std::string& out) const = 0;

    const std::string Name;
    const std::string Help;
    const std::vector<std::string> LabelNames;

   protected:
    // `{a="x",b="y"` without the closing brace (empty without labels), values escaped.
    std::string LabelText(const std::vector<std::string>& values) const;
  };

  // Only ever goes up.
  class TCounter final : public TFamily {
   public:
    using TFamily::TFamily;
    // One value per label name, in their order.
    void Add(TLabelValues values, double amount = 1);
    void Render(std::string& out) const override;

   private:
    mutable std::mutex Mutex_;
    std::map<std::vector<std::string>, double, TKeyLess> Values_;
  };

  // Durations in seconds, counted into the buckets given (upper bounds, rising).
  class THistogram final : public TFamily {
   public:
    THistogram(std::string name, std::string help, std::vector<std::string> labelNames,
               std::vector<double> bounds);
    void Observe(TLabelValues values, std::chrono::nanoseconds duration);
    void Render(std::string& out) const override;

   private:
    struct TSeries {
      std::vector<std::uint64_t> Counts;  // per bucket, not cumulative; the last is +Inf
      double Sum = 0;
      std::uint64_t Count = 0;
    };
    const std::vector<double> Bounds_;
    mutable std::mutex Mutex_;
    std::map<std::vector<std::string>, TSeries, TKeyLess> Series_;
  };

  // A value read when the figures are rendered; fixed labels, if any. `type` is "gauge", or
  // "counter" for a total kept elsewhere (the process's CPU time).
  class TGauge final : public TFamily {
   public:
    TGauge(std::string name, std::string help, std::vector<std::pair<std::string, std::string>> labels,
           std::function<double()> read, const char* type);
    void Render(std::string& out) const override;

   private:
    std::vector<std::string> Values_;
    std::function<double()> Read_;
    const char* Type_;
  };

  // Durations of requests and encoder calls: a millisecond to half a minute.
  static std::vector<double> DurationBuckets();

  // A counter of a name registered before is that one.
  TCounter& Counter(std::string name, std::string help, std::vector<std::string> labelNames);
  THistogram& Histogram(std::string name, std::string help, std::vector<std::string> labelNames,
                        std::vector<double> bounds = DurationBuckets());
  // `read` runs on the rendering thread; it must not block for long.
  void Gauge(std::string name, std::string help, std::function<double()> read,
             std::vector<std::pair<std::string, std::string>> labels = {});

  // A counter kept by someone else (the kernel), read when the figures are rendered.
  void ReadCounter(std::string name, std::string help, std::function<double()> read);

  // Every family in the order of registration.
  std::string Render() const;

  // The content type of Render's text.
  static constexpr const char* ContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  mutable std::mutex Mutex_;
  std::vector<std::unique_ptr<TFamily>> Families_;
};

}  // namespace platform
