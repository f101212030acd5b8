/*
 * Reduces a set of timings to percentiles and a spread, with NaN for an empty set.
 */
#include "bench/statistics.h"

#include <algorithm>

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    // The rank is a fractional index: with four values, p = 50 gives 1.5, halfway between the
    // second and third.
    const double rank = std::clamp(p, 0.0, 100.0) / 100.0 * double(values.size() - 1);
    const auto lo = size_t(std::floor(rank));
    // At p = 100, lo is already the last index.
    const auto hi = std::min(values.size() - 1, lo + 1);
    return values[lo] + (values[hi] - values[lo]) * (rank - double(lo));
}

double median(const std::vector<double>& values) {
    return percentile(values, 50);
}

Spread spread(const std::vector<double>& values) {
    Spread s;
    s.count = values.size();
    if (!values.empty()) {
        s.median = median(values);
        s.low = *std::min_element(values.begin(), values.end());
        s.high = *std::max_element(values.begin(), values.end());
    }
    return s;
}
