#pragma once

#include "ClockBridgeScenario.h"

#include <ostream>
#include <vector>

struct ScenarioRun
{
    Scenario scenario;
    ScenarioResult result;
};

/** The markdown table header; rows follow one by one as the scenarios finish. */
void printTableHeader(std::ostream& out);
void printTableRow(std::ostream& out, const ScenarioRun& run);

/** One line per goal and per scenario class, with the worst figures of each. */
void printSummary(std::ostream& out, const std::vector<ScenarioRun>& runs);
