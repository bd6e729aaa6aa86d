/*
 * Copies the text byte by byte, putting a backslash escape in place of each control byte: a letter
 * where one exists, otherwise three octal digits.
 */
#include "base/outside_text.h"

namespace korvalin {
namespace {

void appendEscaped(std::string& shown, unsigned char byte) {
    static constexpr std::string_view named = "\a\b\t\n\v\f\r";
    static constexpr std::string_view letters = "abtnvfr";
    if (const auto at = named.find(static_cast<char>(byte)); at != std::string_view::npos) {
        shown += '\\';
        shown += letters[at];
        return;
    }
    // Two bits, then three and three: 0x1B gives \033 and 0xC2 gives \302.
    shown += '\\';
    shown += static_cast<char>('0' + (byte >> 6));
    shown += static_cast<char>('0' + ((byte >> 3) & 7));
    shown += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string escapedControls(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // The length test comes first, so a 0xC2 that ends the text is copied unchanged and
        // nothing past the end is read.
        const bool c1 = byte == 0xC2 && at + 1 < text.size() &&
                        static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[at + 1]) < 0xA0;
        // Both bytes are escaped, and ++at consumes the second one.
        if (c1) {
            appendEscaped(shown, byte);
            appendEscaped(shown, static_cast<unsigned char>(text[++at]));
        } else if (byte < 0x20 || byte == 0x7F) {
            appendEscaped(shown, byte);
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

}  // namespace korvalin
