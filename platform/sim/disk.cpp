/* The virtual PC's disk. Files are real files in the current directory; what the
   disk has been asked to keep is tracked beside them: for each file written in the
   run, its length at its last sync and the bytes that were there before each change
   since (an undo list, emptied at every sync), and whether a name made in the run
   has been synced into its directory. A power cut plays the undo list backwards, so
   every file holds what its last sync kept and nothing the program wrote after it. */
#include "platform/sim/disk.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/posix_file.h"

namespace {

const char Log_Name[] = "somna.out";

struct Undo {
    uint64_t From;
    std::string Bytes; /* what stood at From before the change */
};

struct Kept_File {
    bool Name_Kept;
    uint64_t Length; /* at the last sync */
    std::vector<Undo> Changes;
};

struct Disk {
    bool Log_Readonly = false;
    bool Full = false;
    uint64_t Room = 0;
    std::map<std::string, Kept_File> Files;
    std::map<int32_t, std::string> Handles;
    uint64_t Steps = 0;
    Sim_File_Counts Counts = {0, 0, 0, 0, 0};
    uint64_t Cut_At = 0;
    std::vector<Sim_File_Step> Journal;
};

Disk D;

uint64_t Length_Of(int32_t Handle)
{
    struct stat Info;
    return fstat(Handle, &Info) == 0 ? (uint64_t)Info.st_size : 0;
}

Kept_File &File_Of(int32_t Handle)
{
    return D.Files[D.Handles[Handle]];
}

/* One file step: the power may go before it is made. */
void Step(Sim_File_Step_Kind Kind, const std::string &Name, uint64_t From, const char *Bytes, uint32_t Count)
{
    Machine_Catch_Up();
    D.Steps++;
    if (D.Steps == D.Cut_At)
        Machine_Power_Cut();
    Sim_File_Counts &C = D.Counts;
    C.Writes += Kind == Sim_Step_Write;
    C.Bytes += Kind == Sim_Step_Write ? Count : 0;
    C.Cuts += Kind == Sim_Step_Cut;
    C.Syncs += Kind == Sim_Step_Keep_File;
    C.Name_Syncs += Kind == Sim_Step_Keep_Name;
    if (Machine_Capturing())
        D.Journal.push_back({Machine_Now_Us(), Kind, Name, From, std::string(Bytes, Count)});
}

/* The bytes from From to To that the last sync kept are about to change. */
void Save(int32_t Handle, uint64_t From, uint64_t To)
{
    Kept_File &File = File_Of(Handle);
    if (To > File.Length)
        To = File.Length;
    if (From >= To)
        return;
    std::string Bytes(To - From, '\0');
    ssize_t Got = pread(Handle, &Bytes[0], Bytes.size(), (off_t)From);
    Bytes.resize(Got > 0 ? (size_t)Got : 0);
    File.Changes.push_back({From, Bytes});
}

void Restore(const std::string &Name, Kept_File &File)
{
    if (!File.Name_Kept) {
        unlink(Name.c_str());
        return;
    }
    int Fd = open(Name.c_str(), O_RDWR | O_CLOEXEC);
    if (Fd < 0)
        return;
    for (size_t I = File.Changes.size(); I-- > 0;) {
        const Undo &Change = File.Changes[I];
        if (pwrite(Fd, Change.Bytes.data(), Change.Bytes.size(), (off_t)Change.From) < 0)
            break;
    }
    if (ftruncate(Fd, (off_t)File.Length) != 0) {
        /* the file stays as long as it is; the test that reads it will say so */
    }
    close(Fd);
}

} // namespace

void Disk_Power_On(void)
{
    D = Disk();
}

void Disk_Apply(const Sim_Event &Event)
{
    switch (Event.Kind) {
    case Sim_Log_Remove:
        /* A removal from outside the program is taken as kept at once. */
        unlink(Log_Name);
        D.Files.erase(Log_Name);
        break;
    case Sim_Log_Readonly:
        D.Log_Readonly = true;
        break;
    case Sim_Log_Writable:
        D.Log_Readonly = false;
        break;
    case Sim_Disk_Full:
        D.Full = true;
        D.Room = Event.Count;
        break;
    case Sim_Disk_Ok:
        D.Full = false;
        break;
    default:
        break;
    }
}

void Disk_Cut_Power(void)
{
    for (const auto &Open : D.Handles)
        close(Open.first);
    D.Handles.clear();
    for (auto &Entry : D.Files)
        Restore(Entry.first, Entry.second);
    D.Files.clear();
}

void Sim_Cut_Power_At_File_Step(uint64_t Step_Number)
{
    D.Cut_At = Step_Number;
}

Sim_File_Counts Sim_File_Count(void)
{
    return D.Counts;
}

std::vector<Sim_File_Step> Sim_File_Steps(void)
{
    return D.Journal;
}

/* ---- the virtual PC's file layer, consulted by the shared text-file code ------- */

uint8_t Host_File_Writable(const char *Name)
{
    Machine_Catch_Up(); /* a log event due now acts before the open or create */
    return !(D.Log_Readonly && strcmp(Name, Log_Name) == 0);
}

uint32_t Host_Write_Allowance(uint32_t Count)
{
    Machine_Catch_Up();
    if (!D.Full)
        return Count;
    uint32_t Allowed = D.Room < Count ? (uint32_t)D.Room : Count;
    D.Room -= Allowed;
    return Allowed;
}

void Host_File_Opened(int32_t Handle, const char *Name, uint8_t Created)
{
    D.Handles[Handle] = Name;
    if (Created)
        D.Files[Name] = Kept_File{false, 0, {}};
    else if (D.Files.count(Name) == 0)
        D.Files[Name] = Kept_File{true, Length_Of(Handle), {}}; /* all of it there before the run */
}

void Host_File_Writing(int32_t Handle, uint64_t From, const char *Text, uint32_t Count)
{
    Step(Sim_Step_Write, D.Handles[Handle], From, Text, Count);
    Save(Handle, From, From + Count);
}

void Host_File_Cutting(int32_t Handle, uint64_t Length)
{
    Step(Sim_Step_Cut, D.Handles[Handle], Length, "", 0);
    Save(Handle, Length, UINT64_MAX);
}

void Host_File_Closed(int32_t Handle)
{
    D.Handles.erase(Handle);
}

uint16_t Host_Keep_File(int32_t Handle)
{
    Step(Sim_Step_Keep_File, D.Handles[Handle], 0, "", 0);
    Kept_File &File = File_Of(Handle);
    File.Length = Length_Of(Handle);
    File.Changes.clear();
    return 0;
}

void Host_Keep_Name(const char *Name)
{
    Step(Sim_Step_Keep_Name, Name, 0, "", 0);
    D.Files[Name].Name_Kept = true;
}
