// The product's station for its tests: the project's pictures in picture memory, the
// pattern-name table filled, and helpers to read the serial line's notifications.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panelprog/panelprog.h"
#include "pattern/loader.h"
#include "test_api.h"
#include "tests/support/running_station.h"
#include "tools/patgen/patterns.h"
#include "tools/formats/serial_line.h"

namespace producttest {

constexpr uint64_t kMs = 1000000;
constexpr const char* kProject = "KW05";

// The pictures the optical test shows.
inline const std::vector<std::string>& test_patterns() {
    static const std::vector<std::string> names = {"flicker_dot_186", "white", "black", "red",
                                                   "green",           "blue"};
    return names;
}

// Writes the named patgen pictures (800 x 480) into the project's display "pattern".
inline void write_pictures(testsupport::TempDir& root, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const patgen::Pattern* p = patgen::find_pattern(name);
        ASSERT_NE(p, nullptr) << name;
        root.write(
            std::string("usr/projects/") + kProject + "/pattern/" + patgen::file_name(*p, 800, 480),
            patgen::encode(patgen::render(*p, 800, 480)));
    }
}

class ProductTest : public testsupport::RunningStationTest {
protected:
    void SetUp() override {
        RunningStationTest::SetUp();
        calibrate_nominal();
        write_pictures(root(), test_patterns());
        ASSERT_EQ(Load_Project_Bitmaps(kProject), static_cast<int>(test_patterns().size()));
        Initialise_Names();
    }
    // The notifications on the serial line so far.
    std::vector<formats::LineItem> notifications() {
        std::vector<formats::LineItem> out;
        for (auto& i : formats::decode_line(hw().serial.tx()))
            if (i.kind == formats::LineItem::Kind::Notification) out.push_back(std::move(i));
        return out;
    }
    // Each notification's tag, with its text when it carries one ("*vqs#status!PASS").
    std::vector<std::string> tags() {
        std::vector<std::string> out;
        for (const auto& n : notifications()) out.push_back(n.tag + n.payload);
        return out;
    }
    bool written(const std::string& text) {
        for (const auto& w : hw().lcd.writes())
            if (w == text) return true;
        return false;
    }
};

}  // namespace producttest
