#include "sim/Timeline.h"

#include "shared/Text.h"

namespace sim {

bool Tokenize(std::string_view line, std::vector<std::string>& out, std::string& why) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            std::string word;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    word.push_back(line[i + 1]);
                    i += 2;
                } else if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    word.push_back(line[i++]);
                }
            }
            if (!closed) {
                why = "unclosed quote";
                return false;
            }
            out.push_back(std::move(word));
        } else {
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
            out.emplace_back(line.substr(i, j - i));
            i = j;
        }
    }
    return true;
}

namespace {

bool Number(const std::string& text, std::uint32_t& out, std::uint32_t max = 0xFFFFFFFFu) {
    long long v = 0;
    if (!shared::ParseInt(text, v) || v < 0 || static_cast<unsigned long long>(v) > max) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool ParseStep(const std::vector<std::string>& t, Step& s, std::string& why) {
    const std::string& verb = t[0];
    const auto args = t.size() - 1;
    auto need = [&](std::size_t lo, std::size_t hi) {
        if (args >= lo && args <= hi) return true;
        why = verb + " takes " + std::to_string(lo) + (lo == hi ? "" : " to " + std::to_string(hi)) +
              " arguments";
        return false;
    };
    auto number = [&](std::size_t at, std::uint32_t& out, std::uint32_t max = 0xFFFFFFFFu) {
        if (Number(t[at], out, max)) return true;
        why = "not a number: " + t[at];
        return false;
    };
    if (verb == "unit") {
        if (args < 2 || args % 2 != 0) {
            why = "unit takes a serial, a family and name-value pairs";
            return false;
        }
        s.kind = Step::Kind::Unit;
        s.unit.serial = t[1];
        s.unit.family = t[2];
        for (std::size_t i = 3; i + 1 < t.size(); i += 2) {
            std::uint32_t v = 0;
            if (t[i] == "rate") {
                if (!number(i + 1, s.unit.rate)) return false;
            } else if (t[i] == "fill") {
                if (!number(i + 1, v, 255)) return false;
                s.unit.fill = static_cast<std::uint8_t>(v);
            } else if (t[i] == "description") {
                s.unit.description = t[i + 1];
            } else if (t[i] == "mac") {
                s.unit.mac = t[i + 1];
                if (s.unit.mac.size() != 12 ||
                    s.unit.mac.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    why = "mac takes 12 hexadecimal digits";
                    return false;
                }
            } else if (t[i] == "address") {
                std::array<std::uint8_t, 4> ip{};
                std::size_t at = 0;
                const std::string& text = t[i + 1];
                for (int k = 0; k < 4; ++k) {
                    const auto dot = k < 3 ? text.find('.', at) : text.size();
                    std::uint32_t octet = 0;
                    if (dot == std::string::npos || !Number(text.substr(at, dot - at), octet, 255)) {
                        why = "address takes a.b.c.d";
                        return false;
                    }
                    ip[k] = static_cast<std::uint8_t>(octet);
                    at = dot + 1;
                }
                s.unit.address = ip;
            } else if (t[i] == "mode") {
                if (!number(i + 1, v, 255)) return false;
                s.unit.mode = static_cast<std::uint8_t>(v);
            } else if (t[i] == "overrun") {
                if (t[i + 1] != "on" && t[i + 1] != "off") {
                    why = "overrun takes on or off";
                    return false;
                }
                s.unit.overrun = t[i + 1] == "on";
            } else {
                why = "unknown unit setting: " + t[i];
                return false;
            }
        }
        return true;
    }
    if (verb == "plug" || verb == "unplug") {
        if (!need(1, 1)) return false;
        s.kind = verb == "plug" ? Step::Kind::Plug : Step::Kind::Unplug;
        s.serial = t[1];
        return true;
    }
    if (verb == "fault") {
        if (!need(2, 4)) return false;
        s.kind = Step::Kind::Fault;
        s.serial = t[1];
        const std::string& what = t[2];
        if (what == "zero-read") {
            s.fault.kind = Fault::Kind::ZeroRead;
            if (args > 3) {
                why = "zero-read takes at most a read count";
                return false;
            }
            return args == 2 || number(3, s.fault.count);
        }
        if (what == "short-read") {
            s.fault.kind = Fault::Kind::ShortRead;
            if (args < 3) {
                why = "short-read needs its byte count";
                return false;
            }
            return number(3, s.fault.bytes) && (args == 3 || number(4, s.fault.count));
        }
        if (what == "read-error" && args == 2) {
            s.fault.kind = Fault::Kind::ReadError;
            return true;
        }
        if (what == "stall" && args == 3) {
            s.fault.kind = Fault::Kind::Stall;
            return number(3, s.fault.ms);
        }
        why = "unknown fault: " + what;
        return false;
    }
    if (verb == "say") {
        if (args < 2) {
            why = "say takes a serial and words";
            return false;
        }
        s.kind = Step::Kind::Say;
        s.serial = t[1];
        s.words.assign(t.begin() + 2, t.end());
        return true;
    }
    if (verb == "at" || verb == "after" || verb == "timeout") {
        if (!need(1, 1)) return false;
        s.kind = verb == "at" ? Step::Kind::At : verb == "after" ? Step::Kind::After : Step::Kind::Timeout;
        return number(1, s.ms);
    }
    if (verb == "exit") {
        s.kind = Step::Kind::Exit;
        return need(0, 0);
    }
    if (verb == "wait") {
        if (args < 2) {
            why = "wait takes what to wait for";
            return false;
        }
        const std::string& what = t[1];
        if (what == "file") {
            s.kind = Step::Kind::WaitFile;
            s.path = t[2];
            return need(2, 2);
        }
        s.serial = t[2];
        if (what == "open") {
            s.kind = Step::Kind::WaitOpen;
            return need(2, 3) && (args == 2 || number(3, s.count));
        }
        if (what == "closed") {
            s.kind = Step::Kind::WaitClosed;
            return need(2, 2);
        }
        if (what == "port") {
            s.kind = Step::Kind::WaitPort;
            if (!need(3, 4)) return false;
            if (t[3] != "enable" && t[3] != "disable") {
                why = "wait port needs enable or disable";
                return false;
            }
            s.enable = t[3] == "enable";
            return args == 3 || number(4, s.count);
        }
        why = "cannot wait for " + what;
        return false;
    }
    why = "unknown step: " + verb;
    return false;
}

}  // namespace

std::optional<Timeline> ParseTimeline(std::string_view text, std::string* error) {
    Timeline tl;
    int lineNo = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        std::vector<std::string> tokens;
        std::string why;
        Step step;
        step.line = lineNo;
        if (!Tokenize(line, tokens, why) || (!tokens.empty() && !ParseStep(tokens, step, why))) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
            return std::nullopt;
        }
        if (!tokens.empty()) tl.steps.push_back(std::move(step));
    }
    return tl;
}

std::string QuoteToken(std::string_view word) {
    bool plain = !word.empty();
    for (char c : word)
        if (c == ' ' || c == '\t' || c == '"' || c == '#' || c == '\\' ||
            static_cast<unsigned char>(c) < 0x20)
            plain = false;
    if (plain) return std::string(word);
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace sim
