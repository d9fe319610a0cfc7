/* The host files of the programs above the core (the tools and the virtual PC): what
   they write is made whole or not at all, what comes through a pipe is read from it
   once, and text from outside is made safe for a terminal. Never included by the
   core. */
#ifndef NIGHTBEACON_FILES_H
#define NIGHTBEACON_FILES_H

#include <stddef.h>

#include <string>

/* ---- Outputs ---------------------------------------------------------------------------

   Every file a tool writes (a page, an EDF+ file, a kept log) is written to a
   temporary file beside it, synced, and renamed into place, so a full disk or a
   failed write leaves what was at the path before. A path that names a device or a
   pipe (/dev/stdout, a FIFO) cannot be replaced: the finished temporary file is
   copied into it, and every write to it is checked. */

struct Files_Output {
    std::string Path;      /* as the user gave it, for messages */
    std::string Target;    /* where the bytes go in the end: Path, its link followed */
    std::string Temporary; /* the file being written; empty once committed or discarded */
    int File = -1;         /* open on Temporary */
    bool Replace = true;   /* rename into place; false: copy into a device or pipe */
};

/* Creates the temporary file. False with Error set ("PATH: why") when it cannot be
   made. A library that writes by path may write Out->Temporary itself. */
bool Files_Open_Output(const std::string &Path, Files_Output *Out, std::string *Error);
/* Appends to the temporary file. */
bool Files_Write_Output(Files_Output *Out, const void *Bytes, size_t Count, std::string *Error);
/* Syncs the temporary file and puts it in place (then syncs its folder). False with
   Error set, and the temporary file removed, when any step fails: the path then holds
   what it held before. */
bool Files_Commit_Output(Files_Output *Out, std::string *Error);
/* Removes the temporary file: the path keeps what it held. Harmless after a commit. */
void Files_Discard_Output(Files_Output *Out);

/* Syncs the folder that holds Path, so a name made or renamed there lasts through a
   power cut. A folder that cannot be synced keeps the name as its file system does. */
void Files_Sync_Folder(const std::string &Path);

/* Open, write and commit in one. */
bool Files_Write_Whole(const std::string &Path, const std::string &Bytes, std::string *Error);

/* Standard output flushed and closed: false with Error set when what was printed
   could not all be written (a full disk, a closed pipe). */
bool Files_Finish_Stdout(std::string *Error);

/* ---- Inputs ----------------------------------------------------------------------------- */

/* A pipe or FIFO can be read only once, and the tools read a night or a log more than
   once (a pass to learn its length, a run per combination): its bytes are copied
   once into a temporary file, removed when the process ends, and Usable names that
   file. Any other path comes back as it is. False with Error set when the copy
   fails. */
bool Files_Spool_Pipe(const std::string &Path, std::string *Usable, std::string *Error);

/* ---- Text -------------------------------------------------------------------------------- */

/* Text from outside (a file name, a log line) made safe for a terminal: control
   bytes, DEL and bytes that are no UTF-8 shown by their value as \xNN. */
std::string Files_Printable(const std::string &Text);

/* The length of the well-formed UTF-8 character at Text[At] (1 for ASCII), or 0 when
   the bytes there are not one (a stray byte, an overlong form, a surrogate, past
   U+10FFFF, cut short). */
size_t Files_Utf8_Length(const std::string &Text, size_t At);

#endif
