// The bit-banged serial bus against the simulated driver IC: what the IC decodes from the
// edges, the order of the edges on the lines, and what comes back on data out.
#include "panelprog/spi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_api.h"
#include "tests/panelprog/panel_fixture.h"

namespace {

class SerialBus : public paneltest::PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        panel();
        power_panel();
        // The product's interface set-up: the station drives every control line and the
        // four bus lines are under software control.
        Write_Cont(1);
        EnableInputControl(0);
        OutputDigitalControl(0);
        SelectDigitalSoftwareControl(0xFF70, 0);
        SetDigitalControl(SPI_CS);
        // Powered with chip select low, the IC opened a frame that the release closed.
        first_frame_ = ic().frames().size();
    }
    // The frames since the set-up.
    std::vector<panelsim::DriverIc::Frame> frames() {
        const auto& all = ic().frames();
        return {all.begin() + static_cast<long>(first_frame_), all.end()};
    }
    void power_panel() {
        Out_Dac(10, 10.0f);
        Enable_Vlcd(1);
    }
    uint32_t burst(uint32_t command, uint32_t address, std::vector<uint32_t> bytes) {
        cmd = command;
        addr = address;
        for (size_t i = 0; i < bytes.size(); ++i) Input[i] = bytes[i];
        length = static_cast<uint32_t>(bytes.size());
        return static_cast<uint32_t>(SPI_RW_Burst(cmd, addr, &DataIn, DataOut, Length));
    }
    // The control lines at each change since the trace was cleared.
    std::vector<uint32_t> line_states() {
        std::vector<uint32_t> out{before_};
        for (const auto& e : trace().of("lines", "level"))
            out.push_back(static_cast<uint32_t>(e.a));
        return out;
    }
    // Clears the trace, keeping the lines as they stand as the first state.
    void mark() {
        trace().clear();
        before_ = hw().lines.control();
    }

private:
    uint32_t before_ = 0;
    size_t first_frame_ = 0;
};

TEST_F(SerialBus, ABurstWithoutBytesSendsTheHeaderAndTogglesChipSelect) {
    mark();
    EXPECT_EQ(burst(5, 0x1A, {}), 0u);
    ASSERT_EQ(frames().size(), 1u);
    const auto f = frames()[0];
    EXPECT_EQ(f.bits, "10111010");
    EXPECT_EQ(f.command, 5);
    EXPECT_EQ(f.address, 0x1A);
    EXPECT_TRUE(f.complete);
    EXPECT_TRUE(ic().accesses().empty());
    const auto states = line_states();
    ASSERT_FALSE(states.empty());
    int cs_edges = 0;
    for (size_t i = 1; i < states.size(); ++i)
        cs_edges += ((states[i] ^ states[i - 1]) & SPI_CS) != 0;
    EXPECT_EQ(cs_edges, 2);
    EXPECT_TRUE(states.back() & SPI_CS) << "released at the end";
}

TEST_F(SerialBus, AReadOfRegisterOneClocksOutItsHeaderAndReturnsTheAnswer) {
    burst(0, 1, {0xA7});
    ASSERT_EQ(ic().vcom(), 0xA7);
    Output[0] = 0x1234;  // stale
    burst(4, 1, {0});
    ASSERT_EQ(frames().size(), 2u);
    EXPECT_EQ(frames()[1].bits, "1000000100000000");
    EXPECT_EQ(Output[0], 0xA7u);
    EXPECT_EQ(ic().accesses().back(), (panelsim::DriverIc::Access{false, 1, 0xA7, 0}));
}

TEST_F(SerialBus, EveryRisingEdgeFollowsItsDataAndAFallingEdgePrecedesTheRelease) {
    mark();
    burst(0, 0x15, {0x5A, 0xC3});
    const auto states = line_states();
    std::string edges;  // data in at each rising edge
    bool cs_released_low = false;
    for (size_t i = 1; i < states.size(); ++i) {
        const uint32_t was = states[i - 1], now = states[i];
        if (!(was & SPI_CLK) && (now & SPI_CLK)) {
            EXPECT_EQ((was ^ now) & SPI_MOSI, 0u) << "data in moved with the clock at " << i;
            edges += (now & SPI_MOSI) ? '1' : '0';
        }
        if (!(was & SPI_CS) && (now & SPI_CS)) cs_released_low = !(now & SPI_CLK);
    }
    EXPECT_EQ(edges,
              "000"
              "10101"
              "01011010"
              "11000011");
    EXPECT_TRUE(cs_released_low);
    for (int r = 0; r < panelsim::DriverIc::kRegisters; ++r)
        EXPECT_EQ(ic().reg(r), 0) << "no register at 0x15";
    const auto f = frames().back();
    EXPECT_EQ(f.sent, (std::vector<uint8_t>{0x5A, 0xC3}));
}

TEST_F(SerialBus, MultiByteReadsStepThroughTheRegisters) {
    for (uint32_t r = 0; r < 6; ++r) burst(0, r, {0x10 + r});
    burst(4, 2, {0xFF, 0xFF, 0xFF});
    EXPECT_EQ(std::vector<uint32_t>(Output, Output + 3), (std::vector<uint32_t>{0x12, 0x13, 0x14}));
    // The write data sent during a read is ignored by the IC.
    EXPECT_EQ(ic().reg(2), 0x12);
}

TEST_F(SerialBus, ASilentDriverReadsAsTheLinePullUp) {
    struct {
        const char* name;
        bool mute;
        bool powered;
        uint32_t read;
    } const cases[] = {
        {"answers", false, true, 0x42},
        {"data out stuck", true, true, 0xFF},
        {"unpowered", false, false, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        power_panel();
        burst(0, 1, {0x42});
        ic().faults.mute = c.mute;
        if (!c.powered) Enable_Vlcd(0);
        burst(4, 1, {0});
        EXPECT_EQ(Output[0], c.read);
        ic().faults.mute = false;
    }
}

TEST_F(SerialBus, ACountAboveTheBlockIsCutToIt) {
    std::vector<uint32_t> bytes(kBurstBytes, 0);
    burst(4, 0, bytes);
    length = 1000;
    SPI_RW_Burst(cmd, addr, &DataIn, DataOut, Length);
    EXPECT_EQ(frames().back().answered.size(), kBurstBytes);
}

TEST_F(SerialBus, WordTransfersFrameWithAnActiveHighSelect) {
    ResetDigitalControl(SPI_CS);
    mark();
    SPI_Write(2, 0xA5, 0x8001);
    auto states = line_states();
    std::string bits;
    for (size_t i = 1; i < states.size(); ++i)
        if (!(states[i - 1] & SPI_CLK) && (states[i] & SPI_CLK) && (states[i] & SPI_CS))
            bits += (states[i] & SPI_MOSI) ? '1' : '0';
    // The clock rises once with data in high before the frame.
    EXPECT_EQ(bits,
              "1"
              "10"
              "10100101"
              "1000000000000001");
    EXPECT_FALSE(states.back() & SPI_CS);
    EXPECT_TRUE(ic().accesses().empty()) << "not a frame of the burst IC";

    // A read samples data out after each rising edge: 16 bits of the pulled-up line.
    uint32_t result = 0x5555;
    SPI_Read(1, 0x10, &result);
    EXPECT_EQ(result, 0xFFFFu);
}

}  // namespace
