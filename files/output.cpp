/* A tool's output file, made whole or not at all, and its standard output checked. */
#include "files/files.h"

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

// Builds the "PATH: what (reason); ..." message. The ending depends on Replace: a renamed output
// leaves the old file untouched, but a copy into a device or pipe may already have sent part of
// the bytes.
std::string Why(const Files_Output &Out, const char *What, int Error_Number)
{
    return Files_Printable(Out.Path) + ": " + What + " (" + strerror(Error_Number) + "); " +
           (Out.Replace ? "what was there is left as it was" : "it may hold part of the output");
}

// Keeps writing until every byte is out, because write may take only part of the buffer. An EINTR
// is retried. A write that takes nothing sets errno to ENOSPC, so that on a false return errno
// always names a cause.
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

// For example, "out/page.html" gives "out", "page.html" gives "." and "/page.html" gives "/".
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
    if (Existing)
        return Existing->st_mode & 07777;
    // The umask can only be read by setting it, so it is set to 0 and restored at once. With a
    // mask of 022 this returns 0644.
    mode_t Mask = umask(0);
    umask(Mask);
    return 0666 & ~Mask;
}

/* Copies the finished temporary file into a device or pipe. */
bool Copy_Into(Files_Output *Out, std::string *Error)
{
    int Into = open(Out->Target.c_str(), O_WRONLY | O_CLOEXEC);
    if (Into < 0) {
        *Error = Why(*Out, "cannot be opened", errno);
        return false;
    }
    char Buffer[1 << 16];
    // The temporary file's offset sits at its end after the writes, so it is rewound before
    // reading. Failure always holds the errno of the step that stopped the copy.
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
    // A close error counts only when nothing failed before it, so the first failure is the one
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

void Files_Sync_Folder(const std::string &Path)
{
    int Folder = open(Folder_Of(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Folder < 0)
        return;
    fsync(Folder);
    close(Folder);
}

bool Files_Open_Output(const std::string &Path, Files_Output *Out, std::string *Error)
{
    *Out = Files_Output();
    Out->Path = Out->Target = Path;
    struct stat Status;
    // stat follows links, so a link to a regular file is replaced, while a link to a device or
    // FIFO is copied into.
    bool Exists = stat(Path.c_str(), &Status) == 0;
    if (Exists && S_ISDIR(Status.st_mode)) {
        *Error = Files_Printable(Path) + ": " + strerror(EISDIR);
        return false;
    }
    Out->Replace = !Exists || S_ISREG(Status.st_mode);
    struct stat Link;
    if (Exists && lstat(Path.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode)) {
        /* A link stays a link: the file it names is the one replaced. */
        char Real[PATH_MAX];
        if (realpath(Path.c_str(), Real))
            Out->Target = Real;
    }
    std::string Pattern;
    if (Out->Replace) {
        // The temporary file sits beside the target so the later rename stays in one folder. For
        // example, "out/page.html" gets "out/.page.html.XXXXXX".
        Pattern = Folder_Of(Out->Target) + "/." + Name_Of(Out->Target) + ".XXXXXX";
    } else {
        // A device or pipe has no folder to rename into, so its temporary file goes to TMPDIR, or
        // to /tmp when TMPDIR is unset or empty.
        const char *Folder = getenv("TMPDIR");
        Pattern = std::string(Folder && *Folder ? Folder : "/tmp") + "/nightbeacon-output.XXXXXX";
    }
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

bool Files_Write_Output(Files_Output *Out, const void *Bytes, size_t Count, std::string *Error)
{
    if (Write_All(Out->File, (const char *)Bytes, Count))
        return true;
    *Error = Why(*Out, "could not be written", errno);
    // The temporary file is removed at once, so a later commit finds Temporary empty and fails.
    Files_Discard_Output(Out);
    return false;
}

bool Files_Commit_Output(Files_Output *Out, std::string *Error)
{
    // An empty Temporary means the output was already committed or discarded, or a write failed.
    if (Out->Temporary.empty()) {
        *Error = Why(*Out, "could not be written", EIO);
        return false;
    }
    bool Good;
    if (Out->Replace) {
        Good = fsync(Out->File) == 0;
        if (!Good)
            *Error = Why(*Out, "could not be written", errno);
        // The file is closed even when fsync failed, but only the first error is kept in Error.
        if (close(Out->File) != 0 && Good) {
            Good = false;
            *Error = Why(*Out, "could not be written", errno);
        }
        Out->File = -1;
        // The rename replaces the target in one step, so a reader sees either the old file or the
        // whole new one.
        if (Good && rename(Out->Temporary.c_str(), Out->Target.c_str()) != 0) {
            Good = false;
            *Error = Why(*Out, "could not be put in place", errno);
        }
        if (Good) {
            Out->Temporary.clear();
            /* The rename itself lasts only once the folder is on the disk. */
            Files_Sync_Folder(Out->Target);
        }
    } else {
        Good = Copy_Into(Out, Error);
    }
    // On failure this removes the temporary file. After a rename Temporary is already cleared, so
    // the new file stays in place.
    Files_Discard_Output(Out);
    return Good;
}

void Files_Discard_Output(Files_Output *Out)
{
    if (Out->File >= 0)
        close(Out->File);
    Out->File = -1;
    if (!Out->Temporary.empty())
        unlink(Out->Temporary.c_str());
    Out->Temporary.clear();
}

bool Files_Write_Whole(const std::string &Path, const std::string &Bytes, std::string *Error)
{
    Files_Output Out;
    return Files_Open_Output(Path, &Out, Error) && Files_Write_Output(&Out, Bytes.data(), Bytes.size(), Error) &&
           Files_Commit_Output(&Out, Error);
}

bool Files_Finish_Stdout(std::string *Error)
{
    // errno is cleared first, so a failure that sets no errno is reported as EIO.
    errno = 0;
    bool Good = fflush(stdout) == 0 && !ferror(stdout);
    int Failure = errno ? errno : EIO;
    // stdout is closed even after a failed flush, so this must be the last thing printed. A close
    // error is kept only if the flush succeeded.
    if (fclose(stdout) != 0 && Good) {
        Good = false;
        Failure = errno;
    }
    if (!Good)
        *Error = std::string("standard output could not be written (") + strerror(Failure) + ")";
    return Good;
}
