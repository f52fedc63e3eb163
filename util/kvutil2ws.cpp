// kvutil2ws — the kvutil2 routines that stand on the worksheet layer's cell objects.
#include "util/kvutil2.h"

#include "sheet/port.h"
#include "util/kvutil1.h"

int16_t GET_CELL_STRING_OR_NUM(Cell_Object *cell, int16_t *type, int16_t wanted, float *number, int16_t room,
                               char *text)
{
    if (wanted != VT_NUMBER && wanted != VT_STRING) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - desired_type must be NUM or STR in get_cell_string_or_num");
        return 0;
    }
    // Only the buffer for the wanted type is required; the other may be null.
    if (!cell || !type || (wanted == VT_STRING && (!text || room < 1)) || (wanted == VT_NUMBER && !number)) {
        ERRORBOXWITHHOOK("Internal Error: Notify ZWK - get_cell_string_or_num Received NULL Pointer");
        return 0;
    }
    int16_t code = 0;
    // The type goes through a local, so *type stays unchanged when it cannot be read. Once read,
    // it is stored even if it is not the wanted one, and a caller that gets 0 can see what the
    // cell holds.
    if (!LCICLGETVALTYPE(cell, &code))
        return 0;
    *type = code;
    if (code != wanted)
        return 0;
    if (wanted == VT_NUMBER)
        return LCICLGETVALNUM(cell, number) ? 1 : 0;
    return LCICLGETVALSTR(cell, room, text) ? 1 : 0;
}
