/*
 * Reduces repeated measurements to a few numbers, and pairs two series by run index before they
 * are reduced.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>

namespace quarn::bench {

Spread spread_of(std::vector<double> values) {
  // NaN must go before the sort, because it has no place in the ordering std::sort relies on.
  std::erase_if(values, [](double v) { return std::isnan(v); });
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.low = values.front();
  s.high = values.back();
  return s;
}

double percentile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // For 250 samples and q = 0.99, 247.5 rounds up to rank 248, which is index 247; the clamp keeps
  // q = 0 at the first sample.
  auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  // Skipped runs leave no gap, so positions in the result no longer match run numbers.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (!std::isnan(a[i]) && !std::isnan(b[i]) && b[i] != 0) out.push_back(a[i] / b[i]);
  return out;
}

std::vector<double> differences(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (!std::isnan(a[i]) && !std::isnan(b[i])) out.push_back(a[i] - b[i]);
  return out;
}

}  // namespace quarn::bench
