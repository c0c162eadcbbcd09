/*
 * Holds the latency and grading functions to a JSON table of inputs and expected results. The
 * table is read once and shared; small helpers turn its nulls into empty optionals and its lists
 * of round trips into probe points, which then go through the trimmed mean, responsiveness, median
 * and grade functions. Rounding to the client's finer steps is checked against values written
 * here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/meter/shape.hpp"

// The definitions against the table of cases that the page's tests read too.
namespace tachline::client::shape {
namespace {

using nlohmann::json;

// The table is parsed on the first call and kept for later ones. An unreadable file throws, so the
// tests cannot pass on an empty table.
const json& cases() {
    static const json table = [] {
        std::ifstream in(TACHLINE_FIXTURE_DIR "/shape_cases.json");
        if (!in) throw std::runtime_error("shape_cases.json not readable");
        return json::parse(in);
    }();
    return table;
}

std::optional<double> optional_number(const json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<double>();
}

/// A phase's probes from the table's round trips, a quarter of a second apart.
std::vector<ProbePoint> probes_of(const json& rtts) {
    std::vector<ProbePoint> probes;
    for (const json& rtt : rtts) {
        // The size is read before the point is added, so times run 0, 0.25, 0.5. A null round trip
        // stays as a point without a value and still takes its quarter second.
        probes.push_back({0.25 * static_cast<double>(probes.size()), optional_number(rtt)});
    }
    return probes;
}

std::optional<std::string> name_of(const std::optional<Grade>& grade) {
    if (!grade) return std::nullopt;
    return std::string(grade_name(*grade));
}

std::optional<std::string> optional_text(const json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

TEST(Shape, TrimmedCountIsOneTwentiethRoundedDown) {
    for (const json& row : cases().at("trimmed_counts")) {
        EXPECT_EQ(trimmed_count(row[0].get<std::size_t>()), row[1].get<std::size_t>()) << row[0];
    }
}

TEST(Shape, ResponsivenessIsSixtyThousandOverTheTrimmedMean) {
    for (const json& row : cases().at("responsiveness")) {
        SCOPED_TRACE(row.at("name").get<std::string>());
        const std::vector<ProbePoint> probes = probes_of(row.at("rtts"));
        std::size_t answered = 0;
        // Adds one for each probe with a value, so the number to trim is worked out from the
        // answered probes, not from all those sent.
        for (const ProbePoint& probe : probes) answered += probe.ms.has_value();
        EXPECT_EQ(trimmed_count(answered), row.at("dropped").get<std::size_t>());
        const std::optional<double> mean = trimmed_mean_ms(probes);
        const std::optional<double> expected_mean = optional_number(row.at("trimmed_mean_ms"));
        // Past this check both means are present or both are missing, so testing one is enough
        // before reading both.
        ASSERT_EQ(mean.has_value(), expected_mean.has_value());
        if (mean) {
            EXPECT_NEAR(*mean, *expected_mean, 1e-9);
        }
        EXPECT_EQ(responsiveness_rpm(probes), optional_number(row.at("rpm")));
    }
}

TEST(Shape, GradeOfAPhaseAndItsExplanation) {
    for (const json& row : cases().at("grades")) {
        SCOPED_TRACE(row.at("name").get<std::string>());
        const std::vector<ProbePoint> probes = probes_of(row.at("rtts"));
        EXPECT_EQ(loaded_median_ms(probes), optional_number(row.at("median_ms")));
        const std::optional<PhaseGrade> grade = phase_grade(optional_number(row.at("idle_ms")), probes);
        // A phase without a grade gives null for both grade and text in the table, and the empty
        // optionals compare equal to that.
        EXPECT_EQ(name_of(grade ? std::optional(grade->grade) : std::nullopt), optional_text(row.at("grade")));
        EXPECT_EQ(grade ? std::optional(grade_explanation(*grade)) : std::nullopt, optional_text(row.at("text")));
    }
}

TEST(Shape, TheTestsGradeIsItsWorstPhases) {
    for (const json& row : cases().at("worst_grade")) {
        SCOPED_TRACE(row.dump());
        std::vector<std::optional<Grade>> phases;
        for (const json& name : row.at("phases")) {
            std::optional<Grade> grade;
            // Finds the grade by its printed name. The null test must come first, as get would
            // throw on a null.
            for (Grade g : {Grade::a_plus, Grade::a, Grade::b, Grade::c, Grade::d, Grade::f}) {
                if (!name.is_null() && grade_name(g) == name.get<std::string>()) grade = g;
            }
            // Keeps a misspelt name in the table from passing as a phase without a grade.
            ASSERT_EQ(grade.has_value(), !name.is_null()) << "unknown grade " << name;
            phases.push_back(grade);
        }
        EXPECT_EQ(name_of(worst_grade(phases)), optional_text(row.at("grade")));
    }
}

TEST(Shape, SeriesPointsAndTheirJson) {
    const json& points = cases().at("points");
    for (const json& row : points.at("ticks")) {
        // Comparing as JSON checks the written form of the point along with its numbers.
        EXPECT_EQ(json(speed_point(row.at("t_ms"), row.at("mbps"))), row.at("point")) << row;
    }
    for (const json& row : points.at("probes")) {
        EXPECT_EQ(json(probe_point(row.at("t_ms"), optional_number(row.at("rtt_ms")))), row.at("point")) << row;
    }
    for (const json& row : points.at("invalid_ticks")) {
        EXPECT_THROW(speed_point(row.at("t_ms"), row.at("mbps")), std::invalid_argument) << row;
    }
    for (const json& row : points.at("invalid_probes")) {
        EXPECT_THROW(probe_point(row.at("t_ms"), optional_number(row.at("rtt_ms"))), std::invalid_argument) << row;
    }
}

// Round trips are kept to 0.001 ms, so 12.3456 becomes 12.346. One that would round to zero is
// kept as the smallest step instead: 0.0004 gives 0.001. The time, 250.4 ms, becomes 0.25 s.
TEST(Shape, TheClientsProbesKeepTheMicrosecond) {
    const struct {
        double rtt_ms, kept;
    } cases[] = {{0.1603895, 0.16}, {0.1606, 0.161}, {12.3456, 12.346}, {0.0004, 0.001}, {1e-6, 0.001}};
    for (const auto& c : cases) {
        EXPECT_EQ(probe_point(250.4, c.rtt_ms, client_rtt_steps), (ProbePoint{0.25, c.kept})) << c.rtt_ms;
    }
}

}  // namespace
}  // namespace tachline::client::shape
