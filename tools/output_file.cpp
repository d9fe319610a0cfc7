/* A tool's output file, made whole or not at all, and text made safe for the
   terminal. */
#include "tools/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Builds the message every failure reports. Its ending depends on Replace: when replacing, the
// bytes go to a temporary file and the target is touched only by the final rename, so the old file
// survives. When writing to a device or pipe, the copy goes straight into the target, so part of
// it may already be there.
std::string Why(const Output_File &Out, const char *What, int Error_Number)
{
    return Output_Printable(Out.Path) + ": " + What + " (" + strerror(Error_Number) + "); " +
           (Out.Replace ? "what was there is left as it was" : "it may hold part of the output");
}

// Keeps calling write until every byte is out, because one call may take only part of the buffer.
// An EINTR is retried. A call that writes nothing sets errno to ENOSPC, so the caller's strerror
// names a cause. On failure it returns false with errno set.
bool Write_All(int File, const char *Bytes, size_t Count)
{
    while (Count > 0) {
        ssize_t Done = write(File, Bytes, Count);
        if (Done < 0 && errno == EINTR)
            continue;
        if (Done <= 0) {
            if (Done == 0)
                errno = ENOSPC;
            return false;
        }
        Bytes += Done;
        Count -= (size_t)Done;
    }
    return true;
}

// Examples: "out/night.html" gives "out", "/night.html" gives "/", and "night.html" gives ".".
std::string Folder_Of(const std::string &Path)
{
    size_t Slash = Path.find_last_of('/');
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string Name_Of(const std::string &Path)
{
    size_t Slash = Path.find_last_of('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

/* The new file gets the old one's permissions, or those a new file would get. */
mode_t Mode_For(const struct stat *Existing)
{
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    if (Existing)
        return Existing->st_mode & 07777;
    // The umask can only be read by setting it, so it is set to 0 and then put back at once. For
    // example, a umask of 022 gives 0666 & ~022 = 0644.
    mode_t Mask = umask(0);
    umask(Mask);
    return 0666 & ~Mask;
}

/* Copies the finished temporary file into a device or pipe. */
bool Copy_Into(Output_File *Out, std::string *Error)
{
    // The target already exists and is not a regular file, so it is opened without O_CREAT or
    // O_TRUNC.
    int Into = open(Out->Target.c_str(), O_WRONLY | O_CLOEXEC);
    if (Into < 0) {
        *Error = Why(*Out, "cannot be opened", errno);
        return false;
    }
    char Buffer[1 << 16];
    // The writes left the temporary file's offset at its end, so it is rewound before being read
    // back. Failure keeps the errno of whichever call last ran, so the message names the call that
    // failed.
    bool Good = lseek(Out->File, 0, SEEK_SET) == 0;
    int Failure = errno;
    while (Good) {
        ssize_t Got = read(Out->File, Buffer, sizeof Buffer);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0) {
            Good = Got == 0;
            Failure = errno;
            break;
        }
        Good = Write_All(Into, Buffer, (size_t)Got);
        Failure = errno;
    }
    // A close error counts only when nothing failed before it, so the first cause is the one
    // reported.
    if (close(Into) != 0 && Good) {
        Good = false;
        Failure = errno;
    }
    if (!Good)
        *Error = Why(*Out, "could not be written", Failure);
    return Good;
}

} // namespace

// Path is kept for messages. Target is where the bytes finally go. Replace is true for a missing
// or regular file; any other kind, such as a device or FIFO, is filled by Copy_Into at commit.
bool Output_Open(const std::string &Path, Output_File *Out, std::string *Error)
{
    *Out = Output_File();
    Out->Path = Out->Target = Path;
    struct stat Status;
    bool Exists = stat(Path.c_str(), &Status) == 0;
    if (Exists && S_ISDIR(Status.st_mode)) {
        *Error = Output_Printable(Path) + ": " + strerror(EISDIR);
        return false;
    }
    Out->Replace = !Exists || S_ISREG(Status.st_mode);
    struct stat Link;
    // lstat tells a link from its target. If realpath fails, Target stays the link's own path, and
    // the rename then replaces the link itself.
    if (Exists && lstat(Path.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode)) {
        /* A link stays a link: the file it names is the one replaced. */
        char Real[PATH_MAX];
        if (realpath(Path.c_str(), Real))
            Out->Target = Real;
    }
    std::string Pattern;
    // The temporary file sits beside the target, so the rename at commit stays within one
    // filesystem; rename cannot cross filesystems. For example, "out/night.html" gets
    // "out/.night.html.XXXXXX".
    if (Out->Replace) {
        Pattern = Folder_Of(Out->Target) + "/." + Name_Of(Out->Target) + ".XXXXXX";
    } else {
        const char *Folder = getenv("TMPDIR");
        Pattern = std::string(Folder && *Folder ? Folder : "/tmp") + "/nightbeacon-output.XXXXXX";
    }
    // mkostemp rewrites the X's in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> Name(Pattern.begin(), Pattern.end());
    Name.push_back(0);
    Out->File = mkostemp(Name.data(), O_CLOEXEC);
    if (Out->File < 0) {
        *Error = Why(*Out, "cannot be written", errno);
        return false;
    }
    Out->Temporary = Name.data();
    if (Out->Replace && fchmod(Out->File, Mode_For(Exists ? &Status : nullptr)) != 0) {
        /* the file keeps mkstemp's private mode: still whole, only less shared */
    }
    return true;
}

// On failure the temporary file is discarded at once, so Out holds nothing usable afterwards and
// the caller must not commit it.
bool Output_Write(Output_File *Out, const void *Bytes, size_t Count, std::string *Error)
{
    if (Write_All(Out->File, (const char *)Bytes, Count))
        return true;
    *Error = Why(*Out, "could not be written", errno);
    Output_Discard(Out);
    return false;
}

bool Output_Commit(Output_File *Out, std::string *Error)
{
    // An empty Temporary means Out was never opened or was already committed or discarded. That
    // case is reported as EIO.
    if (Out->Temporary.empty()) {
        *Error = Why(*Out, "could not be written", EIO);
        return false;
    }
    bool Good;
    if (Out->Replace) {
        // fsync comes before the rename, so the name never points at content that has not reached
        // the disk.
        Good = fsync(Out->File) == 0;
        if (!Good)
            *Error = Why(*Out, "could not be written", errno);
        if (close(Out->File) != 0 && Good) {
            Good = false;
            *Error = Why(*Out, "could not be written", errno);
        }
        // File is set to -1 even when close fails, so Output_Discard does not close the descriptor
        // a second time.
        Out->File = -1;
        if (Good && rename(Out->Temporary.c_str(), Out->Target.c_str()) != 0) {
            Good = false;
            *Error = Why(*Out, "could not be put in place", errno);
        }
        if (Good) {
            // Temporary is cleared after a successful rename, so the Output_Discard below does not
            // unlink the file now standing at the target's name.
            Out->Temporary.clear();
            /* The rename itself lasts only once the folder is on the disk. */
            int Folder = open(Folder_Of(Out->Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (Folder >= 0) {
                fsync(Folder);
                close(Folder);
            }
        }
    } else {
        Good = Copy_Into(Out, Error);
    }
    // In every path this closes whatever is still open and removes a temporary file that is still
    // there. That covers the copy mode and a failed rename.
    Output_Discard(Out);
    return Good;
}

// Can be called any number of times: each step checks and then resets its own field.
void Output_Discard(Output_File *Out)
{
    if (Out->File >= 0)
        close(Out->File);
    Out->File = -1;
    if (!Out->Temporary.empty())
        unlink(Out->Temporary.c_str());
    Out->Temporary.clear();
}

// The && chain stops at the first failure. Every failing step has already set Error and cleaned up
// after itself.
bool Output_Whole_File(const std::string &Path, const std::string &Bytes, std::string *Error)
{
    Output_File Out;
    return Output_Open(Path, &Out, Error) && Output_Write(&Out, Bytes.data(), Bytes.size(), Error) &&
           Output_Commit(&Out, Error);
}

bool Output_Finish_Stdout(std::string *Error)
{
    // errno is cleared first, so a stream error that ferror reports without a fresh errno is
    // reported as EIO.
    errno = 0;
    bool Good = fflush(stdout) == 0 && !ferror(stdout);
    int Failure = errno ? errno : EIO;
    // stdout is closed, not only flushed, so a failure that shows only at close is still reported.
    if (fclose(stdout) != 0 && Good) {
        Good = false;
        Failure = errno;
    }
    if (!Good)
        *Error = std::string("standard output could not be written (") + strerror(Failure) + ")";
    return Good;
}

// Precondition: At < Text.size(). Returns the byte length of the well-formed character at At, or 0
// for a stray continuation byte, an invalid lead byte (C0, C1, F5 and above) or a character cut
// short. Example: C3 A9 gives 2. E0 80 80 gives 0, because its second byte is below A0, which
// would make it overlong.
size_t Output_Utf8_Length(const std::string &Text, size_t At)
{
    unsigned char C = (unsigned char)Text[At];
    if (C < 0x80)
        return 1;
    size_t Length = C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3 : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
    if (Length == 0 || At + Length > Text.size())
        return 0;
    /* The second byte's range rules out overlong forms, surrogates and what lies past
       U+10FFFF. */
    unsigned char Second = (unsigned char)Text[At + 1];
    unsigned char Low = C == 0xE0 ? 0xA0 : C == 0xF0 ? 0x90 : 0x80;
    unsigned char High = C == 0xED ? 0x9F : C == 0xF4 ? 0x8F : 0xBF;
    if (Second < Low || Second > High)
        return 0;
    for (size_t K = 2; K < Length; K++)
        if (((unsigned char)Text[At + K] & 0xC0) != 0x80)
            return 0;
    return Length;
}

// Each malformed or control byte becomes \xNN, and the scan then moves on by only one byte, so the
// bytes after it are checked again. Example: ESC gives "\x1B". C2 85 (U+0085) gives "\xC2", and
// the lone 85 that follows has length 0, giving "\x85".
std::string Output_Printable(const std::string &Text)
{
    std::string Out;
    size_t I = 0;
    while (I < Text.size()) {
        unsigned char C = (unsigned char)Text[I];
        size_t Length = Output_Utf8_Length(Text, I);
        /* A C1 control (U+0080 to U+009F) is obeyed as a command by some terminals. */
        bool Control = Length == 1 ? C < 0x20 || C == 0x7F : Length == 2 && C == 0xC2 && (unsigned char)Text[I + 1] < 0xA0;
        if (Length == 0 || Control) {
            char Code[8];
            snprintf(Code, sizeof Code, "\\x%02X", C);
            Out += Code;
            Length = 1;
        } else {
            Out.append(Text, I, Length);
        }
        I += Length;
    }
    return Out;
}
