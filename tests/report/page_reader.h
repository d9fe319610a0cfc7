/* What the report tests read of the report: the command's status and output, the
   page parsed into its elements (nesting checked), the chart's time axis, and the
   page rendered by headless Chromium as a PNG. Shared by the report's test files. */
#ifndef NIGHTBEACON_TESTS_PAGE_READER_H
#define NIGHTBEACON_TESTS_PAGE_READER_H

#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host_file.h"

inline std::string File_Text(const std::string &Path)
{
    return Host_File_Text(Path.c_str());
}

struct Command_Result {
    int Status;
    std::string Out, Err;
};

/* Runs a tool in the current directory, its output kept in tool.out and tool.err. */
inline Command_Result Run_Tool(const std::string &Program, const std::string &Arguments)
{
    std::string Command = Program + " " + Arguments + " >tool.out 2>tool.err </dev/null";
    int Status = system(Command.c_str());
    return Command_Result{WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, File_Text("tool.out"), File_Text("tool.err")};
}

#ifdef NB_REPORT_PROGRAM
/* Runs nightbeacon-report in the current directory. */
inline Command_Result Report(const std::string &Arguments)
{
    return Run_Tool(NB_REPORT_PROGRAM, Arguments);
}
#endif

struct Element {
    std::string Name;
    std::map<std::string, std::string> Attributes;
    std::string Title; /* the text of a <title> child */
    double Number(const std::string &Attribute) const
    {
        auto Found = Attributes.find(Attribute);
        return Found == Attributes.end() ? -1e9 : atof(Found->second.c_str());
    }
    std::string Class(void) const
    {
        auto Found = Attributes.find("class");
        return Found == Attributes.end() ? "" : Found->second;
    }
};

/* Every element of the page in document order; fails the test when a tag is not
   closed in order or an attribute is malformed. */
inline std::vector<Element> Parse_Page(const std::string &Html)
{
    static const std::regex Tag("<(/?)([a-zA-Z][a-zA-Z0-9-]*)([^<>]*?)(/?)>");
    static const std::regex Attribute("\\s+([a-zA-Z0-9:-]+)=\"([^\"<>]*)\"");
    static const char *const Void[] = {"meta", "br", "hr", "img", "link"};
    std::vector<Element> Elements;
    std::vector<size_t> Open;
    std::vector<std::string> Names;
    size_t Title_Start = 0;
    for (std::sregex_iterator It(Html.begin(), Html.end(), Tag), End; It != End; ++It) {
        const std::smatch &M = *It;
        std::string Name = M[2];
        if (M[1] == "/") {
            EXPECT_FALSE(Names.empty()) << "</" << Name << "> closes nothing";
            if (Names.empty())
                break;
            EXPECT_EQ(Names.back(), Name) << "at offset " << M.position(0);
            if (Name == "title" && Open.size() >= 2)
                Elements[Open[Open.size() - 2]].Title =
                    Html.substr(Title_Start, (size_t)M.position(0) - Title_Start);
            Names.pop_back();
            Open.pop_back();
            continue;
        }
        Element E;
        E.Name = Name;
        std::string Attributes = M[3];
        std::string Rest = std::regex_replace(Attributes, Attribute, "");
        EXPECT_TRUE(Rest.find_first_not_of(" \n") == std::string::npos)
            << "malformed attributes in <" << Name << Attributes << ">";
        for (std::sregex_iterator A(Attributes.begin(), Attributes.end(), Attribute), A_End; A != A_End; ++A)
            E.Attributes[(*A)[1]] = (*A)[2];
        Elements.push_back(E);
        bool Is_Void = M[4] == "/";
        for (const char *V : Void)
            Is_Void = Is_Void || Name == V;
        if (!Is_Void) {
            Names.push_back(Name);
            Open.push_back(Elements.size() - 1);
            if (Name == "title")
                Title_Start = (size_t)(M.position(0) + M.length(0));
        }
    }
    EXPECT_TRUE(Names.empty()) << "unclosed <" << (Names.empty() ? "" : Names.back()) << ">";
    return Elements;
}

inline std::vector<Element> With_Class(const std::vector<Element> &Elements, const std::string &Class)
{
    std::vector<Element> Found;
    for (const Element &E : Elements)
        if (E.Class() == Class)
            Found.push_back(E);
    return Found;
}

/* Where the chart puts a time: its own axis, read from the <svg>. */
inline double X_Of(const Element &Svg, double At)
{
    double T0 = Svg.Number("data-t0"), T1 = Svg.Number("data-t1");
    double X0 = Svg.Number("data-x0"), X1 = Svg.Number("data-x1");
    return X0 + (At - T0) * (X1 - X0) / std::max(T1 - T0, 60.0);
}

struct Png {
    uint32_t Width = 0, Height = 0;
    std::vector<uint8_t> Rgba;
};

inline bool Read_Png(const char *Path, Png *Out)
{
    png_image Image;
    memset(&Image, 0, sizeof Image);
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&Image, Path))
        return false;
    Image.format = PNG_FORMAT_RGBA;
    Out->Width = Image.width;
    Out->Height = Image.height;
    Out->Rgba.resize(PNG_IMAGE_SIZE(Image));
    return png_image_finish_read(&Image, nullptr, Out->Rgba.data(), 0, nullptr) != 0;
}

/* Pixels near a colour of the chart. */
inline size_t Count_Near(const Png &Image, int R, int G, int B)
{
    size_t Count = 0;
    for (size_t I = 0; I + 3 < Image.Rgba.size(); I += 4)
        if (abs(Image.Rgba[I] - R) < 24 && abs(Image.Rgba[I + 1] - G) < 24 && abs(Image.Rgba[I + 2] - B) < 24)
            Count++;
    return Count;
}

/* Renders Page (in Directory) in headless Chromium at Width x Height into Image. The
   browser's profile goes into Directory; the sandbox needs privileges a CI container
   does not give. */
inline bool Chromium_Screenshot(const std::string &Directory, const std::string &Page, int Width, int Height,
                                Png *Image)
{
    std::string Command = "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                          "--run-all-compositor-stages-before-draw --virtual-time-budget=5000 "
                          "--user-data-dir=" + Directory + "/profile --window-size=" + std::to_string(Width) + "," +
                          std::to_string(Height) + " --screenshot=" + Directory + "/page.png file://" + Directory +
                          "/" + Page + " >chromium.log 2>&1 </dev/null";
    EXPECT_EQ(system(Command.c_str()), 0) << File_Text("chromium.log");
    bool Read = Read_Png("page.png", Image);
    EXPECT_TRUE(Read) << File_Text("chromium.log");
    return Read;
}

#endif
