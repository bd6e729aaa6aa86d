#include "harness.h"

#include <algorithm>
#include <cstdio>

#include "ds1307_clock.h"

namespace korvalin::avrboard {

namespace {

// Simulated time given to bytes already on their way through the receiver, and to the firmware
// to act on the last of them: a tenth of a second, far more than a byte and a clock write take.
constexpr uint64_t settleCycles = SimulatedBoard::cpuHz / 10;

std::string hex(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += hex(byte);
    }
    return text;
}

}  // namespace

Harness::Harness(SimulatedBoard& board, Say say) : board_(board), say_(std::move(say)) {
    board_.onTransmit = [this](uint8_t byte) { say_("sent " + hex(byte)); };
    board_.onClockWrite = [this](const RegisterWrite& w) {
        say_("ds1307 write " + hex(w.first) + " " + hexBytes(w.bytes));
    };
}

void Harness::arrive(uint64_t cycle, uint8_t byte, const FrameFormat& line) {
    cycle = std::max(cycle, arrivals_.empty() ? board_.cycle() : arrivals_.back().cycle);
    arrivals_.push_back({cycle, byte, line});
}

void Harness::runUntil(uint64_t cycle) {
    while (!arrivals_.empty() && arrivals_.front().cycle <= cycle) {
        const Arrival arrival = arrivals_.front();
        arrivals_.pop_front();
        board_.runUntil(arrival.cycle);
        reportUartChange();
        pass(arrival);
    }
    board_.runUntil(cycle);
    reportUartChange();
}

void Harness::settle() {
    if (!arrivals_.empty()) {
        runUntil(arrivals_.back().cycle);
    }
    while (!board_.receiverQueueEmpty()) {
        runUntil(board_.cycle() + settleCycles);
    }
    runUntil(board_.cycle() + settleCycles);
}

void Harness::reportClock(board::Micros hostLocalTime) {
    say_(board::clockLine(board_.timekeepingNow(), hostLocalTime));
}

void Harness::reportUartChange() {
    const std::string uart = describe(board_.uartFormat());
    if (uart != reportedUart_) {
        say_("uart " + uart);
        reportedUart_ = uart;
    }
}

// simavr delivers a byte whatever the two rates are; a real receiver at the wrong rate or
// frame format sees garbage, so such a byte reaches the firmware with a framing error.
void Harness::pass(const Arrival& arrival) {
    const FrameFormat uart = board_.uartFormat();
    const std::string lineText = describe(arrival.line);
    if (lineText != reportedLine_) {
        say_("line " + lineText);
        reportedLine_ = lineText;
    }
    const bool understood = boardReceives(arrival.line, uart);
    const std::string mismatch =
        understood ? "" : "mismatch line " + lineText + " uart " + describe(uart);
    if (!mismatch.empty() && mismatch != reportedMismatch_) {
        say_(mismatch);
    }
    reportedMismatch_ = mismatch;
    if (!uart.receiving) {
        say_("byte " + hex(arrival.byte) + " lost");
        return;
    }
    board_.receive(arrival.byte, !understood);
    say_("byte " + hex(arrival.byte) + (understood ? "" : " garbled"));
}

}  // namespace korvalin::avrboard
