// Placeholders of the window icon and the rename field, until their own files are built.
#include "ui/kit.h"

namespace ui {

void setWindowIcon() {}
void initRename() {}

}  // namespace ui
