#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// The p-th percentile (p from 0 to 100) of the values, interpolated between
// the two nearest ranks; NaN when there are none.
double percentile(std::vector<double> values, double p);
double median(const std::vector<double>& values);

// The middle and the ends of a set of runs.
struct Spread {
    double median = NAN;
    double low = NAN;
    double high = NAN;
    size_t count = 0;
};

Spread spread(const std::vector<double>& values);
