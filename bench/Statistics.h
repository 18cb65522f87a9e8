// The statistics of the benchmarks' tables: medians, spreads and per-round ratios of measured
// figures, and the text they are printed as.
#pragma once

#include <string>
#include <vector>

// The middle value, or the mean of the two middle ones; 0 for none.
double Median(std::vector<double> Values);
// The least and the most value; 0 for none.
double Min(const std::vector<double>& Values);
double Max(const std::vector<double>& Values);

// A over B within each round, so that both sides of a ratio met the same load. Empty when some B
// is zero.
std::vector<double> Ratios(const std::vector<double>& A, const std::vector<double>& B);

// Value through a printf pattern such as "%.3f".
std::string Formatted(const char* Pattern, double Value);
// Every value through Pattern, separated by spaces.
std::string List(const std::vector<double>& Values, const char* Pattern);
// "median (min to max)".
std::string Spread(const std::vector<double>& Values, const char* Pattern);
// "met" or "NOT met".
std::string Verdict(bool Met);
