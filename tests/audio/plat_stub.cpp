// Stands in for the platform layer while it has no sources. The shell services the audio code
// calls (notices, the job queue) link the whole shell, which reaches into the platform; none of
// these are called by the audio tests, so each answers as a window-less platform would.
#include "plat/plat.h"

namespace plat {

std::string run(Game&) { return "no platform layer"; }
// The callback is dropped, not stored, so nothing can call it later; headless::runTicker() below
// does nothing either.
void setTicker(std::function<double()>) {}
void wake() {}
void setWindowDecorated(bool) {}
void setWindowResizable(bool) {}
void setWindowSize(int, int) {}
// Both outputs are written, so a caller's uninitialised ints read as 0.
void windowSize(int& w, int& h) { w = h = 0; }
void setWindowSizeLimits(int, int, int, int) {}
void setWindowPosition(int, int) {}
void setWindowTitle(const std::string&) {}
void setWindowIcon(const std::vector<uint8_t>&, int, int) {}
void setRunnableOnUnfocused(bool) {}
void setScreenClearedEveryFrame(bool) {}
void setWindowClosingHandled(bool) {}
bool isWindowBeingClosed() { return false; }
bool monitorSize(int& w, int& h) {
  w = h = 0;
  return false;
}
// 1 leaves a size multiplied or divided by it unchanged, where 0 would break a division.
double deviceScaleFactor() { return 1; }
void cursorPosition(int& x, int& y) { x = y = 0; }
bool mousePressed(Mouse) { return false; }
bool mouseJustPressed(Mouse) { return false; }
bool mouseJustReleased(Mouse) { return false; }
void wheel(double& x, double& y) { x = y = 0; }
bool keyPressed(Key) { return false; }
// Appends nothing and does not clear, so keys already in the vector stay there.
void appendJustPressedKeys(std::vector<Key>&) {}
void appendJustReleasedKeys(std::vector<Key>&) {}
int keyPressDuration(Key) { return 0; }
std::string keyLayoutName(Key) { return ""; }
void appendInputChars(std::vector<char32_t>&) {}
std::vector<std::string> droppedFiles() { return {}; }
void setCursor(CursorShape) {}
// The text is emptied even though the call fails, so a reused string does not keep its old
// content.
bool clipboardText(std::string& out) {
  out.clear();
  return false;
}
bool setClipboardText(const std::string&) { return false; }

// Holds a size and no pixels, which is why the drawing calls below have nothing to change.
struct Image::Impl {
  int w = 0, h = 0;
};
Image::Image(int w, int h) : p(new Impl{w, h}) {}
// Takes ownership: the destructor deletes q, so it must come from new, belong to one Image only,
// and not be null, since width() and height() read through it.
Image::Image(Impl* q) : p(q) {}
Image::~Image() { delete p; }
int Image::width() const { return p->w; }
int Image::height() const { return p->h; }
// The position is ignored and the size is not clipped: a 20x20 sub of a 10x10 image reports 20x20.
// The result has its own Impl, so it may outlive its parent.
std::unique_ptr<Image> Image::sub(int, int, int w, int h) { return std::unique_ptr<Image>(new Image(w, h)); }
void Image::clear() {}
void Image::fill(Color) {}
void Image::drawTriangles(const Vertex*, int, const uint32_t*, int, const Image*, Blend, ClipRect) {}
void Image::drawImage(const Image&, double, double, Color, Blend, ClipRect) {}
void Image::writePixels(const uint8_t*) {}
void Image::readPixels(uint8_t*) const {}

namespace headless {
void start(int, int, double) {}
void stop() {}
bool active() { return false; }
void setMonitor(int, int) {}
void setDeviceScale(double) {}
void setLayoutChar(Key, const std::string&) {}
void setClipboard(const std::string&, bool) {}
bool step(Game&, const Input&) { return false; }
void runTicker() {}
// Null even after start(), so a caller must check it before drawing.
Image* screen() { return nullptr; }
CursorShape cursor() { return CursorShape::Default; }
std::string title() { return ""; }
bool decorated() { return false; }
}  // namespace headless

}  // namespace plat
