// The report as one page: the tables as HTML, the figures for the charts as JSON, and the
// charting library, all in the one file, so that it opens offline.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "tools/results/report.h"
#include "tools/results/report_assets.h"

namespace results {
namespace {

using nlohmann::json;

constexpr int kBins = 40;

// An unknown name gives an empty span and so an empty string. The size comes from the span, so the
// bytes need no closing zero.
std::string asset_text(std::string_view name) {
    const auto bytes = page::asset(name);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Goes over the text once, character by character, so the ampersand of an entity just written is
// not escaped again. Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

json optional_json(std::optional<double> v) { return v ? json(*v) : json(nullptr); }

// A histogram of a test's values over the span of its values and limits.
json histogram(const TestStats& t) {
    // The limits widen the span so that they fall inside the chart. With values from 9.9 to 10.1
    // and limits 9 and 11, the padding is 0.1, lo 8.9, hi 11.1 and width 0.055; a value of 10.02
    // falls in bin floor(1.12 / 0.055) = 20.
    double lo = t.min, hi = t.max;
    if (t.low) lo = std::min(lo, *t.low);
    if (t.high) hi = std::max(hi, *t.high);
    // A span of zero would make width zero and the division below meaningless. A test with the
    // single value 5 and no limits gets 5 % of 5 on each side, so 4.75 to 5.25; the 1e-9 covers a
    // value of 0.
    const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(lo) * 0.05, 1e-9);
    lo -= pad;
    hi += pad;
    const double width = (hi - lo) / kBins;
    std::vector<uint64_t> counts(kBins, 0);
    // values is empty unless build_report ran with keep_values; the counts then stay 0.
    for (double v : t.values) {
        const auto bin = static_cast<int>(std::floor((v - lo) / width));
        // The padding already puts the values inside; the clamp guards the index against rounding
        // at the edges. It works on the int, before the cast could turn a negative bin into a huge
        // index.
        ++counts[static_cast<size_t>(std::clamp(bin, 0, kBins - 1))];
    }
    return {{"start", lo}, {"width", width}, {"counts", counts}};
}

// id and what go in as they stand and are literals in tables; the key comes from the database and
// so goes through escape.
std::string yield_table(const char* id, const char* what, const std::vector<YieldRow>& rows) {
    std::string h = std::string("<table id=\"") + id + "\"><thead><tr><th>" + what +
                    "</th><th>runs</th><th>pass</th><th>fail</th><th>yield</th><th>modules</th>"
                    "<th>first pass</th><th>FPY</th><th>incomplete</th></tr></thead><tbody>";
    for (const YieldRow& r : rows) {
        h += "<tr><td>" + escape(r.key) + "</td><td>" + std::to_string(r.runs) + "</td><td>" +
             std::to_string(r.passed) + "</td><td>" + std::to_string(r.failed) + "</td><td>" +
             report_percent(r.yield()) + "</td><td>" + std::to_string(r.units) + "</td><td>" +
             std::to_string(r.first_pass) + "</td><td>" + report_percent(r.first_pass_yield()) +
             "</td><td>" + std::to_string(r.incomplete) + "</td></tr>";
    }
    return h + "</tbody></table>";
}

// Text from the database or the filter passes through escape before it enters the page; counts and
// figures are made from numbers and go in directly.
std::string tables(const Report& r) {
    std::string h;
    const YieldRow& t = r.total;
    h += "<p id=\"selection\">Selected: " + escape(describe(r.filter)) + "</p>";
    h += "<p id=\"summary\">Runs " + (r.first_ms ? iso_time(*r.first_ms) : "-") + " .. " +
         (r.last_ms ? iso_time(*r.last_ms) : "-") + ": <b id=\"complete\">" +
         std::to_string(t.runs) + "</b> complete (" + std::to_string(t.passed) + " pass, " +
         std::to_string(t.failed) + " fail), <b id=\"incomplete-count\">" +
         std::to_string(t.incomplete) + "</b> incomplete. Yield <b id=\"yield\">" +
         report_percent(t.yield()) + "</b>, first-pass yield <b id=\"fpy\">" +
         report_percent(t.first_pass_yield()) + "</b> over " + std::to_string(t.units) +
         " modules.</p>";
    h += "<h2>Yield by station</h2>" + yield_table("by-station", "station", r.by_station);
    h += "<h2>Yield by project</h2>" + yield_table("by-project", "project", r.by_project);
    h += "<h2>Yield by day (UTC)</h2>" + yield_table("by-day", "day", r.by_day);
    h += "<h2>Yield per hour (UTC)</h2><div id=\"hour-chart\" class=\"chart\"></div>";

    h += "<h2>Failure Pareto</h2><p>The first failing test of each of " +
         std::to_string(r.failed_runs) +
         " failed runs.</p><div id=\"pareto-chart\" "
         "class=\"chart\"></div><table id=\"pareto\"><thead><tr><th>test</th><th>fails</th>"
         "<th>share</th><th>cumulative</th></tr></thead><tbody>";
    for (const ParetoRow& p : r.pareto)
        h += "<tr><td>" + escape(p.label) + "</td><td>" + std::to_string(p.fails) + "</td><td>" +
             report_percent(p.share) + "</td><td>" + report_percent(p.cumulative) + "</td></tr>";
    h += "</tbody></table>";

    h += "<h2>Tests</h2><table id=\"tests\"><thead><tr><th>test</th><th>unit</th><th>low</th>"
         "<th>high</th><th>n</th><th>mean</th><th>stddev</th><th>min</th><th>max</th>"
         "<th>Cp</th><th>Cpk</th></tr></thead><tbody>";
    for (const TestStats& s : r.tests)
        h += "<tr><td>" + escape(s.label) + "</td><td>" + escape(s.unit) + "</td><td>" +
             report_number(s.low) + "</td><td>" + report_number(s.high) + "</td><td>" +
             std::to_string(s.n) + "</td><td>" + report_number(s.mean) + "</td><td>" +
             report_number(s.stddev) + "</td><td>" + report_number(s.min) + "</td><td>" +
             report_number(s.max) + "</td><td>" + report_number(s.cp, "%.2f") + "</td><td>" +
             report_number(s.cpk, "%.2f") + "</td></tr>";
    h += "</tbody></table><div id=\"histograms\"></div>";

    // The section is left out when the list is empty; the count in the summary shows 0 all the
    // same.
    if (!r.incomplete.empty()) {
        h += "<h2>Incomplete runs</h2><p>Their end never came; not counted in the yields.</p>"
             "<table id=\"incomplete\"><thead><tr><th>started</th><th>run</th><th>station</th>"
             "<th>project</th><th>module</th></tr></thead><tbody>";
        for (const IncompleteRun& i : r.incomplete)
            h += "<tr><td>" + iso_time(i.started_ms) + "</td><td>" + escape(i.id) + "</td><td>" +
                 escape(i.station) + "</td><td>" + escape(i.project) + "</td><td>" +
                 escape(i.dut_id) + "</td></tr>";
        h += "</tbody></table>";
    }
    return h;
}

// Gives the charts binned counts in place of the raw values, so a test costs 40 counts whether it
// has ten values or a million.
json figures(const Report& r) {
    json j;
    j["hours"] = json::array();
    // Hours go out in whole seconds; hour_ms is a multiple of 3600000, so the division loses
    // nothing.
    for (const HourYield& h : r.by_hour)
        j["hours"].push_back({{"t", h.hour_ms / 1000}, {"runs", h.runs}, {"passed", h.passed}});
    j["pareto"] = json::array();
    for (const ParetoRow& p : r.pareto)
        j["pareto"].push_back(
            {{"label", p.label}, {"fails", p.fails}, {"cumulative", p.cumulative}});
    j["tests"] = json::array();
    for (const TestStats& t : r.tests)
        j["tests"].push_back({{"label", t.label},
                              {"unit", t.unit},
                              {"low", optional_json(t.low)},
                              {"high", optional_json(t.high)},
                              {"n", t.n},
                              {"histogram", histogram(t)}});
    return j;
}

// Fills the template's markers, each looked for after the text that replaced the one
// before, so that nothing filled in is taken for a marker.
std::string fill(std::string_view page,
                 std::initializer_list<std::pair<std::string_view, std::string>> parts) {
    std::string out;
    size_t from = 0;
    // The parts must be listed in the order their markers stand in the page, since the search only
    // moves forward. For a page "a@X@b@Y@c" the result is a, the first text, b, the second text
    // and c.
    for (const auto& [marker, with] : parts) {
        const size_t at = page.find(marker, from);
        // from does not move here, so the next marker is searched for from the same place and the
        // text meant for this one is dropped.
        if (at == std::string_view::npos) continue;
        out.append(page.substr(from, at - from));
        out += with;
        from = at + marker.size();
    }
    out.append(page.substr(from));
    return out;
}

}  // namespace

std::string report_html(const Report& report) {
    std::string data = figures(report).dump();
    // Inside a script element "</" would end it.
    for (size_t at = 0; (at = data.find("</", at)) != std::string::npos; at += 3)
        data.replace(at, 2, "<\\/");
    return fill(asset_text("report.html"), {{"@CHART_CSS@", asset_text("uPlot.min.css")},
                                            {"@TABLES@", tables(report)},
                                            {"@CHART_JS@", asset_text("uPlot.iife.min.js")},
                                            {"@FIGURES@", data}});
}

}  // namespace results
