#include "runtime/end_sequence.h"

#include <cstdio>

namespace korvalin {

namespace {

constexpr std::string_view keyPrompt = "Hit any key to return to system";
// The end sequence is code of its own, apart from the program flow's segment: a close that
// fails there (a line that stopped taking bytes) is reported at this address.
constexpr FailureSite channelCloseSite{0x0F2A, 0x0012};

}  // namespace

int runEndSequence(Ending ending, EndServices& services) {
    if (ending.kind == Ending::Kind::failure) {
        services.writeDirect(failureReport(ending.number, ending.site));
    }
    try {
        services.closeAllChannels();
    } catch (const OperationFailed& failed) {
        // A release that fails starts a report of its own; the channel is not closed again.
        ending.kind = Ending::Kind::failure;
        ending.number = failed.number;
        services.writeDirect(failureReport(failed.number, channelCloseSite));
    }
    if (ending.kind != Ending::Kind::termination) {
        if (const std::optional<TerminationReason> reason = services.termination()) {
            ending.kind = Ending::Kind::termination;
            ending.termination = *reason;
        }
    }
    if (ending.kind == Ending::Kind::failure && isOrdinaryError(ending.number) &&
        services.interactive()) {
        services.writeDirect("\r\n");
        services.writeDirect(keyPrompt);
        if (const std::optional<TerminationReason> reason = services.awaitKey()) {
            ending.kind = Ending::Kind::termination;
            ending.termination = *reason;
        }
        services.writeDirect("\r\n");
    }
    services.restoreConsole(ending.kind == Ending::Kind::termination
                                ? EndServices::CursorAtEnd::belowTheText
                                : EndServices::CursorAtEnd::whereItIs);
    switch (ending.kind) {
        case Ending::Kind::normal:
            return exitNormal;
        case Ending::Kind::failure:
        case Ending::Kind::outputLost:
            return exitFailure;
        case Ending::Kind::inputEnded:
            return exitInputEnded;
        case Ending::Kind::termination:
            return services.terminationExitStatus(ending.termination);
    }
    return exitFailure;
}

int reportOutOfMemoryAtStart() {
    std::fputs("korvalin: out of memory\n", stderr);
    return exitFailure;
}

}  // namespace korvalin
