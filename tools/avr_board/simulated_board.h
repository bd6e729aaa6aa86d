// The clock board in simavr: an ATmega328P at 16 MHz running the firmware, with USART0 fed from
// a byte queue and a DS1307 model on its TWI bus.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "ds1307_model.h"
#include "line_format.h"

struct avr_t;
struct avr_irq_t;

namespace korvalin::avrboard {

class SimulatedBoard {
  public:
    static constexpr uint32_t cpuHz = 16'000'000;

    // Throws std::runtime_error when the firmware cannot be loaded.
    explicit SimulatedBoard(const std::string& firmwarePath);
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;
    ~SimulatedBoard();

    // Runs the firmware until the simulated cycle count reaches cycle; throws std::runtime_error
    // when the firmware stops or crashes.
    void runUntil(uint64_t cycle);
    uint64_t cycle() const;
    // The simulated time so far, the time base of the DS1307.
    board::Micros simulatedMicros() const;

    // Hands a byte to the receiver; a garbled byte arrives with a framing error.
    void receive(uint8_t byte, bool garbled);
    bool receiverQueueEmpty() const { return queue_.empty(); }

    FrameFormat uartFormat() const;
    // The DS1307's timekeeping registers as they stand at the present simulated instant.
    const board::Ds1307Clock& timekeepingNow();

    // Called with each byte the firmware transmits and each write transfer the DS1307 takes.
    std::function<void(uint8_t)> onTransmit;
    std::function<void(const RegisterWrite&)> onClockWrite;

  private:
    static void uartOutput(avr_irq_t* irq, uint32_t value, void* param);
    static void uartXon(avr_irq_t* irq, uint32_t value, void* param);
    static void uartXoff(avr_irq_t* irq, uint32_t value, void* param);
    static void twiOutput(avr_irq_t* irq, uint32_t value, void* param);
    void feedReceiver();
    void twiMessage(uint32_t value);

    avr_t* avr_ = nullptr;
    avr_irq_t* uartInput_ = nullptr;
    avr_irq_t* twiInput_ = nullptr;
    std::deque<uint32_t> queue_;
    bool receiverAccepts_ = true;
    Ds1307Model clock_;
    std::size_t writesReported_ = 0;
};

}  // namespace korvalin::avrboard
