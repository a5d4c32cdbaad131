// The datalog frames the station sends, read into records: every form the station sends
// becomes its record, anything else stays whole as a raw record.
#include "tools/formats/datalog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/formats/expected_record.h"

namespace {

using formats::DatalogRecord;
using Kind = DatalogRecord::Kind;
using Verdict = DatalogRecord::Verdict;

using formatstest::Expected;
using formatstest::expect_record;

// One row pairs a frame, held as a C string and so free of zero bytes inside, with the record it
// must become.
struct FrameCase {
    const char* frame;
    // Filled by position in the order of Expected, where min stands before max although the frames
    // write Max first: (Max=50,Min=-2147483648) becomes -2147483648LL, 50. The trailing aborted
    // and count default to false and nullopt, so just the abandoned-run and status rows spell them
    // out.
    Expected record;
};

// Small details decide a row. In "Icc  (A)%2.500000E-01_E," one of the two spaces before the
// bracket stays in the label, A becomes the unit, and the closing _E is left out of the value and
// makes the verdict Fail. "Vcc (V)%3.3" stays raw for want of the closing comma.
TEST(DatalogFrame, EachFormTheStationSendsBecomesItsRecord) {
    // One constant serves the long long limits and the double number alike, since nullopt converts
    // to an empty optional of either type.
    const std::nullopt_t none = std::nullopt;
    const FrameCase cases[] = {
        {"Vcc (V)%3.300000E+00,",
         {4, Kind::Limit, "Vcc", "V", none, none, "3.300000E+00", 3.3, Verdict::Pass}},
        {"Icc  (A)%2.500000E-01_E,",
         {4, Kind::Limit, "Icc ", "A", none, none, "2.500000E-01", 0.25, Verdict::Fail}},
        {"Lum%-1.205000E+02,",
         {4, Kind::Limit, "Lum", "", none, none, "-1.205000E+02", -120.5, Verdict::Pass}},
        {"Lines (Max=16,Min=16)%16,",
         {4, Kind::Limit, "Lines", "", 16, 16, "16", 16.0, Verdict::Pass}},
        // The value as the test's format made it, and its leading number.
        {"Ripple  (Max=50,Min=-2147483648)% 12 mV_E,",
         {4, Kind::Limit, "Ripple ", "", -2147483648LL, 50, " 12 mV", 12.0, Verdict::Fail}},
        {"Count (Max=9,Min=1)%many,",
         {4, Kind::Limit, "Count", "", 1, 9, "many", none, Verdict::Pass}},
        // Tests of an abandoned run: no value, no verdict.
        {"Vcc (V)%,", {4, Kind::Limit, "Vcc", "V", none, none, "", none, Verdict::None, true}},
        {"Lum%,", {4, Kind::Limit, "Lum", "", none, none, "", none, Verdict::None, true}},
        {"Lines (Max=16,Min=16)%, ",
         {4, Kind::Limit, "Lines", "", 16, 16, "", none, Verdict::None, true}},
        {"Error Status % Pass!6",
         {4, Kind::Status, "", "", none, none, "", none, Verdict::Pass, false, 6}},
        {"Error Status % Fail!0",
         {4, Kind::Status, "", "", none, none, "", none, Verdict::Fail, false, 0}},
        {"data_VCOM=12", {4, Kind::Data, "VCOM", "", none, none, "12", 12.0, Verdict::Pass}},
        {"data_Gain =+005 dB_E\n",
         {4, Kind::Data, "Gain ", "", none, none, "+005 dB", 5.0, Verdict::Fail}},
        // Everything else is kept whole.
        {"Serial 1234,", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"Wrong Expression:Nothing,", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"\n", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"Error Status % Pass!", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"Error Status % Maybe!3", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"Vcc (V)%3.3", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"Vcc (V)%_E,", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"Vcc%, ", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"Lines (Max=x,Min=1)%, ", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"wrong parameter", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"done", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"50%", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        // The ready handshake opens a run but is no limit test.
        {"datalogready%,", {4, Kind::Raw, "", "", none, none, "", none, Verdict::None}},
        {"WY = %4.499000E+02_E,",
         {4, Kind::Limit, "WY = ", "", none, none, "4.499000E+02", 449.9, Verdict::Fail}},
        {"Wx = (A)%,", {4, Kind::Limit, "Wx =", "A", none, none, "", none, Verdict::None, true}},
    };
    for (const FrameCase& c : cases) {
        // expect_record reports a failure at its own line in the shared header, so this trace is
        // what tells which row failed.
        SCOPED_TRACE(c.frame);
        // The run number is an argument, not part of the frame. Being nonzero, 4 shows that it
        // reached the record, raw ones included.
        const DatalogRecord r = formats::parse_datalog_frame(c.frame, 4);
        // Numbers are compared exactly, without a tolerance: 4.499000E+02 must parse to the very
        // double that the literal 449.9 gives.
        expect_record(r, c.record);
        // Expected has no field for the text, so expect_record cannot make this check.
        EXPECT_EQ(r.text, c.frame);  // the frame itself is always kept
    }
}

}  // namespace
