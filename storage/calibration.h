// The calibration tables of the analogue inputs and outputs and their file,
// /usr/vqs/calibration.inf.
//
// The four tables are station-wide, single precision and zero at program start. The
// loader fills them once at start; the calibration commands change a row and rewrite the
// whole file; the analogue Test API applies them:
//   main_input        the station's ADC input            offset, span
//   main_output[13]   the station's DAC channels 0..12   offset, span
//   zuza_input[26]    the jig's ADC channels 0..25       offset, span, correction channel
//                                                        (a channel number held as a float),
//                                                        correction span
//   zuza_output[13]   the jig's DAC channels 0..12       offset, span
#pragma once

constexpr int kMainOutputRows = 13;
constexpr int kZuzaInputRows = 26;
constexpr int kZuzaOutputRows = 13;

struct Calibration_Row {
    float offset;
    float span;
};

struct Calibration_Corrected_Row {
    float offset;
    float span;
    float correction_channel;
    float correction_span;
};

extern Calibration_Row main_input;
extern Calibration_Row main_output[kMainOutputRows];
extern Calibration_Corrected_Row zuza_input[kZuzaInputRows];
extern Calibration_Row zuza_output[kZuzaOutputRows];

// 1 when the file was read, -1 when it cannot be opened (tables unchanged), 0 when a
// section header names none of the four tables (rows read before it are kept).
int drvLoadCalibration(void);
// Writes all four tables (57 lines). 1 when the file was written, -1 otherwise; on -1 the
// file keeps its previous content.
int drvSaveCalibration(void);

// Every table back to 0.0 (tests run many stations in one process).
void Calibration_Reset(void);
