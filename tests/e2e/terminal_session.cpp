/*
 * Runs a program on a pseudo-terminal and keeps an in-memory screen of what it draws. The
 * constructor prepares environment, pty and redirections, forks, and learns over a pipe whether
 * the exec worked; the child first mounts its private folders. After that nothing is read in the
 * background: pump, resize and the wait methods move bytes from the pty into the transcript and
 * libvterm, and the screen queries show the state as of the last such read. Everything lives in
 * one State, whose address libvterm's callbacks hold. A session is settled once the pty and any
 * output pipe have ended and the child is reaped.
 */
#include "terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "posix_util.h"
#include "pseudo_terminal.h"

extern char** environ;

namespace korvalin::e2e {

namespace {

constexpr const char* kFakeTimeLibrary = KORVALIN_LIBFAKETIME;

using Clock = std::chrono::steady_clock;

// Async-signal-safe: writes `text` to a /proc file of this process.
bool writeProcFile(const char* path, const char* text, std::size_t length) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure: the kernel takes an id map in a single write, so the rest
    // could not follow later.
    const bool written = ::write(fd, text, length) == static_cast<ssize_t>(length);
    ::close(fd);
    return written;
}

// Async-signal-safe: "ID ID 1", the same id inside a user namespace as outside.
bool mapIdToItself(const char* path, unsigned id) {
    char digits[16];
    std::size_t count = 0;
    // Digits come out lowest first, so the copy loop below walks them backwards. The body runs at
    // least once, which makes id 0 give "0"; id 1000 ends up as "1000 1000 1".
    do {
        digits[count++] = static_cast<char>('0' + id % 10);
        id /= 10;
    } while (id != 0);
    char line[40];
    std::size_t length = 0;
    for (int copy = 0; copy < 2; ++copy) {
        for (std::size_t i = count; i > 0; --i) {
            line[length++] = digits[i - 1];
        }
        line[length++] = ' ';
    }
    line[length++] = '1';
    return writeProcFile(path, line, length);
}

// Where the namespace's private folders come from: a folder of the test's, bound there, or
// nothing, for an empty one. Plain C strings, ready before the fork.
struct PrivateFolders {
    const char* ttyClass;
    const char* runLock;
};

// `folder` at `at`, or an empty tmpfs there when `folder` is null. Async-signal-safe.
bool mountPrivate(const char* folder, const char* at, unsigned long flags) {
    // The caller's flags apply to the tmpfs only; a bound folder stays as writable as its source.
    // MS_REC brings along whatever is mounted below it.
    if (folder != nullptr) {
        return ::mount(folder, at, nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }
    return ::mount("korvalin-test", at, "tmpfs", flags | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                   "mode=1777,size=1m") == 0;
}

// A program under test keeps to itself, in a mount namespace of the child's own (without the
// right to make one, in a user namespace that keeps the user's own ids):
// - /sys/class/tty is empty, or the test's own tree: it never sees this machine's serial ports
//   (korvalin lists them when it names a port it could not use);
// - /run/lock is empty, or the test's folder: the lock files it finds there are the test's;
// - /dev/shm is empty: libfaketime keeps its semaphores and shared memory there, named after
//   the process that made them; left behind by a killed run, they would meet a later process
//   of the same number.
// Async-signal-safe: runs between fork and exec.
bool keepToItself(const PrivateFolders& folders) {
    if (::unshare(CLONE_NEWNS) != 0) {
        // The ids are read before the second unshare, because inside a new user namespace they
        // show as the overflow id until the maps are written.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        // The order matters: an unprivileged process may write gid_map only after setgroups has
        // been denied.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !writeProcFile("/proc/self/setgroups", "deny", 4) ||
            !mapIdToItself("/proc/self/uid_map", uid) ||
            !mapIdToItself("/proc/self/gid_map", gid)) {
            return false;
        }
    }
    // Propagation is switched off for the whole tree first; on a shared tree the mounts that
    // follow could otherwise spread to the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !mountPrivate(folders.ttyClass, "/sys/class/tty", MS_RDONLY) ||
        !mountPrivate(nullptr, "/dev/shm", 0)) {
        return false;
    }
    // A failed mount leaves its errno for the ENOENT test below, so nothing that could change
    // errno may come in between.
    if (mountPrivate(folders.runLock, "/run/lock", 0)) {
        return true;
    }
    // A machine without /run/lock: a private /run that has one.
    return errno == ENOENT && mountPrivate(nullptr, "/run", 0) &&
           ::mkdir("/run/lock", 01777) == 0 && mountPrivate(folders.runLock, "/run/lock", 0);
}

// Takes the 16 base colours from a throwaway 1x1 libvterm terminal as RGB, so that pcColourOf can
// recognise a cell whose colour arrives as RGB instead of as an index.
std::array<TerminalColour, 16> defaultPalette() {
    std::array<TerminalColour, 16> palette{};
    VTerm* vt = vterm_new(1, 1);
    VTermState* state = vterm_obtain_state(vt);
    for (int i = 0; i < 16; ++i) {
        VTermColor colour;
        vterm_state_get_palette_color(state, i, &colour);
        vterm_state_convert_color_to_rgb(state, &colour);
        palette[static_cast<std::size_t>(i)] = {TerminalColour::Kind::rgb, -1, colour.rgb.red,
                                                colour.rgb.green, colour.rgb.blue};
    }
    vterm_free(vt);
    return palette;
}

TerminalColour fromVterm(const VTermColor& colour, bool isForeground) {
    // The default test comes first: libvterm keeps that mark in a flag beside the colour's type,
    // so a default colour would also pass as indexed or RGB.
    if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return {};
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        return {TerminalColour::Kind::indexed, colour.indexed.idx};
    }
    return {TerminalColour::Kind::rgb, -1, colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

// Picks the length by range, then emits six bits per continuation byte. U+2500 takes the
// three-byte branch and gives E2 94 80.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isKorvalin(const std::string& program) {
    return std::filesystem::path(program).filename() == "korvalin" ||
           (!korvalinPath().empty() && program == korvalinPath());
}

// Later steps win: inherited values, then removals, then TERM, then the options' own environment,
// which can bring back a removed name or replace TERM. The map keeps one value per name.
std::vector<std::string> buildEnvironment(const SessionOptions& options) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // The split is at the first '=', so a value may contain more of them; an entry without one
        // is dropped.
        auto equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    // Inherited values that would override the pty's size, or reach a real port.
    for (const char* name : {"LINES", "COLUMNS", "TERMCAP", "KORVALIN_COM1", "KORVALIN_COM2"}) {
        merged.erase(name);
    }
    for (const auto& name : options.unset) {
        merged.erase(name);
    }
    merged["TERM"] = options.term;
    for (const auto& [name, value] : options.environment) {
        merged[name] = value;
    }
    // Checked after all merging, so only a port from the options counts, the inherited one being
    // erased above. An empty value is treated as unset. Other programs get kMissingPort, which a
    // korvalin they start would inherit.
    auto port = merged.find("KORVALIN_COM1");
    bool portGiven = port != merged.end() && !port->second.empty();
    if (!portGiven) {
        if (isKorvalin(options.argv.front())) {
            throw std::invalid_argument(
                "korvalin must be started with KORVALIN_COM1 set to a test port");
        }
        merged["KORVALIN_COM1"] = kMissingPort;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The result points into `strings` and ends with the null that exec expects. The strings must
// outlive it and must not be changed or moved meanwhile.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Follows the shell's convention for signals: a child killed by SIGKILL (9) gives 137, while a
// normal exit gives its own code.
int exitStatusOf(int status) {
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

}  // namespace

// Translates the low three bits through the table and carries the bright bit over: PC 12, bright
// red, is kAnsi[4] = 1 plus 8, so terminal index 9.
int terminalIndexOfPcColour(int pcColour) {
    // PC order: black, blue, green, cyan, red, magenta, brown, light grey; then bright.
    static constexpr std::array<int, 8> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
    // Without this check a negative colour would give a negative remainder and index outside the
    // table.
    if (pcColour < 0 || pcColour > 15) {
        throw std::out_of_range("PC colours are 0 to 15");
    }
    return kAnsi[static_cast<std::size_t>(pcColour % 8)] + (pcColour & 8);
}

// The inverse of terminalIndexOfPcColour: index 9 gives 12. The result is -1 for the default
// colour, an index above 15, or an RGB value that equals none of the 16 palette entries.
int pcColourOf(const TerminalColour& colour) {
    int index = colour.index;
    if (colour.kind == TerminalColour::Kind::rgb) {
        // Built on the first RGB colour and kept, so later cells need no new libvterm terminal.
        static const auto palette = defaultPalette();
        index = -1;
        for (int i = 0; i < 16; ++i) {
            const auto& p = palette[static_cast<std::size_t>(i)];
            if (p.red == colour.red && p.green == colour.green && p.blue == colour.blue) {
                index = i;
                break;
            }
        }
    }
    if (colour.kind == TerminalColour::Kind::standard || index < 0 || index > 15) {
        return -1;
    }
    // Searching the forward mapping keeps a single table, so the two directions cannot disagree.
    for (int pc = 0; pc < 16; ++pc) {
        if (terminalIndexOfPcColour(pc) == index) {
            return pc;
        }
    }
    return -1;
}

// Only changes the options, so it must be called before they go to a session. A preload already in
// the options stays ahead of the library; one inherited from the test process is not looked at and
// gets replaced in buildEnvironment.
SessionOptions& SessionOptions::fakeTime(const std::string& startsAt, bool running) {
    std::string preload = kFakeTimeLibrary;
    if (auto existing = environment.find("LD_PRELOAD"); existing != environment.end()) {
        preload = existing->second + ":" + preload;
    }
    environment["LD_PRELOAD"] = preload;
    // For libfaketime a leading "@" means the clock starts at that time and runs on; without it
    // the time stands still.
    environment["FAKETIME"] = (running ? "@" : "") + startsAt;
    // A sanitized build insists on its runtime coming first; the preload would stop it.
    std::string asan = environment.contains("ASAN_OPTIONS")     ? environment["ASAN_OPTIONS"]
                       : std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS")
                                                                : "";
    // Options are joined with ':', so "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    environment["ASAN_OPTIONS"] = (asan.empty() ? "" : asan + ":") + "verify_asan_link_order=0";
    return *this;
}

// Empty when the build names no binary; isKorvalin then goes by the file name alone.
std::string korvalinPath() {
#ifdef KORVALIN_BINARY
    return KORVALIN_BINARY;
#else
    return {};
#endif
}

struct TerminalSession::State {
    // Its rows and columns are the current size: resize updates them, and the bounds checks read
    // them.
    SessionOptions options;
    FileDescriptor master;
    FileDescriptor inputPipe;   // our end of the program's standard input, for Kind::pipe
    FileDescriptor outputPipe;  // our end of its standard output, for Kind::pipe
    // Becomes readable when the child ends, which lets poll wait for the exit together with the
    // output.
    FileDescriptor pidfd;
    pid_t pid = -1;
    // Set when reading the master has ended. The descriptor itself stays open, since the terminal
    // modes are still read through it.
    bool masterClosed = false;
    // Empty until the child is reaped. From then on its number may belong to another process, so
    // `pid` must no longer be signalled or waited for.
    std::optional<int> exitStatus;
    termios initial{};
    std::optional<termios> final;
    std::string transcript;
    std::string standardOutput;
    VTerm* vt = nullptr;
    // Owned by `vt` and freed with it.
    VTermScreen* screen = nullptr;
    bool cursorVisible = true;
    bool altActive = false;
    bool altEverUsed = false;

    ~State() {
        if (vt != nullptr) {
            vterm_free(vt);
        }
    }

    static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<State*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            self->cursorVisible = value->boolean != 0;
        } else if (prop == VTERM_PROP_ALTSCREEN) {
            self->altActive = value->boolean != 0;
            // Latches, so a brief use of the alternate screen is still known after the program has
            // left it.
            self->altEverUsed = self->altEverUsed || self->altActive;
        }
        return 1;
    }

    // libvterm calls this while it parses output that asks the terminal something, such as the
    // cursor position. The answer goes into the master, so the program reads it as if it had been
    // typed.
    static void reply(const char* bytes, size_t length, void* user) {
        auto* self = static_cast<State*>(user);
        // Best effort: a program that has gone cannot take the answer to its query.
        if (!self->masterClosed) {
            [[maybe_unused]] auto ignored = ::write(self->master.get(), bytes, length);
        }
    }

    void setUpScreen() {
        vt = vterm_new(options.rows, options.columns);
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, &State::reply, this);
        screen = vterm_obtain_screen(vt);
        // Static because libvterm keeps the pointer and not a copy. It also keeps `this`, so a
        // State must not move once this has run.
        static const VTermScreenCallbacks callbacks = {
            .damage = nullptr,
            .moverect = nullptr,
            .movecursor = nullptr,
            .settermprop = &State::setTermProp,
            .bell = nullptr,
            .resize = nullptr,
            .sb_pushline = nullptr,
            .sb_popline = nullptr,
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        // Off by default in libvterm's screen layer; without it the alternate screen would have no
        // buffer of its own.
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }

    // Reads whatever is ready on `fd`; false at its end.
    bool drain(int fd, std::string& into, bool feedScreen) {
        std::array<char, 4096> buffer;
        // Reads until the descriptor has no more to give, so it must be non-blocking; a blocking
        // one would hang here while the program is idle.
        while (true) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                into.append(buffer.data(), static_cast<std::size_t>(n));
                if (feedScreen) {
                    vterm_input_write(vt, buffer.data(), static_cast<std::size_t>(n));
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            return false;  // end of file, or EIO once every holder of the pty slave closed it
        }
    }

    // WNOHANG makes this a mere look: waitpid gives 0 while the child runs and nothing changes.
    void reap() {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            exitStatus = exitStatusOf(status);
            // The modes are taken as soon as the exit is seen, to show how the program left its
            // terminal. If they cannot be read, `final` stays empty.
            termios modes{};
            if (::tcgetattr(master.get(), &modes) == 0) {
                final = modes;
            }
            // An ended child's pidfd stays readable, so keeping it would make each later poll
            // return at once.
            pidfd.reset();
        }
    }

    // The exit alone is not enough: output may still be unread, or a child of the program may
    // still hold the pty or the pipe open.
    bool settled() const { return masterClosed && !outputPipe.valid() && exitStatus.has_value(); }

    // One wait for anything from the program, at most `timeout` long, then reads it all.
    void waitOnce(Timeout timeout) {
        std::vector<pollfd> fds;
        // Sources that have ended are left out, because poll would report their hang-up
        // immediately and the wait would spin.
        if (!masterClosed) {
            fds.push_back({master.get(), POLLIN, 0});
        }
        if (outputPipe.valid()) {
            fds.push_back({outputPipe.get(), POLLIN, 0});
        }
        if (pidfd.valid()) {
            fds.push_back({pidfd.get(), POLLIN, 0});
        }
        if (fds.empty()) {
            return;
        }
        int result = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
        // An interrupted poll is no error: the read below finds whatever is there, and waitFor
        // works out the remaining time again.
        if (result < 0 && errno != EINTR) {
            throwErrno("poll");
        }
        readReady();
    }

    void readReady() {
        // Each source is read until its end is seen once, then not again. The exit is looked at
        // last and only until known, since a second waitpid could not find the child.
        if (!masterClosed && !drain(master.get(), transcript, true)) {
            masterClosed = true;
        }
        if (outputPipe.valid() && !drain(outputPipe.get(), standardOutput, false)) {
            outputPipe.reset();
        }
        if (!exitStatus) {
            reap();
        }
    }
};

TerminalSession::TerminalSession(SessionOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    // Must come before buildEnvironment, which looks at the first argument.
    if (options.argv.empty()) {
        throw std::invalid_argument("a session needs a program to run");
    }
    s.options = std::move(options);
    auto environment = buildEnvironment(s.options);
    // Arguments, environment and pointers are all built before the fork, because the child may not
    // allocate. They work on a copy, which leaves the options' own argv for the error message.
    auto argv = s.options.argv;
    auto argvPointers = pointersTo(argv);
    auto envPointers = pointersTo(environment);

    tools::PseudoTerminal pty;
    s.master = FileDescriptor(pty.releaseMaster());
    FileDescriptor slave(pty.releaseSlave());
    // A size of zero rows and columns is how a terminal says it does not know; the emulated screen
    // still gets the options' size.
    winsize size{};
    if (!s.options.reportsNoSize) {
        size.ws_row = static_cast<unsigned short>(s.options.rows);
        size.ws_col = static_cast<unsigned short>(s.options.columns);
    }
    // Set before the fork, so the program's first size query already gets the right answer.
    if (::ioctl(s.master.get(), TIOCSWINSZ, &size) != 0) {
        throwErrno("TIOCSWINSZ");
    }
    if (::tcgetattr(slave.get(), &s.initial) != 0) {
        throwErrno("tcgetattr pty slave");
    }

    // Left invalid for a stream that stays on the terminal; the child then uses the pty slave in
    // its place.
    FileDescriptor childInput;
    FileDescriptor childOutput;
    const Redirect& in = s.options.standardInput;
    const Redirect& out = s.options.standardOutput;
    if (in.kind == Redirect::Kind::file) {
        childInput = FileDescriptor(::open(in.path.c_str(), O_RDONLY | O_CLOEXEC));
    } else if (in.kind == Redirect::Kind::pipe) {
        // makePipe gives the read end first: the child reads its input here, while for the output
        // below the child takes the write end.
        std::tie(childInput, s.inputPipe) = makePipe();
    }
    if (out.kind == Redirect::Kind::file) {
        childOutput = FileDescriptor(
            ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    } else if (out.kind == Redirect::Kind::pipe) {
        std::tie(s.outputPipe, childOutput) = makePipe();
    }
    if ((in.kind != Redirect::Kind::terminal && !childInput.valid()) ||
        (out.kind != Redirect::Kind::terminal && !childOutput.valid())) {
        throwErrno("open redirection");
    }
    // Both ends are close-on-exec, so a successful exec closes the child's write end and the
    // parent reads end of file. Bytes arrive only when a step before or at the exec failed.
    auto [failureRead, failureWrite] = makePipe();
    const char* workingDirectory =
        s.options.workingDirectory.empty() ? nullptr : s.options.workingDirectory.c_str();
    const PrivateFolders folders{s.options.ttyClass.empty() ? nullptr : s.options.ttyClass.c_str(),
                                 s.options.runLock.empty() ? nullptr : s.options.runLock.c_str()};

    s.pid = ::fork();
    if (s.pid < 0) {
        throwErrno("fork");
    }
    if (s.pid == 0) {
        // Only async-signal-safe calls from here to exec.
        sigset_t none;
        // A blocked mask and ignored signals survive exec, so the child clears what it inherited
        // from the test process.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTOU, SIGTTIN}) {
            ::signal(sig, SIG_DFL);
        }
        // The number of the step that failed, used by the parent as an index into kSteps; the two
        // must be kept in step.
        int failedStep = 0;
        // The steps depend on their order: a controlling terminal can only be taken by a session
        // leader, hence setsid before TIOCSCTTY, and relative folder paths are mounted before
        // chdir changes their meaning.
        if (!keepToItself(folders)) {
            failedStep = 6;
        } else if (::setsid() < 0) {
            failedStep = 1;
        } else if (::ioctl(slave.get(), TIOCSCTTY, 0) != 0) {
            failedStep = 2;
        } else if (::dup2(childInput.valid() ? childInput.get() : slave.get(), 0) < 0 ||
                   ::dup2(childOutput.valid() ? childOutput.get() : slave.get(), 1) < 0 ||
                   ::dup2(slave.get(), 2) < 0) {
            // Standard error is put on the pty whatever the redirections, so messages show on the
            // screen even when standard output goes elsewhere.
            failedStep = 3;
        } else if (workingDirectory != nullptr && ::chdir(workingDirectory) != 0) {
            failedStep = 4;
        } else {
            ::execvpe(argvPointers[0], argvPointers.data(), envPointers.data());
            // Reached only when exec fails. A bare program name is searched along the test
            // process's PATH, not the one in the options.
            failedStep = 5;
        }
        // errno still belongs to the failed step. A program that does not exist sends {5, ENOENT},
        // which the parent reports as "exec: No such file or directory".
        int report[2] = {failedStep, errno};
        [[maybe_unused]] auto ignored = ::write(failureWrite.get(), report, sizeof report);
        ::_exit(127);
    }
    // The parent's copies have to go: its write end would keep the read below from ever ending,
    // and its slave and pipe ends would hide the program's own closing of them.
    failureWrite.reset();
    slave.reset();
    childInput.reset();
    childOutput.reset();

    int report[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(failureRead.get(), report, sizeof report);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        int status = 0;
        ::waitpid(s.pid, &status, 0);
        static constexpr std::array<const char*, 7> kSteps = {
            "", "setsid", "TIOCSCTTY", "dup2", "chdir", "exec", "make its private folders"};
        throw std::runtime_error(std::string("cannot start ") + s.options.argv.front() + ": " +
                                 kSteps[static_cast<std::size_t>(report[0])] + ": " +
                                 std::strerror(report[1]));
    }

    // The child has not been reaped yet, so its number cannot have been given to another process.
    s.pidfd = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, s.pid, 0)));
    if (!s.pidfd.valid()) {
        throwErrno("pidfd_open");
    }
    // From here on drain relies on these being non-blocking. Output already written waits in the
    // pty until the first read.
    setNonBlocking(s.master.get());
    if (s.outputPipe.valid()) {
        setNonBlocking(s.outputPipe.get());
    }
    s.setUpScreen();
}

// Kills and reaps a child whose exit was not seen, so no process or zombie outlives the session.
// With a known exit it does nothing, as the number may have been reused.
TerminalSession::~TerminalSession() {
    State& s = *state_;
    if (!s.exitStatus) {
        ::kill(s.pid, SIGKILL);
        int status = 0;
        while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

pid_t TerminalSession::pid() const {
    return state_->pid;
}

// The bytes pass through the terminal's line discipline: 0x03 raises SIGINT while the program
// leaves ISIG on. The screen shows the effect only after a later read.
void TerminalSession::sendKeys(const std::string& bytes) {
    writeAll(state_->master.get(), bytes);
}

void TerminalSession::signal(int number) {
    // Once the exit is known this silently does nothing; an exit not yet noticed still counts as
    // running.
    if (!state_->exitStatus && ::kill(state_->pid, number) != 0) {
        throwErrno("kill");
    }
}

void TerminalSession::resize(int rows, int columns) {
    // Output already sent was drawn for the old size and must be parsed at it. The emulated screen
    // then changes before the pty, whose new size brings SIGWINCH and a redraw.
    pump();
    vterm_set_size(state_->vt, rows, columns);
    state_->options.rows = rows;
    state_->options.columns = columns;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (::ioctl(state_->master.get(), TIOCSWINSZ, &size) != 0) {
        throwErrno("TIOCSWINSZ");
    }
}

void TerminalSession::writeStandardInput(const std::string& bytes) {
    if (!state_->inputPipe.valid()) {
        throw std::logic_error("standard input is not a pipe of this session");
    }
    writeAll(state_->inputPipe.get(), bytes);
}

// The program reads end of file once it has taken what is buffered. Later calls of
// writeStandardInput throw.
void TerminalSession::closeStandardInput() {
    state_->inputPipe.reset();
}

// Stays empty unless standard output is a pipe; the text grows with later reads.
const std::string& TerminalSession::standardOutputText() const {
    return state_->standardOutput;
}

void TerminalSession::pump() {
    state_->readReady();
}

// The condition is tested after a first read, so even a zero timeout sees output that is already
// there. Once the session is settled nothing new can arrive, and an unmet condition fails early.
bool TerminalSession::waitFor(const std::function<bool()>& condition, Timeout timeout) {
    State& s = *state_;
    auto deadline = Clock::now() + timeout;
    s.readReady();
    while (!condition()) {
        // Rounded up, so 0.4 of a unit left still waits for 1 instead of counting as expired.
        auto remaining = std::chrono::ceil<Timeout>(deadline - Clock::now());
        if (s.settled() || remaining.count() <= 0) {
            return false;
        }
        s.waitOnce(remaining);
    }
    return true;
}

bool TerminalSession::waitForRowContaining(int row, const std::string& text, Timeout timeout) {
    return waitFor([&] { return rowText(row).find(text) != std::string::npos; }, timeout);
}

std::optional<int> TerminalSession::waitForExit(Timeout timeout) {
    // The result is not used: at the timeout the status may be known although something still
    // holds the pty, and it is returned then too. Empty means no exit was seen.
    waitFor([this] { return state_->settled(); }, timeout);
    return state_->exitStatus;
}

bool TerminalSession::exited() const {
    return state_->exitStatus.has_value();
}

int TerminalSession::rows() const {
    return state_->options.rows;
}

int TerminalSession::columns() const {
    return state_->options.columns;
}

std::string TerminalSession::rowText(int row, Trailing trailing) const {
    std::string text = textAt(row, 1, columns());
    if (trailing == Trailing::trim) {
        // On a blank row nothing is found, and npos + 1 wraps to 0, which erases the whole text.
        text.erase(text.find_last_not_of(' ') + 1);
    }
    return text;
}

std::string TerminalSession::textAt(int row, int column, int count) const {
    // Rows and columns count from 1. With 80 columns, 10 cells from column 71 end at 80 and pass;
    // 11 would end at 81 and throw.
    if (row < 1 || row > rows() || column < 1 || count < 0 || column + count - 1 > columns()) {
        throw std::out_of_range("row " + std::to_string(row) + " columns " +
                                std::to_string(column) + "+" + std::to_string(count) +
                                " are off the screen");
    }
    std::string text;
    for (int c = column - 1; c < column - 1 + count; ++c) {
        VTermScreenCell screenCell;
        vterm_screen_get_cell(state_->screen, VTermPos{row - 1, c}, &screenCell);
        if (screenCell.chars[0] == static_cast<uint32_t>(-1)) {
            continue;  // the right half of a wide character
        }
        if (screenCell.chars[0] == 0) {
            text += ' ';
            continue;
        }
        // A cell holds a base character and any combining ones after it, so the text may have more
        // code points than cells, or fewer where wide characters stand.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && screenCell.chars[i] != 0; ++i) {
            appendUtf8(text, screenCell.chars[i]);
        }
    }
    return text;
}

ScreenCell TerminalSession::cell(int row, int column) const {
    if (row < 1 || row > rows() || column < 1 || column > columns()) {
        throw std::out_of_range("cell (" + std::to_string(row) + "," + std::to_string(column) +
                                ") is off the screen");
    }
    VTermScreenCell c;
    vterm_screen_get_cell(state_->screen, VTermPos{row - 1, column - 1}, &c);
    ScreenCell result;
    // Only the first code point is kept; for an empty cell or the right half of a wide character
    // the text keeps its default.
    if (c.chars[0] != 0 && c.chars[0] != static_cast<uint32_t>(-1)) {
        result.text = c.chars[0];
    }
    result.foreground = fromVterm(c.fg, true);
    result.background = fromVterm(c.bg, false);
    result.bold = c.attrs.bold != 0;
    result.blink = c.attrs.blink != 0;
    // Reported beside the colours, which are not swapped for it.
    result.reverse = c.attrs.reverse != 0;
    result.underline = c.attrs.underline != 0;
    return result;
}

CursorPosition TerminalSession::cursor() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(state_->vt), &position);
    // libvterm counts from 0, the session's callers from 1.
    return {position.row + 1, position.col + 1};
}

bool TerminalSession::cursorVisible() const {
    return state_->cursorVisible;
}

bool TerminalSession::alternateScreenActive() const {
    return state_->altActive;
}

bool TerminalSession::alternateScreenEverUsed() const {
    return state_->altEverUsed;
}

const std::string& TerminalSession::transcript() const {
    return state_->transcript;
}

// Counts pty bytes only, not those of an output pipe.
std::size_t TerminalSession::bytesReceived() const {
    return state_->transcript.size();
}

std::string TerminalSession::dump() const {
    std::ostringstream out;
    auto at = cursor();
    out << "screen " << rows() << "x" << columns() << ", cursor (" << at.row << "," << at.column
        << ") " << (cursorVisible() ? "visible" : "hidden")
        << (alternateScreenActive() ? ", alternate screen" : "") << "\n";
    for (int row = 1; row <= rows(); ++row) {
        out << (row < 10 ? " " : "") << row << "|" << rowText(row) << "\n";
    }
    return out.str();
}

const termios& TerminalSession::initialModes() const {
    return state_->initial;
}

termios TerminalSession::currentModes() const {
    termios modes{};
    // The master reports the modes the program has set on its side of the pty.
    if (::tcgetattr(state_->master.get(), &modes) != 0) {
        throwErrno("tcgetattr");
    }
    return modes;
}

// Empty until a read has noticed the exit.
const std::optional<termios>& TerminalSession::finalModes() const {
    return state_->final;
}

}  // namespace korvalin::e2e
