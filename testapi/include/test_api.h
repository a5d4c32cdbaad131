// The Test API: the one header a product's test program includes.
//
// A test program defines every hook and the project record declared below and is linked
// with the station runtime into one executable. It calls back into the runtime only
// through the functions declared here. Arguments are taken by value; a float is single
// precision; 8- and 16-bit parameters use only the low bits of the value passed.
//
// Units: analogue values are volts (or the unit a channel's calibration defines); a wait
// unit is one busy countdown of 25344 steps (its time is the processor's; 1 ms on the
// simulated board); frequencies are Hz, except SetFrequency's kHz. Results: 0 for success,
// -1 for failure (0xFFFFFFFF where the result is unsigned); limit tests return 1 for fail.
//
// While a failed run is being abandoned (Program_Aborted set) most functions are inert:
// testapi/abort_contract.md lists what each one does then.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Defined by the test program
// ---------------------------------------------------------------------------------------

// Project record, shown on the project information screen and answered to "getprojectinfo".
extern char Project[];
extern char Program_9nc[];
extern char Program[];
extern char Author[];
extern char Update_date[];

// Hooks. Every one must be defined; a product with nothing to do defines it empty (0 where
// a result is expected). The host command that calls each one is named behind it; text
// arguments come from the command line, 8-bit ones are the low byte of its number. Hooks
// run inside the Wait that received the command, possibly while TestProgram waits.
void Initialise_Names(void);  // once at start, before any device is up: must not touch one
void TestProgram(void);       // once per START press, framed by the runtime
void Init_Power(void);        // "initpower"
void Reset_Power(void);       // "resetpower"
int8_t Init_Protocol(const char* display);                       // "initprotocol"; negative = error
int8_t Init_Driver(const char* display);                         // "initdriver"; negative = error
int8_t Reset_Driver(const char* display);                        // "resetdriver"; negative = error
int8_t Display_Bitmap(const char* display, const char* bitmap);  // "sendimage"; negative = error
// "senduni"; non-zero = display name not recognised
uint8_t Display_Unicolor(const char* display, uint8_t red, uint8_t green, uint8_t blue);
void Send_Command(int32_t value);  // "sendcommand"
void Send_Data(int32_t value);     // "senddata"
uint8_t Open_Short_Test(void);     // "openshorttest"; the result is its answer
void Backlight(int8_t on);         // "backlight" (0 off, 1 on)
uint8_t Misc(uint8_t number);      // "misc"; non-zero = test failed
uint8_t Misc4(uint8_t number, int32_t value, float a, float b);  // "misc4"; non-zero = failed
void DMS_Image(uint8_t image);                                   // "senddmsimage"
void Init_Module(void);                                          // "initmodule"
void Reset_Module(void);                                         // "resetmodule"
void Set_GreyLevel(uint8_t level);                               // "setgreylevel"
void Set_GammaCurve(uint8_t curve);                              // "setgammacurve"
void Set_Vtrim(uint8_t trim);                                    // "setvtrim"
void Inverse_Screen(int32_t on);  // "inversescreen" (1 when its value is > 0)
int32_t SetTrimParameter(const char* driver, int32_t value);     // "set_trim_par"; its answer
int32_t FreezeTrimParameter(const char* driver, int32_t value);  // "freeze_trim_par"; its answer
// "electr_trim": register range and voltage range; negative = error
int32_t TrimElectrical(const char* driver, int32_t min_reg, int32_t max_reg, float min_volts,
                       float max_volts);

// ---------------------------------------------------------------------------------------
// Defined by the runtime
// ---------------------------------------------------------------------------------------

// Set while a failed run is being abandoned; most Test API functions are then inert.
// A test program reads it and never writes it (the runtime's station state owns it).
extern const uint8_t& Program_Aborted;

// Digital control and data lines, switched supplies, PWM. 16 control lines (bits 0-15;
// lines 6 and 7 are reserved: always software-controlled, 6 high, 7 low) and 24 data
// lines, each driven by the FPGA's picture engine or, once selected, by these levels.
void SelectDigitalSoftwareControl(uint32_t cont_mask, uint32_t data_mask);  // bit set = software
void OutputDigitalControl(uint32_t value);
void OutputDigitalData(uint32_t value);
void SetDigitalControl(uint32_t mask);
void SetDigitalData(uint32_t mask);
void ResetDigitalControl(uint32_t mask);
void ResetDigitalData(uint32_t mask);
void EnableInputControl(uint8_t on);  // non-zero: control lines 8-15 become inputs
void EnableInputData(uint8_t on);     // non-zero: data lines 0-15 become inputs
uint32_t InputDigitalControl(void);
uint32_t InputDigitalData(void);
void Write_Cont(int8_t v);     // 1: the station drives the control lines, 0: they are read
void Write_Data(int8_t v);     // the same for the data lines
void Enable_Vlcd(uint8_t on);  // panel supply VLCD
void Enable_Votp(uint8_t on);  // programming supply VOTP
void Short_Vlcd(uint8_t on);   // on: VLCD off and shorted; off: short released, VLCD stays off
void Enable_Iout1(uint8_t v);  // current output 1 (DAC channel 11)
void Enable_Iout2(uint8_t v);  // current output 2 (DAC channel 12)
void Enable_Open_Test(uint8_t v);
void Enable_Beeper(uint8_t on);
void Set_Spare_Line(uint8_t v);
void Set_All_Digital_High(void);  // every line under software control, driven high
// PWM outputs 0 and 1: frequency in Hz (10 to 50954), duty in percent (above 99 is 100).
// Return the frequency reached, 0 when it cannot be met.
uint32_t Pwm1(uint32_t frequency, uint32_t duty);
uint32_t Pwm2(uint32_t frequency, uint32_t duty);

// Analogue inputs and outputs, jig, line tests, pixel clock. Volts, through the station's
// calibration and, with the ZuzA jig present, the jig's.
// ADC channels 0 to 25: 0 and 2 are the line-test measurements, 3 to 10 may carry a jig
// correction by a DAC set point, 11 and 12 identify the jig, 24 is read and restored by
// Open_Test_Lines, 25 is converted through multiplexer input 32. DAC channels 0 to 12:
// 11 and 12 are the current outputs; 0 and 2 clamp to -2..5 V, 3-6 to -3..20 V, 7-10 to
// -10..10 V, 1, 11 and 12 are not clamped.
float In_Adc(uint8_t channel, uint32_t count);  // mean of `count` samples (at least 1)
uint32_t In_Adc_Raw(uint8_t channel);           // the raw sample register, uncalibrated
void Out_Dac(uint8_t channel, float volts);
void Set_Iout1(float level);  // DAC channel 11, only for 0 < level < 100
void Set_Iout2(float level);  // DAC channel 12, only for 0 < level < 100
uint8_t Jig_Present(void);    // 1 when the ZuzA jig is recognised
// Line tests: masks of control and data lines, a settling wait in wait units, a test
// voltage; each returns the measured volts.
float Measure_Lines_Low(uint32_t cont, uint32_t data, uint32_t units);
float Measure_Lines_High(uint32_t cont, uint32_t data, uint32_t units);
float Open_Test_Lines(uint32_t cont, uint32_t data, uint32_t units, float volts);
float Short_Test_Lines(uint32_t cont, uint32_t data, uint32_t units, float volts);
void SetFrequency(float khz);  // the FPGA's pixel clock, in kHz

// Operator display (40 columns), keys, lamps, knob. Colour codes of
// Display_Colour_Message: 1 green, 2 red, anything else dark blue (the normal colour, which
// it restores). Texts are shown as they are, never read as a format a second time; the
// formatted functions write to the display only, one 39-character line (Display_Float3 91).
void Display_Message(const char* text);  // display and console
void Display_Colour_Message(uint8_t colour, const char* text);
void Display_Integer(const char* format, int16_t value);  // "%d"
void Display_Integer3(const char* format, int16_t a, int16_t b, int16_t c);
void Display_Long(const char* format, int32_t value);  // "%ld"
void Display_Long3(const char* format, int32_t a, int32_t b, int32_t c);
// With an SI prefix: the value is scaled (u below 0.001, m below 1, none up to 1000, K up
// to 1e6, M above) and the prefix replaces the character before the format's last one, so
// the format ends with a placeholder and the unit: "%5.3f V" shows 0.0123 as "12.300mV".
void Display_Float(const char* format, float value);
void Display_Float3(const char* format, float a, float b, float c);  // each as a double
void Clear_Screen(void);
// Keys: non-zero while pressed or switched on.
int8_t Start_Pressed(void);  // key 0, START
int8_t Halt_Pressed(void);   // key 2, HALT
int8_t Key4_Pressed(void);   // key 4
// The abort check: with a failure recorded and the continue switch (key 1) off, the run is
// abandoned (Program_Aborted); returns the switch state.
int8_t Check_Abort(void);
void Wait_Start(uint8_t code);  // non-zero code: RedLed(code) first; then a START press and release
// Lamps: 0 off, non-zero on; the lamp driver's result, 0 on success.
int RedLed(uint8_t state);      // lamp 0; non-zero records the run's failure (the FAIL verdict)
int GreenLed(uint8_t state);    // lamp 2
int Led1(uint8_t state);        // lamp 1
int Led3(uint8_t state);        // lamp 3
uint8_t Get_Test_Failed(void);  // 1 once RedLed recorded a failure in this run
int Init_Panel_Pot(int8_t min, int8_t max, int8_t start);  // the knob's range and start value
int8_t Read_Panel_Pot(void);                               // the knob's value, 0 when unreadable

// Waits. Every Wait ends with one poll step, where host and terminal commands are served.
void Wait(uint32_t units);
void Wait_Halt(uint32_t units);   // abort check, Wait, then held while the operator holds HALT
void Wait_Fpga(uint32_t count);   // count FPGA-paced waits; no command served
void Busy_Delay(uint32_t units);  // the delay alone: no command served, no abort check
void Slave_Function(void);        // serves commands while the host holds "slavefunction 1"

// Limit tests and datalog (verdict 0 = pass, 1 = fail; both limits pass). The name is a
// printf format with one conversion: it formats the shown value ("%d" for Test_Integer,
// "%ld" for Test_Long; Test_Float as Display_Float, where 1000 is already "K"), its text
// before the first "%" is the datalog label, and a Test_Float name ending in A or V tags
// the line as amps or volts. The shown value carries "ERROR" on fail and appears only with
// the continue switch on; with the host's datalog on, one line goes to the host and the
// terminal per test. A limit test never lights a lamp: call RedLed on a failed verdict.
int Test_Float(const char* name, float value, float min, float max);
int Test_Integer(const char* name, int16_t value, int16_t min, int16_t max);
int Test_Long(const char* name, int32_t value, int32_t min, int32_t max);
// "data_NAME=VALUE" to the host, whether or not its datalog is on: NAME is the name up to
// its first "=" or "%", VALUE is formatted with the name's tail from its "%" on ("%d"
// without one); failed adds "_E" and a line feed.
void Datalog_Value(const char* name, int32_t value, int failed);
void Datalog_Text(const char* text, int failed);  // text and "," (or "_E," when failed)

// FPGA registers (index 0x00 to 0xFF) and panel bus
void WriteFpgaReg(uint8_t index, uint32_t value);
uint32_t ReadFpgaReg(uint8_t index);
void Reset_Fpga(void);
int Fpga_Write_Block(const uint32_t* data, uint32_t count);  // the driver's block transfer
int Fpga_Busy(void);                                         // non-zero while a block transfer runs
uint32_t Read_Fpga_Id(uint32_t selector);  // 1: first identification word, 2: second
void Format_Fpga_Id(char* buffer);         // buffer of 16 bytes
void Fpga_Send_Command(uint32_t value);
void Fpga_Send_Command8(uint8_t value);
void Fpga_Send_Command32(uint32_t value);
void Fpga_Send_Data(uint32_t value);
void Fpga_Send_Data8(uint8_t value);
void Fpga_Send_Data16(uint32_t value);
uint32_t Fpga_Read_Command(void);
uint32_t Fpga_Read_Command8(void);
uint32_t Fpga_Read_Command_High(void);
uint32_t Fpga_Read_Data(void);
uint32_t Fpga_Read_Data8(void);
uint32_t Fpga_Read_Data_High(void);
uint32_t Fpga_Read_Result(void);
float In_Adc_During_Picture(uint8_t channel, uint32_t count);

// Pictures of the current project, loaded into picture memory at start
int Select_Ram_Bitmap(const char* display, const char* bitmap);  // slot, or -1 when not loaded
void Start_Bitmap(void);  // sends the selected picture; returns when the FPGA is done
int Show_Bitmap_Pages(const char* display, const char* bitmap, uint8_t pages);  // slot, or -1

// ---------------------------------------------------------------------------------------
// Device operations offered to test programs (the station itself does not call them,
// except drvUARTSend). They act whatever Program_Aborted says.
// ---------------------------------------------------------------------------------------

// SoC registers by physical address, 0x48000000 to 0x5AFFFFFF, multiples of 4 only:
// 0xFFFFFFFF (and nothing written) otherwise. Swap stores the value and returns the old one.
uint32_t drvRegSwap(uint32_t address, uint32_t value);
uint32_t drvRegPeek(uint32_t address);
// The station's GPIO lines 0 to 9 (0 spare input, 1 Write_Cont, 2 Write_Data, 3 VLCD
// (low = on), 4 VLCD short, 5 VOTP (low = on), 6 Iout1, 7 Iout2, 8 open test, 9 beeper
// (low = on)): a line's level, 0xFFFFFFFF above 9; all lines to their idle levels.
uint32_t drvGPIOGet(uint32_t index);
void drvGPIOIdle(void);
// The SoC's IIC bus (7-bit device address): bytes sent or stored.
int drvIICWrite(uint8_t device, const uint8_t* bytes, int count);
int drvIICRead(uint8_t device, uint8_t* buffer, int count);
// The 24C16 EEPROM on that bus (addresses 0 to 2047, 16-byte pages): bytes handed over.
int drvEEPROMWrite(uint32_t address, const uint8_t* bytes, int count);
int drvEEPROMRead(uint32_t address, uint8_t* buffer, int count);
// The SoC's own ADC, channels 0 to 7: the 10-bit result (0 to 1023), -1 above 7.
int drvADCRead(uint32_t channel);
// The display's 320 x 240 frame buffer: `count` colour words from pixel line * 320 + x on,
// wrapping at the line's end and stopping after line 239. Colour words are 0xBBGGRR
// (white 0xFFFFFF, dark blue 0x8F0000, green 0x00FF00, red 0x0000FF).
void drvLCDPutPixels(uint32_t first, const uint32_t* colours, uint32_t count);
// The knob's minimum, maximum and value into whichever pointers are not null; 0, or -1.
int drvEncoderGetRange(int32_t* minimum, int32_t* maximum, int32_t* value);
// The serial line (115200 baud, shared with the terminal and the optical meter): the write's
// result.
int drvUARTSend(const void* bytes, int count);
