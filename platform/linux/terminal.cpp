/* The terminal's own description from the terminfo database: its clear-screen
   string and the strings its keys send. Kept apart because the terminfo header
   defines a great many lower-case macros. */
#include "platform/linux/backend.h"

#include <stdlib.h>
#include <term.h>

static uint8_t Description_State; /* 0 not looked up, 1 loaded, 2 none */

static uint8_t Description_Loaded(void)
{
    if (Description_State == 0) {
        int Error = 0;
        const char *Name = getenv("TERM");
        Description_State = 2;
        if (Name != 0 && Name[0] != 0 && setupterm((char *)Name, 1, &Error) == 0)
            Description_State = 1;
    }
    return Description_State == 1;
}

/* The string capability Name of the terminal, or 0 when it has none. */
const char *Terminal_String(const char *Name)
{
    if (!Description_Loaded())
        return 0;
    const char *Value = tigetstr((char *)Name);
    if (Value == 0 || Value == (const char *)-1 || Value[0] == 0)
        return 0;
    return Value;
}

const char *Terminal_Clear_String(void)
{
    return Terminal_String("clear");
}

void Release_Terminal_Description(void)
{
    if (Description_State == 1 && cur_term != 0)
        del_curterm(cur_term);
    Description_State = 0;
}
