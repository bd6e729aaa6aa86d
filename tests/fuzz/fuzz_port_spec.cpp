// The device string reader either yields settings the port can take or refuses with
// error 64; blanks, tabs and letter case after the colon never change its answer.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "serial/port_settings.h"

namespace {

using korvalin::OperationFailed;
using korvalin::Parity;
using korvalin::PortSettings;
using korvalin::StopBits;

std::optional<PortSettings> read(std::string_view spec) {
    try {
        return korvalin::parsePortSpec(spec);
    } catch (const OperationFailed& failure) {
        if (failure.number != korvalin::error::badFileName) {
            std::abort();
        }
        return std::nullopt;
    }
}

bool withinRange(const PortSettings& s) {
    constexpr std::array<int, 11> speeds = {75,   110,  150,  300,  600,  1200,
                                            1800, 2400, 4800, 9600, 19200};
    return (s.port == 1 || s.port == 2) &&
           std::find(speeds.begin(), speeds.end(), s.speed) != speeds.end() && s.dataBits >= 5 &&
           s.dataBits <= 8 && s.parity <= Parity::space && s.stopBits <= StopBits::two &&
           !(s.dataBits == 8 && s.parity != Parity::none);
}

// The same device string with the fields' blanks and tabs removed and letters in upper case.
std::string plain(std::string_view spec) {
    std::string out(spec.substr(0, 5));
    for (const char c : spec.substr(std::min<std::size_t>(5, spec.size()))) {
        if (c != ' ' && c != '\t') {
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view spec(reinterpret_cast<const char*>(data), size);
    const auto settings = read(spec);
    if (settings && !withinRange(*settings)) {
        std::abort();
    }
    if (read(plain(spec)) != settings) {
        std::abort();
    }
    return 0;
}
