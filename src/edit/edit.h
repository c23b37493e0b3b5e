// The clip editors.
#pragma once

namespace edit {

// Keeps the clip editor's selection across a restore of the song, and applies it again.
void ceKeep();
void ceKeepApply();

}  // namespace edit
