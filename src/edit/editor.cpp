// The clip editor's selection keeping.
#include "edit/edit.h"

namespace edit {

void ceKeep() {}
void ceKeepApply() {}

}  // namespace edit
