#pragma once
// Summaries of repeated measurements: the median with the lowest and highest
// value, a percentile of samples, and ratios taken run by run.

#include <vector>

namespace quarn::bench {

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
  std::size_t count = 0;
};

// A run that failed is NaN and left out; count is how many were left.
Spread spread_of(std::vector<double> values);

// The q-quantile (0..1) of the samples by the nearest-rank rule.
double percentile(std::vector<double> samples, double q);

// a[i] / b[i] for every run both measured.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b);

// a[i] - b[i] for every run both measured.
std::vector<double> differences(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace quarn::bench
