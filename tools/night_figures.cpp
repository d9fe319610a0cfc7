/* The figures of a run, from its events: one definition of each, for every tool
   (docs/figures.md). */
#include "tools/night_figures.h"

#include <algorithm>

#include "tools/report.h"

namespace {

/* The spans sorted by their start, for one walk through them. */
std::vector<Night_Span> Sorted(std::initializer_list<const std::vector<Night_Span> *> Lists)
{
    std::vector<Night_Span> All;
    for (const std::vector<Night_Span> *List : Lists)
        All.insert(All.end(), List->begin(), List->end());
    std::sort(All.begin(), All.end(),
              [](const Night_Span &A, const Night_Span &B) { return A.From_S < B.From_S; });
    return All;
}

} // namespace

Night_Figures Night_Figures_Of(const Night_Events &Events)
{
    Night_Figures F;
    F.Detections = (uint32_t)Events.Detections.size();
    F.Flash_Periods = (uint32_t)Events.Flashes.size();
    F.Alarms = (uint32_t)Events.Alarms.size();
    if (!Events.Detections.empty())
        F.First_Detection_S = *std::min_element(Events.Detections.begin(), Events.Detections.end());

    /* The alarm goes on from the flash period it ends, with the LEDs still flashing:
       time covered by both counts once. */
    int64_t Covered_To = INT64_MIN;
    for (const Night_Span &S : Sorted({&Events.Flashes, &Events.Alarms})) {
        int64_t From = std::max(S.From_S, Covered_To);
        if (S.To_S > From)
            F.Flashing_S += S.To_S - From;
        Covered_To = std::max(Covered_To, S.To_S);
    }

    if (Events.Monitoring_From_S < 0)
        return F;
    int64_t Quiet_From = Events.Monitoring_From_S;
    F.Longest_Quiet_From_S = Quiet_From;
    auto Stretch = [&](int64_t To) {
        if (To - Quiet_From > F.Longest_Quiet_S) {
            F.Longest_Quiet_S = To - Quiet_From;
            F.Longest_Quiet_From_S = Quiet_From;
        }
    };
    for (const Night_Span &S : Sorted({&Events.Flashes, &Events.Alarms, &Events.By_Hand})) {
        if (S.To_S <= Quiet_From)
            continue;
        Stretch(S.From_S);
        Quiet_From = std::max(Quiet_From, S.To_S);
    }
    Stretch(Events.End_S);
    return F;
}

bool Night_Figures_Read_Log(const char *Path, int Run, Night_Events *Events, Night_Figures *Figures,
                            std::string *Error)
{
    Report_Log Log;
    /* Run -1 asks for no level line: the figures do not need it. */
    if (!Report_Read_Log(Path, -1, &Log, Error))
        return false;
    if (Log.Runs.empty() || Run > (int)Log.Runs.size() || Run < 0) {
        *Error = std::string(Path) + ": " +
                 (Log.Runs.empty() ? "no line of the log is a record"
                                   : "there is no run " + std::to_string(Run) + "; the log holds " +
                                         std::to_string(Log.Runs.size()));
        return false;
    }
    Night_Events E = Report_Events(Log.Runs[Run == 0 ? Log.Runs.size() - 1 : (size_t)Run - 1]);
    if (Figures)
        *Figures = Night_Figures_Of(E);
    if (Events)
        *Events = E;
    return true;
}
