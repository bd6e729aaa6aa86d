#include "ds1307_model.h"

namespace korvalin::avrboard {

// A chip powered up for the first time: 01/01/00, day 1, 00:00:00 with the clock halted,
// square-wave output off.
Ds1307Model::Ds1307Model() {
    registers_ = {0x80, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x03};
}

bool Ds1307Model::start(uint8_t addressByte) {
    endTransfer();  // a repeated start ends the previous transfer
    if ((addressByte >> 1) != busAddress) {
        selected_ = Selected::no;
        return false;
    }
    selected_ = (addressByte & 1) ? Selected::forRead : Selected::forWrite;
    pointerSet_ = false;
    return true;
}

bool Ds1307Model::write(uint8_t byte) {
    if (selected_ != Selected::forWrite) {
        return false;
    }
    if (!pointerSet_) {
        pointer_ = byte % registerCount;
        pointerSet_ = true;
        return true;
    }
    if (!pending_) {
        pending_ = RegisterWrite{pointer_, {}};
    }
    pending_->bytes.push_back(byte);
    registers_[pointer_] = byte;
    advancePointer();
    return true;
}

std::optional<uint8_t> Ds1307Model::read() {
    if (selected_ != Selected::forRead) {
        return std::nullopt;
    }
    uint8_t byte = registers_[pointer_];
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
