/* The what-if beside a hypnogram and over a lab's signal: the sensor's gain as a grid
   dimension, the score's columns, and the rows ranked by a share of the score. */
#include "tools/whatif.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace {

// Refuses any text holding a character other than digits, dots and minus signs before strtod sees
// it, so "1e3", "+2", "inf", "nan" and blanks never parse. strtod must then use up the whole text
// and give a finite value: "1.2.3" and "3-" stop early and fail.
bool Parse_Decimal(const std::string &Text, double *Value)
{
    if (Text.empty() || Text.find_first_not_of("0123456789.-") != std::string::npos)
        return false;
    char *End;
    *Value = strtod(Text.c_str(), &End);
    return *End == 0 && isfinite(*Value);
}

/* A scale, or FROM..TO/STEP, onto Scales. */
bool Parse_Scale_Item(const std::string &Item, std::vector<double> *Scales)
{
    // Without "..", the item is one scale. With it, the item is FROM..TO/STEP and expands into
    // every step from FROM up to TO.
    size_t Dots = Item.find("..");
    if (Dots == std::string::npos) {
        double V;
        if (!Parse_Decimal(Item, &V))
            return false;
        Scales->push_back(V);
        return true;
    }
    std::string To_Text = Item.substr(Dots + 2);
    size_t Slash = To_Text.find('/');
    // A range with no "/STEP" is refused rather than given a default step.
    if (Slash == std::string::npos)
        return false;
    double From, To, Step;
    // STEP must be positive and TO must not be below FROM, and at most 10000 steps are allowed.
    // The tolerance of Step*1e-9 keeps TO itself: in "0..0.3/0.1" the fourth value is 0+3*0.1,
    // which is slightly above 0.3 but still taken, giving 0, 0.1, 0.2 and about 0.3. "0.5..1/0.25"
    // gives 0.5, 0.75 and 1.
    if (!Parse_Decimal(Item.substr(0, Dots), &From) || !Parse_Decimal(To_Text.substr(0, Slash), &To) ||
        !Parse_Decimal(To_Text.substr(Slash + 1), &Step) || Step <= 0 || To < From || (To - From) / Step > 10000)
        return false;
    /* Counted in steps, so that 0.1 steps do not drift past TO. */
    for (long I = 0; From + (double)I * Step <= To + Step * 1e-9; I++)
        Scales->push_back(From + (double)I * Step);
    return true;
}

} // namespace

// Splits on commas and appends each item's scales in order, keeping duplicates. An empty text, or
// an empty item as in "1,,2" or a trailing comma, fails, because Parse_Decimal refuses "". Scales
// is cleared first, so on failure it holds only what came before the bad item.
bool Whatif_Parse_Scales(const std::string &Text, std::vector<double> *Scales, std::string *Error)
{
    Scales->clear();
    size_t Start = 0;
    for (;;) {
        size_t Comma = Text.find(',', Start);
        std::string Item = Text.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        if (!Parse_Scale_Item(Item, Scales)) {
            *Error = "'" + Item + "' in --scale is not a number or FROM..TO/STEP";
            return false;
        }
        if (Comma == std::string::npos)
            return true;
        Start = Comma + 1;
    }
}

// The scale is the outer loop, so the whole grid repeats once per scale: three rows and scales {1,
// 2} give six rows, the first three at scale 1. With no scales, the grid comes back unchanged,
// each row keeping its own Scale.
std::vector<Whatif_Values> Whatif_Scaled(const std::vector<Whatif_Values> &Grid, const std::vector<double> &Scales)
{
    if (Scales.empty())
        return Grid;
    std::vector<Whatif_Values> Out;
    for (double Scale : Scales)
        for (Whatif_Values V : Grid) {
            V.Scale = Scale;
            Out.push_back(V);
        }
    return Out;
}

std::string Whatif_Scale_Text(double Scale)
{
    char Text[40];
    // Up to ten significant digits, trailing zeros dropped: 0.5 prints "0.5" and 1 prints "1".
    snprintf(Text, sizeof Text, "%.10g", Scale);
    return Text;
}

// The column heads, in the same order as the cells Whatif_Score_Cells gives.
const char *const Whatif_Score_Heads[6] = {"cues", "cues in REM", "cues in wake", "REM periods", "REM periods cued",
                                           "median time to first cue (s)"};

std::vector<std::string> Whatif_Score_Cells(const Night_Score &S)
{
    // A negative median prints "-" in place of a number.
    return {std::to_string(S.Cues),        std::to_string(S.Cues_In_Rem),      std::to_string(S.Cues_In_Wake),
            std::to_string(S.Rem_Periods), std::to_string(S.Rem_Periods_Cued),
            S.Median_First_Cue_S < 0 ? std::string("-") : std::to_string(S.Median_First_Cue_S)};
}

bool Whatif_Parse_Rank(const std::string &Text, Whatif_Rank *Rank)
{
    // Only the three named ranks parse. Rank_None has the empty name and is never matched, and
    // Rank is left as it was on failure.
    for (Whatif_Rank R : {Rank_Precision, Rank_Recall, Rank_Balance})
        if (Text == Whatif_Rank_Name(R)) {
            *Rank = R;
            return true;
        }
    return false;
}

const char *Whatif_Rank_Name(Whatif_Rank Rank)
{
    switch (Rank) {
    case Rank_Precision: return "precision";
    case Rank_Recall: return "recall";
    case Rank_Balance: return "balance";
    case Rank_None: break;
    }
    return "";
}

// Rank_None gives -1.
double Whatif_Rank_Value(Whatif_Rank Rank, const Night_Score &S)
{
    switch (Rank) {
    case Rank_Precision: return Night_Precision(S);
    case Rank_Recall: return Night_Recall(S);
    case Rank_Balance: return Night_Balance(S);
    case Rank_None: break;
    }
    return -1;
}

// Gives the indexes of Scores in display order. Scored rows come before unscored ones, and
// unscored rows keep their order among themselves. Scored rows go from higher rank value to lower,
// with ties broken by fewer cues in wake. stable_sort keeps full ties in their original order, and
// with Rank_None the order is simply 0, 1, 2…
std::vector<size_t> Whatif_Rank_Order(Whatif_Rank Rank, const std::vector<Night_Score> &Scores,
                                      const std::vector<bool> &Scored)
{
    std::vector<size_t> Order(Scores.size());
    for (size_t I = 0; I < Order.size(); I++)
        Order[I] = I;
    if (Rank == Rank_None)
        return Order;
    std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) {
        // When exactly one of the two is scored, that one goes first.
        if (Scored[A] != Scored[B])
            return (bool)Scored[A];
        if (!Scored[A])
            return false;
        double Va = Whatif_Rank_Value(Rank, Scores[A]), Vb = Whatif_Rank_Value(Rank, Scores[B]);
        if (Va != Vb)
            return Va > Vb;
        return Scores[A].Cues_In_Wake < Scores[B].Cues_In_Wake;
    });
    return Order;
}
