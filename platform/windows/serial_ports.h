// The COM ports of this Windows machine, as the registry lists them, with Device Manager's
// names, and the serial adapters Device Manager shows with a problem. Nothing is opened, so no
// port is touched.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/serial_device.h"

namespace korvalin {

// The string values of a registry key as (name, data) pairs; none when the key is absent.
std::vector<std::pair<std::wstring, std::wstring>> registryStrings(HKEY root,
                                                                   const std::wstring& key);

// A device of this machine as SetupAPI and CfgMgr32 describe it.
struct DeviceRecord {
    bool portsClass = false;    // in Device Manager's "Ports (COM & LPT)"
    std::wstring friendlyName;  // SPDRP_FRIENDLYNAME, e.g. "USB-SERIAL CH340 (COM3)"
    std::wstring description;   // SPDRP_DEVICEDESC: what a device without a driver calls itself
    std::wstring maker;         // SPDRP_MFG
    std::wstring hardwareId;    // the first of SPDRP_HARDWAREID, e.g. USB\VID_1A86&PID_7523
    std::wstring portName;      // PortName in the device's own registry key, e.g. COM3
    ULONG problem = 0;          // the CM_PROB_ code when Device Manager shows a problem, else 0
};

// The ports SERIALCOMM lists (device object, port name) in the order of their numbers, each
// with the name and maker Device Manager gives it; then the serial adapters among `devices`
// that have a problem (the Ports class's, and the USB serial chips no driver took), each with
// the problem in words and what usually mends it.
std::vector<FoundPort> portListFrom(
    const std::vector<std::pair<std::wstring, std::wstring>>& serialComm,
    const std::vector<DeviceRecord>& devices);

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, with what SetupAPI and CfgMgr32 say of the devices.
std::vector<FoundPort> findSerialPorts();

}  // namespace korvalin
