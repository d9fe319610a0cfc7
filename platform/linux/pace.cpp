/* The pace of joystick A: how often it sends a new report, found from the spacing
   of the reports the game port sees. A read of the position waits for the next
   report, and gives up after a report interval and a half: the device then had
   nothing new, and the read measures the same count again, as a game port would. */
#include "platform/linux/backend.h"

#include <algorithm>

enum {
    Spacings_Before_Trust = 4,
    Quantile_Divisor = 4 /* the spacing a quarter of the way up */
};

void Start_Interval_Finder(Interval_Finder *Finder, int64_t Known_Ns)
{
    *Finder = Interval_Finder();
    Finder->Known_Ns = Known_Ns > 0 ? Known_Ns : 0;
    Finder->Last_Ns = -1;
}

/* Each of Reports reports took its share of the time since the last one. The share
   is a spacing only when the device was watched closely enough that no report
   could hide behind the newest: a watcher that sees only the newest report of
   several (SDL's state) learns nothing from a look after a long time away. */
void Note_Reports(Interval_Finder *Finder, int64_t At_Ns, uint32_t Reports, int64_t Looked_Before_Ns)
{
    if (Reports == 0)
        return;
    if (Finder->Last_Ns >= 0 && At_Ns > Finder->Last_Ns) {
        int64_t Each = (At_Ns - Finder->Last_Ns) / Reports;
        if (At_Ns - Looked_Before_Ns <= Each / 2)
            for (uint32_t I = 0; I < Reports && I < Interval_Finder::Kept; I++) {
                Finder->Spacing_Ns[Finder->Next] = Each;
                Finder->Next = (uint8_t)((Finder->Next + 1) % Interval_Finder::Kept);
                if (Finder->Spacings < Interval_Finder::Kept)
                    Finder->Spacings++;
            }
    }
    if (At_Ns > Finder->Last_Ns)
        Finder->Last_Ns = At_Ns;
}

/* Fills Sorted with the spacings kept, shortest first; returns how many. */
static uint8_t Sorted_Spacings(const Interval_Finder *Finder, int64_t *Sorted)
{
    std::copy(Finder->Spacing_Ns, Finder->Spacing_Ns + Finder->Spacings, Sorted);
    std::sort(Sorted, Sorted + Finder->Spacings);
    return Finder->Spacings;
}

/* A quarter of the way up the spacings kept: a pause of the device (nothing new to
   report) or a late look lengthens a few spacings and moves nothing, and a lasting
   change of pace takes over once it fills three quarters of them. */
int64_t Found_Interval(const Interval_Finder *Finder)
{
    if (Finder->Spacings < Spacings_Before_Trust)
        return Finder->Known_Ns;
    int64_t Sorted[Interval_Finder::Kept];
    return Sorted[Sorted_Spacings(Finder, Sorted) / Quantile_Divisor];
}

/* The middle half of the spacings spreads over more than half the interval: the
   reports come so unevenly that a read gives up before a late one, and the level
   counts a still eye where the eye moved. */
uint8_t Reports_Irregular(const Interval_Finder *Finder)
{
    int64_t Sorted[Interval_Finder::Kept];
    uint8_t Count = Sorted_Spacings(Finder, Sorted);
    if (Count < 2 * Spacings_Before_Trust)
        return 0;
    int64_t Low = Sorted[Count / 4], High = Sorted[Count * 3 / 4];
    return (High - Low) * 2 > Low;
}
