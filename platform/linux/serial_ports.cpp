#include "platform/linux/serial_ports.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>

#include "platform/posix/data_files.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute holds one page at most.
constexpr std::size_t attributeLimit = 4096;

// The first line of a sysfs attribute, without its line end; empty when there is none.
std::string attribute(const fs::path& file) {
    std::string line = readDataFile(file, attributeLimit).value_or("");
    line.erase(std::min(line.find('\n'), line.size()));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

fs::path resolved(const fs::path& path) {
    std::error_code failed;
    fs::path target = fs::weakly_canonical(path, failed);
    return failed ? path : target;
}

// The USB device a tty hangs below (the directory with idVendor), a few levels up at most:
// ttyUSB ports sit below an interface of the device, ttyACM ones on the interface itself.
std::optional<fs::path> usbDeviceOf(const fs::path& device) {
    fs::path at = device;
    for (int level = 0; level < 4 && at.has_relative_path(); ++level, at = at.parent_path()) {
        std::error_code failed;
        if (fs::exists(at / "idVendor", failed)) {
            return at;
        }
    }
    return std::nullopt;
}

// The driver of the device, or of the device it sits on when the serial core's own drivers
// are all it has (newer kernels put a port and a controller, on the serial-base bus, between
// an 8250 and its tty).
std::string driverOf(const fs::path& device) {
    fs::path at = device;
    for (int level = 0; level < 4 && at.has_relative_path(); ++level, at = at.parent_path()) {
        std::error_code missing;
        if (!fs::exists(at / "driver", missing)) {
            continue;
        }
        const fs::path driver = resolved(at / "driver");
        if (driver.parent_path().parent_path().filename() != "serial-base") {
            return driver.filename().string();
        }
    }
    return {};
}

// The entries of a folder by name; none when it cannot be read.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code failed;
    for (fs::directory_iterator at(folder, failed), end; !failed && at != end;
         at.increment(failed)) {
        entries.push_back(at->path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Orders ttyS2 before ttyS10: the name's text, then its trailing number (one too large to
// count, last).
std::tuple<bool, std::string, unsigned long long> sortKey(const FoundPort& port, bool usb) {
    const std::string name = fs::path(port.device).filename();
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) {
        --digits;
    }
    const unsigned long long number =
        digits < name.size() ? numberIn(std::string_view(name).substr(digits)).value_or(ULLONG_MAX)
                             : 0;
    return {!usb, name.substr(0, digits), number};
}

}  // namespace

std::vector<FoundPort> findSerialPorts(const SystemRoots& roots) {
    std::vector<std::pair<FoundPort, bool>> found;
    for (const fs::path& tty : entriesOf(roots.sysfs / "class" / "tty")) {
        const fs::path device = tty / "device";
        std::error_code missing;
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (!fs::exists(device, missing)) {
            continue;
        }
        // A serial core port reports what UART it found; 0 is none (an 8250 slot left empty).
        if (fs::exists(tty / "type", missing) && attribute(tty / "type") == "0") {
            continue;
        }
        FoundPort port;
        port.device = (roots.dev / tty.filename()).string();
        port.driver = driverOf(resolved(device));
        const std::optional<fs::path> usb = usbDeviceOf(resolved(device));
        if (usb) {
            port.maker = attribute(*usb / "manufacturer");
            port.product = attribute(*usb / "product");
            port.serialNumber = attribute(*usb / "serial");
        }
        found.emplace_back(std::move(port), usb.has_value());
    }
    for (const fs::path& link : entriesOf(roots.dev / "serial" / "by-id")) {
        const fs::path target = resolved(link);
        for (auto& [port, usb] : found) {
            if (port.byId.empty() && resolved(port.device) == target) {
                port.byId = link.string();
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return sortKey(a.first, a.second) < sortKey(b.first, b.second);
    });
    std::vector<FoundPort> ports;
    for (auto& [port, usb] : found) {
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace korvalin
