#include "ClockBridgeReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0)
{
    char text[96];
    std::snprintf(text, sizeof(text), pattern, a, b, c);
    return text;
}

const char* className(int adjust)
{
    return adjust == 0 ? "Small" : "Medium";
}

std::string faultText(const ScenarioResult& r)
{
    static const char* names[] = {"fromU", "toU", "fromR", "toR"};
    std::string text;
    for (int i = 0; i < 4; ++i)
        if (r.faults[i] > 0)
            text += (text.empty() ? "" : " ") + std::string(names[i]) + " " + std::to_string(r.faults[i]);
    return text.empty() ? "—" : text;
}

std::string ringColumns(const RingFigures& ring)
{
    return format("%.0f ± %.0f", ring.fillMean, ring.fillDeviation) + " | " +
           format("%.0f–%.0f", ring.fillMin, ring.fillMax) + " | " + format("%+.1f", ring.finalCorrectionPpm);
}

bool isGoalScenario(const Scenario& s)
{
    return std::abs(s.driftPpm) <= 95.0 && std::abs(s.jitter - 0.2) < 1e-9;
}
} // namespace

void printTableHeader(std::ostream& out)
{
    out << "| H | D | class | drift ppm | jitter % | targets to/from (tol) | restarts | faults | first restart s | "
           "lock s | to fill mean ± sd | to min–max | to ppm | from fill mean ± sd | from min–max | from ppm | "
           "align last | align min…max |\n"
           "|--:|--:|:--|--:|--:|:--|--:|:--|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
}

void printTableRow(std::ostream& out, const ScenarioRun& run)
{
    const auto& s = run.scenario;
    const auto& r = run.result;
    out << "| " << s.hostBlock << " | " << s.deviceBlock << " | " << className(s.adjust) << " | "
        << format("%+.0f", s.driftPpm) << " | " << format("%.0f", s.jitter * 100.0) << " | " << r.toDevice.target << "/"
        << r.fromDevice.target << " (" << r.toDevice.tolerance << "/" << r.fromDevice.tolerance << ") | " << r.restarts
        << " | " << faultText(r) << " | "
        << (r.firstRestartSeconds < 0.0 ? std::string("—") : format("%.0f", r.firstRestartSeconds)) << " | "
        << (r.lockSeconds < 0.0 ? std::string("never") : format("%.0f", r.lockSeconds)) << " | "
        << ringColumns(r.toDevice) << " | " << ringColumns(r.fromDevice) << " | "
        << (r.alignmentCount == 0 ? std::string("—") : format("%+.2f", r.alignmentLast)) << " | "
        << (r.alignmentCount == 0 ? std::string("—") : format("%+.2f…%+.2f", r.alignmentMin, r.alignmentMax)) << " |\n";
}

void printSummary(std::ostream& out, const std::vector<ScenarioRun>& runs)
{
    // Goal: no restart for |drift| <= 95 ppm at ±20 % jitter, Small and Medium.
    int goalRuns = 0, goalMet = 0;
    std::string missed;
    for (const auto& run : runs)
    {
        if (!isGoalScenario(run.scenario))
            continue;
        ++goalRuns;
        if (run.result.restarts == 0)
            ++goalMet;
        else if (missed.size() < 2000)
            missed += "\n  - " + run.scenario.describe() + ": " + std::to_string(run.result.restarts) +
                      " restarts, first at " + format("%.0f s", run.result.firstRestartSeconds);
    }
    out << "\n**Goal — 0 restarts for |drift| ≤ 95 ppm at ±20 % jitter, Small and Medium:** ";
    if (goalRuns == 0)
        out << "no scenario of this run falls under it.\n";
    else
        out << (goalMet == goalRuns ? "met" : "NOT met") << ": " << goalMet << " of " << goalRuns
            << " scenarios ran without a restart." << missed << "\n";

    // Restarts by class, jitter and drift magnitude.
    std::map<std::tuple<int, int, int>, std::pair<int, int>> byClass; // restarts, runs
    for (const auto& run : runs)
    {
        auto& cell = byClass[{run.scenario.adjust, (int)std::lround(run.scenario.jitter * 100.0),
                              (int)std::lround(std::abs(run.scenario.driftPpm))}];
        cell.first += run.result.restarts;
        ++cell.second;
    }
    out << "\n**Restarts by class, jitter and |drift|** (total restarts / scenarios):\n";
    for (const auto& [key, cell] : byClass)
        out << "\n- " << className(std::get<0>(key)) << ", jitter ±" << std::get<1>(key) << " %, |drift| "
            << std::get<2>(key) << " ppm: " << cell.first << " / " << cell.second;
    out << "\n";

    // Alignment over every run that measured it.
    double lowest = 0.0, highest = 0.0;
    long long measured = 0;
    bool any = false;
    for (const auto& run : runs)
    {
        if (run.result.alignmentCount == 0)
            continue;
        lowest = any ? std::min(lowest, run.result.alignmentMin) : run.result.alignmentMin;
        highest = any ? std::max(highest, run.result.alignmentMax) : run.result.alignmentMax;
        measured += run.result.alignmentCount;
        any = true;
    }
    out << "\n**Alignment** (click delay − (ring targets + loop latency)): ";
    if (any)
        out << format("%+.2f … %+.2f samples", lowest, highest) << " over " << measured << " clicks.\n";
    else
        out << "no click came back.\n";

    // Lock: the slowest among the runs that locked, and how many never did.
    double slowest = -1.0;
    int never = 0;
    for (const auto& run : runs)
    {
        if (run.result.lockSeconds < 0.0)
            ++never;
        else
            slowest = std::max(slowest, run.result.lockSeconds);
    }
    out << "\n**Lock** (both filtered fills within tolerance/4 of their last-hour mean for the rest of the run): "
        << (slowest < 0.0 ? std::string("none locked") : format("slowest %.0f s", slowest)) << ", " << never << " of "
        << runs.size() << " never locked.\n";
}
