// The host terminal through ncursesw.
#define NCURSES_NOMACROS
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>
// term.h names every capability as a macro; these two would hide our own fields.
#undef columns
#undef lines

#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page_437.h"
#include "platform/linux/crash_restore.h"
#include "platform/linux/key_map.h"
#include "platform/linux/terminal_curses.h"
#include "platform/linux/terminal_line.h"
#include "platform/null_terminal.h"
#include "runtime/outside_text.h"

namespace korvalin {

namespace {

// The keys curses has decoded, read until it has no more so that none waits unseen inside
// curses while the caller sleeps on the descriptor.
class CursesKeyboard : public Keyboard {
  public:
    CursesKeyboard(WINDOW* window, KeyMap map) : window_(window), map_(std::move(map)) {}

    bool keyWaiting() override {
        readAvailable();
        return !keys_.empty();
    }

    KeyStroke takeKey() override {
        const KeyStroke key = keys_.front();
        keys_.pop_front();
        return key;
    }

  private:
    void readAvailable() {
        bool afterEscape = false;
        for (int code = wgetch(window_); code != ERR; code = wgetch(window_)) {
            if (afterEscape) {
                afterEscape = false;
                if (const auto alt = map_.altWith(code)) {
                    keys_.push_back(*alt);
                    continue;
                }
                keys_.push_back(map_.fromCode(escape));
            }
            if (code == escape) {
                afterEscape = true;
            } else {
                keys_.push_back(map_.fromCode(code));
            }
        }
        if (afterEscape)
            keys_.push_back(map_.fromCode(escape));
    }

    static constexpr int escape = 27;
    WINDOW* window_;
    KeyMap map_;
    std::deque<KeyStroke> keys_;
};

// How long the last words to a terminal may wait for it to read them.
constexpr double lastWordsBound = 0.5;
// How long a frame may wait for the terminal to take the one before it.
constexpr double frameCatchUp = 0.05;

// PC colour numbers in the terminal's (ANSI) order.
constexpr std::array<short, 8> ansiColour = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                             COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The output stream tputs writes to; one terminal is open at a time.
FILE* capabilityOutput = nullptr;
int putCapabilityByte(int byte) {
    return std::fputc(byte, capabilityOutput);
}

// tigetstr's answer for a capability the terminal has.
bool isCapability(const char* sequence) {
    return sequence != nullptr && sequence != reinterpret_cast<const char*>(-1);
}

void sendCapability(const char* capability) {
    if (isCapability(capability))
        tputs(capability, 1, putCapabilityByte);
}

// newterm installs its own handlers for interrupt, termination, stop and resize signals
// where none are set; the program decides about those itself.
class SignalDispositions {
  public:
    SignalDispositions() {
        for (std::size_t i = 0; i < signals.size(); ++i)
            sigaction(signals[i], nullptr, &saved_[i]);
    }
    ~SignalDispositions() {
        for (std::size_t i = 0; i < signals.size(); ++i)
            sigaction(signals[i], &saved_[i], nullptr);
    }

  private:
    static constexpr std::array<int, 6> signals = {SIGINT,  SIGQUIT,  SIGTERM,
                                                   SIGTSTP, SIGWINCH, SIGHUP};
    std::array<struct sigaction, 6> saved_{};
};

class CursesTerminal : public Terminal {
  public:
    // curses draws into `line`; `terminal` is the terminal itself, whose modes the program
    // sets, since curses only sees the line.
    CursesTerminal(SCREEN* screen, std::unique_ptr<TerminalLine> line, FILE* ownedStream,
                   int terminal, int input, const termios& foundModes)
        : screen_(screen),
          line_(std::move(line)),
          output_(line_->stream()),
          ownedStream_(ownedStream),
          terminal_(terminal),
          input_(input),
          foundModes_(foundModes),
          programModes_(programModesFrom(foundModes)),
          size_{getmaxy(stdscr), getmaxx(stdscr)},
          window_(size_),
          shown_(size_.rows, size_.columns),
          keyboard_(stdscr, KeyMap(lookUpExtendedKeys())) {
        takeTheTerminalsModes();
        raw();
        noecho();
        nonl();
        intrflush(stdscr, FALSE);
        keypad(stdscr, TRUE);
        nodelay(stdscr, TRUE);
        meta(stdscr, TRUE);
        set_escdelay(25);
        // An update must not stop half way because keys are waiting.
        typeahead(-1);
        stayOnTheNormalScreen();
        setUpColours();
        const char* codeset = nl_langinfo(CODESET);
        unicode_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
        curs_set(0);
        wnoutrefresh(stdscr);
        doupdate();
        line_->send();
        armCrashRestore(line_->crashWriter(), foundModes_, crashEscape());
    }

    // What curses sets up for raw input without echo, which it cannot do on the line itself.
    static termios programModesFrom(termios modes) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
        modes.c_iflag &=
            ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR | ISTRIP);
        modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
        modes.c_cflag = (modes.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        return modes;
    }

    void takeTheTerminalsModes() { tcsetattr(terminal_, TCSANOW, &programModes_); }

    // Sends what is left within a bound, so a terminal that has stopped reading cannot hold
    // the end, then gives the terminal its own modes back.
    void giveTheTerminalBack(CursorPosition cursor) {
        endwin();
        showAfterEndwin(cursor);
        line_->sendWithin(lastWordsBound);
        tcsetattr(terminal_, TCSANOW, &foundModes_);
    }

    // What a crash sends after the modes: attributes off, the cursor shown, the keypad in its
    // normal mode, and a fresh line for the shell.
    static std::string crashEscape() {
        std::string escape;
        for (const char* name : {"sgr0", "cnorm", "rmkx"}) {
            const char* sequence = tigetstr(name);
            if (isCapability(sequence))
                escape += withoutPadding(sequence);
        }
        return escape + "\r\n";
    }

    // A raw capability string, with the $<...> delays that tputs would have carried out left
    // out.
    static std::string withoutPadding(std::string_view sequence) {
        std::string plain;
        for (std::size_t at = 0; at < sequence.size(); ++at) {
            if (sequence.substr(at, 2) == "$<") {
                const std::size_t end = sequence.find('>', at);
                if (end != std::string_view::npos) {
                    at = end;
                    continue;
                }
            }
            plain += sequence[at];
        }
        return plain;
    }

    // curses switches to the alternate screen as it starts and back at endwin, which would
    // take away what the program drew. The switch back is sent here, once curses has sent
    // its start, and blanked in the terminal's description so that endwin sends nothing.
    // (Setting exit_ca_mode to null does not reach the copy curses itself reads.)
    void stayOnTheNormalScreen() {
        char* leave = tigetstr("rmcup");
        if (!isCapability(leave) || *leave == '\0')
            return;
        const std::string leaveSequence = leave;
        *leave = '\0';
        // Taking the terminal back after a stop sends the start again.
        if (char* enter = tigetstr("smcup"); isCapability(enter))
            *enter = '\0';
        wnoutrefresh(stdscr);
        doupdate();
        sendCapability(leaveSequence.c_str());
        sendCapability(clear_screen);
        line_->send();
    }

    ~CursesTerminal() override {
        disarmCrashRestore();
        if (!restored_)
            giveTheTerminalBack({window_.rows, 1});
        delscreen(screen_);
        if (ownedStream_ != nullptr)
            std::fclose(ownedStream_);
        capabilityOutput = nullptr;
    }

    TerminalSize size() const override { return size_; }
    CursorPosition startCursor() const override { return {1, 1}; }

    void present(const DisplayMemory& screen, CursorPosition cursor, bool cursorVisible) override {
        // Every cell is kept, so a window grown again shows what it could not show before.
        const int rows = std::min(screen.rows(), size_.rows);
        const int columns = std::min(screen.columns(), size_.columns);
        for (int row = 1; row <= rows; ++row) {
            for (int column = 1; column <= columns; ++column) {
                const Cell& cell = screen.at(row, column);
                if (cell == shown_.at(row, column))
                    continue;
                shown_.at(row, column) = cell;
                if (row <= window_.rows && column <= window_.columns)
                    draw(row, column, cell);
            }
        }
        showCursor(cursor, cursorVisible);
    }

    void redrawAll() override {
        // After a stop the shell may have set modes of its own.
        takeTheTerminalsModes();
        followTheWindow();
        for (int row = 1; row <= std::min(size_.rows, window_.rows); ++row) {
            for (int column = 1; column <= std::min(size_.columns, window_.columns); ++column) {
                draw(row, column, shown_.at(row, column));
            }
        }
        clearok(curscr, TRUE);
        wnoutrefresh(stdscr);
        doupdate();
        line_->send();
    }

    void suspend(CursorPosition cursor) override { giveTheTerminalBack(cursor); }

    Keyboard& keyboard() override { return keyboard_; }

    void restore(CursorPosition cursor) override {
        if (restored_)
            return;
        restored_ = true;
        disarmCrashRestore();
        // The newest frame, even if the terminal was behind.
        wnoutrefresh(stdscr);
        doupdate();
        giveTheTerminalBack(cursor);
    }

  private:
    static std::vector<ExtendedKeyCode> lookUpExtendedKeys() {
        std::vector<ExtendedKeyCode> codes;
        for (const ExtendedKeyName& key : extendedKeyNames()) {
            char* sequence = tigetstr(key.name);
            if (!isCapability(sequence))
                continue;
            const int code = key_defined(sequence);
            if (code > 0)
                codes.push_back({code, key.scan});
        }
        return codes;
    }

    void setUpColours() {
        if (!has_colors())
            return;
        start_color();
        // Pair 0 stays the terminal's own colours, which the numbering below gives PC light
        // grey on black. Using them also keeps endwin from blanking the last row to reset
        // the colours for the shell.
        use_default_colors();
        brightColours_ = COLORS >= 16 && COLOR_PAIRS >= 128;
        const int foregrounds = brightColours_ ? 16 : 8;
        for (short background = 0; background < 8; ++background) {
            for (short foreground = 0; foreground < foregrounds; ++foreground) {
                const int pair = pairOf(foreground, background);
                if (pair != 0)
                    init_pair(static_cast<short>(pair), foreground, background);
            }
        }
        colours_ = true;
    }

    // Terminal colours (ANSI order) to a pair number; white on black is pair 0.
    int pairOf(int foreground, int background) const {
        return background * (brightColours_ ? 16 : 8) + (foreground ^ 7);
    }

    void draw(int row, int column, const Cell& cell) {
        const int pcForeground = cell.attribute & 0x0F;
        const int pcBackground = (cell.attribute >> 4) & 0x07;
        attr_t attributes = (cell.attribute & 0x80) ? A_BLINK : A_NORMAL;
        int foreground = ansiColour[pcForeground & 7];
        if (pcForeground & 8) {
            if (brightColours_) {
                foreground += 8;
            } else {
                attributes |= A_BOLD;
            }
        }
        const int pair = colours_ ? pairOf(foreground, ansiColour[pcBackground]) : 0;
        wchar_t text[2] = {glyph(cell.character), L'\0'};
        cchar_t shown;
        setcchar(&shown, text, attributes, static_cast<short>(pair), nullptr);
        // The bottom-right cell reports an error though it is written.
        mvwadd_wch(stdscr, row - 1, column - 1, &shown);
    }

    wchar_t glyph(std::uint8_t code) const {
        if (unicode_)
            return static_cast<wchar_t>(codePage437Glyph(code));
        return code >= 32 && code < 127 ? static_cast<wchar_t>(code) : L'?';
    }

    // endwin gives back the modes found at start and leaves the cursor bottom left.
    void showAfterEndwin(CursorPosition cursor) {
        const CursorPosition shown = clamped(cursor);
        sendCapability(tiparm(cursor_address, shown.row - 1, shown.column - 1));
        sendCapability(cursor_normal);
    }

    // The screen keeps the size it had at start; a window made smaller shows the cells that
    // fit, so nothing wraps, and one made larger again shows them all.
    void followTheWindow() {
        winsize reported{};
        if (ioctl(terminal_, TIOCGWINSZ, &reported) != 0 || reported.ws_row == 0 ||
            reported.ws_col == 0)
            return;
        const TerminalSize now{reported.ws_row, reported.ws_col};
        if (now.rows == window_.rows && now.columns == window_.columns)
            return;
        resizeterm(now.rows, now.columns);
        window_ = now;
    }

    CursorPosition clamped(CursorPosition cursor) const {
        return {std::clamp(cursor.row, 1, window_.rows),
                std::clamp(cursor.column, 1, window_.columns)};
    }

    void showCursor(CursorPosition cursor, bool visible) {
        const CursorPosition shown = clamped(cursor);
        wmove(stdscr, shown.row - 1, shown.column - 1);
        // A terminal that has not taken the last frame yet gets none: the newest goes once it
        // has, so the program never waits long for it.
        if (!line_->sendWithin(frameCatchUp))
            return;
        if (visible != cursorShown_) {
            curs_set(visible ? 1 : 0);
            cursorShown_ = visible;
        }
        wnoutrefresh(stdscr);
        doupdate();
        line_->send();
    }

    SCREEN* screen_;
    std::unique_ptr<TerminalLine> line_;
    FILE* output_;
    FILE* ownedStream_;
    int terminal_;
    int input_;
    termios foundModes_;
    termios programModes_;
    TerminalSize size_;
    TerminalSize window_;  // the window's size now
    DisplayMemory shown_;
    CursesKeyboard keyboard_;
    bool colours_ = false;
    bool brightColours_ = false;
    bool unicode_ = false;
    bool cursorShown_ = false;
    bool restored_ = false;
};

// An environment variable set for a while, then put back as it was.
class EnvironmentSetting {
  public:
    EnvironmentSetting(const char* name, int value) : name_(name) {
        if (const char* found = std::getenv(name))
            found_ = found;
        setenv(name, std::to_string(value).c_str(), 1);
    }
    ~EnvironmentSetting() {
        if (found_)
            setenv(name_, found_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

  private:
    const char* name_;
    std::optional<std::string> found_;
};

// Closes the stream opened for the terminal unless the terminal takes it.
class ClosesOnFailure {
  public:
    explicit ClosesOnFailure(FILE* stream) : stream_(stream) {}
    ~ClosesOnFailure() {
        if (stream_ != nullptr)
            std::fclose(stream_);
    }
    ClosesOnFailure(const ClosesOnFailure&) = delete;
    ClosesOnFailure& operator=(const ClosesOnFailure&) = delete;
    void keep() const { stream_ = nullptr; }

  private:
    mutable FILE* stream_;
};

// Whether the terminfo database holds an entry of this name, usable or not: tells a type
// that is missing from one that is there but too plain for a screen (dumb).
bool terminfoEntryExists(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    std::vector<std::string> folders;
    if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0')
        folders.emplace_back(own);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        folders.push_back(std::string(home) + "/.terminfo");
    const std::vector<std::string> standard = {"/etc/terminfo", "/lib/terminfo",
                                               "/usr/share/terminfo"};
    if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr && *list != '\0') {
        std::string rest = list;
        for (std::size_t colon; (colon = rest.find(':')) != std::string::npos;) {
            folders.push_back(rest.substr(0, colon));
            rest.erase(0, colon + 1);
        }
        folders.push_back(rest);
    }
    folders.insert(folders.end(), standard.begin(), standard.end());
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        for (const std::string& first : {std::string(1, name[0]), std::string(hex)}) {
            if (access((folder + "/" + first + "/" + name).c_str(), R_OK) == 0)
                return true;
        }
    }
    return false;
}

// Modern terminals that name themselves after xterm understand its full entry; anything
// else is drawn for the plain vt100, which every terminal follows.
std::string standardTypeFor(const std::string& name) {
    return name.starts_with("xterm") ? "xterm-256color" : "vt100";
}

struct ChosenType {
    std::string name;
    std::string note;  // for standard error after the end; empty when TERM was used
};

// TERM as the messages show it: whatever it holds, it cannot act on the terminal.
std::string shownType(const std::string& name) {
    return "\"" + escapedControls(name) + "\"";
}

std::string refusedType(const std::string& name) {
    return "korvalin: the terminal " + shownType(name) +
           " cannot place the cursor or clear the screen; the screen needs one that can";
}

// Loads the terminal's description (cur_term) for the size check and the capability check,
// falling back on a standard type when TERM names none this system has.
ChosenType chooseTerminalType(int descriptor) {
    const char* term = std::getenv("TERM");
    const std::string named = term != nullptr ? term : "";
    ChosenType chosen{named, {}};
    int status = 0;
    if (named.empty() || setupterm(named.c_str(), descriptor, &status) != OK) {
        if (!named.empty() && status == 1)
            throw TerminalRefused{refusedType(named)};  // a printing terminal
        if (!named.empty() && status == 0 && terminfoEntryExists(named))
            throw TerminalRefused{refusedType(named)};  // a generic type such as dumb
        chosen.name = standardTypeFor(named);
        chosen.note = (named.empty() ? std::string("korvalin: TERM is not set")
                                     : "korvalin: this system has no description of the "
                                       "terminal " +
                                           shownType(named)) +
                      "; the screen was drawn for " + chosen.name;
        if (setupterm(chosen.name.c_str(), descriptor, &status) != OK)
            throw TerminalRefused{"korvalin: this system has no description of the terminal " +
                                  shownType(named) + " nor of " + chosen.name};
    }
    if (!isCapability(tigetstr("cup")) || !isCapability(tigetstr("clear"))) {
        del_curterm(cur_term);
        throw TerminalRefused{refusedType(chosen.name)};
    }
    return chosen;
}

int positiveNumber(const char* text) {
    if (text == nullptr)
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value <= 9999 ? static_cast<int>(value) : 0;
}

// The terminal's own report, else LINES and COLUMNS, else the description's; each of rows
// and columns on its own, as curses finds them.
TerminalSize sizeAtStart(int descriptor) {
    winsize reported{};
    if (ioctl(descriptor, TIOCGWINSZ, &reported) != 0)
        reported = winsize{};
    const auto pick = [](int fromTerminal, const char* variable, const char* capability) {
        if (fromTerminal > 0)
            return fromTerminal;
        if (const int fromEnvironment = positiveNumber(std::getenv(variable)))
            return fromEnvironment;
        return std::max(tigetnum(capability), 0);
    };
    return {pick(reported.ws_row, "LINES", "lines"), pick(reported.ws_col, "COLUMNS", "cols")};
}

}  // namespace

OpenedTerminal openHostTerminal(bool outputRedirected, TerminalSize smallest) {
    // With standard output a terminal the screen is there, controlling terminal or not;
    // keys then come from standard input when that is a terminal too.
    FILE* input = stdin;
    FILE* output = stdout;
    FILE* owned = nullptr;
    if (outputRedirected) {
        owned = std::fopen("/dev/tty", "r+e");
        if (owned == nullptr)
            return {std::make_unique<NullTerminal>(), -1, {}};
        input = output = owned;
    }
    const ClosesOnFailure closeIt{owned};
    const int terminal = fileno(output);
    const ChosenType type = chooseTerminalType(terminal);
    const TerminalSize size = sizeAtStart(terminal);
    del_curterm(cur_term);
    refuseIfSmaller("the terminal", size, smallest);
    const std::string notStarted =
        "korvalin: the terminal " + shownType(type.name) + " could not be started";
    termios foundModes{};
    std::unique_ptr<TerminalLine> line = TerminalLine::open(terminal);
    if (tcgetattr(terminal, &foundModes) != 0 || !line)
        throw TerminalRefused{notStarted};
    std::setlocale(LC_CTYPE, "");
    SCREEN* screen = nullptr;
    {
        const SignalDispositions keep;
        // curses cannot ask the line for the size: it takes it from the environment.
        const EnvironmentSetting lines{"LINES", size.rows};
        const EnvironmentSetting columns{"COLUMNS", size.columns};
        screen = newterm(type.name.c_str(), line->stream(), input);
    }
    if (screen == nullptr)
        throw TerminalRefused{notStarted};
    set_term(screen);
    capabilityOutput = line->stream();
    closeIt.keep();
    return {std::make_unique<CursesTerminal>(screen, std::move(line), owned, terminal,
                                             fileno(input), foundModes),
            fileno(input), type.note};
}

}  // namespace korvalin
