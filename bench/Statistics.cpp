// The statistics of the benchmarks' tables.
#include "bench/Statistics.h"

#include <algorithm>
#include <cstdio>

// Takes the values by value, so sorting leaves the caller's vector untouched. For example,
// {3,1,2,4} sorts to 1,2,3,4; middle is 2, giving (2+3)/2 = 2.5.
double Median(std::vector<double> Values) {
  if (Values.empty()) {
    return 0;
  }
  std::sort(Values.begin(), Values.end());
  const std::size_t middle = Values.size() / 2;
  return Values.size() % 2 != 0 ? Values[middle] : (Values[middle - 1] + Values[middle]) / 2;
}

double Min(const std::vector<double>& Values) {
  return Values.empty() ? 0 : *std::min_element(Values.begin(), Values.end());
}

double Max(const std::vector<double>& Values) {
  return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end());
}

// Pairs values only up to the shorter length. A single zero in B empties the whole result rather
// than skipping that round.
std::vector<double> Ratios(const std::vector<double>& A, const std::vector<double>& B) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < A.size() && i < B.size(); ++i) {
    if (B[i] == 0) {
      return {};
    }
    ratios.push_back(A[i] / B[i]);
  }
  return ratios;
}

std::string Formatted(const char* Pattern, double Value) {
  char text[64];
  // The text is cut at 63 characters.
  std::snprintf(text, sizeof text, Pattern, Value);
  return text;
}

std::string List(const std::vector<double>& Values, const char* Pattern) {
  std::string text;
  for (const double value : Values) {
    if (!text.empty()) {
      text += ' ';
    }
    text += Formatted(Pattern, value);
  }
  return text;
}

// For example, "%.1f" over {1,2,3} gives "2.0 (1.0 to 3.0)".
std::string Spread(const std::vector<double>& Values, const char* Pattern) {
  return Formatted(Pattern, Median(Values)) + " (" + Formatted(Pattern, Min(Values)) + " to " +
         Formatted(Pattern, Max(Values)) + ")";
}

std::string Verdict(bool Met) {
  return Met ? "met" : "NOT met";
}
