// ResultsChecks.h - what the end-to-end roads read in the program's words
// after a scan and a clean: the overall results' rows (the scripted user's
// "summary"), the clean's account ("dump 1049"), the tray's tooltip
// ("trayinfo") and the scan bar's positions ("barlog"). The roads hold them
// against each other and against the machine afterwards.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace e2e {

// The cells of the summary's row of a kind (1 registry, 2 drivers, 4
// malware, 8 processes, 16 startup, 32 privacy): kind, scanned, detected,
// selected, title, subtitle, image colour. Empty when there is no such row.
inline std::vector<std::string> SummaryRow(const std::string& summary, int kind)
{
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream split(line);
        for (std::string cell; std::getline(split, cell, '\t');)
            cells.push_back(cell);
        if (cells.size() == 7 && cells[0] == std::to_string(kind))
            return cells;
    }
    return {};
}

// The number the summary's Detected Items box shows; -1 without one.
inline int SummaryBox(const std::string& summary)
{
    const std::size_t at = summary.find("box\t");
    return at == std::string::npos ? -1 : std::stoi(summary.substr(at + 4));
}

// The sum of the rows' detected counts.
inline int SummaryDetected(const std::string& summary)
{
    int sum = 0;
    for (int kind : {1, 2, 4, 8, 16, 32})
        if (const auto row = SummaryRow(summary, kind); !row.empty())
            sum += std::stoi(row[2]);
    return sum;
}

// The number after `prefix` in `text`, or -1.
inline int NumberAfter(const std::string& text, const std::string& prefix)
{
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos)
        return -1;
    return std::stoi(text.substr(at + prefix.size()));
}

// What the clean's account says is still to fix, malware included: 0 for
// "Nothing the scan found is left to fix.", -1 when it says neither.
inline int AccountStillToFix(const std::string& account)
{
    if (account.find("Nothing the scan found is left to fix.") != std::string::npos)
        return 0;
    const std::size_t at = account.find("Still to fix: ");
    if (at == std::string::npos)
        return -1;
    const std::string line = account.substr(at, account.find('\n', at) - at);
    const int malware =
        line.find(" malware item") != std::string::npos ? NumberAfter(line, "Still to fix: ") : 0;
    const std::size_t and_ = line.find(" and ");
    const int problems = malware > 0 ? std::stoi(line.substr(and_ + 5)) : NumberAfter(line, "Still to fix: ");
    return malware + problems;
}

// The problems the tray's tooltip names, malware included: 0 for the product
// name alone, -1 when the tip cannot be read.
inline int TrayProblems(const std::string& trayinfo)
{
    const std::size_t at = trayinfo.find("tip=");
    if (at == std::string::npos)
        return -1;
    const std::string tip = trayinfo.substr(at + 4, trayinfo.find('\n', at) - at - 4);
    const std::size_t dash = tip.find(" - ");
    if (dash == std::string::npos)
        return 0;
    const int first = std::stoi(tip.substr(dash + 3));
    const std::size_t and_ = tip.find(" malware and ");
    return and_ == std::string::npos ? first : first + std::stoi(tip.substr(and_ + 13));
}

// The scan bar's log ("barlog"): it never goes back and never stands at its
// end while a kind still runs.
inline void ExpectBarFollowsWork(const std::string& log)
{
    std::istringstream lines(log);
    int last = 0, positions = 0;
    for (std::string line; std::getline(lines, line);) {
        const int value = std::stoi(line);
        const int kind = std::stoi(line.substr(line.find('\t') + 1));
        EXPECT_GE(value, last) << log;
        EXPECT_LT(value, 100) << "kind " << kind << " still runs:\n" << log;
        last = value;
        ++positions;
    }
    EXPECT_GE(positions, 3) << "the bar moves with the kinds:\n" << log;
}

} // namespace e2e
