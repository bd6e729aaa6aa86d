#include "platform/windows/serial_ports.h"

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "runtime/port_messages.h"

namespace korvalin {
namespace {

// Names come and go in the ANSI code page, as the command line gives them.
std::string narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

// COM3 before COM12; names that are no COMn after them, in the order of their text.
std::pair<unsigned long, std::wstring> orderOf(const std::wstring& port) {
    if (port.size() > 3 && _wcsnicmp(port.c_str(), L"COM", 3) == 0 &&
        std::all_of(port.begin() + 3, port.end(), [](wchar_t c) { return std::iswdigit(c); })) {
        return {std::wcstoul(port.c_str() + 3, nullptr, 10), L""};
    }
    return {~0ul, port};
}

// Device Manager's name of each port in the Ports class, by the port name its driver holds.
std::map<std::wstring, std::wstring> friendlyPortNames() {
    std::map<std::wstring, std::wstring> names;
    const HDEVINFO devices =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return names;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        wchar_t friendly[256] = {};
        if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                               reinterpret_cast<BYTE*>(friendly),
                                               sizeof(friendly) - sizeof(wchar_t), nullptr)) {
            continue;
        }
        const HKEY key =
            SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        wchar_t port[64] = {};
        DWORD size = sizeof(port) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            names[port] = friendly;
        }
        RegCloseKey(key);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return names;
}

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> registryStrings(HKEY root,
                                                                   const std::wstring& key) {
    std::vector<std::pair<std::wstring, std::wstring>> values;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return values;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameSize = 256;
        wchar_t data[256] = {};
        DWORD dataSize = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(opened, index, name, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result == ERROR_SUCCESS && type == REG_SZ) {
            values.emplace_back(std::wstring(name, nameSize), data);
        }
    }
    RegCloseKey(opened);
    return values;
}

std::vector<FoundPort> comPortsFrom(
    const std::vector<std::pair<std::wstring, std::wstring>>& serialComm,
    const std::map<std::wstring, std::wstring>& friendlyNames) {
    auto entries = serialComm;
    std::sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
        return orderOf(left.second) < orderOf(right.second);
    });
    std::vector<FoundPort> ports;
    for (const auto& [deviceObject, portName] : entries) {
        FoundPort port;
        port.device = narrow(portName);
        const std::wstring prefix = L"\\Device\\";
        port.driver = narrow(deviceObject.starts_with(prefix) ? deviceObject.substr(prefix.size())
                                                              : deviceObject);
        if (const auto found = friendlyNames.find(portName); found != friendlyNames.end()) {
            port.product = narrow(found->second);
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

std::vector<FoundPort> findSerialPorts() {
    return comPortsFrom(registryStrings(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                        friendlyPortNames());
}

void writePortDiagnosis(const PortProblem& problem) {
    const std::vector<FoundPort> found =
        offersOtherPorts(problem.cause) ? findSerialPorts() : std::vector<FoundPort>{};
    std::fputs(portDiagnosis(problem, found).c_str(), stderr);
}

}  // namespace korvalin
