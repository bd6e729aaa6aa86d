/*
 * Answers a TWI master's transfers from a register space split between the running clock and RAM.
 * A start picks the direction, and later bytes go through a shared pointer. Written data is also
 * gathered in a pending record, which endTransfer moves to the log.
 */
#include "ds1307_model.h"

namespace korvalin::avrboard {

namespace {

constexpr uint8_t clockRegisters = board::Ds1307Clock::registerCount;

}  // namespace

uint8_t Ds1307Model::registerAt(uint8_t address) const {
    return address < clockRegisters ? clock_.registers()[address]
                                    : ram_.at(address - clockRegisters);
}

bool Ds1307Model::start(uint8_t addressByte) {
    endTransfer();  // a repeated start ends the previous transfer
    if ((addressByte >> 1) != busAddress) {
        selected_ = Selected::no;
        return false;
    }
    selected_ = (addressByte & 1) ? Selected::forRead : Selected::forWrite;
    // pointer_ itself is kept, so a read after a repeated start continues from the address just
    // written.
    pointerSet_ = false;
    return true;
}

bool Ds1307Model::write(uint8_t byte) {
    if (selected_ != Selected::forWrite) {
        return false;
    }
    if (!pointerSet_) {
        // Wraps into 0 to 63: 0x47 selects register 7.
        pointer_ = byte % registerCount;
        pointerSet_ = true;
        return true;
    }
    // Opened at the first data byte, so a transfer that just sets the pointer logs nothing.
    if (!pending_) {
        pending_ = RegisterWrite{pointer_, {}};
    }
    pending_->bytes.push_back(byte);
    if (pointer_ < clockRegisters) {
        clock_.write(pointer_, byte);
    } else {
        ram_[pointer_ - clockRegisters] = byte;
    }
    advancePointer();
    return true;
}

std::optional<uint8_t> Ds1307Model::read() {
    if (selected_ != Selected::forRead) {
        return std::nullopt;
    }
    uint8_t byte = registerAt(pointer_);
    advancePointer();
    return byte;
}

void Ds1307Model::stop() {
    endTransfer();
    selected_ = Selected::no;
}

void Ds1307Model::endTransfer() {
    if (pending_) {
        writes_.push_back(std::move(*pending_));
        pending_.reset();
    }
}

}  // namespace korvalin::avrboard
