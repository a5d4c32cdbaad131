/*
 * Runs bus transfers as a chain of steps driven by the station's register stores. A start sends
 * the address byte and picks the answering device; a delayed event then raises the pending flag,
 * and clearing that flag runs the next step: an armed stop, an armed start, or one more data byte
 * in the current phase. The devices are called at the beginning of a step; only the flag waits for
 * the byte's time.
 */
#include "sim/soc_iic.h"

namespace sim {

namespace {
constexpr uint32_t kBase = 0x54000000;
constexpr uint32_t kPending = 0x10;
constexpr uint32_t kModeMasterRx = 2;
}  // namespace

SocIic::SocIic(SocModel& soc) : SocBlock(soc, "iic") {}

uint32_t SocIic::iicstat() const { return mode_ | (bus_busy() ? 0x20u : 0u) | (nack_ ? 1u : 0u); }

uint64_t SocIic::byte_ns() const {
    const double iicclk = SocModel::kPclkHz / ((con_ & 0x40) ? 512.0 : 16.0);
    // IICCON 0xAF gives 50.7 MHz / 16 / 16, about 198 kHz, so nine clocks take 45443 ns; with bit
    // 6 set it is 32 times as long.
    const double txclk = iicclk / ((con_ & 0xF) + 1);
    return static_cast<uint64_t>(9.0 * 1e9 / txclk);
}

void SocIic::set_pending_after(uint64_t ns) {
    if (dead) return;
    // Outdates earlier events, so only the newest step can raise the flag.
    const uint64_t gen = ++generation_;
    board().clock().after(ns, [this, gen] {
        if (gen == generation_) con_ |= kPending;
    });
}

void SocIic::begin(uint8_t written) {
    // The direction bit goes out as the mode says.
    const bool read = ((mode_ >> 6) & 3u) == kModeMasterRx;
    // In master receive a written 0xA0 goes out as 0xA1, for device 0x50; ds_ keeps the byte as
    // written.
    const uint8_t on_bus = static_cast<uint8_t>((written & 0xFE) | (read ? 1 : 0));
    busy_ = true;
    peer_ = nullptr;
    for (IicDevice* d : devices_)
        if (d->responds_to(on_bus >> 1)) peer_ = d;
    const bool ack = peer_ && peer_->start(on_bus >> 1, read);
    // Without a peer, later writes are not acknowledged and reads give 0xFF.
    if (!ack) peer_ = nullptr;
    nack_ = !ack;
    phase_ = read ? Phase::Receive : Phase::Transmit;
    trace("start", on_bus, ack ? 1 : 0);
    set_pending_after(byte_ns());
}

void SocIic::finish_stop() {
    if (peer_) peer_->stop();
    peer_ = nullptr;
    phase_ = Phase::Idle;
    trace("stop");
    // Cancels a byte still on its way. In turn, a start that schedules its address byte within
    // kStopNs cancels this release, so the bus stays busy.
    const uint64_t gen = ++generation_;
    board().clock().after(kStopNs, [this, gen] {
        if (gen == generation_) busy_ = false;
    });
}

void SocIic::resume() {
    // An armed stop wins over an armed start and discards it.
    if (stop_armed_) {
        stop_armed_ = false;
        start_armed_ = false;
        finish_stop();
        return;
    }
    if (start_armed_) {
        start_armed_ = false;
        begin(static_cast<uint8_t>(ds_));
        return;
    }
    switch (phase_) {
        case Phase::Transmit: {
            // The byte is taken at the resume, so the station must load IICDS before it clears the
            // pending flag.
            const uint8_t byte = static_cast<uint8_t>(ds_);
            const bool ack = peer_ && peer_->write(byte);
            nack_ = !ack;
            trace("tx", ack ? 1 : 0, byte);
            set_pending_after(byte_ns());
            break;
        }
        case Phase::Receive: {
            const uint8_t byte = peer_ ? peer_->read() : 0xFF;  // nobody drives: pulled high
            // Comes from the very IICCON store that resumed, so that store must already carry the
            // acknowledge choice for this byte.
            const bool ack = (con_ & 0x80) != 0;
            if (peer_) peer_->master_ack(ack);
            ds_ = byte;
            trace("rx", ack ? 1 : 0, byte);
            set_pending_after(byte_ns());
            break;
        }
        case Phase::Idle:
            break;
    }
}

bool SocIic::load(uint32_t address, uint32_t& value) {
    switch (address - kBase) {
        case 0x0:
            value = con_;
            return true;
        case 0x4:
            value = iicstat();
            return true;
        case 0x8:
            value = add_;
            return true;
        case 0xC:
            value = ds_;
            return true;
        default:
            return false;
    }
}

bool SocIic::store(uint32_t address, uint32_t value) {
    switch (address - kBase) {
        case 0x0: {
            // Read before con_ is overwritten. While pending, 0xBF keeps the flag and 0xAF clears
            // it and resumes; when not pending, 0xBF is kept as 0xAF.
            const bool was_pending = con_ & kPending;
            // The pending flag is the controller's: a store can clear it, never set it.
            con_ = (value & ~kPending) | (was_pending && (value & kPending) ? kPending : 0);
            if (was_pending && !(value & kPending)) resume();
            return true;
        }
        case 0x4: {
            const uint32_t mode = (value >> 6) & 3u;
            // Set before begin, which takes the direction from it. 0xF0 starts a master transmit,
            // 0xB0 a master receive, and 0xD0 stops a busy bus.
            mode_ = value & 0xD0;
            const bool pending = con_ & kPending;
            // Between two bytes (pending) a start or stop waits for the station's resume.
            if (mode >= 2 && (value & 0x20)) {
                if (pending)
                    start_armed_ = true;  // repeated start
                else
                    begin(static_cast<uint8_t>(ds_));
            } else if (mode >= 2 && busy_ && !(value & 0x20)) {
                if (pending)
                    stop_armed_ = true;
                else
                    finish_stop();
            }
            return true;
        }
        case 0x8:
            add_ = value & 0xFF;
            return true;
        case 0xC:
            ds_ = value & 0xFF;
            return true;
        default:
            return false;
    }
}

}  // namespace sim
