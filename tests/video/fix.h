// A fresh song, fresh views and no video for every test, on the headless painter.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/jobs.h"
#include "base/toast.h"
#include "media/helpers.h"
#include "media/video_player.h"
#include "song/bars.h"
#include "song/project.h"
#include "song/transport.h"
#include "video/video.h"
#include "views/fix.h"

namespace vt {

inline void resetVideo() {
  video::vidClose();
  video::st = {};
  video::hooks = {};
  media::vidNews = 0;
  base::noticeText.clear();
  song::projPath.clear();
}

struct Video : vtest::GridPane {
  mt::tempDir dir;
  void SetUp() override {
    GridPane::SetUp();
    resetVideo();
    video::init();
  }
  void TearDown() override {
    resetVideo();
    media::vidWaitTasks(2000);
    GridPane::TearDown();
  }
  std::string file(const std::string& name) { return (dir.path / name).string(); }
  // A small H.264 file of testsrc2 with a sine, made once per test that needs it.
  std::string mp4(const std::string& name = "clip.mp4", double secs = 3, const std::string& size = "160x90") {
    std::string p = file(name);
    EXPECT_TRUE(mt::run("ffmpeg -y -v error -f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(secs) +
                        " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(secs) +
                        " -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest '" + p + "'"))
        << p;
    return p;
  }
  // Runs the main tick's video step until the player is ready (the tasks run on their own).
  bool waitReady(int ms = 10000) {
    for (int i = 0; i < ms / 5; i++) {
      video::vidTick();
      if (video::vid && video::vid->told) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Runs posted jobs until the condition holds.
  template <class F>
  bool waitFor(F f, int ms = 20000) {
    for (int i = 0; i < ms / 5; i++) {
      base::drainMain();
      video::vidTick();
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

}  // namespace vt
