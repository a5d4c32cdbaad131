// The optical meter link. A query is a short ASCII text; the answer is one read of a fixed
// number of bytes carrying single-precision floats (little-endian for the flicker value,
// big-endian for the colour values: the meter uses both orders).
#include "lightprobe.h"

#include <termios.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "drv/drv.h"
#include "drv/tty.h"
#include "hw/byte_order.h"
#include "hw/device_nodes.h"
#include "hw/little_endian.h"
#include "lightprobe/lightprobe_state.h"
#include "test_api.h"

namespace {

constexpr char kFlickerQuery[] = ":*hyd?flick#";
constexpr char kColourQuery[] = ":*vqs?rgb#7";
constexpr int kFlickerAnswer = 5;
constexpr int kColourAnswer = 13;
constexpr int kReadAttempts = 4001;
constexpr int kLastAttempt = 2;  // attempts 0 to 2; a count above it means the reading failed
constexpr int kDelayRounds = 2000;

int uart_fd = -1;
// Receive buffer; the query is built in it before sending.
std::array<uint8_t, 15> buffer{};

// A busy wait of n rounds of 10 × n iterations, through the station's counted loop. It does
// not serve commands.
void delay(int n) {
    if (n <= 0) return;
    const uint64_t per_round = 10ull * static_cast<uint64_t>(n);
    for (int round = 0; round < n; ++round) {
        uint64_t left = per_round;
        while (left > 0) {
            const uint32_t chunk = left > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
            drvBusyLoop(chunk);
            left -= chunk;
        }
    }
}

int uart_sendchar(uint8_t c) {
    if (uart_fd <= 0) return -1;
    drvTTYWrite(uart_fd, &c, 1);
    return 0;
}

int uart_sendstr(const uint8_t* text, int n) {
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i) uart_sendchar(text[i]);
    return n;
}

// Up to 4001 back-to-back non-blocking reads; the first that returns bytes is the answer.
int uart_getdat(uint8_t* into, int maximum) {
    if (uart_fd <= 0) return -1;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const int n = drvTTYRead(uart_fd, into, maximum);
        if (n >= 1) return n;
    }
    return -1;
}

template <size_t N>
void send_query(const char (&query)[N]) {
    constexpr int length = static_cast<int>(N - 1);
    static_assert(length <= static_cast<int>(sizeof buffer));
    std::memcpy(buffer.data(), query, static_cast<size_t>(length));
    uart_sendstr(buffer.data(), length);
}

// The float whose most significant byte is at `p`.
float big_endian_float(const uint8_t* p) { return std::bit_cast<float>(hw::get_be32(p)); }

int read_into_buffer() { return uart_getdat(buffer.data(), static_cast<int>(buffer.size())); }

}  // namespace

int Lightprobe_Descriptor(void) { return uart_fd; }
void Lightprobe_Reset(void) {
    uart_fd = -1;
    buffer.fill(0);
}

int uart_init(void) {
    // A descriptor left open by an earlier uart_init is closed, not leaked.
    if (uart_fd >= 0) uartClose();
    uart_fd = drvTTYOpen(hw::kSerialNode);
    if (uart_fd < 0) {
        uart_fd = -1;
        return -1;
    }
    struct termios t {};
    drvTTYGetAttr(uart_fd, &t);
    drvTTYFlush(uart_fd, TCIOFLUSH);
    drvTTYSetSpeed(&t, B115200);
    drvTTYSetAttr(uart_fd, TCSANOW, &t);
    drvTTYFlush(uart_fd, TCIOFLUSH);
    t.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return drvTTYSetAttr(uart_fd, TCSANOW, &t) == 0 ? 0 : -1;
}

void uartClose(void) {
    if (uart_fd >= 0) drvTTYClose(uart_fd);
    uart_fd = -1;
}

float read_flick(void) {
    uart_init();
    Wait(100);
    int k = 0;
    bool send = true;
    while (true) {
        if (send) {
            send_query(kFlickerQuery);
            delay(kDelayRounds);
        }
        if (k > kLastAttempt) break;
        const int n = read_into_buffer();
        if (n == kFlickerAnswer) break;
        if (n < 0 || n < kFlickerAnswer) {
            // Nothing or too little: the line is opened afresh and the query sent again.
            uartClose();
            uart_init();
            delay(kDelayRounds);
            ++k;
            send = true;
            continue;
        }
        // Too long: counts as an attempt; the next read follows without a new query.
        ++k;
        if (k > kLastAttempt) break;
        send = false;
    }
    Display_Integer("k=%d ", static_cast<int16_t>(k));
    uartClose();
    if (k <= kLastAttempt) return hw::get_le_float(&buffer[1]);
    return 0.0f;
}

int read_rgb(float* values) {
    int k = 0;
    uart_init();
    bool send = true;
    while (true) {
        if (send) {
            delay(kDelayRounds);
            send_query(kColourQuery);
            delay(kDelayRounds);
        }
        if (k > kLastAttempt) break;
        const int n = read_into_buffer();
        if (n == kColourAnswer) {
            for (int i = 0; i < 3; ++i) values[i] = big_endian_float(&buffer[1 + 4 * i]);
            break;
        }
        if (n < kColourAnswer) {
            uartClose();
            uart_init();
            ++k;
            send = true;
            continue;
        }
        ++k;
        if (k > kLastAttempt) break;
        send = false;
    }
    uartClose();
    return k <= kLastAttempt ? 1 : 0;
}

int read_rgb2(float* x, float* y, float* z) {
    std::array<float, 3> values{};
    if (read_rgb(values.data()) == 1) {
        *x = values[0];
        *y = values[1];
        *z = values[2];
        return 1;
    }
    *x = 0.0f;
    *y = 0.0f;
    *z = 0.0f;
    return 0;
}
