// The browser's selection, keys, pointer, drag onto the song and the context menus of its rows.
#include <cmath>

#include "base/json.h"
#include "base/platform.h"
#include "base/settings.h"
#include "browse/browse.h"
#include "devices/devices.h"
#include "song/song.h"
#include "ui/kit.h"
#include "views/hooks.h"

namespace browse {

void showInFiles(const std::string& p) { base::openPath(p); }

namespace {

// Falls back to 1 for a zoom that is not set, so ghostAt never divides by zero.
double zoom() { return ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1; }

// The row under a pointer event on the list canvas, -1 for none; x in canvas pixels.
int rowAt(const ui::Ev& e, double& x) {
  ui::pt p = bs.canvas->Local(e);
  // Written before the early returns, because move() passes x on even when no row was hit.
  x = p.x;
  if (p.y < 0) return -1;
  // Rows are 24 high, the same figure bReveal uses: y = 50 gives row 2.
  double r = std::floor(p.y / 24);
  if (r >= double(bs.rows.size())) return -1;
  return int(r);
}

// Everything left of the row's text counts, including the indent: at depth 2 the limit is 8 + 24 +
// 16 = 48.
bool inMarker(const bRow& r, double x) { return x < 8 + 12.0 * r.depth + 16; }

void ghostAt(const ui::Ev& e) {
  if (!bs.drag) return;
  // Event positions are divided by the zoom to get the ghost's units; the 12 keeps it clear of the
  // pointer.
  ui::ghostX = e.X / zoom() + 12;
  ui::ghostY = e.Y / zoom() + 12;
  dropT d = bDropAt(e);
  ui::ghostText = d.found ? bs.drag->n->name + "  >  " + d.label : bs.drag->n->name;
}

std::string chName() {
  if (song::selTrack < 0 || size_t(song::selTrack) >= song::tracks.size()) return "";
  return song::tracks[size_t(song::selTrack)]->name;
}

// Handles a press by the first case that fits: right button, the add-folder spot, open or close,
// preview from the marker, and last a plain selection that may become a drag.
void down(ui::Ev& e) {
  double x = 0;
  int i = rowAt(e, x);
  if (i < 0) return;
  bNodeP n = bs.rows[size_t(i)].n;
  // Selects quietly, without a preview. The menu itself comes from the separate contextmenu event.
  if (e.Button == 2) {
    bSelect(i, false);
    return;
  }
  if (e.Button != 0) return;
  if (onAddFolder(i, x, bs.canvas->R.W)) {
    bSelect(i, false);
    bAskAdd();
    return;
  }
  bool mark = inMarker(bs.rows[size_t(i)], x);
  // Sections toggle from anywhere on the row, other nodes from the marker alone. While a search is
  // active nothing toggles here.
  if (bs.query.empty() && expandable(*n) && (n->kind == "sec" || mark)) {
    bSelect(i, false);
    bToggle(n, !bs.open.count(n->key));
    return;
  }
  if (n->kind == "file" && mark) {
    bSelect(i, false);
    bs.token++;
    bPrevStop();
    bPreview(n);
    return;
  }
  bSelect(i, true);
  if (n->key.empty() || n->kind == "sec" || n->kind == "dir") return;
  // Armed but not yet on: move() turns it into a real drag after enough travel, and up() drops it
  // if that never happens.
  bs.drag = bDragT{n, e.X, e.Y, false};
  bs.canvas->SetCapture();
}

void move(ui::Ev& e) {
  if (!bs.drag) {
    double x = 0;
    int i = rowAt(e, x);
    bs.canvas->Cursor = onAddFolder(i, x, bs.canvas->R.W) ? "pointer" : "";
  }
  if (!bs.drag || !bs.canvas->HasCapture()) return;
  if (!bs.drag->on) {
    double dx = e.X - bs.drag->x0, dy = e.Y - bs.drag->y0;
    // A drag starts beyond 4 units: (3, 3) is 4.24 and starts it, (4, 0) does not. Once on, it
    // stays on even if the pointer returns.
    if (std::sqrt(dx * dx + dy * dy) <= 4) return;
    bs.drag->on = true;
    ui::ghostOn = true;
  }
  ghostAt(e);
}

void up(ui::Ev& e) {
  if (!bs.drag) return;
  // The state is copied and cleared before bApply runs, so no drag is pending while the drop is
  // carried out.
  bDragT d = *bs.drag;
  bs.drag.reset();
  if (!d.on) return;
  ui::ghostOn = false;
  dropT t = bDropAt(e);
  if (t.found) bApply(d.n, t.ch, t.slot, t.bar);
}

void dbl(ui::Ev& e) {
  double x = 0;
  int i = rowAt(e, x);
  if (i < 0) return;
  bNodeP n = bs.rows[size_t(i)].n;
  // The presses of a double click already toggled a section in down(), so activating it here would
  // toggle it once more. The marker check below has the same reason.
  if (n->kind == "sec") return;
  if ((n->kind == "dir" || (n->kind == "dev" && !n->kids.empty())) && inMarker(bs.rows[size_t(i)], x)) return;
  bActivate(n);
}

void menu(ui::Ev& e) {
  e.Prevent();
  double x = 0;
  int i = rowAt(e, x);
  if (i >= 0) {
    bMenu(i, e.X, e.Y);
    return;
  }
  if (bs.roots.empty() || !views::hooks.openMenu) return;
  views::MRows rows;
  views::MItem h;
  h.label = "browser";
  h.header = true;
  rows.push_back(h);
  views::MItem add;
  add.label = "add folder...";
  add.act = "add";
  rows.push_back(add);
  views::hooks.openMenu(rows, [](const std::string& a) {
    if (a == "add") bAskAdd();
  }, e.X, e.Y);
}

// "/a/b.wav" gives "/a", "/b.wav" gives "/", and a bare "b.wav" gives ".".
std::string folderOf(const std::string& path) {
  size_t at = path.rfind('/');
  if (at == std::string::npos) return ".";
  return at == 0 ? "/" : path.substr(0, at);
}

}  // namespace

void bSelect(int index, bool user) {
  if (index < 0 || size_t(index) >= bs.rows.size()) return;
  bNodeP n = bs.rows[size_t(index)].n;
  // Rows with an empty key cannot be selected; the old selection then stays, and so does a running
  // preview.
  if (n->key.empty()) return;
  bs.sel = n->key;
  bReveal(index);
  // A quiet selection stops here. One made by the user also ends the running preview and, for a
  // file, may start the next.
  if (!user) return;
  bs.token++;
  bPrevStop();
  if (n->kind == "file" && autoPreview()) bPreview(n);
}

// Scrolls by the least amount that shows the whole row. With a view of 240 at scroll 0, row 10
// ends at 264, so the list moves to 24.
void bReveal(int index) {
  if (!bs.list) return;
  double top = 24.0 * index, bottom = 24.0 * (index + 1), sy = bs.list->SY, h = bs.list->R.H;
  if (top < sy) bs.list->SetScroll(bs.list->SX, top);
  else if (bottom > sy + h) bs.list->SetScroll(bs.list->SX, bottom - h);
}

// Walks in the direction of delta past rows without a key. At the end of the list the selection
// stays as it was.
void bStep(int delta) {
  int cur = selRow();
  int i = cur;
  while (true) {
    i += delta;
    if (i < 0 || size_t(i) >= bs.rows.size()) break;
    if (!bs.rows[size_t(i)].n->key.empty()) {
      bSelect(i, true);
      return;
    }
  }
  // Covers an upward step with nothing selected, which leaves the list at once: the first row is
  // tried instead.
  if (cur < 0) bSelect(0, true);
}

void bLeft() {
  int i = selRow();
  if (i < 0) return;
  bNodeP n = bs.rows[size_t(i)].n;
  if (bs.query.empty() && expandable(*n) && bs.open.count(n->key)) {
    bToggle(n, false);
    return;
  }
  int d = bs.rows[size_t(i)].depth;
  // The nearest earlier row with a smaller depth is the parent.
  for (int k = i - 1; k >= 0; k--)
    if (bs.rows[size_t(k)].depth < d) {
      bSelect(k, true);
      return;
    }
}

void bRight() {
  int i = selRow();
  if (i < 0) return;
  bNodeP n = bs.rows[size_t(i)].n;
  if (!bs.query.empty() || !expandable(*n)) return;
  if (bs.open.count(n->key)) {
    // The next row is a child only if it is deeper, so an open node without visible children
    // leaves the selection alone.
    if (size_t(i + 1) < bs.rows.size() && bs.rows[size_t(i + 1)].depth > bs.rows[size_t(i)].depth)
      bSelect(i + 1, true);
  } else {
    bToggle(n, true);
  }
}

void bActivate(const bNodeP& n) {
  if (!n || n->kind == "note") return;
  if (n->kind == "dir" || n->kind == "sec") {
    bToggle(n, !bs.open.count(n->key));
    return;
  }
  // The two -1 values mean that no slot and no bar were picked, unlike a drop, which passes both.
  bApply(n, song::selTrack, -1, -1);
}

// Returns true when the key was used, and the listeners in bindInput then stop it from going
// further.
bool bKey(const ui::Ev& e, bool fromSearch) {
  if (e.Alt || e.Ctrl || e.Meta) return false;
  const std::string& k = e.Key;
  if (k == "Enter") {
    int i = selRow();
    if (i >= 0) bActivate(bs.rows[size_t(i)].n);
    return true;
  }
  if (k == "Escape") {
    // Escape works in two stages from the search field: the first press clears the query, the next
    // stops the preview.
    if (fromSearch && !bs.query.empty()) {
      bs.search->Text.clear();
      // Caret and anchor must go back with the text, or they would point past the end of the now
      // empty string.
      bs.search->caret = bs.search->anchor = 0;
      bs.query.clear();
      bFlatten();
    } else {
      bs.token++;
      bPrevStop();
    }
    return true;
  }
  if (k == "ArrowUp" || k == "ArrowDown") {
    bStep(k == "ArrowUp" ? -1 : 1);
    return true;
  }
  if (k == "Home" || k == "End" || k == "ArrowLeft" || k == "ArrowRight") {
    // These keys move the caret in the search field, so they are left to it.
    if (fromSearch) return false;
    if (k == "Home") {
      bSelect(0, true);
    } else if (k == "End") {
      // Looks upwards for the last row that has a key, since bSelect ignores the others.
      for (int i = int(bs.rows.size()) - 1; i >= 0; i--)
        if (!bs.rows[size_t(i)].n->key.empty()) {
          bSelect(i, true);
          break;
        }
    } else if (k == "ArrowLeft") {
      bLeft();
    } else {
      bRight();
    }
    return true;
  }
  return false;
}

// Ends a drag without applying it. The ghost is hidden just when this drag had shown it.
void dragEnd() {
  if (bs.drag && bs.drag->on) ui::ghostOn = false;
  bs.drag.reset();
}

void bMenu(int index, double x, double y) {
  if (index < 0 || size_t(index) >= bs.rows.size() || !views::hooks.openMenu) return;
  // The load label names the selected channel, so without a valid one no menu opens.
  if (song::selTrack < 0 || size_t(song::selTrack) >= song::tracks.size()) return;
  bNodeP n = bs.rows[size_t(index)].n;
  views::MRows rows;
  auto item = [&](const std::string& label, const std::string& act) {
    views::MItem m;
    m.label = label;
    m.act = act;
    rows.push_back(m);
  };
  auto sep = [&] {
    views::MItem m;
    m.sep = true;
    rows.push_back(m);
  };
  views::MItem h;
  h.label = n->name;
  h.header = true;
  rows.push_back(h);
  std::string load = "load on " + chName();
  if (n->kind == "dev" || n->kind == "patch") {
    item(load, "load");
    auto d = devices::findDef(n->code);
    // The audio channel is let through by its code, so it needs no instrument definition to offer
    // a new channel.
    if (n->code == "audio" || (d && d->kind == "instrument")) item("new channel", "new");
  } else if (n->kind == "dir") {
    item("rescan", "rescan");
    item("show in folder", "show");
    if (n->root) {
      sep();
      item("remove from browser", "drop");
    }
  } else if (n->key == "s:samples") {
    item("add folder...", "add");
  } else if (n->key == "s:projects") {
    item("refresh", "refresh");
  } else if (n->kind == "file") {
    item("preview", "hear");
    item(load, "load");
    item("new channel", "new");
    sep();
    item("show in folder", "show");
  } else if (n->kind == "proj") {
    // Shares the act "load" with devices and files, so a project also goes through bApply.
    item("open", "load");
    item("show in folder", "show");
  } else {
    return;
  }
  // n is captured by value, because the choice may arrive after bMenu has returned and its locals
  // are gone.
  views::hooks.openMenu(rows, [n](const std::string& a) {
    if (a == "add") {
      bAskAdd();
    } else if (a == "new") {
      // Channel -1 stands for a new channel here, where "load" passes the selected one.
      bApply(n, -1, -1, -1);
    } else if (a == "load") {
      bApply(n, song::selTrack, -1, -1);
    } else if (a == "show") {
      bs.showFolder(n->kind == "dir" ? n->path : folderOf(n->path));
    } else if (a == "drop") {
      if (!base::settings) return;
      // Settings change first, then they are stored, and the refresh comes last so that it follows
      // the removal.
      bDirDrop(*base::settings, n->path);
      base::storeSettings();
      bRefresh();
    } else if (a == "hear") {
      bs.token++;
      bPrevStop();
      bPreview(n);
    } else if (a == "rescan") {
      bRescan(n->path);
    } else if (a == "refresh") {
      bRefresh();
    }
  }, x, y);
}

void bindInput() {
  bs.list->Listen("keydown", [](ui::Ev& e) {
    if (bKey(e, false)) {
      e.Prevent();
      e.Stop();
    }
  });
  // Captured on the pane so that the list keys are seen before the search field handles them. Keys
  // that bKey refuses, such as letters, pass on to the field.
  bs.pane->Capture("keydown", [](ui::Ev& e) {
    if (e.Target.get() != bs.search.get()) return;
    if (bKey(e, true)) {
      e.Prevent();
      e.StopNow();
    }
  });
  bs.canvas->Listen("pointerdown", down);
  bs.canvas->Listen("pointermove", move);
  bs.canvas->Listen("pointerup", up);
  bs.canvas->Listen("pointercancel", [](ui::Ev&) { dragEnd(); });
  bs.canvas->Listen("dblclick", dbl);
  bs.canvas->Listen("contextmenu", menu);
}

}  // namespace browse
