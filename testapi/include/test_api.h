// The Test API: the one header a product's test program includes.
//
// A test program defines every hook and the project record declared below and is linked
// with the station runtime into one executable. It calls back into the runtime only
// through the functions declared here. Arguments are taken by value; a float is single
// precision; 8- and 16-bit parameters use only the low bits of the value passed.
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

// Hooks. Every one must be defined; a product with nothing to do defines it empty.
void Initialise_Names(void);  // before any device is up: must not touch a device
void TestProgram(void);       // once per START press
void Init_Power(void);
void Reset_Power(void);
int8_t Init_Protocol(const char* display);
int8_t Init_Driver(const char* display);
int8_t Reset_Driver(const char* display);
int8_t Display_Bitmap(const char* display, const char* bitmap);
uint8_t Display_Unicolor(const char* display, uint8_t red, uint8_t green, uint8_t blue);
void Send_Command(int32_t value);
void Send_Data(int32_t value);
uint8_t Open_Short_Test(void);
void Backlight(int8_t on);
uint8_t Misc(uint8_t number);
uint8_t Misc4(uint8_t number, int32_t value, float a, float b);
void DMS_Image(uint8_t image);
void Init_Module(void);
void Reset_Module(void);
void Set_GreyLevel(uint8_t level);
void Set_GammaCurve(uint8_t curve);
void Set_Vtrim(uint8_t trim);
void Inverse_Screen(int32_t on);
int32_t SetTrimParameter(const char* driver, int32_t value);
int32_t FreezeTrimParameter(const char* driver, int32_t value);
int32_t TrimElectrical(const char* driver, int32_t min_reg, int32_t max_reg, float min_volts,
                       float max_volts);

// ---------------------------------------------------------------------------------------
// Defined by the runtime
// ---------------------------------------------------------------------------------------

// Set while a failed run is being abandoned; most Test API functions are then inert.
// A test program reads it and never writes it (the runtime's station state owns it).
extern const uint8_t& Program_Aborted;

// Digital control and data lines, switched supplies, PWM
void SelectDigitalSoftwareControl(uint32_t cont_mask, uint32_t data_mask);
void OutputDigitalControl(uint32_t value);
void OutputDigitalData(uint32_t value);
void SetDigitalControl(uint32_t mask);
void SetDigitalData(uint32_t mask);
void ResetDigitalControl(uint32_t mask);
void ResetDigitalData(uint32_t mask);
void EnableInputControl(uint8_t on);
void EnableInputData(uint8_t on);
uint32_t InputDigitalControl(void);
uint32_t InputDigitalData(void);
void Write_Cont(int8_t v);
void Write_Data(int8_t v);
void Enable_Vlcd(uint8_t on);
void Enable_Votp(uint8_t on);
void Short_Vlcd(uint8_t on);
void Enable_Iout1(uint8_t v);
void Enable_Iout2(uint8_t v);
void Enable_Open_Test(uint8_t v);
void Enable_Beeper(uint8_t on);
void Set_Spare_Line(uint8_t v);
void Set_All_Digital_High(void);
uint32_t Pwm1(uint32_t frequency, uint32_t duty);
uint32_t Pwm2(uint32_t frequency, uint32_t duty);

// Analogue inputs and outputs, jig, line tests, pixel clock
float In_Adc(uint8_t channel, uint32_t count);
uint32_t In_Adc_Raw(uint8_t channel);
void Out_Dac(uint8_t channel, float volts);
void Set_Iout1(float level);
void Set_Iout2(float level);
uint8_t Jig_Present(void);
float Measure_Lines_Low(uint32_t cont, uint32_t data, uint32_t units);
float Measure_Lines_High(uint32_t cont, uint32_t data, uint32_t units);
float Open_Test_Lines(uint32_t cont, uint32_t data, uint32_t units, float volts);
float Short_Test_Lines(uint32_t cont, uint32_t data, uint32_t units, float volts);
void SetFrequency(float khz);

// Operator display, keys, lamps, knob
void Display_Message(const char* text);
void Display_Colour_Message(uint8_t colour, const char* text);
void Display_Integer(const char* format, int16_t value);
void Display_Integer3(const char* format, int16_t a, int16_t b, int16_t c);
void Display_Long(const char* format, int32_t value);
void Display_Long3(const char* format, int32_t a, int32_t b, int32_t c);
void Display_Float(const char* format, float value);
void Display_Float3(const char* format, float a, float b, float c);
void Clear_Screen(void);
int8_t Start_Pressed(void);
int8_t Halt_Pressed(void);
int8_t Key4_Pressed(void);
int8_t Check_Abort(void);
void Wait_Start(uint8_t code);
int RedLed(uint8_t state);
int GreenLed(uint8_t state);
int Led1(uint8_t state);
int Led3(uint8_t state);
uint8_t Get_Test_Failed(void);
int Init_Panel_Pot(int8_t min, int8_t max, int8_t start);
int8_t Read_Panel_Pot(void);

// Waits (one unit is a busy countdown of 25344 steps; every Wait ends with a command poll)
void Wait(uint32_t units);
void Wait_Halt(uint32_t units);
void Wait_Fpga(uint32_t count);
void Busy_Delay(uint32_t units);
void Slave_Function(void);

// Limit tests and datalog (verdict 0 = pass, 1 = fail)
int Test_Float(const char* name, float value, float min, float max);
int Test_Integer(const char* name, int16_t value, int16_t min, int16_t max);
int Test_Long(const char* name, int32_t value, int32_t min, int32_t max);
void Datalog_Value(const char* name, int32_t value, int failed);
void Datalog_Text(const char* text, int failed);

// FPGA registers and panel bus
void WriteFpgaReg(uint8_t index, uint32_t value);
uint32_t ReadFpgaReg(uint8_t index);
void Reset_Fpga(void);
int Fpga_Write_Block(const uint32_t* data, uint32_t count);
int Fpga_Busy(void);
uint32_t Read_Fpga_Id(uint32_t selector);
void Format_Fpga_Id(char* buffer);  // buffer of 16 bytes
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

// Pictures
int Select_Ram_Bitmap(const char* display, const char* bitmap);
void Start_Bitmap(void);
int Show_Bitmap_Pages(const char* display, const char* bitmap, uint8_t pages);

// Serial line
int drvUARTSend(const void* bytes, int count);
