/* The one reader of a host file's whole content for every test program: the virtual
   PC's tests, the Linux program's and the recording library's. */
#ifndef NIGHTBEACON_TESTS_HOST_FILE_H
#define NIGHTBEACON_TESTS_HOST_FILE_H

#include <stdio.h>

#include <string>

/* A host file's whole content, or "<missing>"; usable inside a virtual-PC run. */
inline std::string Host_File_Text(const char *Name)
{
    FILE *In = fopen(Name, "rb");
    if (!In)
        return "<missing>";
    std::string Content;
    char Buffer[65536];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof Buffer, In)) > 0)
        Content.append(Buffer, Got);
    fclose(In);
    return Content;
}

#endif
