#pragma once

#include "core/kernels.h"

#include <QStringView>

#include <span>

// One merge rule of the stacking commands: its name for the console tool's --mode, its items
// in the Processing menu (objectName and caption; the "and Save steps" item is absent for Add),
// the kernel that merges whole pictures and the row rule that merges bands of rows.
struct MergeRule {
    const char* mode;
    const char* objectName;
    const char* caption;
    const char* stepsObjectName; // null: the rule has no "and Save steps" item
    const char* stepsCaption;
    MergeKernel kernel;
    RowMerge rows;
    bool asksThreshold; // the threshold prompt comes first
    // Frames folded in any order give the same bytes (the per-plane maximum, minimum and sum);
    // the rules that pick whole pixels keep the earlier of two equal levels, so order matters.
    bool orderFree;
    // The rule keeps running sums beside the result (the average): its bands are merged with
    // AverageRows over the run's MeanSums, and rows is null.
    bool averages = false;
};

// The rules in the order of the Processing menu.
std::span<const MergeRule> MergeRules();

// The rule of that --mode name (case-sensitive), or null.
const MergeRule* MergeRuleNamed(QStringView mode);
