/* The stand-in's movement input lines parsed back into its figures. */
#include "input_account.h"

#include <fstream>
#include <regex>

// Turns log lines into TakenInput records: the pattern's groups fill the struct by position, so
// pattern, initialiser and struct must keep one order. The file variant gathers the lines first
// and hands them to the same parser.
std::vector<TakenInput> taken_inputs(const std::vector<std::string> &lines, const std::string &account) {
    // Searched, not matched whole, so a log prefix may precede it. Only direction and position
    // admit a minus sign.
    const std::regex re("server: " + account +
                        R"(: input (-?\d+) at ([\d.]+) tells of ([\d.]+) s held; ([\d.]+) s held told, ([\d.]+) s )"
                        R"(walked \(([\d.]+) s caught up\) at \(([-\d.]+),([-\d.]+)\) in a tick ([\d.]+) s late)");
    std::vector<TakenInput> out;
    for (const std::string &line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            out.push_back({std::stoi(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5]),
                           std::stod(m[6]), std::stod(m[7]), std::stod(m[8]), std::stod(m[9])});
    }
    return out;
}

std::vector<TakenInput> taken_inputs_in_file(const std::string &log_path, const std::string &account) {
    std::vector<std::string> lines;
    std::ifstream in(log_path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return taken_inputs(lines, account);
}
