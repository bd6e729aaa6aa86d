#include "serial/serial_channel.h"

#include <new>

#include "runtime/errors.h"

namespace korvalin {
namespace {

constexpr std::size_t queueSize = 512;

std::unique_ptr<std::uint8_t[]> newQueue() {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[queueSize]);
}

}  // namespace

SerialChannel::SerialChannel(const PortSettings& settings, std::unique_ptr<SerialDevice> device,
                             std::unique_ptr<std::uint8_t[]> receiveQueue,
                             std::unique_ptr<std::uint8_t[]> transmitQueue)
    : settings_(settings),
      device_(std::move(device)),
      receiveQueue_(std::move(receiveQueue)),
      transmitQueue_(std::move(transmitQueue)) {}

std::unique_ptr<SerialChannel> SerialChannel::open(SerialHost& host, const PortSettings& settings) {
    auto receiveQueue = newQueue();
    auto transmitQueue = receiveQueue ? newQueue() : nullptr;
    if (!transmitQueue) {
        raiseError(error::outOfMemory);
    }
    auto device = host.claimPort(settings.port);
    try {
        checkLineSettings(settings);
        device->programLine(settings.lineFormat());
        device->raiseControlLines();
        const unsigned awaited = (settings.dsTimeout != 0 ? modemLine::dsr : 0) |
                                 (settings.cdTimeout != 0 ? modemLine::dcd : 0);
        if (settings.openTimeout != 0 && awaited != 0 &&
            !device->awaitLines(awaited, settings.openTimeout)) {
            raiseError(error::deviceTimeout);
        }
    } catch (...) {
        device->close();
        throw;
    }
    return std::unique_ptr<SerialChannel>(new SerialChannel(
        settings, std::move(device), std::move(receiveQueue), std::move(transmitQueue)));
}

void SerialChannel::write(std::string_view text) {
    const struct {
        std::uint16_t limit;
        unsigned line;
    } monitored[] = {{settings_.csTimeout, modemLine::cts},
                     {settings_.dsTimeout, modemLine::dsr},
                     {settings_.cdTimeout, modemLine::dcd}};
    for (const char c : text) {
        for (const auto& [limit, line] : monitored) {
            if (limit != 0 && !device_->awaitLines(line, limit)) {
                raiseError(error::deviceTimeout);
            }
        }
        transmitQueue_[0] = static_cast<std::uint8_t>(c);
        device_->write({transmitQueue_.get(), 1});
    }
}

void SerialChannel::close() {
    device_->close();
}

void ChannelTable::openSerialChannel(std::string_view spec, int channel) {
    const PortSettings settings = parsePortFields(spec);
    if (channel < 1 || channel > 255 || channels_.contains(channel)) {
        raiseError(error::illegalFunctionCall);
    }
    for (const auto& [number, open] : channels_) {
        if (open->settings().port == settings.port) {
            raiseError(error::deviceUnavailable);
        }
    }
    channels_.emplace(channel, SerialChannel::open(host_, settings));
}

void ChannelTable::selectOutputChannel(int channel) {
    if (!channels_.contains(channel)) {
        raiseError(error::illegalFunctionCall);
    }
    selected_ = channel;
}

void ChannelTable::writeChannelText(std::string_view text) {
    const auto found = channels_.find(selected_);
    if (found == channels_.end()) {
        raiseError(error::illegalFunctionCall);
    }
    found->second->write(text);
}

void ChannelTable::noteDownloadHeldUp(int channel, double seconds, int lastByteSent) {
    const auto found = channels_.find(channel);
    if (found == channels_.end()) {
        return;
    }
    PortProblem problem;
    problem.cause = PortCause::downloadHeldUp;
    problem.heldUpSeconds = seconds;
    problem.lastByteSent = lastByteSent;
    host_.recordProblem(found->second->settings().port, std::move(problem));
}

void ChannelTable::closeSerialChannel(int channel) {
    auto node = channels_.extract(channel);
    if (node.empty()) {
        return;
    }
    if (selected_ == channel) {
        selected_ = 0;
    }
    node.mapped()->close();
}

void ChannelTable::closeAllChannels() {
    while (!channels_.empty()) {
        closeSerialChannel(channels_.begin()->first);
    }
}

}  // namespace korvalin
