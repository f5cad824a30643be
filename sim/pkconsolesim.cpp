// pkconsolesim: a scripted test console. It reads commands, one a line, from
// the script file named by --script (or standard input) and runs them
// against a console server:
//   server HOST PORT            where the server listens (default 127.0.0.1 5517)
//   as ADDRESS                  later requests come from this local address
//   login USER PASSWORD         Login; prints what came back
//   expect login accepted|refused|none
//   save login > FILE           the last Login's answer, raw, into FILE
//   query LETTER [TEXT WIDTH]...   any request; prints the answer's size and text
//   fetch LETTER [TEXT WIDTH]... > FILE   the same, the answer into FILE
//   probe | logout
//   listen PORT                 a push receiver on the `as` address (0: any port)
//   expect push LETTER [MS]     waits until such a push has arrived
//   sleep MS
// Texts with blanks go in double quotes; "" is the empty text. Lines
// beginning with "#" are comments. The exit code is 1 when a command or an
// expectation fails (the line is reported), 0 otherwise.
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "sim/ConsoleClient.h"
#include "sim/PushReceiver.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string w;
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') w += line[i++];
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
        }
        out.push_back(w);
    }
    return out;
}

std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += c >= 32 && c < 127 ? static_cast<char>(c) : '.';
    return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

struct Console {
    std::string host = "127.0.0.1";
    std::uint16_t port = 5517;
    std::string local;
    std::string lastLogin;
    std::unique_ptr<sim::PushReceiver> pushes;

    sim::ConsoleClient Client() const { return sim::ConsoleClient(host, port, local); }

    // Fields "TEXT WIDTH" pairs from words[from] up to a ">".
    static bool Fields(const std::vector<std::string>& w, std::size_t from,
                       std::vector<std::pair<std::string, std::size_t>>& out, std::string& file) {
        for (std::size_t i = from; i < w.size(); ++i) {
            if (w[i] == ">") {
                if (i + 1 >= w.size()) return false;
                file = w[i + 1];
                return i + 2 == w.size();
            }
            if (i + 1 >= w.size()) return false;
            out.emplace_back(w[i], static_cast<std::size_t>(std::stoul(w[i + 1])));
            ++i;
        }
        return true;
    }

    bool Run(const std::vector<std::string>& w) {
        const std::string& c = w[0];
        if (c == "server" && w.size() == 3) {
            host = w[1];
            port = static_cast<std::uint16_t>(std::stoul(w[2]));
            return true;
        }
        if (c == "as" && w.size() == 2) {
            local = w[1];
            return true;
        }
        if (c == "login" && w.size() == 3) {
            auto client = Client();
            const auto answer = client.Exchange(shared::console::EncodeLoginRequest({w[1], w[2]}));
            lastLogin = answer.value_or("");
            const auto decoded = shared::console::DecodeLoginAnswer(lastLogin);
            switch (decoded.outcome) {
                case shared::console::LoginOutcome::Accepted:
                    std::cout << "login accepted: " << decoded.reply.users.size() << " users, "
                              << decoded.reply.lines.size() << " lines, " << decoded.reply.languageNames.size()
                              << " languages\n";
                    break;
                case shared::console::LoginOutcome::Refused: std::cout << "login refused\n"; break;
                case shared::console::LoginOutcome::NoAnswer: std::cout << "login: no answer\n"; break;
                case shared::console::LoginOutcome::Malformed: std::cout << "login: malformed answer\n"; break;
            }
            return answer.has_value();
        }
        if (c == "expect" && w.size() == 3 && w[1] == "login") {
            const auto outcome = shared::console::DecodeLoginAnswer(lastLogin).outcome;
            using shared::console::LoginOutcome;
            return (w[2] == "accepted" && outcome == LoginOutcome::Accepted) ||
                   (w[2] == "refused" && outcome == LoginOutcome::Refused) ||
                   (w[2] == "none" && outcome == LoginOutcome::NoAnswer);
        }
        if (c == "save" && w.size() == 4 && w[1] == "login" && w[2] == ">") return WriteFile(w[3], lastLogin);
        if ((c == "query" || c == "fetch") && w.size() >= 2 && w[1].size() == 1) {
            std::vector<std::pair<std::string, std::size_t>> fields;
            std::string file;
            if (!Fields(w, 2, fields, file) || (c == "fetch") != !file.empty()) return false;
            auto client = Client();
            const auto answer = client.Request(w[1][0], fields);
            if (!answer) return false;
            if (!file.empty()) return WriteFile(file, *answer);
            std::cout << "answer " << answer->size() << " bytes: " << Printable(*answer) << "\n";
            return true;
        }
        if (c == "probe" && w.size() == 1) {
            auto client = Client();
            const auto answer = client.Probe();
            if (answer) std::cout << "probe: " << answer->first << " " << answer->second << "\n";
            return answer.has_value();
        }
        if (c == "logout" && w.size() == 1) return Client().Logout();
        if (c == "listen" && w.size() == 2) {
            pushes = std::make_unique<sim::PushReceiver>();
            std::string error;
            if (!pushes->Start(local.empty() ? "127.0.0.1" : local, static_cast<std::uint16_t>(std::stoul(w[1])),
                               sim::PushReceiver::Mode::Normal, &error)) {
                std::cerr << "pkconsolesim: " << error << "\n";
                return false;
            }
            std::cout << "listening for pushes on port " << pushes->Port() << "\n";
            return true;
        }
        if (c == "expect" && (w.size() == 3 || w.size() == 4) && w[1] == "push" && w[2].size() == 1) {
            if (!pushes) return false;
            const int ms = w.size() == 4 ? std::stoi(w[3]) : 10000;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            for (;;) {
                for (const auto& p : pushes->Received())
                    if (p.letter == w[2][0]) return true;
                if (std::chrono::steady_clock::now() > until) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (c == "sleep" && w.size() == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(w[1])));
            return true;
        }
        std::cerr << "pkconsolesim: unknown command\n";
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::ifstream file;
    std::istream* in = &std::cin;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--script" && i + 1 < argc) {
            file.open(argv[++i]);
            if (!file) {
                std::cerr << "pkconsolesim: cannot read " << argv[i] << "\n";
                return 2;
            }
            in = &file;
        } else {
            std::cerr << "usage: pkconsolesim [--script FILE]\n";
            return 2;
        }
    }
    Console console;
    std::string line;
    int number = 0;
    while (std::getline(*in, line)) {
        ++number;
        const auto words = Words(line);
        if (words.empty() || words[0].front() == '#') continue;
        bool ok = false;
        try {
            ok = console.Run(words);
        } catch (const std::exception&) {
            ok = false;  // a number that does not read
        }
        if (!ok) {
            std::cerr << "pkconsolesim: line " << number << " failed: " << line << "\n";
            if (console.pushes) console.pushes->Stop();
            return 1;
        }
    }
    if (console.pushes) console.pushes->Stop();
    return 0;
}
