// Runs a program in a pseudo-terminal of its own and keeps a model of the screen it draws, so
// end-to-end tests can assert cells, the cursor and the terminal modes as data.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvalin::e2e {

using Timeout = std::chrono::milliseconds;

// Where one standard stream of the program goes. The controlling terminal is always the pty.
struct Redirect {
    enum class Kind { terminal, file, pipe };
    Kind kind = Kind::terminal;
    std::string path;  // for Kind::file; standard output is created or truncated

    static Redirect terminal() { return {}; }
    static Redirect file(std::string path) { return {Kind::file, std::move(path)}; }
    static Redirect pipe() { return {Kind::pipe, {}}; }
};

struct SessionOptions {
    std::vector<std::string> argv{};  // argv[0] is a path or a name looked up in PATH
    // Added to (or replacing entries of) the test's own environment.
    std::map<std::string, std::string> environment{};
    // Removed from the test's environment. LINES, COLUMNS, TERMCAP, KORVALIN_COM1 and
    // KORVALIN_COM2 are always removed from what is inherited.
    std::vector<std::string> unset{};
    std::string workingDirectory{};  // empty: the test's own
    int rows = 25;
    int columns = 80;
    // The pty then reports 0 rows and 0 columns, as some terminals do; the model keeps its
    // rows and columns.
    bool reportsNoSize = false;
    std::string term = "xterm-256color";
    Redirect standardInput{};
    Redirect standardOutput{};
    // Folders of the test's that the program sees as /sys/class/tty and /run/lock; empty: an
    // empty one in each place.
    std::string ttyClass{};
    std::string runLock{};

    // Runs the program's clock from the given local time ("2024-03-09 14:05:03") through
    // libfaketime; `running` false makes the clock stand still there. libfaketime opens its
    // shared memory on the lowest free descriptors before the program's main runs, so a run
    // that starts with a standard handle closed must not use it: the handle would not be
    // closed when the program starts.
    SessionOptions& fakeTime(const std::string& startsAt, bool running = true);
};

// A terminal colour as the screen holds it.
struct TerminalColour {
    enum class Kind { standard, indexed, rgb };
    Kind kind = Kind::standard;  // standard: the terminal's default foreground or background
    int index = -1;              // Kind::indexed: the palette entry, 0-255
    std::uint8_t red = 0, green = 0, blue = 0;  // Kind::rgb

    friend bool operator==(const TerminalColour&, const TerminalColour&) = default;
};

// The PC colour (0-15) a terminal colour shows, or -1 when it is none of them. PC colours
// order blue and red the other way round from the terminal's first eight.
int pcColourOf(const TerminalColour& colour);
// The terminal's palette index for a PC colour (PC 1 blue = 4, PC 4 red = 1, PC 14 = 11).
int terminalIndexOfPcColour(int pcColour);

struct ScreenCell {
    char32_t text = U' ';  // a blank for a cell never written
    TerminalColour foreground;
    TerminalColour background;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool underline = false;

    int pcForeground() const { return pcColourOf(foreground); }
    int pcBackground() const { return pcColourOf(background); }
};

struct CursorPosition {
    int row;  // 1-based
    int column;

    friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

enum class Trailing { keep, trim };

class TerminalSession {
  public:
    // Starts the program at once, in a mount namespace where /sys/class/tty, /run/lock and
    // /dev/shm are its own: nothing it finds or leaves there is the machine's. Throws
    // std::runtime_error when it cannot be started, and
    // std::invalid_argument when argv[0] is korvalin and KORVALIN_COM1 is not set to a
    // non-empty path in `options.environment`. Any other program gets KORVALIN_COM1 set to
    // a path that does not exist unless the options give one, so nothing it starts can
    // reach a real serial port.
    explicit TerminalSession(SessionOptions options);
    ~TerminalSession();  // kills the program with SIGKILL if it still runs
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    pid_t pid() const;
    void sendKeys(const std::string& bytes);
    void signal(int number);
    // Changes the window's size, as a user dragging its corner would: the model takes the new
    // size (rows and columns beyond it are lost) and the program gets SIGWINCH.
    void resize(int rows, int columns);

    // With Kind::pipe for standard input: bytes for it, and the end of input.
    void writeStandardInput(const std::string& bytes);
    void closeStandardInput();
    // With Kind::pipe for standard output: everything read from it so far.
    const std::string& standardOutputText() const;

    // Reads what the program has written, without waiting, and updates the screen model.
    void pump();
    // Pumps until `condition` holds; false when the deadline passed first, or the program's
    // terminal was closed without it holding. Checked once before any wait.
    bool waitFor(const std::function<bool()>& condition, Timeout timeout);
    // Waits for `text` to appear anywhere in the row.
    bool waitForRowContaining(int row, const std::string& text, Timeout timeout);
    // The exit status (the code, or 128 + the signal that ended it), after pumping the
    // terminal until the program closed it; nothing when it still runs at the deadline.
    std::optional<int> waitForExit(Timeout timeout);
    bool exited() const;

    int rows() const;
    int columns() const;
    // Rows and columns count from 1. Text is UTF-8.
    std::string rowText(int row, Trailing trailing = Trailing::trim) const;
    // The text of `count` cells from (row, column).
    std::string textAt(int row, int column, int count) const;
    ScreenCell cell(int row, int column) const;
    CursorPosition cursor() const;
    bool cursorVisible() const;
    bool alternateScreenActive() const;
    bool alternateScreenEverUsed() const;
    // Every byte the program wrote to the terminal, in order.
    const std::string& transcript() const;
    std::size_t bytesReceived() const;
    // The screen as text with row numbers, the cursor and its visibility: for failure
    // messages.
    std::string dump() const;

    // The terminal's line settings when the program started, now (while it runs), and as it
    // left them (once it has exited).
    const termios& initialModes() const;
    termios currentModes() const;
    const std::optional<termios>& finalModes() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The built korvalin program, or empty when this build has none.
std::string korvalinPath();

// A path that names no device, for runs that must find no serial port.
inline constexpr const char* kMissingPort = "/nonexistent/korvalin-test-port";

}  // namespace korvalin::e2e
