// The editor of "qv synth": DPF's own widgets drawing with Cairo, one colour over the whole
// window, so that a grab of its host window shows where it is drawn. At its 60th idle it asks
// its host for a size of 400 x 250.
#include "Cairo.hpp"
#include "DistrhoUI.hpp"

START_NAMESPACE_DISTRHO

class QvPaint : public UI {
 public:
  QvPaint() : UI(320, 200) {}

 protected:
  void parameterChanged(uint32_t, float) override {}
  void stateChanged(const char*, const char*) override {}
  void uiIdle() override {
    if (++idles == 60) setSize(400, 250);
  }
  void onCairoDisplay(const CairoGraphicsContext& context) override {
    cairo_t* cr = context.handle;
    cairo_set_source_rgb(cr, 0x20 / 255.0, 0xa0 / 255.0, 0x60 / 255.0);
    cairo_paint(cr);
  }

  int idles = 0;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QvPaint)
};

UI* createUI() { return new QvPaint(); }

END_NAMESPACE_DISTRHO
