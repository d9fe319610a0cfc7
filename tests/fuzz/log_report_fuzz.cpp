/* Fuzz target: the log reader, the report built on it (runs, text, page) and the
   figures of every run, as the what-if takes them. The page must always be valid
   UTF-8. */
#include "tests/fuzz/fuzz_input.h"
#include "files/files.h"
#include "tools/night_figures.h"
#include "tools/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    Fuzz_File File(Data, Size);
    Report_Log Log;
    std::string Error;
    if (Report_Read_Log(File.Path.c_str(), 0, &Log, &Error, nullptr) && !Log.Runs.empty()) {
        Report_Page Page;
        Page.Title = "fuzz";
        Page.Compare = false;
        Page.Recording = nullptr;
        Page.Logs.push_back(&Log);
        for (const Report_Run &Run : Log.Runs) {
            Page.Items.push_back(Report_Chart_Item{&Log, &Run, ""});
            Report_Run_Text(Log, Run);
        }
        std::string Html = Report_Html(Page);
        for (size_t I = 0; I < Html.size();) {
            size_t Length = Files_Utf8_Length(Html, I);
            if (Length == 0)
                abort();
            I += Length;
        }
    }
    Night_Events Events;
    Night_Figures Figures;
    Night_Figures_Read_Log(File.Path.c_str(), 0, &Events, &Figures, &Error);
    return 0;
}
