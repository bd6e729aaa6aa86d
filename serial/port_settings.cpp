/*
 * Parses a port specification such as "COM1:9600,N,8,1,CS,DS1000" into PortSettings. The port
 * comes off the front, the rest is split at commas, four fields are read by position and the
 * others by keyword in any order. Whatever does not fit ends in refuse, which throws badFileName,
 * so a caller gets complete settings or none. Whether speed, data bits and parity go together is a
 * separate check, which parsePortSpec adds to parsePortFields.
 */
#include "serial/port_settings.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/errors.h"

namespace korvalin {
namespace {

constexpr std::array<std::uint16_t, 11> supportedSpeeds = {75,   110,  150,  300,  600,  1200,
                                                           1800, 2400, 4800, 9600, 19200};

// The keyword fields, each with the value it takes when written without a number.
struct Keyword {
    std::string_view name;
    // A pointer to the member the keyword sets, so one line in parsePortFields can store all four.
    std::uint16_t PortSettings::*field;
    std::uint16_t bare;
};
constexpr std::array<Keyword, 4> keywords = {{{"CD", &PortSettings::cdTimeout, 0},
                                              {"CS", &PortSettings::csTimeout, 0},
                                              {"DS", &PortSettings::dsTimeout, 0},
                                              {"OP", &PortSettings::openTimeout, 10000}}};
// The index of "OP" in the table above; it must follow if the entries are reordered.
constexpr std::size_t openKeyword = 3;

[[noreturn]] void refuse() {
    raiseError(error::badFileName);
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Blanks and tabs count nowhere in a field, and lower case reads as upper case.
std::string normalised(std::string_view field) {
    std::string out;
    for (char c : field) {
        if (c != ' ' && c != '\t') {
            out += upper(c);
        }
    }
    return out;
}

// Gives at least one field, and keeps empty ones so that positions hold: "9600,N,,1" has an empty
// third field, which number then refuses.
std::vector<std::string> splitFields(std::string_view text) {
    std::vector<std::string> fields;
    for (;;) {
        const auto comma = text.find(',');
        // Without a comma left, find gives npos and substr takes all the rest.
        fields.push_back(normalised(text.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(comma + 1);
    }
}

std::uint16_t number(std::string_view digits) {
    if (digits.empty()) {
        refuse();
    }
    // Wider than the result, so the range test sees the overflow: at most 65535 * 10 + 9 is
    // reached before it, and 65536 is refused instead of wrapping to 0.
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            refuse();
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            refuse();
        }
    }
    return static_cast<std::uint16_t>(value);
}

// Works on the raw text, unlike the fields: "com2:" is accepted in lower case, but a blank before
// or inside the name is refused. Success means at least five characters, which the caller's
// substr(5) relies on.
std::uint16_t portOf(std::string_view spec) {
    if (spec.size() < 5 || spec[4] != ':') {
        refuse();
    }
    std::string word;
    for (char c : spec.substr(0, 4)) {
        word += upper(c);
    }
    if (word == "COM1") {
        return 1;
    }
    if (word == "COM2") {
        return 2;
    }
    refuse();
}

Parity parityOf(std::string_view field) {
    if (field.size() != 1) {
        refuse();
    }
    switch (field[0]) {
        case 'N':
            return Parity::none;
        case 'O':
            return Parity::odd;
        case 'E':
            return Parity::even;
        case 'M':
            return Parity::mark;
        case 'S':
            return Parity::space;
        default:
            refuse();
    }
}

// Compares text, not values, so "1.50" or "01" is refused.
StopBits stopBitsOf(std::string_view field) {
    if (field == "1") {
        return StopBits::one;
    }
    if (field == "1.5") {
        return StopBits::oneAndHalf;
    }
    if (field == "2") {
        return StopBits::two;
    }
    refuse();
}

}  // namespace

PortSettings parsePortFields(std::string_view spec) {
    PortSettings settings;
    settings.port = portOf(spec);
    const auto fields = splitFields(spec.substr(5));
    // Speed, parity, data bits and stop bits must all be there; the indexing below depends on it.
    if (fields.size() < 4) {
        refuse();
    }
    settings.speed = number(fields[0]);
    settings.parity = parityOf(fields[1]);
    settings.dataBits = number(fields[2]);
    if (settings.dataBits < 5 || settings.dataBits > 8) {
        refuse();
    }
    settings.stopBits = stopBitsOf(fields[3]);

    std::array<bool, keywords.size()> seen{};
    for (std::size_t i = 4; i < fields.size(); ++i) {
        const std::string_view field = fields[i];
        // A field shorter than two characters, even an empty one after a trailing comma, matches
        // no keyword and is refused.
        const auto k = std::find_if(keywords.begin(), keywords.end(), [&](const Keyword& keyword) {
            return field.substr(0, 2) == keyword.name;
        });
        const auto index = static_cast<std::size_t>(k - keywords.begin());
        // A keyword given twice would leave its value in doubt.
        if (k == keywords.end() || seen[index]) {
            refuse();
        }
        seen[index] = true;
        const std::string_view digits = field.substr(2);
        // "CS" stores 0, "CS500" stores 500 and a bare "OP" stores 10000. The match has shown that
        // two characters are there to skip.
        settings.*(k->field) = digits.empty() ? k->bare : number(digits);
    }
    // Without "OP" the open timeout is ten times the longer of the CD and DS timeouts; CS plays no
    // part. CD1000 with DS2000 gives 20000, while CD7000 alone would give at least 70000 and is
    // capped at 65535.
    if (!seen[openKeyword]) {
        // Held in 32 bits because ten times a 16-bit timeout can reach 655350.
        const std::uint32_t longest = std::max(settings.cdTimeout, settings.dsTimeout);
        settings.openTimeout =
            static_cast<std::uint16_t>(std::min<std::uint32_t>(10 * longest, 65535));
    }
    return settings;
}

// Refuses a speed outside the table, such as 38400, which parsePortFields lets through, and 8 data
// bits with any parity but none.
void checkLineSettings(const PortSettings& settings) {
    if (std::find(supportedSpeeds.begin(), supportedSpeeds.end(), settings.speed) ==
        supportedSpeeds.end()) {
        refuse();
    }
    if (settings.dataBits == 8 && settings.parity != Parity::none) {
        refuse();
    }
}

PortSettings parsePortSpec(std::string_view spec) {
    PortSettings settings = parsePortFields(spec);
    checkLineSettings(settings);
    return settings;
}

}  // namespace korvalin
