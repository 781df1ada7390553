/*
 * Holds the fixed table that ties each stacking mode to its menu items and merge functions, and
 * looks a rule up by its mode name.
 */
#include "process/merge_rules.h"

#include <QLatin1StringView>

std::span<const MergeRule> MergeRules()
{
    // Entries are filled by position, so a new field in MergeRule must keep this order. The table
    // is static, which keeps the returned span and rule pointers valid after the call. Code that
    // uses steps items or rows must allow for null, as in add and average.
    static const MergeRule kRules[] = {
        { "max", "AddMax1", "AddMax..", "AddMaxandSavesteps1", "AddMax and Save steps...",
            &MergeMax, &MaxRows, false, true },
        { "maxthreshold", "AddMaxThreshold1", "AddMaxThreshold..", "AddMaxThresholdandSavesteps1",
            "AddMaxThreshold and Save steps...", &MergeMaxThreshold, &MaxThresholdRows, true,
            false },
        { "min", "AddMin1", "AddMin..", "AddMinandSavesteps1", "AddMin and Save steps...",
            &MergeMin, &MinRows, false, true },
        { "maxlum", "AddMaxLum1", "AddMaxLum..", "AddMaxLumandSavesteps1",
            "AddMaxLum and Save steps..", &MergeMaxLum, &MaxLumRows, false, false },
        { "minlum", "AddMinLum1", "AddMinLum..", "AddMinLumandSavesteps1",
            "AddMinLum and Save steps..", &MergeMinLum, &MinLumRows, false, false },
        { "add", "Add1", "Add", nullptr, nullptr, &MergeAdd, &AddRows, false, true },
        { "average", "AddAverage1", "AddAverage..", "AddAverageandSavesteps1",
            "AddAverage and Save steps..", &MergeAverage, nullptr, false, true, true },
    };
    return kRules;
}

const MergeRule* MergeRuleNamed(QStringView mode)
{
    for (const MergeRule& rule : MergeRules())
        if (mode == QLatin1StringView(rule.mode)) return &rule;
    return nullptr;
}
