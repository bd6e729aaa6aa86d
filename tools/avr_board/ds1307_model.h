// The DS1307 as the board's TWI bus sees it: 64 registers (clock 00h-07h, RAM 08h-3Fh) behind
// a register pointer that the first written byte sets and every access advances. The clock
// registers keep time on the time base the caller advances.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ds1307_clock.h"

namespace korvalin::avrboard {

struct RegisterWrite {
    uint8_t first;
    std::vector<uint8_t> bytes;
    bool operator==(const RegisterWrite&) const = default;
};

class Ds1307Model {
  public:
    static constexpr uint8_t busAddress = 0x68;
    static constexpr std::size_t registerCount = 64;

    // A start condition followed by the address byte (SLA+R/W); true when the chip answers.
    bool start(uint8_t addressByte);
    // A byte written by the master; true when acknowledged.
    bool write(uint8_t byte);
    // A byte read by the master; empty when the chip is not addressed for reading.
    std::optional<uint8_t> read();
    void stop();

    // Lets the clock count the seconds completed by now (microseconds on the bus's time base);
    // every access happens at the time last advanced to.
    void advanceTo(board::Micros now) { clock_.advanceTo(now); }

    uint8_t registerAt(uint8_t address) const;
    const board::Ds1307Clock& timekeeping() const { return clock_; }
    // Every write transfer that has ended (at a stop or a repeated start), in order.
    const std::vector<RegisterWrite>& writes() const { return writes_; }

  private:
    void endTransfer();
    void advancePointer() { pointer_ = (pointer_ + 1) % registerCount; }

    enum class Selected { no, forWrite, forRead };
    board::Ds1307Clock clock_;
    std::array<uint8_t, registerCount - board::Ds1307Clock::registerCount> ram_{};
    uint8_t pointer_ = 0;
    Selected selected_ = Selected::no;
    bool pointerSet_ = false;
    std::optional<RegisterWrite> pending_;
    std::vector<RegisterWrite> writes_;
};

}  // namespace korvalin::avrboard
