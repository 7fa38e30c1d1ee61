/*
 * Turns finished scenario runs into markdown: one table row per run, then a summary over the whole
 * list. A ScenarioRun pairs the settings with the measured figures, and the small formatters at
 * the top turn both into cells, with a negative time standing for an event that did not come. The
 * summary first feeds each run within 500 ppm to the goals, which tally before any of them is
 * printed. Separate passes over the full list, faster drifts included, then give the dropouts, the
 * restarts by class, the lock times and the delay.
 */
#include "ClockBridgeReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
// The pattern may hold up to three conversions, each for a double; an integer conversion such as
// %d would be undefined behaviour. Arguments the pattern does not use are ignored, and text beyond
// 95 characters is cut off.
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0)
{
    char text[96];
    std::snprintf(text, sizeof(text), pattern, a, b, c);
    return text;
}

std::string faultText(const ScenarioResult& r)
{
    // The order must match the indices that faultIndex() gives when runScenario counts the faults.
    // Counts of {2, 0, 0, 1} read "fromU 2 toR 1".
    static const char* names[] = {"fromU", "toU", "fromR", "toR"};
    std::string text;
    for (int i = 0; i < 4; ++i)
        if (r.faults[i] > 0)
            text += (text.empty() ? "" : " ") + std::string(names[i]) + " " + std::to_string(r.faults[i]);
    return text.empty() ? "—" : text;
}

std::string seconds(double s)
{
    return s < 0.0 ? std::string("never") : format("%.0f", s);
}

/** The largest |drift| a scenario runs at, changes included. */
double largestDrift(const Scenario& s)
{
    // The two magnitudes are added whatever their signs, which makes this an upper bound: a drift
    // of 300 with a step of -250 counts as 550, though it runs at 300 and then 50.
    return std::abs(s.driftPpm) + (s.change == Scenario::Change::none ? 0.0 : std::abs(s.driftChangePpm));
}

// The tally of one pass criterion: add() takes the verdict on a run, and print() gives the score
// once the runs have been added.
struct Goal
{
    explicit Goal(std::string t) : text(std::move(t)) {}

    std::string text;
    int runs = 0, met = 0;
    // One line per scenario that missed the goal. Length is tested before a line is appended, so
    // the text can pass 2500 by one entry; later misses are left out of the list but still counted
    // in `runs`.
    std::string missed;

    void add(const ScenarioRun& run, bool holds, const std::string& why)
    {
        ++runs;
        if (holds)
            ++met;
        else if (missed.size() < 2500)
            missed += "\n  - " + run.scenario.describe() + ": " + why;
    }

    void print(std::ostream& out) const
    {
        // With no runs, `met == runs` would be true as 0 == 0, and an untested goal would read as
        // holding; hence the branch of its own.
        out << "\n**" << text << ":** ";
        if (runs == 0)
            out << "no scenario of this run falls under it.\n";
        else
            out << (met == runs ? "holds" : "does NOT hold") << " (" << met << " of " << runs << " scenarios)."
                << missed << "\n";
    }
};

std::string restartsWhy(const ScenarioResult& r)
{
    return std::to_string(r.restarts) + " restarts (" + faultText(r) + "), first at " +
           format("%.0f s", r.firstRestartSeconds);
}
} // namespace

void printTableHeader(std::ostream& out)
{
    // The 19 columns here, their 19 alignment marks and the cells of printTableRow must stay in
    // the same order and number, or the figures land under the wrong heading.
    out << "| H | D | class | drift ppm | change | jitter % | targets to/from (tol) | restarts | dropouts | faults | "
           "first "
           "restart s | "
           "lock s | relock s | drift est ppm | to dev min…max | from dev min…max | align last | "
           "delay dev max | delay dev RMS |\n"
           "|--:|--:|:--|--:|:--|--:|:--|--:|--:|:--|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
}

void printTableRow(std::ostream& out, const ScenarioRun& run)
{
    const auto& s = run.scenario;
    const auto& r = run.result;
    // runScenario works out the deviation ranges from the moment of lock on, so without a lock
    // those cells get a dash rather than a number that was not measured.
    const bool locked = r.lockSeconds >= 0.0;
    // "≤" marks a host block that varies up to the figure shown. The relock cell distinguishes a
    // step that was not recovered from ("never") from a scenario that has no step (a dash).
    out << "| " << (s.variableHostBlocks ? "≤" : "") << s.hostBlock << " | " << s.deviceBlock << " | " << s.className()
        << " | " << format("%+.0f", s.driftPpm) << " | " << s.changeName() << " | " << format("%.0f", s.jitter * 100.0)
        << " | " << r.toDevice.target << "/" << r.fromDevice.target << " (" << r.toDevice.tolerance << "/"
        << r.fromDevice.tolerance << ") | " << r.restarts << " | " << r.dropouts << " | " << faultText(r) << " | "
        << (r.firstRestartSeconds < 0.0 ? std::string("—") : format("%.0f", r.firstRestartSeconds)) << " | "
        << seconds(r.lockSeconds) << " | "
        << (s.change == Scenario::Change::step ? seconds(r.relockSeconds) : std::string("—")) << " | "
        << format("%+.1f", r.finalDriftEstimatePpm) << " | "
        << (locked ? format("%+.0f…%+.0f", r.toDeviationMin, r.toDeviationMax) : std::string("—")) << " | "
        << (locked ? format("%+.0f…%+.0f", r.fromDeviationMin, r.fromDeviationMax) : std::string("—")) << " | "
        << (r.alignmentCount == 0 ? std::string("—") : format("%+.2f", r.alignmentLast)) << " | "
        << (r.delayAfterLock.clicks == 0 ? std::string("—") : format("%.2f", r.delayAfterLock.max)) << " | "
        << (r.delayAfterLock.clicks == 0 ? std::string("—") : format("%.2f", r.delayAfterLock.rms)) << " |\n";
}

void printSummary(std::ostream& out, const std::vector<ScenarioRun>& runs)
{
    Goal noRestart("Goal — Default and Medium: 0 restarts for |drift| ≤ 500 ppm, constant or changing");
    Goal small("Small: 0 restarts for |drift| ≤ 500 ppm (where its headroom can hold a jittered double callback)");
    Goal minimal("Goal — Minimal: 0 restarts and 0 dropouts for |drift| ≤ 500 ppm");
    Goal lock("Goal — lock within 10 s of priming at every drift up to 500 ppm");
    Goal relock("Goal — lock again within 10 s of a 50 ppm step");
    Goal delay("Goal — after lock the wet delay stays within ±1 sample of the primed path (align +4 ± 1)");

    for (const auto& run : runs)
    {
        const auto& s = run.scenario;
        const auto& r = run.result;
        // The margin of 1e-9 keeps a sum such as 450 + 50 inside the limit even if rounding puts
        // it a hair above 500.
        if (largestDrift(s) > 500.0 + 1e-9)
            continue;
        // The three restart goals share out the runs by class, so each run counts in one of them;
        // Minimal must also be free of dropouts.
        if (s.settingsClass == Scenario::minimal)
            minimal.add(run, r.restarts == 0 && r.dropouts == 0,
                        restartsWhy(r) + ", " + std::to_string(r.dropouts) + " dropouts");
        else
            (s.settingsClass == Scenario::small ? small : noRestart).add(run, r.restarts == 0, restartsWhy(r));
        // The lock time counts from the last restart, so a run can restart and still meet this
        // goal. The text for a miss names the restarts for that reason.
        lock.add(run, r.lockSeconds >= 0.0 && r.lockSeconds <= 10.0,
                 "lock " + seconds(r.lockSeconds) + " s" + (r.restarts > 0 ? ", " + restartsWhy(r) : ""));
        if (s.change == Scenario::Change::step)
            relock.add(run, r.relockSeconds >= 0.0 && r.relockSeconds <= 10.0, "relock " + seconds(r.relockSeconds));
        // A run with no click after lock counts as a miss: nothing was measured that could show
        // the delay to hold.
        delay.add(run, r.delayAfterLock.clicks > 0 && r.delayAfterLock.max <= 1.0,
                  r.delayAfterLock.clicks == 0
                      ? std::string("no click after lock")
                      : format("max %.2f, RMS %.2f samples", r.delayAfterLock.max, r.delayAfterLock.rms));
    }
    for (const auto* goal : {&noRestart, &small, &minimal, &lock, &relock, &delay})
        goal->print(out);

    // Restarts by class, jitter and drift magnitude.
    int dropouts = 0, withDropouts = 0;
    for (const auto& run : runs)
        if (run.result.dropouts > 0)
            dropouts += run.result.dropouts, ++withDropouts;
    out << "\n**Dropouts ridden through** (a reader short of audio, no restart): " << dropouts << " in " << withDropouts
        << " of " << runs.size() << " scenarios.\n";

    // The key is class, jitter in per cent and drift in ppm. Rounding the two doubles to whole
    // numbers puts equal settings in one cell despite floating-point noise: a jitter of 0.3
    // becomes 30. The map's order also sorts the printed list.
    std::map<std::tuple<std::string, int, int>, std::pair<int, int>> byClass; // restarts, runs
    for (const auto& run : runs)
    {
        auto& cell = byClass[{run.scenario.className(), (int)std::lround(run.scenario.jitter * 100.0),
                              (int)std::lround(largestDrift(run.scenario))}];
        cell.first += run.result.restarts;
        ++cell.second;
    }
    out << "\n**Restarts by class, jitter and largest |drift|** (total restarts / scenarios):\n";
    for (const auto& [key, cell] : byClass)
        out << "\n- " << std::get<0>(key) << ", jitter ±" << std::get<1>(key) << " %, |drift| ≤ " << std::get<2>(key)
            << " ppm: " << cell.first << " / " << cell.second;
    out << "\n";

    // A lock time is zero or more, so `slowest` is still negative at the end just when no run
    // locked.
    double slowest = -1.0, worstDelay = 0.0, worstRms = 0.0;
    int never = 0;
    for (const auto& run : runs)
    {
        if (run.result.lockSeconds < 0.0)
            ++never;
        else
            slowest = std::max(slowest, run.result.lockSeconds);
        worstDelay = std::max(worstDelay, run.result.delayAfterLock.max);
        worstRms = std::max(worstRms, run.result.delayAfterLock.rms);
    }
    out << "\n**Lock** (both filtered fills within tolerance/4 of their targets for the rest of the run): "
        << (slowest < 0.0 ? std::string("none locked") : format("slowest %.0f s", slowest)) << ", " << never << " of "
        << runs.size() << " never locked.\n";
    out << "\n**Delay after lock** (click − primed path, all scenarios): largest deviation "
        << format("%.2f", worstDelay) << " samples, largest RMS " << format("%.2f", worstRms) << ".\n";
}
