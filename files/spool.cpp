/* A night or a log that comes through a pipe or FIFO, copied once into a temporary
   file so that it can be read as often as a regular file. The copies are removed
   when the process ends normally. */
#include "files/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

std::mutex Spool_Lock;
std::vector<std::string> *Spooled = nullptr;

void Remove_Spooled(void)
{
    std::lock_guard<std::mutex> Guard(Spool_Lock);
    for (const std::string &Path : *Spooled)
        unlink(Path.c_str());
    Spooled->clear();
}

} // namespace

bool Files_Spool_Pipe(const std::string &Path, std::string *Usable, std::string *Error)
{
    *Usable = Path;
    struct stat Status;
    if (stat(Path.c_str(), &Status) != 0 || !(S_ISFIFO(Status.st_mode) || S_ISSOCK(Status.st_mode)))
        return true; /* the reader that opens it says what is wrong, if anything */
    int In = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (In < 0) {
        *Error = Path + ": " + strerror(errno);
        return false;
    }
    const char *Folder = getenv("TMPDIR");
    std::string Pattern = std::string(Folder && *Folder ? Folder : "/tmp") + "/nightbeacon-pipe.XXXXXX";
    std::vector<char> Name(Pattern.begin(), Pattern.end());
    Name.push_back(0);
    int Out = mkostemp(Name.data(), O_CLOEXEC);
    if (Out < 0) {
        *Error = Path + ": cannot be copied from its pipe (" + strerror(errno) + ")";
        close(In);
        return false;
    }
    {
        std::lock_guard<std::mutex> Guard(Spool_Lock);
        if (!Spooled) {
            Spooled = new std::vector<std::string>;
            atexit(Remove_Spooled);
        }
        Spooled->push_back(Name.data());
    }
    char Buffer[1 << 16];
    bool Good = true;
    for (;;) {
        ssize_t Got = read(In, Buffer, sizeof Buffer);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0) {
            Good = Got == 0;
            break;
        }
        for (ssize_t Done = 0; Good && Done < Got;) {
            ssize_t Put = write(Out, Buffer + Done, (size_t)(Got - Done));
            if (Put < 0 && errno == EINTR)
                continue;
            Good = Put > 0;
            Done += Good ? Put : 0;
        }
        if (!Good)
            break;
    }
    if (!Good)
        *Error = Path + ": cannot be copied from its pipe (" + strerror(errno ? errno : EIO) + ")";
    close(In);
    if (close(Out) != 0 && Good) {
        *Error = Path + ": cannot be copied from its pipe (" + strerror(errno) + ")";
        Good = false;
    }
    *Usable = Name.data();
    return Good;
}
