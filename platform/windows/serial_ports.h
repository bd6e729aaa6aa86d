// The COM ports of this Windows machine, as the registry lists them. Nothing is opened, so no
// port is touched.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_device.h"

namespace korvalin {

// The string values of a registry key as (name, data) pairs; none when the key is absent.
std::vector<std::pair<std::wstring, std::wstring>> registryStrings(HKEY root,
                                                                   const std::wstring& key);

// The ports SERIALCOMM lists (device object, port name) in the order of their numbers, each
// with the name Device Manager shows for it when `friendlyNames` (by port name) has one.
std::vector<FoundPort> comPortsFrom(
    const std::vector<std::pair<std::wstring, std::wstring>>& serialComm,
    const std::map<std::wstring, std::wstring>& friendlyNames);

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, with the friendly names SetupAPI gives.
std::vector<FoundPort> findSerialPorts();

}  // namespace korvalin
