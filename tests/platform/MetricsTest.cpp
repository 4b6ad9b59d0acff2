/*
 * Registers counters, a histogram and a gauge with a TMetrics and compares the whole rendered
 * page, so order, escaping and number format in the Prometheus text format are pinned together.
 */
#include <gtest/gtest.h>

#include "Metrics.h"

namespace {

using namespace std::chrono_literals;

TEST(Metrics, RendersEachFamilyInTheTextFormatInTheOrderOfRegistration) {
  platform::TMetrics metrics;
  auto& requests = metrics.Counter("x_requests_total", "Requests.", {"type", "result"});
  auto& refused = metrics.Counter("x_refused_total", "Refused.", {});
  auto& durations = metrics.Histogram("x_seconds", "Durations.", {"type"}, {0.01, 0.1});
  metrics.Gauge("x_build_info", "Version.", [] { return 1.0; }, {{"version", "1.2"}});
  requests.Add({"Read", "200"});
  requests.Add({"Read", "200"});
  // A quote, a backslash and a line break are the characters a label value must have escaped.
  requests.Add({"Say \"hi\"\\\n", "500"});
  durations.Observe({"Read"}, 5ms);
  durations.Observe({"Read"}, 10ms);  // a bucket's bound belongs to it
  durations.Observe({"Read"}, 2s);

  // Buckets are cumulative: 5 ms and 10 ms count under 0.01 and again under 0.1, and 2 s only
  // under +Inf, which makes 2, 2, 3 and a sum of 2.015. A counter without labels shows 0 before
  // its first Add.
  EXPECT_EQ(metrics.Render(),
            "# HELP x_requests_total Requests.\n"
            "# TYPE x_requests_total counter\n"
            "x_requests_total{type=\"Read\",result=\"200\"} 2\n"
            "x_requests_total{type=\"Say \\\"hi\\\"\\\\\\n\",result=\"500\"} 1\n"
            "# HELP x_refused_total Refused.\n"
            "# TYPE x_refused_total counter\n"
            "x_refused_total 0\n"
            "# HELP x_seconds Durations.\n"
            "# TYPE x_seconds histogram\n"
            "x_seconds_bucket{type=\"Read\",le=\"0.01\"} 2\n"
            "x_seconds_bucket{type=\"Read\",le=\"0.1\"} 2\n"
            "x_seconds_bucket{type=\"Read\",le=\"+Inf\"} 3\n"
            "x_seconds_sum{type=\"Read\"} 2.015\n"
            "x_seconds_count{type=\"Read\"} 3\n"
            "# HELP x_build_info Version.\n"
            "# TYPE x_build_info gauge\n"
            "x_build_info{version=\"1.2\"} 1\n");
  refused.Add({});
  EXPECT_NE(metrics.Render().find("\nx_refused_total 1\n"), std::string::npos);
}

}  // namespace
