#include "base/internal/list_block.h"
#include "base/list.h"

void OLIBCListReset(OLIBC_STR_LIST *list)
{
    if (!list) {
        return;
    }
    // The old string bytes are left in place: new strings overwrite them.
    ovri::ListSetEmpty(list);
}
