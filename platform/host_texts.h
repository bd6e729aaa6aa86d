// What the user's texts say that differs between hosts: how ports are named, how a program
// ends, where the manual is. Each host's composition root hands its own in.
#pragma once

#include <string_view>

namespace korvalin {

struct HostTexts {
    std::string_view examplePort;  // for "e.g. --port ..."
    // The help's lines under --port naming the kinds of ports, indented to the option texts.
    std::string_view portKinds;
    std::string_view standardCom1;
    // The help's exit status line for the endings the host asks for.
    std::string_view terminationStatus;
    std::string_view noPortsAdvice;  // what to check when no port is found
    std::string_view lastWords;      // the help's last paragraph
};

}  // namespace korvalin
