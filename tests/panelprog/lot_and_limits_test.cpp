// The product's limits file against the program that judges, and the simulated production
// lot: many runs of the whole product in virtual time, each on a module of its own, read
// back as run records.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/station_main.h"
#include "panelprog/sim/models.h"
#include "sim/fpga_analog.h"
#include "tests/panelprog/product_fixture.h"
#include "tools/results/run_builder.h"

namespace {

// The limits file is exported by the host build; the ARM build has none to compare with.
#ifdef PANELPROG_LIMITS_FILE

using producttest::kMs;

void write_station_root(testsupport::TempDir& root) {
    root.write("usr/vqs/vqs.inf",
               std::string("[currentproject] = ") + producttest::kProject + "\n");
    root.write("usr/vqs/calibration.inf", sim::FpgaAnalog::nominal_calibration_file());
    producttest::write_pictures(root, producttest::test_patterns());
}

results::LimitsFile exported_limits() {
    results::LimitsFile f;
    std::string error;
    EXPECT_TRUE(f.load(PANELPROG_LIMITS_FILE, error)) << error;
    return f;
}

// A session of `runs` runs in virtual time: START, START again to end the flicker loop,
// and after each verdict the next START, until Key_Opt0. A host confirms the datalog.
// `before_run(i)` runs before run i (from 0) starts, while the station is idle.
class LotSession : public testsupport::RunningStationTest {
protected:
    LotSession() : RunningStationTest({.bring_up = false, .host = true}) {}

    void run_session(unsigned runs, const std::function<void(unsigned)>& before_run) {
        write_station_root(root());
        host().send_at(1000 * kMs, "datalogging");
        host().on_frame([this](const std::string& f) {
            if (f == "datalogready%,") host().send_at(now_ns() + kMs, "startlogging");
        });
        auto started = std::make_shared<unsigned>(0);
        auto flickers = std::make_shared<int>(0);
        auto heard = std::make_shared<std::string>();
        before_run(0);
        hw().keyled.press(0, 5000 * kMs, 300 * kMs);
        hw().serial.on_tx([=, this](std::string_view b) {
            if (b == "*vqs#flicker!" && ++*flickers == 2)
                hw().keyled.press(0, now_ns() + kMs, 300 * kMs);
            heard->append(b);
            if (heard->size() > 64) heard->erase(0, heard->size() - 64);
            const size_t status = heard->find("*vqs#status!");
            if (status == std::string::npos || heard->size() < status + 16) return;
            heard->clear();
            *flickers = 0;
            if (++*started < runs) {
                // Between runs, once the station is idle again, as an operator would.
                const unsigned next = *started;
                const uint64_t at = now_ns() + 1000 * kMs;
                hw().clock().at(at, [next, &before_run] { before_run(next); });
                hw().keyled.press(0, at + kMs, 300 * kMs);
            } else {
                hw().keyled.set_key_at(now_ns() + 3000 * kMs, 3, true);
            }
        });
        testsupport::CaptureOutput out(stdout);
        ASSERT_EQ(Station_Main(), 0);
    }

    // The session's datalog as run records, judged against the exported limits.
    std::vector<results::Run> runs(const results::LimitsFile& limits) {
        results::RunBuilder builder("session", "host");
        builder.set_limits(&limits);
        std::vector<results::Run> out;
        int64_t t = 0;
        for (const std::string& f : host().frames()) {
            if (f == "done") continue;
            const results::RunBuilder::Step step =
                f == formats::kDatalogReady ? builder.begin_run(++t)
                                            : builder.add(formats::parse_datalog_frame(f, 0), ++t);
            EXPECT_TRUE(step.warnings.empty()) << step.warnings.front();
            EXPECT_FALSE(step.raw) << f;
            if (step.ended) out.push_back(*step.ended);
        }
        return out;
    }
};

// What the meter reads of each colour, as chromaticity and luminance.
struct Colour {
    double x, y, Y;
};
using Reading = std::map<std::string, Colour>;
const Reading kNominal = {{"white", {0.29, 0.32, 800.0}},
                          {"black", {0.29, 0.32, 0.8}},
                          {"red", {0.622, 0.348, 170.0}},
                          {"green", {0.32, 0.615, 458.0}},
                          {"blue", {0.15, 0.14, 172.0}}};
const char* const kColourOrder[] = {"white", "black", "red", "green", "blue"};

// The reading that gives `label` the value `v`, everything else nominal.
Reading reading_with(const std::string& label, double v) {
    Reading r = kNominal;
    static const std::map<char, std::string> colours = {
        {'W', "white"}, {'R', "red"}, {'G', "green"}, {'B', "blue"}};
    Colour& c = r.at(colours.at(label[0]));
    if (label[1] == 'Y')
        c.Y = v;
    else if (label[1] == 'x')
        c.x = v;
    else
        c.y = v;
    return r;
}

class LimitsFileTest : public LotSession {};

TEST_F(LimitsFileTest, TheStationJudgesEachValueAsTheExportedFileSays) {
    const results::LimitsFile limits = exported_limits();
    ASSERT_EQ(limits.limits().size(), 9u);
    EXPECT_EQ(limits.find("WY")->unit, "cd/m²");

    // Just inside and just outside each limit; a failed test ends its run.
    struct Case {
        std::string label;
        double value;
        bool passes;
    };
    std::vector<Case> cases;
    for (const results::Limit& l : limits.limits()) {
        const double step = l.label == "WY" ? 0.05 : 1e-4;
        cases.push_back({l.label, l.low + step, true});
        cases.push_back({l.label, l.low - step, false});
        cases.push_back({l.label, l.high - step, true});
        cases.push_back({l.label, l.high + step, false});
    }
    std::string error;
    sim::ModelOptions none = {{"meter", "none"}};
    panelsim::Models models;
    ASSERT_TRUE(panelsim::attach_models(hw(), none, models, error)) << error;
    auto reading = std::make_shared<Reading>();
    auto colour = std::make_shared<size_t>(0);
    panelsim::OpticalMeter meter(
        hw().serial, hw().clock(),
        [reading, colour] {
            const Colour& c = reading->at(kColourOrder[std::min<size_t>((*colour)++, 4)]);
            return panelsim::Xyz{c.Y * c.x / c.y, c.Y, c.Y * (1 - c.x - c.y) / c.y};
        },
        [] { return 1.0; });
    meter.noise = 0.0;
    run_session(static_cast<unsigned>(cases.size()), [&](unsigned i) {
        *reading = reading_with(cases[i].label, cases[i].value);
        *colour = 0;
    });

    const std::vector<results::Run> got = runs(limits);
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label + " at " + std::to_string(c.value));
        const results::Measurement* m = nullptr;
        for (const results::Measurement& each : got[i].measurements)
            if (each.label == c.label) m = &each;
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->number);
        EXPECT_NEAR(*m->number, c.value, 1e-5 * std::max(1.0, c.value));
        EXPECT_EQ(m->verdict, c.passes ? "pass" : "fail");
        EXPECT_EQ(got[i].verdict, c.passes ? "pass" : "fail");
        // The file's limits are the ones the record carries.
        EXPECT_EQ(m->low, limits.find(c.label)->low);
        EXPECT_EQ(m->high, limits.find(c.label)->high);
    }
}

// Yield and capability of a session, from its run records.
struct LotFigures {
    double yield = 0;
    std::map<std::string, double> cpk;
    std::map<std::string, std::vector<double>> values;
};
LotFigures figures(const std::vector<results::Run>& runs) {
    LotFigures f;
    std::map<std::string, std::pair<double, double>> limits;
    unsigned passed = 0;
    for (const results::Run& r : runs) {
        passed += r.verdict == "pass";
        for (const results::Measurement& m : r.measurements) {
            if (!m.number) continue;
            f.values[m.label].push_back(*m.number);
            limits[m.label] = {*m.low, *m.high};
        }
    }
    f.yield = runs.empty() ? 0 : static_cast<double>(passed) / runs.size();
    for (const auto& [label, v] : f.values) {
        double mean = 0, var = 0;
        for (double x : v) mean += x;
        mean /= v.size();
        for (double x : v) var += (x - mean) * (x - mean);
        const double sd = std::sqrt(var / (v.size() - 1));
        const auto [low, high] = limits[label];
        f.cpk[label] = std::min(high - mean, mean - low) / (3 * sd);
    }
    return f;
}

class LotTest : public LotSession {};

TEST_F(LotTest, TwoHundredModulesOfALotShowARealisticYieldAndCapability) {
    const results::LimitsFile limits = exported_limits();
    std::string error;
    panelsim::Models models;
    ASSERT_TRUE(panelsim::attach_models(hw(), {{"lot", "on"}, {"seed", "7"}}, models, error))
        << error;
    run_session(200, [](unsigned) {});
    const std::vector<results::Run> got = runs(limits);
    ASSERT_EQ(got.size(), 200u);
    EXPECT_EQ(models.panel->modules(), 200u);  // one module per run
    const LotFigures f = figures(got);
    std::string text = "yield " + std::to_string(f.yield);
    for (const auto& [label, cpk] : f.cpk) text += ", Cpk " + label + " " + std::to_string(cpk);
    RecordProperty("figures", text);
    std::printf("lot seed 7: %s\n", text.c_str());
    // A production lot: some modules fail, most pass.
    EXPECT_GT(f.yield, 0.80) << text;
    EXPECT_LT(f.yield, 0.995) << text;
    // Capabilities of a process that is in control but not far inside its limits, and
    // values that differ from module to module far beyond the meter's noise.
    for (const char* label : {"WY", "Wx", "Rx", "Gy"}) {
        EXPECT_GT(f.cpk.at(label), 0.5) << label << ": " << text;
        EXPECT_LT(f.cpk.at(label), 3.0) << label << ": " << text;
    }
}

TEST_F(LotTest, ALotIsTheSameForItsSeedAndAModelChangesBetweenRuns) {
    const results::LimitsFile limits = exported_limits();
    std::string error;
    panelsim::Models models;
    ASSERT_TRUE(panelsim::attach_models(hw(), {{"lot", "on"}, {"seed", "3"}}, models, error))
        << error;
    // The third run gets a dim part, the fourth starts the lot again from its seed.
    run_session(6, [&](unsigned i) {
        std::string e;
        if (i == 2) {
            EXPECT_TRUE(panelsim::change_models(hw(), {{"panel", "dim"}}, e)) << e;
        }
        if (i == 3) {
            EXPECT_TRUE(panelsim::change_models(hw(), {{"panel", "good"}, {"seed", "3"}}, e)) << e;
        }
    });
    const std::vector<results::Run> got = runs(limits);
    ASSERT_EQ(got.size(), 6u);
    const auto wy = [&](size_t i) { return *got[i].measurements.at(0).number; };
    EXPECT_EQ(results::verdict_line(got[2]).rfind("FAIL WY ", 0), 0u) << results::verdict_line(got[2]);
    EXPECT_LT(wy(2), 450.0);
    // Modules differ from each other by more than the meter's noise (0.1 %)...
    EXPECT_GT(std::fabs(wy(0) - wy(1)) / wy(0), 0.01);
    // ...and the lot drawn again gives the same modules, up to that noise.
    EXPECT_NEAR(wy(3), wy(0), 0.005 * wy(0));
    EXPECT_NEAR(wy(4), wy(1), 0.005 * wy(1));

    // What cannot change while the station runs, or is not understood, is named.
    EXPECT_FALSE(panelsim::change_models(hw(), {{"part", "burnt"}}, error));
    EXPECT_NE(error.find("part cannot change"), std::string::npos) << error;
    EXPECT_FALSE(panelsim::change_models(hw(), {{"panel", "purple"}}, error));
    EXPECT_NE(error.find("panel=purple is not understood"), std::string::npos) << error;
}

#endif  // PANELPROG_LIMITS_FILE

}  // namespace
