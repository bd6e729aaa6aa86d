/*
 * Runs the firmware in simavr and connects the core's UART and TWI to the caller and to the DS1307
 * model. Received bytes wait in a queue that feedReceiver empties while simavr accepts them, with
 * the XON and XOFF callbacks switching receiverAccepts_. Bytes the firmware sends, and its
 * finished clock writes, go out through onTransmit and onClockWrite. The callbacks run inside
 * avr_run or avr_raise_irq, so they can re-enter this class. The clock's time is derived from the
 * core's cycle counter.
 */
#include "simulated_board.h"

#include <avr_twi.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_irq.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace korvalin::avrboard {

namespace {

// Data-space addresses of the USART0 registers, used by uartFormat to index the core's memory
// directly.
constexpr uint16_t ucsr0a = 0xC0, ucsr0b = 0xC1, ucsr0c = 0xC2, ubrr0l = 0xC4, ubrr0h = 0xC5;

// simavr's own messages go to standard error, so standard output carries only the harness's
// report lines.
void logToStandardError(avr_t*, const int level, const char* format, va_list arguments) {
    if (level <= LOG_WARNING) {
        std::vfprintf(stderr, format, arguments);
    }
}

// The harness holds simulated time to real time itself; a sleeping core must not also sleep.
void noSleep(avr_t*, avr_cycle_count_t) {}

// Turns a missing interrupt line into an exception, so the constructor never registers a callback
// on null.
avr_irq_t* requireIrq(avr_t* avr, uint32_t ioctl, int index) {
    avr_irq_t* irq = avr_io_getirq(avr, ioctl, index);
    if (irq == nullptr) {
        throw std::runtime_error("the simulated ATmega328P lacks a UART or TWI");
    }
    return irq;
}

}  // namespace

SimulatedBoard::SimulatedBoard(const std::string& firmwarePath) {
    // Installed before the firmware is loaded, so that messages from loading are routed too.
    avr_global_logger_set(logToStandardError);
    elf_firmware_t firmware;
    std::memset(&firmware, 0, sizeof firmware);
    if (elf_read_firmware(firmwarePath.c_str(), &firmware) != 0) {
        throw std::runtime_error("cannot load firmware " + firmwarePath);
    }
    // Set here whatever the ELF file names, so the core and its frequency agree with the cpuHz
    // used in the time and baud calculations.
    std::strcpy(firmware.mmcu, "atmega328p");
    firmware.frequency = cpuHz;
    avr_ = avr_make_mcu_by_name(firmware.mmcu);
    if (avr_ == nullptr || avr_init(avr_) != 0) {
        throw std::runtime_error("simavr has no ATmega328P");
    }
    avr_load_firmware(avr_, &firmware);
    avr_->sleep = noSleep;

    // simavr sleeps whenever the firmware polls an empty receiver, which slows a polling
    // firmware by orders of magnitude; the harness paces the simulation instead.
    uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    // The other flags are kept as read. Without the STDIO flag simavr does not echo the UART's
    // output itself.
    flags &= ~(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

    uartInput_ = requireIrq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    // The callbacks get this object's address as their parameter, so it must stay at that address
    // while the core runs.
    avr_irq_register_notify(requireIrq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            uartOutput, this);
    avr_irq_register_notify(requireIrq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), uartXon,
                            this);
    avr_irq_register_notify(requireIrq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                            uartXoff, this);
    twiInput_ = requireIrq(avr_, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_INPUT);
    avr_irq_register_notify(requireIrq(avr_, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_OUTPUT), twiOutput,
                            this);
}

SimulatedBoard::~SimulatedBoard() {
    if (avr_ != nullptr) {
        avr_terminate(avr_);
    }
}

// The cycle is compared between calls to avr_run, so the core can end slightly past the target. A
// target already reached runs nothing.
void SimulatedBoard::runUntil(uint64_t cycle) {
    while (avr_->cycle < cycle) {
        int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) {
            throw std::runtime_error("the firmware stopped");
        }
    }
}

uint64_t SimulatedBoard::cycle() const {
    return avr_->cycle;
}

board::Micros SimulatedBoard::simulatedMicros() const {
    // The inner division gives cycles per microsecond, and the outer one rounds down: at 16 MHz,
    // 40 cycles are 2 microseconds.
    return board::Micros(avr_->cycle / (cpuHz / 1'000'000));
}

const board::Ds1307Clock& SimulatedBoard::timekeepingNow() {
    // Brings the clock up to the present first, since it otherwise advances just when TWI messages
    // arrive.
    clock_.advanceTo(simulatedMicros());
    return clock_.timekeeping();
}

void SimulatedBoard::receive(uint8_t byte, bool garbled) {
    // The framing error travels as a flag in the same queued value as its byte, so the two stay
    // together while waiting.
    queue_.push_back(garbled ? (byte | UART_INPUT_FE) : byte);
    feedReceiver();
}

void SimulatedBoard::feedReceiver() {
    // The receiver's queue signals XOFF (re-entrantly) once full; stop there until XON.
    while (receiverAccepts_ && !queue_.empty()) {
        // Taken off the queue before the interrupt is raised: the call can re-enter this method
        // through uartXon, which would otherwise deliver the same byte twice.
        uint32_t value = queue_.front();
        queue_.pop_front();
        avr_raise_irq(uartInput_, value);
    }
}

FrameFormat SimulatedBoard::uartFormat() const {
    const uint8_t* data = avr_->data;
    return boardFormat({data[ucsr0a], data[ucsr0b], data[ucsr0c], data[ubrr0l], data[ubrr0h]},
                       cpuHz);
}

void SimulatedBoard::uartOutput(avr_irq_t*, uint32_t value, void* param) {
    auto* board = static_cast<SimulatedBoard*>(param);
    if (board->onTransmit) {
        board->onTransmit(uint8_t(value));
    }
}

void SimulatedBoard::uartXon(avr_irq_t*, uint32_t, void* param) {
    auto* board = static_cast<SimulatedBoard*>(param);
    // Set before feeding, because feedReceiver's loop does nothing while the flag is false.
    board->receiverAccepts_ = true;
    board->feedReceiver();
}

void SimulatedBoard::uartXoff(avr_irq_t*, uint32_t, void* param) {
    // Ends feedReceiver's loop at its next check; the remaining bytes stay queued until uartXon.
    static_cast<SimulatedBoard*>(param)->receiverAccepts_ = false;
}

void SimulatedBoard::twiOutput(avr_irq_t*, uint32_t value, void* param) {
    static_cast<SimulatedBoard*>(param)->twiMessage(value);
}

void SimulatedBoard::twiMessage(uint32_t value) {
    avr_twi_msg_irq_t message;
    message.u.v = value;
    const avr_twi_msg_t& twi = message.u.twi;
    // Done before the message is handled, so a register read or written now sees the time of this
    // cycle.
    clock_.advanceTo(simulatedMicros());
    // Tested apart from the chain below, so a message carrying both stop and start closes the old
    // transfer before opening the new one.
    if (twi.msg & TWI_COND_STOP) {
        clock_.stop();
    }
    if (twi.msg & TWI_COND_START) {
        // When the model refuses the address, nothing is raised and the master gets no
        // acknowledgement.
        if (clock_.start(twi.addr)) {
            avr_raise_irq(twiInput_, avr_twi_irq_msg(TWI_COND_ACK, twi.addr, 1));
        }
    } else if (twi.msg & TWI_COND_WRITE) {
        if (clock_.write(twi.data)) {
            avr_raise_irq(twiInput_, avr_twi_irq_msg(TWI_COND_ACK, twi.addr, 1));
        }
    } else if (twi.msg & TWI_COND_READ) {
        if (auto byte = clock_.read()) {
            avr_raise_irq(twiInput_, avr_twi_irq_msg(TWI_COND_READ, twi.addr, *byte));
        }
    }
    // A write transfer ends at a stop or at a repeated start.
    for (; writesReported_ < clock_.writes().size(); ++writesReported_) {
        // The count advances even with no handler set, so a handler attached later does not
        // receive earlier writes.
        if (onClockWrite) {
            onClockWrite(clock_.writes()[writesReported_]);
        }
    }
}

}  // namespace korvalin::avrboard
