// The editor of "qv split": an external one that opens nothing, there only so that DPF builds
// its VST3 side with a separate controller.
#include "DistrhoUI.hpp"

START_NAMESPACE_DISTRHO

class QvUI : public UI {
 public:
  QvUI() : UI(640, 400) {}

 protected:
  void parameterChanged(uint32_t, float) override {}
  void stateChanged(const char*, const char*) override {}

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QvUI)
};

UI* createUI() { return new QvUI(); }

END_NAMESPACE_DISTRHO
