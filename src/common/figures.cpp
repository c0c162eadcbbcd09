#include "common/figures.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tachline::figures {
namespace {

/// The value the text reads as.
double value_of(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

/// The text with the decimals its size calls for, judged on the rounded value, so 0.996 ms
/// reads "1.0", not "1.00", and 99.96 ms reads "100".
template <typename Decimals>
std::string by_size(double value, Decimals decimals_for) {
    if (!std::isfinite(value)) return "";
    value = std::max(value, 0.0);
    int decimals = decimals_for(value);
    std::string text = fixed_ties_up(value, decimals);
    for (int fewer = decimals_for(value_of(text)); fewer < decimals; fewer = decimals_for(value_of(text))) {
        decimals = fewer;
        text = fixed_ties_up(value, decimals);
    }
    return text;
}

}  // namespace

std::string fixed_ties_up(double value, int decimals) {
    // The exact decimal expansion of the double, rounded by hand: printf would round an exact
    // tie to even, the page rounds it up.
    char text[400];
    std::snprintf(text, sizeof text, "%.60f", std::fabs(value));
    std::string digits(text);
    const std::size_t point = digits.find('.');
    std::string kept = digits.substr(0, point);
    kept.append(digits, point + 1, static_cast<std::size_t>(decimals));
    if (digits[point + 1 + decimals] >= '5') {
        std::size_t i = kept.size();
        while (i > 0) {
            --i;
            if (kept[i] != '9') {
                ++kept[i];
                break;
            }
            kept[i] = '0';
            if (i == 0) kept.insert(kept.begin(), '1');
        }
    }
    const std::size_t whole = kept.size() - static_cast<std::size_t>(decimals);
    std::string result = kept.substr(0, whole);
    if (decimals > 0) result.append(".").append(kept, whole);
    if (value < 0 && result.find_first_not_of("0.") != std::string::npos) result.insert(result.begin(), '-');
    return result;
}

std::string ms_text(double ms, int measured_decimals) {
    const int finest = std::clamp(measured_decimals, 0, 2);
    return by_size(ms, [finest](double v) { return std::min(v < 1 ? 2 : v < 100 ? 1 : 0, finest); });
}

std::string mbps_text(double mbps) {
    return by_size(mbps, [](double v) { return v < 1 ? 3 : 1; });
}

}  // namespace tachline::figures
